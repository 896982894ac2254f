#include "gui/batch/detail/BatchLog.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace VorpexGUI {

BatchLog::BatchLog() = default;

BatchLog::~BatchLog() {
  if (fd_ >= 0) close(fd_);
}

bool BatchLog::Open(const std::wstring& path) {
  if (path.empty()) return false;
  target_ = Vorpex::Platform::WStringToUtf8(path);
  Vorpex::Platform::MFileReplacement probe(target_);
  if (!probe.Open()) return false;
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
      Fail();
      return;
    }
    done += static_cast<size_t>(n);
  }
}

bool BatchLog::Flush() {
  if (holding_) {
    holding_ = false;
    const bool replaced = Vorpex::Platform::ReplaceFileContents(target_, held_);
    held_.clear();
    if (!replaced) {
      failed_ = true;
      return false;
    }
    // A log that is a link stays one: the text goes to the file it names.
    fd_ = open(Vorpex::Platform::ReplacedFile(target_).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) failed_ = true;
    return fd_ >= 0;
  }
  // Every write went to the log at once: a front end that dies now leaves
  // it behind. The disk gets it at Close.
  return fd_ >= 0;
}

bool BatchLog::Close() {
  if (!IsOpen()) return false;
  Flush();
  if (fd_ >= 0 && (fsync(fd_) != 0 || close(fd_) != 0)) failed_ = true;
  fd_ = -1;
  return !failed_;
}

void BatchLog::Fail() {
  failed_ = true;
  holding_ = false;
  held_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace VorpexGUI
