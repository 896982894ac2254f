#include "job/OutputSet.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "documents/TemporaryDirectory.h"
#include "platform/Abort.h"
#include "platform/FolderEntries.h"
#include "platform/LockFile.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;

constexpr int kAsideAttempts = 100;

// 0 when the output can go in place: its working file is on disk with its
// target's mode and owner, taken before the target is kept aside (which may
// move it away), and a rename can replace its target (not a folder that has
// taken the target's place, not another user's file in a sticky folder,
// which would also leave the previous file's link aside for good). The
// errno otherwise.
int ReadyToPlace(Platform::MFileReplacement& file) {
  struct stat info {};
  if (::stat(file.TargetPath().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
  if (const int refused = Platform::ReplacementRefused(file.TargetPath())) return refused;
  return file.Settle() ? 0 : file.Error();
}

constexpr std::string_view kAsideSuffix = "~vxo";
constexpr size_t kRandomLength = 6;

// A char, not a one-letter string, before the name: g++ 12 takes the
// latter's insert for an overlapping copy (-Wrestrict).
std::string AsidePrefix(const fs::path& target) { return '.' + target.filename().string() + '.'; }

std::string AsideName(const fs::path& target, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = AsidePrefix(target);
  for (size_t i = 0; i < kRandomLength; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return (target.parent_path() / (name + std::string(kAsideSuffix))).string();
}

constexpr int kLockAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A shared lock on the target's present file, taken before it is kept
// aside and held until the set is done with it: a previous file aside that
// nobody locks belongs to a process that is gone, and the next set's sweep
// removes it. So a file is kept aside under its lock where that can be: a
// sweep of this program holds a file's exclusive lock for a moment, which
// is waited out, by the clock, for `sweepWait` at most (`awaiting` is
// called once as the wait begins), and the lock counts only on the file
// still at the target (another set may have replaced it in between). An
// advisory lock that another program holds on the user's file is no
// sweep's: it is not waited for, and the file is kept aside unlocked, as
// it is after the wait. Nothing fails the set here: a file aside without
// the set's lock is only open to another set's sweep once that lock is
// gone. The descriptor holding the lock; -1 when it is kept aside unlocked
// (also when there is no file, it cannot be opened for reading, or the file
// system takes no locks: nobody else can lock it either, so no other run
// takes it for a leftover).
int LockPresentFile(const fs::path& target, std::chrono::milliseconds sweepWait,
                    const std::function<void()>& awaiting) {
  // The wait runs from the first look that finds a sweep's lock, so a
  // thread that a loaded machine holds up before that look still waits.
  std::chrono::steady_clock::time_point deadline{};
  bool waiting = false;
  for (int attempt = 0; attempt < kLockAttempts;) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      struct stat held {}, present {};
      if (::fstat(fd, &held) == 0 && ::lstat(target.c_str(), &present) == 0 && SameFile(held, present)) return fd;
      ::close(fd);
      ++attempt;
      continue;
    }
    const int error = errno;
    const bool sweep = error == EWOULDBLOCK && Platform::FlockMayBeThisPrograms(fd);
    ::close(fd);
    if (error == EINTR) continue;
    if (!sweep) return -1;
    if (!waiting) {
      deadline = std::chrono::steady_clock::now() + sweepWait;
      waiting = true;
      if (awaiting) awaiting();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return -1;
    }
    ::poll(nullptr, 0, 1);
  }
  return -1;
}

// Keeps the target's present file under a new name beside it: a second
// link, so that the target never goes missing, or, in a folder that takes
// no links, the file itself moved there. `aside` stays empty when the target
// has no file yet. False when the file cannot be kept.
bool KeepAside(const fs::path& target, std::string& aside) {
  aside.clear();
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT;
  std::mt19937 random(std::random_device{}());
  bool linkable = true;
  for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
    std::string name = AsideName(target, random);
    const int done = linkable ? ::link(target.c_str(), name.c_str())
                              : ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (done == 0) {
      // Moved, not copied: nothing may fail once the file is aside.
      aside = std::move(name);
      return true;
    }
    if (errno == EEXIST) continue;
    if (!linkable) return false;
    linkable = false;  // no hard links here (EPERM, EXDEV, ENOTSUP, EMLINK, ENOSPC)
  }
  return false;
}

// Removes the previous files that sets of processes now gone left aside
// beside the target (a crash inside their renames): those no running set
// holds locked. A file this process cannot open stays. Runs once the
// outputs are in place, which counts whatever happens here: memory that
// runs out leaves the files to a later set.
void RemoveLeftAsideFiles(const fs::path& target) {
  try {
    const std::string prefix = AsidePrefix(target);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Platform::VisitFolderEntries(folder, [&](const char* entry) {
      const std::string name = entry;
      if (name.size() != prefix.size() + kRandomLength + kAsideSuffix.size() || !name.starts_with(prefix) ||
          !name.ends_with(kAsideSuffix)) {
        return;
      }
      const fs::path path = folder / name;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(path.c_str());
      }
      ::close(fd);
    });
  } catch (const std::bad_alloc&) {
  }
}

void Unlock(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The lock files of earlier versions (".<name>~vxl") in the folder the set
// holds `folder` of, which a killed run left beside any of its files: taken
// and let go as their own holders did, which removes each that nobody holds
// and that is still an empty file. Under the folder's lock no run of this
// version is between making such a file and locking it; a run of an earlier
// version that is finds its file gone once its lock comes, and makes the
// next. A name whose file is a link is passed over: its lock file would lie
// beside the file the link names.
void RemoveStrayEarlierLocks(const Platform::MDestinationLock& folder) {
  constexpr std::string_view kLockSuffix = "~vxl";
  try {
    const fs::path& path = folder.Folder();
    Platform::VisitFolderEntries(path, [&](const char* entry) {
      const std::string_view name = entry;
      if (name.size() <= kLockSuffix.size() + 1 || name.front() != '.' || !name.ends_with(kLockSuffix)) return;
      const fs::path target = path / std::string(name.substr(1, name.size() - 1 - kLockSuffix.size()));
      struct stat info {};
      if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return;
      Platform::MEarlierDestinationLock stray(target);
      if (stray.TryLock() == Platform::MEarlierDestinationLock::Attempt::Locked) stray.Unlock();
    });
  } catch (const std::bad_alloc&) {
    // What a later set removes as well.
  }
}

// "60 s", "0.25 s": a wait in words, with the same digits in every locale.
std::wstring SecondsText(std::chrono::milliseconds wait) {
  const long long ms = wait.count();
  std::wstring text = std::to_wstring(ms / 1000);
  if (ms % 1000 != 0) {
    std::wstring fraction = std::to_wstring(1000 + ms % 1000).substr(1);
    while (fraction.back() == L'0') fraction.pop_back();
    text += L'.' + fraction;
  }
  return text + L" s";
}

constexpr auto kLongestPause = std::chrono::milliseconds(50);

}  // namespace

MOutputSet& MOutputSet::operator=(MOutputSet&& other) noexcept {
  if (this != &other) {
    Abandon();
    outputs_ = std::move(other.outputs_);
    other.outputs_.clear();
    laterStreams_ = std::move(other.laterStreams_);
    other.laterStreams_.clear();
  }
  return *this;
}

MOutputSet::~MOutputSet() { Abandon(); }

Platform::MFileReplacement* MOutputSet::Add(const std::wstring& path, int* error) {
  const fs::path target = Platform::ToFileSystemPath(path);
  const bool stream = Platform::IsStreamTarget(target);
  fs::path staged = target;
  if (stream) {
    // A device's folder (/dev) is no place for a working file.
    try {
      staged = Platform::ToFileSystemPath(
          VyrSDK::FileIO::FileSystem::MakeTemporaryPath(VyrSDK::FileIO::FileSystem::GetTemporaryRoot()));
    } catch (const std::exception&) {
      if (error != nullptr) *error = EACCES;
      return nullptr;
    }
  }
  auto file = std::make_unique<Platform::MFileReplacement>(staged);
  if (!file->Open()) {
    if (error != nullptr) *error = file->Error();
    return nullptr;
  }
  Held held;
  held.Path = path;
  held.File = std::move(file);
  held.Stream = stream;
  outputs_.push_back(std::move(held));
  return outputs_.back().File.get();
}

void MOutputSet::DropLast() {
  if (outputs_.empty()) return;
  outputs_.back().File->Abandon();
  outputs_.pop_back();
}

void MOutputSet::Append(MOutputSet&& other) {
  for (Held& output : other.outputs_) outputs_.push_back(std::move(output));
  other.outputs_.clear();
  for (std::wstring& path : other.laterStreams_) laterStreams_.push_back(std::move(path));
  other.laterStreams_.clear();
}

int MOutputSet::Place(Held& output) {
  const fs::path& target = output.File->TargetPath();
  output.AsideLock = LockPresentFile(target, SweepWait, [&] {
    if (Observer != nullptr) Observer->AwaitingLock(output.Path);
  });
  if (!KeepAside(target, output.Previous)) {
    const int error = errno;
    Unlock(output.AsideLock);
    return error != 0 ? error : EIO;
  }
  // The target has not changed: a file moved aside goes back, a link goes.
  const auto takeBack = [&] {
    struct stat info {};
    if (!output.Previous.empty() && ::lstat(target.c_str(), &info) != 0) {
      ::rename(output.Previous.c_str(), target.c_str());
    } else if (!output.Previous.empty()) {
      ::unlink(output.Previous.c_str());
    }
    output.Previous.clear();
    Unlock(output.AsideLock);
  };
  bool committed = false;
  try {
    committed = output.File->Commit();
  } catch (...) {
    // Memory that runs out as the working file is settled, before its rename.
    takeBack();
    throw;
  }
  if (committed) {
    output.Placed = true;
    return 0;
  }
  takeBack();
  return output.File->Error();
}

void MOutputSet::PutBack(Held& output) {
  if (!output.Placed) return;
  const fs::path& target = output.File->TargetPath();
  const bool back = output.Previous.empty() ? ::unlink(target.c_str()) == 0 || errno == ENOENT
                                            : ::rename(output.Previous.c_str(), target.c_str()) == 0;
  output.NotPutBack = !back;
  output.Previous.clear();
  output.Placed = false;
  Unlock(output.AsideLock);
}

int MOutputSet::OpenStream(const std::wstring& path) {
  return Platform::OpenStreamForWriting(Platform::ToFileSystemPath(path), &AbortRequested(), [&] {
    if (Observer != nullptr) Observer->AwaitingReader(path);
  });
}

bool MOutputSet::OpenStreams(MOutputSetFailure& failure) {
  // The later streams first: a cancel while an output's pipe waits for its
  // reader then reaches the run log.
  for (const std::wstring& path : std::exchange(laterStreams_, {})) {
    const int fd = OpenStream(path);
    if (fd >= 0) {
      Platform::HoldStreamOpen(fd);
    } else if (errno == ECANCELED) {
      Abandon();
      return false;
    }
    // Any other failure is the writer's to meet, as without the set.
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    Held& output = outputs_[i];
    if (!output.Stream) continue;
    output.StreamFd = OpenStream(output.Path);
    if (output.StreamFd >= 0) continue;
    const int error = errno;
    if (error == ECANCELED) {
      Abandon();
    } else {
      Fail(i, failure, error);
    }
    return false;
  }
  return true;
}

bool MOutputSet::Claim(std::vector<Platform::MDestinationLock>& locks,
                       std::vector<Platform::MEarlierDestinationLock>& earlierLocks, MOutputSetFailure& failure) {
  struct Target {
    Platform::MDestinationLock Lock;
    size_t Index;
  };
  struct EarlierTarget {
    Platform::MEarlierDestinationLock Lock;
    size_t Index;
  };
  std::vector<Target> targets;
  std::vector<EarlierTarget> earlier;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].Stream) continue;
    targets.push_back({Platform::MDestinationLock(outputs_[i].File->TargetPath()), i});
    earlier.push_back({Platform::MEarlierDestinationLock(outputs_[i].File->TargetPath()), i});
  }
  // One order for every set: two sets that share folders both wait for the
  // first of them, never each for a lock the other holds. A folder of
  // several targets is locked once (a second flock of it here would wait for
  // the first), under the first of them added. The lock files of earlier
  // versions follow the lock of their folder, in those versions' own order,
  // which a run of theirs keeps too: it waits for the first of them a set
  // holds, and a set for the first such a run holds, never the other way.
  const auto inLockOrder = [](auto& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Lock.Before(b.Lock); });
    list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Lock.SameAs(b.Lock); }),
               list.end());
  };
  inLockOrder(targets);
  inLockOrder(earlier);
  const auto deadline = std::chrono::steady_clock::now() + RunWait;
  // Tries `take` (Taken, Held, or Failed with the set failed) until it is
  // had, waiting for RunWait in all; false when the set failed or a cancel
  // ended the wait.
  enum class Step { Taken, Held, Failed };
  const auto await = [&](size_t index, const auto& take) {
    bool waiting = false;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      const Step step = take();
      if (step != Step::Held) return step == Step::Taken;
      if (AbortRequested().load() != 0) {
        Abandon();
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        failure.Reason = L"Another run was still putting its outputs in place there after " + SecondsText(RunWait);
        Fail(index, failure, EBUSY);
        return false;
      }
      if (!waiting && Observer != nullptr) Observer->AwaitingRun(outputs_[index].Path);
      waiting = true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      ::poll(nullptr, 0, static_cast<int>(std::max<long long>(1, std::min(pause, left).count())));
      pause = std::min(pause * 2, kLongestPause);
    }
  };
  // Takes the earlier versions' locks that come before the lock of
  // `folder` (`itsOwn`: and those of its files); without a folder, all that
  // are left. False when the set failed or a cancel ended a wait.
  size_t next = 0;
  const auto takeEarlier = [&](const Platform::MDestinationLock* folder, bool itsOwn) {
    for (; next < earlier.size(); ++next) {
      EarlierTarget& target = earlier[next];
      if (folder != nullptr && !target.Lock.BeforeFolderOf(*folder) && !(itsOwn && target.Lock.InFolderOf(*folder))) {
        return true;
      }
      bool passedOver = false;
      const bool taken = await(target.Index, [&] {
        switch (target.Lock.TryLock()) {
          case Platform::MEarlierDestinationLock::Attempt::Locked:
            return Step::Taken;
          case Platform::MEarlierDestinationLock::Attempt::PassedOver:
            passedOver = true;
            return Step::Taken;
          case Platform::MEarlierDestinationLock::Attempt::Held:
            break;
        }
        return Step::Held;
      });
      if (!taken) return false;
      if (!passedOver) earlierLocks.push_back(std::move(target.Lock));
    }
    return true;
  };
  for (Target& target : targets) {
    if (!takeEarlier(&target.Lock, false)) return false;
    const bool taken = await(target.Index, [&] {
      switch (target.Lock.TryLock()) {
        case Platform::MDestinationLock::Attempt::Locked:
          return Step::Taken;
        case Platform::MDestinationLock::Attempt::Unlockable: {
          // No wait would change it, and without the lock another run could
          // put its outputs in place among this set's.
          const int error = target.Lock.Error() != 0 ? target.Lock.Error() : EIO;
          failure.Reason = Platform::UnlockableFolderReason(error);
          Fail(target.Index, failure, error);
          return Step::Failed;
        }
        case Platform::MDestinationLock::Attempt::Held:
          break;
      }
      return Step::Held;
    });
    if (!taken) return false;
    if (!takeEarlier(&target.Lock, true)) return false;
    if (Observer != nullptr) Observer->Claimed(outputs_[target.Index].Path);
    locks.push_back(std::move(target.Lock));
  }
  return takeEarlier(nullptr, false);
}

bool MOutputSet::Commit(MOutputSetFailure& failure) {
  failure = MOutputSetFailure{};
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].Stream) continue;
    if (const int error = ReadyToPlace(*outputs_[i].File)) {
      Fail(i, failure, error);
      return false;
    }
  }
  // Every pipe's reader before the first rename: a wait that a kill or a
  // hang-up ends must leave no output in place and none aside.
  if (!OpenStreams(failure)) return false;
  // Held to the end, past the streams: a cancel while they are written puts
  // the previous files back, which must not land over another set's.
  std::vector<Platform::MDestinationLock> locks;
  // Let go before the folders' locks (declared after them): each lock file
  // goes while its folder is still locked.
  std::vector<Platform::MEarlierDestinationLock> earlierLocks;
  if (!Claim(locks, earlierLocks, failure)) return false;
  try {
    for (size_t i = 0; i < outputs_.size(); ++i) {
      if (outputs_[i].Stream) continue;
      if (const int error = Place(outputs_[i])) {
        Fail(i, failure, error);
        return false;
      }
      if (Observer != nullptr) Observer->Placed(outputs_[i].Path);
    }
    // Streams last: what went into them cannot be taken back.
    for (size_t i = 0; i < outputs_.size(); ++i) {
      Held& output = outputs_[i];
      if (!output.Stream) continue;
      if (Platform::CopyIntoOpenStream(output.File->WorkingPath(), std::exchange(output.StreamFd, -1),
                                       &AbortRequested())) {
        continue;
      }
      const int error = errno;
      if (AbortRequested().load() != 0) {
        for (Held& placed : outputs_) PutBack(placed);
        Abandon();
        return false;
      }
      Fail(i, failure, error != 0 ? error : EIO);
      return false;
    }
  } catch (...) {
    // Memory that runs out between the renames: the set goes back whole,
    // as it does for a rename that fails (putting back asks for no memory).
    for (Held& placed : outputs_) PutBack(placed);
    Abandon();
    throw;
  }
  // The set is in place: nothing here may undo it or fail the run.
  for (Held& output : outputs_) {
    if (!output.Previous.empty()) ::unlink(output.Previous.c_str());
    Unlock(output.AsideLock);
  }
  // The set's own lock files go as it lets go of them, below.
  for (const Platform::MDestinationLock& folder : locks) RemoveStrayEarlierLocks(folder);
  for (Held& output : outputs_) {
    try {
      if (output.Stream) {
        output.File->Abandon();
      } else {
        RemoveLeftAsideFiles(output.File->TargetPath());
      }
    } catch (const std::bad_alloc&) {
      // What a later set removes as well.
    }
  }
  outputs_.clear();
  return true;
}

void MOutputSet::AddLaterStream(const std::wstring& path) { laterStreams_.push_back(path); }

void MOutputSet::Fail(size_t index, MOutputSetFailure& failure, int error) {
  failure.FailedPath = outputs_[index].Path;
  failure.Error = error;
  for (Held& output : outputs_) PutBack(output);
  failure.KeptPaths = PreviousFilesBut(index);
  Abandon();
}

std::vector<std::wstring> MOutputSet::PreviousFiles() const { return PreviousFilesBut(outputs_.size()); }

std::vector<std::wstring> MOutputSet::PreviousFilesBut(size_t index) const {
  std::vector<std::wstring> paths;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Held& output = outputs_[i];
    struct stat info {};
    if (i != index && !output.Stream && !output.NotPutBack && ::stat(output.File->TargetPath().c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
      paths.push_back(output.Path);
    }
  }
  return paths;
}

void MOutputSet::Abandon() {
  for (Held& output : outputs_) {
    output.File->Abandon();
    Unlock(output.AsideLock);
    Unlock(output.StreamFd);
  }
  laterStreams_.clear();
  outputs_.clear();
}

}  // namespace Vorpex
