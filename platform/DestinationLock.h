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
  // The folder's device and inode, by which locks are ordered; 0 when it
  // could not be looked at.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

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

// The lock that earlier versions of this program took beside each file
// they put in place, instead of the lock of its folder: an exclusive flock
// on the empty file ".<name>~vxl" in the file's folder, opened for reading,
// made by whoever finds none (0600 by them), and removed by its holder as
// it lets go, while it still holds it (a writer that was waiting finds its
// file no longer at the name once its flock comes, and takes the next one).
// As long as a run of such a version may put files in place beside the
// runs of this one, writers of this version take these locks too, after
// the lock of the folder (MDestinationLock), so that runs of either version
// wait for each other. They take them as the earlier versions did, in the
// order of the folder's device and inode, then of the lock file's name
// (Before), and never hold one each of a pair that the other waits for.
//
// A lock file this writer makes may be read by the users its umask lets
// (the file is empty), so that a run of an earlier version of another user
// who shares the folder can take it and wait. One it cannot open (another
// user's that its mode closes, a link or a folder at the name, a folder it
// may not write where none is yet) is passed over, as the earlier versions
// passed it over: no lock of it can be had here, and it keeps nobody out.
class MEarlierDestinationLock {
 public:
  enum class Attempt {
    Locked,      // held now
    Held,        // another writer holds it
    PassedOver,  // it cannot be opened (or locked) here: nothing is held
  };

  // The lock beside the file at `file` (the file a write replaces: a link
  // followed, platform ReplacedFile). The folder is opened; nothing is
  // made or locked yet.
  explicit MEarlierDestinationLock(const std::filesystem::path& file);
  // Unlocks.
  ~MEarlierDestinationLock();
  MEarlierDestinationLock(MEarlierDestinationLock&& other) noexcept;
  MEarlierDestinationLock& operator=(MEarlierDestinationLock&& other) noexcept;
  MEarlierDestinationLock(const MEarlierDestinationLock&) = delete;
  MEarlierDestinationLock& operator=(const MEarlierDestinationLock&) = delete;

  // One attempt, without waiting; makes the lock file where there is none.
  // A lock held here already stays Locked.
  Attempt TryLock();
  // Lets go, removing the lock file first where it is still an empty file
  // at its name; nothing when not held. A file that holds anything (no
  // lock file, though locked as one) stays.
  void Unlock();
  bool IsLocked() const { return fd_ >= 0; }

  // The order in which the earlier versions took these locks; neither is
  // before the other when both are the lock of the same file.
  bool Before(const MEarlierDestinationLock& other) const;
  bool SameAs(const MEarlierDestinationLock& other) const { return !Before(other) && !other.Before(*this); }
  // Whether this lock's file lies in the folder of `folder`: it is taken
  // right after that, and before the lock of any folder after it.
  bool InFolderOf(const MDestinationLock& folder) const;
  bool BeforeFolderOf(const MDestinationLock& folder) const;

  // The lock file's name in the file's folder.
  const std::string& FileName() const { return name_; }

 private:
  void Close();

  int folder_ = -1;  // O_PATH; -1 when the folder cannot be opened
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string name_;
  int fd_ = -1;  // the lock file, flock-ed, while held
};

}  // namespace Vorpex::Platform
