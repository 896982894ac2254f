#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// Working folders of the document containers. Every process of this user
// works in its own folder "<image>_<pid>_start<ticks>_pidns<namespace>_boot<boot
// id>" (image: the executable's file name; ticks: the process's start in
// clock ticks since the boot; then where the process runs: its process-id
// namespace and the machine's boot, documents/detail/StaleFolders.h)
// inside a private per-user root,
// "VeltraneTempFiles-<uid>" in the system temporary folder. A folder is made
// on first use, counted by its holders across processes, and removed with
// its contents by the last holder; its process holds the lock (flock) of
// the folder's file ".live" for as long as it lives. Folders left behind by
// ended processes of the same program, in the same boot and process-id
// namespace, are removed when a process makes its own: the lock of their
// ".live" is free, which reads alike in every namespace. Folders of
// processes elsewhere (a container or a machine sharing the root) and
// folders whose names do not say where their process ran stay. Paths use
// '/'.
namespace VyrSDK::FileIO::FileSystem {

// What the functions below throw: a std::runtime_error with their message,
// which also names the folder that could not be made or used and the errno
// of the failure (0 when none is known).
class TemporaryFolderError : public std::runtime_error {
 public:
  TemporaryFolderError(const char* message, std::wstring folder, int error)
      : std::runtime_error(message), m_Folder(std::move(folder)), m_Error(error) {}
  const std::wstring& Folder() const { return m_Folder; }
  int Error() const { return m_Error; }

 private:
  std::wstring m_Folder;
  int m_Error;
};

// Counts the holders of one working folder across processes. The count is
// an 8-byte number in the file ".usage" inside the folder, read and changed
// under an exclusive lock (flock) of that file, which the kernel drops when
// a holder dies.
class FolderUsageCounter {
 public:
  // Adds a holder. The folder must exist. Throws TemporaryFolderError "Can't
  // create/open mutex" when the count file cannot be opened and locked, and
  // "Can't create filemapping" when the count cannot be read or written (a
  // full disk); the first holder then removes the folder again.
  explicit FolderUsageCounter(const std::wstring& folder);
  // Drops the holder (Release).
  ~FolderUsageCounter();
  FolderUsageCounter(const FolderUsageCounter&) = delete;
  FolderUsageCounter& operator=(const FolderUsageCounter&) = delete;

  // Drops the holder now, once; the last one removes the folder and
  // everything in it. Does nothing in a forked child that did not add the
  // holder itself. Allocates nothing, so that it works when no memory is
  // left, and throws nothing.
  void Release() noexcept;

 private:
  std::wstring m_Folder;
  std::string m_Native;     // the folder's path as bytes
  std::string m_CountFile;  // its count file's
  pid_t m_Holder;
  std::atomic<bool> m_Released{false};
};

// The working folder of this process under one root; owned by the process-wide
// registry for the life of the process.
class TemporaryDirectoryImp {
 public:
  explicit TemporaryDirectoryImp(std::wstring path);
  ~TemporaryDirectoryImp();
  TemporaryDirectoryImp(const TemporaryDirectoryImp&) = delete;
  TemporaryDirectoryImp& operator=(const TemporaryDirectoryImp&) = delete;
  const std::wstring& Path() const { return m_Path; }
  // Drops this process's hold on the folder now (FolderUsageCounter::Release).
  void ReleaseAtOnce() noexcept;
  // Whether the folder made is gone from its path (another process removed
  // it): the errno of looking it up (ENOENT), or 0 when something else
  // stands there now (a file; a folder, where the file system gives it
  // another inode); nothing while it is there.
  std::optional<int> Vanished() const;

 private:
  std::wstring m_Path;
  std::unique_ptr<FolderUsageCounter> m_Counter;
  dev_t m_Device = 0;  // the folder made, as lstat knew it then
  ino_t m_Inode = 0;
  bool m_Identified = false;  // whether lstat knew it
  // The lock of the folder's live file ".live", held while the process
  // lives; -1 when none could be taken.
  int m_LiveLock = -1;
};

// The temporary root of this user; makes sure this process's working folder
// exists in it. Throws TemporaryFolderError like GetProcessTemporaryDirectory,
// and with no folder when the system temporary folder is none (the reason
// is then the one it is not a folder for).
std::wstring GetTemporaryRoot();

// This process's working folder under `root`, made on the first request (the
// root too, with mode 0700) and then kept. Throws TemporaryFolderError "Could
// not create temporary directory" when the root is a symbolic link, not a
// folder or another user's, or a folder cannot be made, naming that folder
// (the root or the process's own) with the system's reason; the usage
// counter's errors pass unchanged, and so does whatever else fails on the
// way (std::bad_alloc stays a shortage). A failure leaves no folder it made.
// The pointer stays valid until the process ends.
TemporaryDirectoryImp* GetProcessTemporaryDirectory(const std::wstring& root);

// This process's working folder under the temporary root (GetTemporaryRoot),
// made on the first request. The files a process keeps there go with the
// folder: at the end of the process, or, after a crash or a kill, when a
// later process of the program makes its own. Throws like
// GetProcessTemporaryDirectory.
std::wstring GetProcessTemporaryFolder();

// A new file name in this process's working folder under `root`: the folder,
// '/', and a random UUID in its 36-character lower-case form. The file is not made.
std::wstring MakeTemporaryPath(const std::wstring& root);

// For a process that ends without its destructors (_exit), in whichever
// thread and at whichever stage: drops its hold on each of its working
// folders now, so that the last holder removes the folder with the files in
// it, and makes no working folder after it (GetProcessTemporaryDirectory
// then throws TemporaryFolderError with ECANCELED). Allocates nothing.
void ReleaseProcessTemporaryFoldersAtOnce() noexcept;

// A working folder of this process that is gone from its path while the
// process still holds it: removed by another process (or by hand), with
// the files the process kept there.
struct VanishedFolder {
  std::wstring Path;
  int Error = 0;  // the errno of looking it up (ENOENT); 0: something else stands there now
};

// This process's working folder under the temporary root (as
// GetTemporaryRoot names it now) when it has vanished; nothing while it is
// there, and when the process made none. Makes no folder.
std::optional<VanishedFolder> VanishedProcessTemporaryFolder();

// Removes `path` and everything in it (symbolic links are removed, never
// followed; read-only folders are opened up first), allocating nothing. 0 on success or when
// `path` does not exist, otherwise the errno of the first failure.
int RemoveFolderTree(const std::wstring& path);

// Removes the working folders beside `own` whose processes of this program
// have ended, where that can be seen: folders of this boot and process-id
// namespace, and only through a /proc of that namespace; a folder whose
// ".live" lock is free, or, without ".live", whose process is gone
// (detail/StaleFolders.h). A lock held, a process that exists but cannot
// be queried, and a start read through another time namespace's clock
// count as running. Failures leave the folder in place; memory that runs
// out as the folders are listed throws std::bad_alloc.
void RemoveStaleTemporaryDirectories(const TemporaryDirectoryImp& own);

}  // namespace VyrSDK::FileIO::FileSystem
