// Preloaded into the generator by the rows of cmd_tests (and the bench
// script) that judge a run's working folder while the run lives or after
// it was killed: it holds the run once it has made its first file in its
// working folder (mkstemp of a name in "VeltraneTempFiles-<uid>", the
// sliced input's), so the folder is there and in use, through pipes (FIFOs)
// the test made and holds open at both ends. Every version of the
// generator makes that file, so a run of an earlier one is held alike.
//
// - VORPEX_TEST_NOTICE: the FIFO that gets "H" once the run is held there.
// - VORPEX_TEST_RELEASE: the FIFO from which the held run waits for a byte;
//   then it goes on. Without it the run is not held.
// - VORPEX_TEST_DIE_HELD (any value): instead of waiting, the run ends
//   there by SIGKILL (or at once, as process 1 of a process-id namespace,
//   which its own signals spare), as a run killed while it works: its
//   working folder stays, with the file in it.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "PreloadEvents.h"

namespace {

std::atomic<bool> g_held{false};

void HoldOnce(const char* name) {
  if (::strstr(name, "/VeltraneTempFiles-") == nullptr || g_held.exchange(true)) return;
  if (::getenv("VORPEX_TEST_DIE_HELD") != nullptr) {
    Notice('H');
    ::raise(SIGKILL);
    // The first process of a process-id namespace is spared its own
    // signals: it ends at once all the same, running nothing of its own.
    ::_exit(128 + SIGKILL);
  }
  const char* release = ::getenv("VORPEX_TEST_RELEASE");
  if (release == nullptr) return;
  Notice('H');
  const int fd = ::open(release, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte = 0;
  ssize_t got = -1;
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace

extern "C" int mkstemp(char* name) {
  using MakeStemp = int (*)(char*);
  static const MakeStemp real = reinterpret_cast<MakeStemp>(::dlsym(RTLD_NEXT, "mkstemp"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int fd = real(name);
  if (fd >= 0) HoldOnce(name);
  return fd;
}
