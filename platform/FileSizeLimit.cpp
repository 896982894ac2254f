/*
 * Replaces the process's SIGXFSZ action in one sigaction call, without heap memory or shared
 * state.
 */
#include "platform/FileSizeLimit.h"

#include <signal.h>

namespace Vorpex::Platform {

bool IgnoreFileSizeSignal() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

}  // namespace Vorpex::Platform
