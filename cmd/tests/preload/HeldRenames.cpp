// Preloaded into the generator by the rows of cmd_tests that run two
// generators on the same destinations at once: it tells the test where a
// run has got to, and holds it there until the test lets it go, through
// pipes (FIFOs) the test made and holds open at both ends.
//
// - VORPEX_TEST_NOTICE: the FIFO that gets one byte for each event.
// - VORPEX_TEST_HOLD_AFTER: a file name. Once a rename has put a file in
//   place under that name, the run writes "H" and waits, inside the
//   renames of its outputs, for a byte from VORPEX_TEST_RELEASE; only the
//   first such rename is held.
// - Every run writes "B" the first time it finds another run putting its
//   outputs in place in one of its destinations' folders (an exclusive
//   flock on a folder refused because it is held).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

namespace {

std::string_view FileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void Notice(char event) {
  const char* path = ::getenv("VORPEX_TEST_NOTICE");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t written = -1;
  do {
    written = ::write(fd, &event, 1);
  } while (written < 0 && errno == EINTR);
  ::close(fd);
}

void AwaitRelease() {
  const char* path = ::getenv("VORPEX_TEST_RELEASE");
  if (path == nullptr) return;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte = 0;
  ssize_t got = -1;
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
}

std::atomic<bool> g_held{false};
std::atomic<bool> g_busyTold{false};

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  const int error = errno;
  const char* hold = ::getenv("VORPEX_TEST_HOLD_AFTER");
  if (result == 0 && hold != nullptr && FileName(to) == hold && !g_held.exchange(true)) {
    Notice('H');
    AwaitRelease();
  }
  errno = error;
  return result;
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  const int result = real(fd, operation);
  const int error = errno;
  struct stat info {};
  if (result != 0 && error == EWOULDBLOCK && (operation & LOCK_EX) != 0 && ::fstat(fd, &info) == 0 &&
      S_ISDIR(info.st_mode) && !g_busyTold.exchange(true)) {
    Notice('B');
  }
  errno = error;
  return result;
}
