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
  auto file = std::make_unique<Vorpex::Platform::MFileReplacement>(Vorpex::Platform::WStringToUtf8(path));
  if (path.empty() || !file->Open()) return false;
  working_ = std::move(file);
  return true;
}

bool BatchLog::IsOpen() const { return working_ != nullptr || fd_ >= 0; }

void BatchLog::Write(const std::wstring& text) {
  if (working_) {
    if (!working_->Write(Vorpex::Platform::WStringToUtf8(text))) Fail();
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
  if (working_) {
    const std::string target = working_->TargetPath().string();
    const bool committed = working_->Commit();
    working_.reset();
    if (!committed) {
      failed_ = true;
      return false;
    }
    fd_ = open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
  if (working_) working_->Abandon();
  working_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace VorpexGUI
