// Preloaded into the generator by the rows of cmd_tests that hold the
// thread of the progress window ("-p") before it connects to its display,
// while the rest of the run goes on. It tells the test when the thread is
// held, and lets it go when the test says so, through pipes (FIFOs) the
// test made and holds open at both ends.
//
// - VORPEX_TEST_HOLD_WINDOW (any value): the first connection to a display
//   (XOpenDisplay, which Qt's xcb platform calls) from a thread other than
//   the process's main one is held: the window's thread. The process that
//   asks the display is a child forked from the main thread, and is not
//   held.
// - VORPEX_TEST_STUCK_AT_EXIT (any value): the first connection to a
//   display from a thread other than the main one registers a clean-up at
//   exit that never returns, as Qt's do that wait for a thread of their
//   own which a display holds: a run that went through the clean-up at exit
//   would never end.
// - VORPEX_TEST_NOTICE: the FIFO that gets "W" once the thread is held,
//   and "C" at the main thread's first look at the clock that
//   VORPEX_TEST_CLOCK_JUMP_MS sets.
// - VORPEX_TEST_RELEASE: the FIFO from which the held thread waits for a
//   byte; then it connects. Without it the thread stays held until the
//   process ends, with every signal blocked (a window's thread that never
//   answers).
// - VORPEX_TEST_CLOCK_JUMP_MS: a number of milliseconds. While the thread is
//   held, every look of the main thread at the monotonic clock
//   (clock_gettime of CLOCK_MONOTONIC, which std::chrono::steady_clock
//   reads) sees the time of its last look before it started the held
//   thread, that many milliseconds on: as if the wait for the window had
//   lasted that long, however long it really takes, and no longer while
//   the thread stays held. The clock goes on once the thread is let go, or
//   once the main thread starts another thread (the run has gone on
//   without its window). Every other look sees the clock.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

bool OnMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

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

bool ClockJump(int64_t& ms) {
  const char* text = ::getenv("VORPEX_TEST_CLOCK_JUMP_MS");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  ms = ::strtoll(text, &end, 10);
  return *end == '\0' && ms >= 0;
}

// The main thread's last look at the clock, and that look as it was when
// the main thread last started a thread.
thread_local int64_t t_lastLookNs = 0;
std::atomic<int64_t> g_lookBeforeStartNs{0};
// What the main thread's looks see while the window's thread is held; -1
// while it is not.
std::atomic<int64_t> g_heldLookNs{-1};
std::atomic<bool> g_holdTaken{false};
std::atomic<bool> g_jumpTold{false};

void Hold() {
  int64_t jump = 0;
  if (ClockJump(jump)) g_heldLookNs.store(g_lookBeforeStartNs.load() + jump * 1000000);
  Notice('W');
  const char* release = ::getenv("VORPEX_TEST_RELEASE");
  const int fd = release != nullptr ? ::open(release, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) ::pause();
  }
  char byte = 0;
  ssize_t got = -1;
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  g_heldLookNs.store(-1);
}

void StayForever() {
  for (;;) ::pause();
}

}  // namespace

extern "C" void* XOpenDisplay(const char* name) {
  using Open = void* (*)(const char*);
  // Qt's platform plugin is loaded with libX11 local to it, out of reach of
  // RTLD_NEXT: the loaded library is asked by its name.
  static const Open real = [] {
    void* next = ::dlsym(RTLD_NEXT, "XOpenDisplay");
    if (next == nullptr) {
      if (void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD)) next = ::dlsym(library, "XOpenDisplay");
    }
    return reinterpret_cast<Open>(next);
  }();
  if (!OnMainThread() && !g_holdTaken.exchange(true)) {
    if (::getenv("VORPEX_TEST_STUCK_AT_EXIT") != nullptr) ::atexit(StayForever);
    if (::getenv("VORPEX_TEST_HOLD_WINDOW") != nullptr) Hold();
  }
  return real != nullptr ? real(name) : nullptr;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (OnMainThread()) {
    g_lookBeforeStartNs.store(t_lastLookNs);
    g_heldLookNs.store(-1);
  }
  return real != nullptr ? real(thread, attributes, start, argument) : EAGAIN;
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
  using ClockGetTime = int (*)(clockid_t, timespec*);
  static const ClockGetTime real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
  // A clock read into no place fails (EFAULT) in the real call.
  const int result = real(clock, time);
  if (result != 0 || clock != CLOCK_MONOTONIC || !OnMainThread()) return result;
  const int64_t held = g_heldLookNs.load();
  if (held >= 0) {
    time->tv_sec = static_cast<time_t>(held / 1000000000);
    time->tv_nsec = static_cast<long>(held % 1000000000);
    if (!g_jumpTold.exchange(true)) Notice('C');
  } else {
    t_lastLookNs = Nanoseconds(*time);
  }
  return result;
}
