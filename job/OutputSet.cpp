#include "job/OutputSet.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <random>
#include <utility>

#include "documents/TemporaryDirectory.h"
#include "platform/Abort.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;

constexpr int kAsideAttempts = 100;

// The working file is on disk, and its target can still be replaced by a
// rename (a folder that has taken the target's place cannot).
bool ReadyToPlace(const Platform::MFileReplacement& file) {
  struct stat info {};
  if (::stat(file.TargetPath().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
  const int fd = ::open(file.WorkingPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

std::string AsideName(const fs::path& target, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A char, not a one-letter string, before the name: g++ 12 takes the
  // latter's insert for an overlapping copy (-Wrestrict).
  std::string name = '.' + target.filename().string() + '.';
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return (target.parent_path() / (name + "~vxo")).string();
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
    const std::string name = AsideName(target, random);
    const int done = linkable ? ::link(target.c_str(), name.c_str())
                              : ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (done == 0) {
      aside = name;
      return true;
    }
    if (errno == EEXIST) continue;
    if (!linkable) return false;
    linkable = false;  // no hard links here (EPERM, EXDEV, ENOTSUP, EMLINK)
  }
  return false;
}

}  // namespace

bool RemoveEarlierOutput(const std::wstring& path) {
  const fs::path file = Platform::ReplacedFile(Platform::ToFileSystemPath(path));
  struct stat info {};
  if (file.empty() || ::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::unlink(file.c_str()) == 0;
}

MOutputSet& MOutputSet::operator=(MOutputSet&& other) noexcept {
  if (this != &other) {
    Abandon();
    outputs_ = std::move(other.outputs_);
    other.outputs_.clear();
  }
  return *this;
}

MOutputSet::~MOutputSet() { Abandon(); }

Platform::MFileReplacement* MOutputSet::Add(const std::wstring& path, bool keptAfterAFailure) {
  const fs::path target = Platform::ToFileSystemPath(path);
  const bool stream = Platform::IsStreamTarget(target);
  fs::path staged = target;
  if (stream) {
    // A device's folder (/dev) is no place for a working file.
    try {
      staged = Platform::ToFileSystemPath(
          VyrSDK::FileIO::FileSystem::MakeTemporaryPath(VyrSDK::FileIO::FileSystem::GetTemporaryRoot()));
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  auto file = std::make_unique<Platform::MFileReplacement>(staged);
  if (!file->Open()) return nullptr;
  outputs_.push_back(Held{path, std::move(file), stream, keptAfterAFailure, {}, false});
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
}

bool MOutputSet::Place(Held& output) {
  const fs::path& target = output.File->TargetPath();
  if (!KeepAside(target, output.Previous)) return false;
  if (output.File->Commit()) {
    output.Placed = true;
    return true;
  }
  // The target has not changed: a file moved aside goes back, a link goes.
  struct stat info {};
  if (!output.Previous.empty() && ::lstat(target.c_str(), &info) != 0) {
    ::rename(output.Previous.c_str(), target.c_str());
  } else if (!output.Previous.empty()) {
    ::unlink(output.Previous.c_str());
  }
  output.Previous.clear();
  return false;
}

void MOutputSet::PutBack(Held& output) {
  if (!output.Placed) return;
  const fs::path& target = output.File->TargetPath();
  if (output.Previous.empty()) {
    ::unlink(target.c_str());
  } else {
    ::rename(output.Previous.c_str(), target.c_str());
  }
  output.Previous.clear();
  output.Placed = false;
}

bool MOutputSet::Commit(MOutputSetFailure& failure) {
  failure = MOutputSetFailure{};
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (!ReadyToPlace(*outputs_[i].File)) {
      Fail(i, failure);
      return false;
    }
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (!outputs_[i].Stream && !Place(outputs_[i])) {
      Fail(i, failure);
      return false;
    }
  }
  // Streams last: what went into them cannot be taken back.
  for (size_t i = 0; i < outputs_.size(); ++i) {
    Held& output = outputs_[i];
    if (!output.Stream) continue;
    if (Platform::CopyIntoStream(output.File->WorkingPath(), Platform::ToFileSystemPath(output.Path),
                                 &AbortRequested())) {
      continue;
    }
    if (AbortRequested().load() != 0) {
      for (Held& placed : outputs_) PutBack(placed);
      Abandon();
      return false;
    }
    Fail(i, failure);
    return false;
  }
  for (Held& output : outputs_) {
    if (!output.Previous.empty()) ::unlink(output.Previous.c_str());
    if (output.Stream) output.File->Abandon();
  }
  outputs_.clear();
  return true;
}

void MOutputSet::Fail(size_t index, MOutputSetFailure& failure) {
  failure.FailedPath = outputs_[index].Path;
  for (Held& output : outputs_) PutBack(output);
  for (size_t i = index + 1; i < outputs_.size(); ++i) {
    const Held& output = outputs_[i];
    if (output.KeptAfterAFailure || output.Stream) continue;
    if (RemoveEarlierOutput(output.Path)) failure.RemovedPaths.push_back(output.Path);
  }
  Abandon();
}

void MOutputSet::Abandon() {
  for (Held& output : outputs_) output.File->Abandon();
  outputs_.clear();
}

}  // namespace Vorpex
