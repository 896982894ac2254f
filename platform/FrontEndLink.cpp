#include "platform/FrontEndLink.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/ProgressCell.h"

namespace Vorpex::Platform {

pid_t FrontEndProcess() {
  const char* text = std::getenv(kFrontEndProcessVariable);
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 1 || value > INT_MAX) return 0;
  return static_cast<pid_t>(value);
}

bool TerminateWithFrontEnd() {
  const pid_t frontEnd = FrontEndProcess();
  if (frontEnd == 0) return false;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A front end that ended before the request sends no signal any more: its
  // child has been handed to another parent already.
  if (getppid() != frontEnd) kill(getpid(), SIGTERM);
  return true;
}

bool FrontEndGone() {
  const pid_t frontEnd = FrontEndProcess();
  return frontEnd != 0 && getppid() != frontEnd;
}

void RemoveFrontEndFiles(int argc, const char* const* argv, const std::wstring& cellName) {
  if (!FrontEndGone()) return;
  if (argc == 3 && std::strcmp(argv[1], "-cmd_file") == 0) unlink(argv[2]);
  if (!cellName.empty()) shm_unlink(ProgressCellObjectName(cellName).c_str());
}

}  // namespace Vorpex::Platform
