// Preloaded into the generator by the rows of cmd_tests that run two
// generators on the same destinations at once: it tells the test where a
// run has got to, and holds it there until the test lets it go, through
// pipes (FIFOs) the test made and holds open at both ends.
//
// - VORPEX_TEST_NOTICE: the FIFO that gets one byte for each event.
// - VORPEX_TEST_HOLD_AFTER: a file name. Once a rename has put a file in
//   place under that name, the run writes "H" and waits, inside the
//   renames of its outputs, for a byte from VORPEX_TEST_RELEASE.
// - VORPEX_TEST_HOLD_BEFORE: a file name. Before a rename would put a file
//   in place under that name, the run writes "H" and waits in the same
//   way; the rename comes once it is let go. Only the first hold of a run,
//   after or before, is made.
// - Every run writes "B" the first time it finds another run putting its
//   outputs in place in one of its destinations' folders (an exclusive
//   flock on a folder refused because it is held, or on the lock file
//   ".<name>~vxl" of earlier versions beside a destination).
// - VORPEX_TEST_CLOCK_JUMP_MS: a number of milliseconds. Each time a thread
//   finds a folder's lock (or such a lock file) held, its next look at the monotonic clock
//   (clock_gettime of CLOCK_MONOTONIC, which std::chrono::steady_clock
//   reads) sees the time of its last look before it first found one held,
//   that many milliseconds on: as if the wait had lasted that long from
//   there, however long it really takes. Every other look sees the clock.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

// Holds the run once, where `variable` names the file `to` puts in place.
void HoldAt(const char* variable, const char* to) {
  const char* hold = ::getenv(variable);
  if (hold != nullptr && FileName(to) == hold && !g_held.exchange(true)) {
    Notice('H');
    AwaitRelease();
  }
}

// The clock as this thread saw it last, and what it sees at its next look.
thread_local timespec t_lastLook{};
thread_local bool t_jumped = false;
thread_local timespec t_jumpedTo{};
thread_local bool t_nextLookJumps = false;

bool ClockJump(int64_t& ms) {
  const char* text = ::getenv("VORPEX_TEST_CLOCK_JUMP_MS");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  ms = ::strtoll(text, &end, 10);
  return *end == '\0' && ms >= 0;
}

// Whether `fd` is a folder, or the lock file of earlier versions beside a
// destination.
bool IsDestinationLock(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) return false;
  char link[32];
  char target[4096];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target);
  constexpr std::string_view kSuffix = "~vxl";
  return length > 0 && std::string_view(target, static_cast<size_t>(length)).ends_with(kSuffix);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  HoldAt("VORPEX_TEST_HOLD_BEFORE", to);
  const int result = real(from, to);
  const int error = errno;
  if (result == 0) HoldAt("VORPEX_TEST_HOLD_AFTER", to);
  errno = error;
  return result;
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  const int result = real(fd, operation);
  const int error = errno;
  if (result != 0 && error == EWOULDBLOCK && (operation & LOCK_EX) != 0 && IsDestinationLock(fd)) {
    if (!g_busyTold.exchange(true)) Notice('B');
    int64_t ms = 0;
    if (ClockJump(ms)) {
      if (!t_jumped) {
        const int64_t ns = t_lastLook.tv_nsec + (ms % 1000) * 1000000;
        t_jumpedTo.tv_sec = t_lastLook.tv_sec + static_cast<time_t>(ms / 1000 + ns / 1000000000);
        t_jumpedTo.tv_nsec = static_cast<long>(ns % 1000000000);
        t_jumped = true;
      }
      t_nextLookJumps = true;
    }
  }
  errno = error;
  return result;
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
  using ClockGetTime = int (*)(clockid_t, timespec*);
  static const ClockGetTime real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
  // A clock read into no place fails (EFAULT) in the real call.
  const int result = real(clock, time);
  if (result != 0 || clock != CLOCK_MONOTONIC) return result;
  if (t_nextLookJumps) {
    t_nextLookJumps = false;
    *time = t_jumpedTo;
  } else {
    t_lastLook = *time;
  }
  return result;
}
