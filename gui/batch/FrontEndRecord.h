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
// ticks after boot, /proc/<pid>/stat, which tells a process from a later one
// of the same id), mode 0600, with the lines "cell=<cell name>" and
// "commandfile=<path>". A name is recorded before the file or cell is made,
// and the record is replaced whole (a working file renamed over it). The
// record goes with the batch.
//
// At the start of a batch, the front end removes the leftovers that the
// records of front ends no longer running name, and those records: records
// of this user only, a command file only in that folder and named as
// command files are, a cell only when its name is a cell name. A front end
// that still runs, or whose state cannot be read, keeps its files.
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
  std::string path_;
  std::string cell_;
  std::string commandFile_;
};

// "vorpex-front-end-<pid>-<start>" of a process; empty when its start time
// cannot be read.
std::string FrontEndRecordName(pid_t pid);

// Removes what the records in `folder` of front ends that no longer run
// name, and the records. Returns how many records were removed.
int RemoveLeftoversOfEndedFrontEnds(const std::string& folder);

}  // namespace VorpexGUI
