#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Vorpex::Platform {

// Writes a file so that a reader sees either the whole previous content or
// the whole new one, also across a crash or a full disk.
//
// The new content goes into a working file beside the target, named after
// it: ".<target name>.<6 random characters>~vxw", created private (0600)
// with mkstemp. Commit flushes the working file to disk, gives it the
// target's previous mode and, where the process may, its owner and group
// (a new target: the default mode), renames it over the target and flushes
// the folder. Abandon, and the destructor of an object that was not
// committed, remove the working file.
//
// A working file left behind by a killed save of the same target is removed
// at the next successful commit; the working file of a save still running
// (in this or another process) is locked (flock) from Open to Commit or
// Abandon, also after CloseDescriptor, and kept.
//
// A library that writes the working file by name may keep a rollback
// journal beside it, "<working file>-journal" (SQLite does). It goes with
// its working file: at Commit, at Abandon, and as a stale companion of a
// working file that no running save holds.
//
// A target that is a symbolic link stays a link: the file it names is
// replaced, also when that file does not exist yet (ReplacedFile). A target
// that is neither a regular file nor missing (a device, a pipe, a socket) is
// never replaced: Open and Commit fail with EEXIST (Open with EISDIR for a
// folder).
class MFileReplacement {
 public:
  // newFileMode applies when the target does not exist yet and is reduced
  // by the process's umask; an existing target keeps its mode.
  explicit MFileReplacement(std::filesystem::path target, mode_t newFileMode = 0666);
  ~MFileReplacement();
  MFileReplacement(const MFileReplacement&) = delete;
  MFileReplacement& operator=(const MFileReplacement&) = delete;

  // Creates the working file. False when it cannot be created (Error() holds
  // errno).
  bool Open();

  // The open working file, or -1. A caller may write through it, or close
  // it with CloseDescriptor() and write to WorkingPath() by other means
  // (a library that opens files by name); Commit then reopens it to flush.
  int Descriptor() const { return fd_; }
  bool CloseDescriptor();
  const std::filesystem::path& WorkingPath() const { return working_; }
  // The file that is replaced: the target, or the file its link names.
  const std::filesystem::path& TargetPath() const { return target_; }

  // Appends bytes through the descriptor; false on the first failure.
  bool Write(std::string_view bytes);

  // Flushes the working file to disk and gives it the target's present
  // mode and, where the process may, its owner and group (a target that is
  // no regular file yet: newFileMode less the umask). Commit does it unless
  // it was done: a caller that moves the target away before Commit settles
  // first. Nothing may be written after it. False when a step fails.
  bool Settle();
  // Settles (unless done), renames over the target and flushes the folder.
  // False when any step fails; the target is then unchanged and the working
  // file removed.
  bool Commit();
  // Removes the working file; the target is unchanged.
  void Abandon();

  int Error() const { return error_; }

 private:
  friend void RemoveWorkingFilesAtOnce() noexcept;
  bool Fail(int error);
  void ReleaseLock();
  void RemoveStaleWorkingFiles() const;
  // Into and out of the list of saves whose working file is on disk.
  void List();
  void Unlist();

  std::filesystem::path target_;
  std::filesystem::path working_;
  mode_t newFileMode_;
  int fd_ = -1;
  // A second descriptor of the working file's open file description: it
  // keeps the flock while the caller has closed fd_.
  int lockFd_ = -1;
  int error_ = 0;
  bool settled_ = false;
  bool committed_ = false;
  bool listed_ = false;
  MFileReplacement* nextLive_ = nullptr;
  MFileReplacement* previousLive_ = nullptr;
};

// For a process that ends without its destructors (_exit), in whichever
// thread and at whichever stage: removes the working file (and journal) of
// every save that has one, and lets no save make one after it (Open then
// fails with ECANCELED). Allocates nothing; a thread that holds the list
// of saves is waited for two seconds at most.
void RemoveWorkingFilesAtOnce() noexcept;

// One call for a content held in memory.
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         mode_t newFileMode = 0666, int* error = nullptr);

// What the errno `error` means, in the same English words in every locale
// ("No space left on device"); "Error <n>" for a number without a text.
std::wstring ErrorText(int error);

// Why no file or folder could be made in the folder `folder` (errno
// `error`): a folder that exists but answers ENOENT takes no new files (a
// file system such as /proc), which words of a missing file would hide:
// "The folder takes no new files"; ErrorText otherwise.
std::wstring NewEntryErrorText(const std::filesystem::path& folder, int error);

// The file a write at `target` replaces: the target itself, or, when it is a
// symbolic link, the file the last link of its chain names, whether or not
// that file exists yet (a relative link counts from the link's folder).
std::filesystem::path ReplacedFile(const std::filesystem::path& target);

// Why a rename in the folder of `file` cannot replace it, as far as can be
// told without trying: EPERM when the folder is sticky (mode +t, as /tmp)
// and neither the file nor the folder belongs to this process's user,
// which lacks CAP_FOWNER; 0 otherwise, also when `file` does not exist.
int ReplacementRefused(const std::filesystem::path& file);

// A target that is written into where it is, never replaced: a character
// device (/dev/null, a terminal) or a pipe, links followed.
bool IsStreamTarget(const std::filesystem::path& target);

// Writes into a stream target, opened by its own name (so that /dev/stdout
// and /dev/fd/N work). A pipe that has no reader yet is waited for. The wait,
// and a pipe that stays full, end with false once `stop` (when given) is
// not 0. A reader that goes away fails the write (never SIGPIPE). A stream
// of the same file held open (HoldStreamOpen) is written through, without
// waiting, and closed.
bool WriteIntoStream(const std::filesystem::path& target, std::string_view bytes,
                     const std::atomic<uint8_t>* stop = nullptr);
// The same with the content of the file at `source`.
bool CopyIntoStream(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::atomic<uint8_t>* stop = nullptr);

// Opens a stream target for writing, as WriteIntoStream does: a pipe that
// has no reader yet is waited for while `stop` (when given) is 0 (not at
// all without one); `awaiting`, when given, is called once as the wait
// begins. The descriptor, or -1 with errno (ECANCELED: `stop` ended the
// wait).
int OpenStreamForWriting(const std::filesystem::path& target, const std::atomic<uint8_t>* stop,
                         const std::function<void()>& awaiting = {});
// Copies the content of the file at `source` into a descriptor of
// OpenStreamForWriting, as CopyIntoStream does, and closes it.
bool CopyIntoOpenStream(const std::filesystem::path& source, int fd, const std::atomic<uint8_t>* stop = nullptr);
// Hands a descriptor of OpenStreamForWriting to the next WriteIntoStream or
// CopyIntoStream of the same file in this process: a stream whose reader
// was awaited before the files written with it went in place.
void HoldStreamOpen(int fd);

}  // namespace Vorpex::Platform
