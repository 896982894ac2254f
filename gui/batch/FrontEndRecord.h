#pragma once

#include <sys/types.h>

#include <string>

// What a front end's batch leaves in the command-file folder while it runs:
// the generator's command file and the batch's progress cell. A front end
// that is killed between two parts (after one generator ended, before the
// next started) cannot remove them, and no generator outlives it to do so.
//
// So each batch keeps a record of them beside the command files,
// "vorpex-front-end-<pid>-<start>" (start: the process's start time in clock
// ticks after boot, /proc/self/stat, which tells a process from a later one
// of the same id), mode 0600, with the lines "boot=<boot id>",
// "pidns=<process-id namespace>" and "timens=<time namespace>" (where the
// front end runs: /proc/sys/kernel/random/boot_id, /proc/self/ns/pid,
// /proc/self/ns/time or "none"), then "cell=<cell name>" and
// "commandfile=<path>". A name is recorded before the file or cell is made,
// and the record is replaced whole (a working file renamed over it). The
// record goes with the batch.
//
// At the start of a batch, the front end removes what the records of front
// ends that have ended name, and those records. It removes only what it can
// prove belongs to a front end that has ended: a record of this user, that
// says its front end ran in this machine's boot, in this process-id
// namespace and time namespace (where this front end's /proc lists the
// processes by the record's numbers), and whose process has gone; a command
// file only in that folder and named as command files are, a cell only when
// its name is a cell name. Every other record stays with what it names: one
// of a front end that still runs or whose state cannot be read, one of
// another machine or container sharing the folder (whose processes this one
// cannot see), and one that does not say where its front end ran (an
// earlier version's).
namespace VorpexGUI {

class FrontEndRecord {
 public:
  // The record of this process in `folder`, made with no names.
  explicit FrontEndRecord(std::string folder);
  // Removes the record (not the files it names).
  ~FrontEndRecord();
  FrontEndRecord(const FrontEndRecord&) = delete;
  FrontEndRecord& operator=(const FrontEndRecord&) = delete;

  // Empty: none.
  void SetCell(const std::wstring& cellName);
  void SetCommandFile(const std::string& path);

  // The record's path.
  const std::string& Path() const { return path_; }

 private:
  void Write();

  std::string folder_;
  std::string place_;  // the lines that say where this front end runs
  std::string path_;
  std::string cell_;
  std::string commandFile_;
};

// Removes what the records in `folder` of front ends that have ended name,
// and the records (see above). Returns how many records were removed.
int RemoveLeftoversOfEndedFrontEnds(const std::string& folder);

}  // namespace VorpexGUI
