#include "platform/FrontEndLink.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/ProgressCell.h"

namespace Vorpex::Platform {
namespace {

// A decimal id above 1 at `text`, ended by `end`; 0 otherwise.
pid_t IdAt(const char*& text, char end) {
  if (*text < '0' || *text > '9') return 0;
  char* after = nullptr;
  errno = 0;
  const long value = std::strtol(text, &after, 10);
  if (errno != 0 || *after != end || value <= 1 || value > INT_MAX) return 0;
  text = after + (end != '\0' ? 1 : 0);
  return static_cast<pid_t>(value);
}

}  // namespace

std::string FrontEndValue() { return std::to_string(getpid()) + ":" + std::to_string(gettid()); }

FrontEnd FrontEndOfThisProcess() {
  const char* text = std::getenv(kFrontEndVariable);
  if (text == nullptr) return {};
  const pid_t process = IdAt(text, ':');
  const pid_t thread = process != 0 ? IdAt(text, '\0') : 0;
  if (thread == 0) return {};
  return {process, thread};
}

bool TerminateWithFrontEnd() {
  if (FrontEndOfThisProcess().Process == 0) return false;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A thread that ended before the request sends no signal any more.
  if (FrontEndGone()) kill(getpid(), SIGTERM);
  return true;
}

bool FrontEndGone() {
  const FrontEnd frontEnd = FrontEndOfThisProcess();
  if (frontEnd.Process == 0) return false;
  if (getppid() != frontEnd.Process) return true;
  const std::string thread =
      "/proc/" + std::to_string(frontEnd.Process) + "/task/" + std::to_string(frontEnd.Thread);
  struct stat status {};
  return stat(thread.c_str(), &status) != 0 && errno == ENOENT;
}

void RemoveFrontEndFiles(int argc, const char* const* argv, const std::wstring& cellName) {
  if (!FrontEndGone()) return;
  if (argc == 3 && std::strcmp(argv[1], "-cmd_file") == 0) unlink(argv[2]);
  if (!cellName.empty()) shm_unlink(ProgressCellObjectName(cellName).c_str());
}

}  // namespace Vorpex::Platform
