#include "job/OutputSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "job/detail/JobFiles.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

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

}  // namespace

MOutputSet& MOutputSet::operator=(MOutputSet&& other) noexcept {
  if (this != &other) {
    Abandon();
    outputs_ = std::move(other.outputs_);
    other.outputs_.clear();
  }
  return *this;
}

MOutputSet::~MOutputSet() { Abandon(); }

Platform::MFileReplacement* MOutputSet::Add(const std::wstring& path) {
  auto file = std::make_unique<Platform::MFileReplacement>(Platform::ToFileSystemPath(path));
  if (!file->Open()) return nullptr;
  outputs_.push_back(Held{path, std::move(file)});
  return outputs_.back().File.get();
}

void MOutputSet::DropLast() {
  if (outputs_.empty()) return;
  outputs_.back().File->Abandon();
  outputs_.pop_back();
}

bool MOutputSet::Commit(std::wstring& failedPath) {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (!ReadyToPlace(*outputs_[i].File)) {
      Fail(i, failedPath);
      return false;
    }
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (!outputs_[i].File->Commit()) {
      Fail(i, failedPath);
      return false;
    }
  }
  outputs_.clear();
  return true;
}

void MOutputSet::Fail(size_t index, std::wstring& failedPath) {
  failedPath = outputs_[index].Path;
  for (size_t i = index + 1; i < outputs_.size(); ++i) detail::RemoveFileAt(outputs_[i].Path);
  Abandon();
}

void MOutputSet::Abandon() {
  for (Held& output : outputs_) output.File->Abandon();
  outputs_.clear();
}

}  // namespace Vorpex
