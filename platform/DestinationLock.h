#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace Vorpex::Platform {

// A lock between the writers (processes, and threads of one process) that
// replace the same file, held for as long as one of them puts its files in
// place: an exclusive flock on an empty hidden file beside the file,
// ".<name>~vxl", created private (0600) by whoever finds none. The kernel
// lets go of the flock when its holder ends, however it ends, so a killed
// holder blocks nobody; the file it leaves is taken over by the next holder.
// A holder removes the file as it lets go, while still holding it: a writer
// that was waiting for that file finds it no longer at its name once its
// flock comes, and takes the lock on the next one instead.
//
// The folder is opened once, so that every name of one folder (a relative
// path, a link to the folder) gives the same lock, and locks order by the
// folder's device and inode, then the name: writers that take the locks of
// several files take them in that order, and never hold one each of a pair
// that the other waits for.
//
// The lock is the writers' own: a lock another program holds on the file
// itself (flock -x out.stl ...) is not this one and is never waited for.
class MDestinationLock {
 public:
  enum class Attempt {
    Locked,      // held now
    Held,        // another writer holds it
    Unlockable,  // no lock can be had here: the folder or the lock file cannot be
                 // opened (another user's, a read-only folder), or the file system
                 // takes no flock; nobody else can hold it then either
  };

  // The lock of the file at `file` (the file a write replaces: a link
  // followed, platform ReplacedFile). Nothing is locked yet.
  explicit MDestinationLock(const std::filesystem::path& file);
  // Unlocks.
  ~MDestinationLock();
  MDestinationLock(MDestinationLock&& other) noexcept;
  MDestinationLock& operator=(MDestinationLock&& other) noexcept;
  MDestinationLock(const MDestinationLock&) = delete;
  MDestinationLock& operator=(const MDestinationLock&) = delete;

  // One attempt, without waiting. A lock held here already stays Locked.
  Attempt TryLock();
  // Lets go and removes the lock file; nothing when not held.
  void Unlock();
  bool IsLocked() const { return fd_ >= 0; }

  // The order in which several locks are taken; neither is before the other
  // when both are the lock of the same file.
  bool Before(const MDestinationLock& other) const;
  bool SameAs(const MDestinationLock& other) const { return !Before(other) && !other.Before(*this); }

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
