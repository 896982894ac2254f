#include "cmd/program/ImmediateEnd.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "cmd/ErrorReport.h"
#include "documents/TemporaryDirectory.h"
#include "job/ProcessingInfo.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"

namespace Vorpex {

void EndAtOnce(std::string_view report, int status) noexcept {
  static std::atomic<pid_t> ending{0};
  const pid_t self = gettid();
  pid_t first = 0;
  if (!ending.compare_exchange_strong(first, self)) {
    if (first == self) _exit(status);
    for (;;) pause();
  }
  AbortRequested().store(1);
  Platform::RemoveWorkingFilesAtOnce();
  VyrSDK::FileIO::FileSystem::ReleaseProcessTemporaryFoldersAtOnce();
  for (size_t done = 0; done < report.size();) {
    const ssize_t n = write(STDERR_FILENO, report.data() + done, report.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  _exit(status);
}

std::string ThreadRefusedReport(const std::wstring& reason) {
  return FormatErrorReport({LogMessage{kThreadNotStarted, {reason}}});
}

}  // namespace Vorpex
