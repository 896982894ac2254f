#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace Vorpex::Platform {

// A lock between the writers (processes, and threads of one process) that
// put files in place in one folder, held for as long as one of them does:
// an exclusive flock on the folder itself, opened for reading. Nothing is
// made for it, so nothing stays behind and nothing of one user's can keep
// another from it: every user who may read the folder takes the same lock,
// whatever their umask. The kernel lets go of the flock when its holder
// ends, however it ends, so a killed holder blocks nobody.
//
// Every name of one folder (a relative path, a link to the folder, "./" and
// "../") gives the same lock, and locks order by the folder's device and
// inode: writers that take the locks of several folders take them in that
// order, and never hold one each of a pair that the other waits for. The
// lock counts only on the folder still at its path once it is held: a
// folder renamed away and another made at its path in the meantime is let
// go, and the one at the path locked instead.
//
// The lock is the writers' own: a lock another program holds on a file of
// the folder (flock -x out.stl ...) is not this one and is never waited
// for. A flock another program holds on the folder itself (flock out/ ...)
// is this lock, and keeps the writers out as long as it is held.
class MDestinationLock {
 public:
  enum class Attempt {
    Locked,      // held now
    Held,        // another writer holds it
    Unlockable,  // no lock can be had here: the folder cannot be opened for
                 // reading (one the user may write but not list, or gone),
                 // or its file system takes no flock; Error() says why
  };

  // The lock of the folder of the file at `file` (the file a write
  // replaces: a link followed, platform ReplacedFile). The folder is opened;
  // nothing is locked yet.
  explicit MDestinationLock(const std::filesystem::path& file);
  // Unlocks.
  ~MDestinationLock();
  MDestinationLock(MDestinationLock&& other) noexcept;
  MDestinationLock& operator=(MDestinationLock&& other) noexcept;
  MDestinationLock(const MDestinationLock&) = delete;
  MDestinationLock& operator=(const MDestinationLock&) = delete;

  // One attempt, without waiting. A lock held here already stays Locked.
  Attempt TryLock();
  // Lets go; nothing when not held.
  void Unlock();
  bool IsLocked() const { return locked_; }
  // The errno of the last Unlockable attempt (of the folder's opening until
  // then); 0 when there was none.
  int Error() const { return error_; }

  // The order in which several locks are taken; neither is before the other
  // when both are the lock of the same folder.
  bool Before(const MDestinationLock& other) const;
  bool SameAs(const MDestinationLock& other) const { return !Before(other) && !other.Before(*this); }

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  // Opens the folder at its path anew; false (error_ set) when it cannot be.
  bool Open();
  void Close();

  std::filesystem::path folder_;
  int fd_ = -1;  // the folder, opened for reading; -1 when it cannot be
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool locked_ = false;
  int error_ = 0;
};

// Whether the lock of the folder of the file at `file` (as MDestinationLock
// takes it) can be had there at all, tried at once and let go at once:
// 0 when it can, also while another writer holds it; otherwise the errno
// of the opening or the flock, which no wait would change (EACCES: a
// folder the user may write but not read; ENOLCK, EOPNOTSUPP: a file
// system without flock). A run's set-up refuses such a destination before
// the run, for the reason its outputs would not go in place.
int DestinationLockRefusal(const std::filesystem::path& file);

// Why a folder that cannot be locked fails a destination, in words:
// "Its folder cannot be locked against other runs: <the errno's text>".
std::wstring UnlockableFolderReason(int error);

// Removes ".<name>~vxl" beside `file` (the file a write replaces), the lock
// file that earlier versions of this program took beside each destination,
// where that is safe: an empty regular file that nobody holds (its flock is
// taken at once), still at its name once held, goes, as its own last holder
// would have removed it. One that another user's mode keeps closed, that a
// run of an earlier version still holds, or that holds anything, stays.
void RemoveEarlierLockFile(const std::filesystem::path& file);

}  // namespace Vorpex::Platform
