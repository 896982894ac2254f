#include "cmd/program/ImmediateEnd.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "cmd/ErrorReport.h"
#include "documents/TemporaryDirectory.h"
#include "job/MemoryShortage.h"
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

namespace {

std::terminate_handler libraryTerminate = nullptr;

// Whether the exception being handled is a std::bad_alloc. Looked up by its
// type alone: making the exception_ptr that a rethrow needs takes memory.
bool HandlingBadAlloc() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr && (*type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length));
}

[[noreturn]] void OnTerminate() {
  // An exception that could not be made for want of memory leaves none
  // being handled: the new-handler's flag tells.
  if (MemoryRanOut() || HandlingBadAlloc()) EndAtOnce(kOutOfMemoryReport, 4);
  if (libraryTerminate != nullptr) libraryTerminate();
  std::abort();
}

}  // namespace

void EndTerminateForWantOfMemory() noexcept {
  WatchForMemoryShortage();
  libraryTerminate = std::set_terminate(OnTerminate);
}

std::string ThreadRefusedReport(const std::wstring& reason) {
  return FormatErrorReport({LogMessage{kThreadNotStarted, {reason}}});
}

}  // namespace Vorpex
