#include "gui/batch/detail/BatchLog.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace VorpexGUI {

BatchLog::BatchLog() = default;

BatchLog::~BatchLog() {
  if (fd_ >= 0) close(fd_);
}

bool BatchLog::Open(const std::wstring& path) {
  if (path.empty()) {
    Fail(ENOENT);
    return false;
  }
  target_ = Vorpex::Platform::WStringToUtf8(path);
  Vorpex::Platform::MFileReplacement probe(target_);
  if (!probe.Open()) {
    Fail(probe.Error());
    return false;
  }
  probe.Abandon();
  holding_ = true;
  held_.clear();
  return true;
}

bool BatchLog::IsOpen() const { return holding_ || fd_ >= 0; }

void BatchLog::Write(const std::wstring& text) {
  if (holding_) {
    held_ += Vorpex::Platform::WStringToUtf8(text);
    return;
  }
  if (fd_ < 0) return;
  const std::string bytes = Vorpex::Platform::WStringToUtf8(text);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing of a text that is not empty: the disk
      // took no more.
      Fail(n < 0 ? errno : ENOSPC);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

bool BatchLog::Flush() {
  if (holding_) {
    holding_ = false;
    int error = 0;
    const bool replaced = Vorpex::Platform::ReplaceFileContents(target_, held_, 0666, &error);
    held_.clear();
    if (!replaced) {
      Fail(error);
      return false;
    }
    // A log that is a link stays one: the text goes to the file it names.
    fd_ = open(Vorpex::Platform::ReplacedFile(target_).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) Fail(errno);
    return fd_ >= 0;
  }
  // Every write went to the log at once: a front end that dies now leaves
  // it behind. The disk gets it at Close.
  return fd_ >= 0;
}

bool BatchLog::Close() {
  if (!IsOpen()) return false;
  Flush();
  if (fd_ >= 0) {
    const bool synced = fsync(fd_) == 0;
    const int syncError = errno;
    const bool closed = close(fd_) == 0;
    const int closeError = errno;
    fd_ = -1;
    if (!synced) Fail(syncError);
    if (!closed) Fail(closeError);
  }
  return !failed_;
}

std::wstring BatchLog::FailureText() const {
  if (!failed_) return {};
  if (error_ == 0) return Vorpex::Platform::ErrorText(EIO);
  return Vorpex::Platform::NewEntryErrorText(std::filesystem::path(target_).parent_path(), error_);
}

void BatchLog::Fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
  holding_ = false;
  held_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace VorpexGUI
