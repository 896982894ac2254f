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
//   VORPEX_TEST_CLOCK_JUMP_MS sets; "C" never comes before "W", however
//   the two threads are scheduled.
// - VORPEX_TEST_RELEASE: the FIFO from which the held thread waits for a
//   byte; then it connects. Without it the thread stays held until the
//   process ends, with every signal blocked (a window's thread that never
//   answers).
// - VORPEX_TEST_CLOCK_JUMP_MS: a number of milliseconds. The main thread's
//   looks at the monotonic clock (clock_gettime of CLOCK_MONOTONIC, which
//   std::chrono::steady_clock reads) see it stand still from the main
//   thread's first start of a process or a thread (the ask of the display,
//   the window's thread) at the time of that start: however long
//   the ask and the thread's way to the display take on a loaded machine,
//   no time passes for the run. Once the window's thread is held they see
//   that time plus this many milliseconds, as if the wait for the window had
//   lasted that long, and keep seeing it, also once the thread is let go,
//   until the main thread starts another thread (the run has gone on, with
//   its window or without). Then the clock goes on. Every other look, and
//   every look in a forked process, sees the clock. Without
//   VORPEX_TEST_HOLD_WINDOW the thread's first connection stands for the
//   hold, with no jump, and the clock stands still until the run goes on,
//   or until another thread answers the run's wait for its window: it wakes
//   a condition variable that the main thread waits on with a bound while
//   its clock stands still (the window shows, was lost or has gone, and the
//   run is told so), before the main thread waits on it or after. The 5 s
//   the run gives its window then never pass, however long the run stands
//   at a stop or a loaded machine starves it, before or after the stop, and
//   the run's own bounds count again once it has decided.
// - VORPEX_TEST_WINDOW_END (any value): VORPEX_TEST_NOTICE gets "E" as the
//   window's thread ends (the run went on without its window), which a
//   window lost with its display never does. The window's thread is the one
//   other than the main one that first connects to a display or stops the
//   process (the test hook's stops, raise of SIGSTOP).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "PreloadEvents.h"

namespace {

// Set in a process forked from one with this library: it sees the clock and
// holds nothing.
std::atomic<bool> g_forked{false};

bool OnMainThread() { return !g_forked.load() && ::syscall(SYS_gettid) == ::getpid(); }

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

using ClockGetTime = int (*)(clockid_t, timespec*);

ClockGetTime RealClock() {
  static const ClockGetTime real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

// What the main thread's looks see, twice over with the lowest bit set once
// the jump is in it; -1 while they see the clock. One word, so that a look
// never sees the jump without being told of it.
std::atomic<int64_t> g_shown{-1};
// Set once the clock has gone on after the hold: it stands still no more.
std::atomic<bool> g_clockGoesOn{false};
std::atomic<bool> g_holdTaken{false};
std::atomic<bool> g_jumpTold{false};

int64_t Shown(int64_t ns, bool jumped) { return ns * 2 + (jumped ? 1 : 0); }

void LetTheClockGoOn() {
  g_clockGoesOn.store(true);
  g_shown.store(-1);
}

// Read as the library is loaded, before the program can change its
// environment while other threads run.
const bool g_holdsWindow = ::getenv("VORPEX_TEST_HOLD_WINDOW") != nullptr;

// Whether the clock stands still for the main thread until the run's wait
// for its window is answered.
bool StandsUntilAnswered() { return g_shown.load() >= 0 && !g_forked.load() && !g_holdsWindow; }

// Condition variables by address, added to and looked up from any thread
// without a lock; a full set takes no more (a run waits on a few).
class Conditions {
 public:
  void Add(const void* condition) {
    if (Holds(condition)) return;
    const int slot = count_.fetch_add(1);
    if (slot < kSize) entries_[slot].store(condition);
  }
  bool Holds(const void* condition) const {
    const int count = count_.load();
    for (int slot = 0; slot < count && slot < kSize; ++slot) {
      if (entries_[slot].load() == condition) return true;
    }
    return false;
  }

 private:
  static constexpr int kSize = 64;
  std::atomic<const void*> entries_[kSize] = {};
  std::atomic<int> count_{0};
};

// While the clock stands still: what the main thread has waited on with a
// bound, and what other threads have woken. Each side adds before it looks
// at the other, so a wait and its answer meet whichever comes first.
Conditions g_waited;
Conditions g_woken;

void OnBoundedWait(const void* condition) {
  if (!StandsUntilAnswered() || !OnMainThread()) return;
  g_waited.Add(condition);
  if (g_woken.Holds(condition)) LetTheClockGoOn();
}

void OnWake(const void* condition) {
  if (!StandsUntilAnswered() || OnMainThread()) return;
  g_woken.Add(condition);
  if (g_waited.Holds(condition)) LetTheClockGoOn();
}

// The main thread starts a process or a thread: the clock stands still
// from its first such start until the window's thread is held; after the
// hold, it goes on.
void OnStart() {
  if (!OnMainThread()) return;
  if (g_holdTaken.load()) {
    LetTheClockGoOn();
    return;
  }
  int64_t jump = 0;
  if (g_clockGoesOn.load() || !ClockJump(jump)) return;
  timespec now{};
  if (RealClock()(CLOCK_MONOTONIC, &now) != 0) return;
  int64_t running = -1;
  g_shown.compare_exchange_strong(running, Shown(Nanoseconds(now), false));
}

void Hold() {
  // Told before the jump: the main thread's first look at the jumped clock
  // tells "C", which must never reach the test ahead of this.
  Notice('W');
  int64_t jump = 0;
  int64_t standing = g_shown.load();
  // The jump goes only onto a clock that stands still: not once the run
  // has gone on.
  if (ClockJump(jump) && standing >= 0 && standing % 2 == 0) {
    g_shown.compare_exchange_strong(standing, Shown(standing / 2 + jump * 1000000, true));
  }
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
}

void StayForever() {
  for (;;) ::pause();
}

// Tells "E" as the thread it was made on ends.
struct EndNotice {
  ~EndNotice() { Notice('E'); }
};

void NoticeWindowEnd() {
  if (g_forked.load() || OnMainThread() || ::getenv("VORPEX_TEST_WINDOW_END") == nullptr) return;
  static thread_local EndNotice endNotice;
  (void)&endNotice;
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
  if (!g_forked.load() && !OnMainThread() && !g_holdTaken.exchange(true)) {
    if (::getenv("VORPEX_TEST_STUCK_AT_EXIT") != nullptr) ::atexit(StayForever);
    NoticeWindowEnd();
    if (::getenv("VORPEX_TEST_HOLD_WINDOW") != nullptr) Hold();
  }
  return real != nullptr ? real(name) : nullptr;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  OnStart();
  return real != nullptr ? real(thread, attributes, start, argument) : EAGAIN;
}

extern "C" int raise(int signal) {
  using Raise = int (*)(int);
  static const Raise real = reinterpret_cast<Raise>(::dlsym(RTLD_NEXT, "raise"));
  if (signal == SIGSTOP) NoticeWindowEnd();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(signal);
}

extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  static const Fork real = reinterpret_cast<Fork>(::dlsym(RTLD_NEXT, "fork"));
  OnStart();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const pid_t pid = real();
  if (pid == 0) g_forked.store(true);
  return pid;
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
  // A clock read into no place fails (EFAULT) in the real call.
  const int result = RealClock()(clock, time);
  if (result != 0 || clock != CLOCK_MONOTONIC || !OnMainThread()) return result;
  const int64_t shown = g_shown.load();
  if (shown < 0) return result;
  const int64_t ns = shown / 2;
  time->tv_sec = static_cast<time_t>(ns / 1000000000);
  time->tv_nsec = static_cast<long>(ns % 1000000000);
  if (shown % 2 == 1) {
    if (!g_jumpTold.exchange(true)) Notice('C');
  } else {
    // A wait for a time that never comes looks again at once: the other
    // threads go first.
    ::sched_yield();
  }
  return result;
}

// The answer wakes the wait after the flags it answers with are set, so the
// main thread, which looks at them before each look at the clock, never sees
// the clock go on while it still waits.
extern "C" int pthread_cond_broadcast(pthread_cond_t* condition) {
  using Wake = int (*)(pthread_cond_t*);
  static const Wake real = reinterpret_cast<Wake>(::dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
  OnWake(condition);
  return real != nullptr ? real(condition) : ENOSYS;
}

extern "C" int pthread_cond_signal(pthread_cond_t* condition) {
  using Wake = int (*)(pthread_cond_t*);
  static const Wake real = reinterpret_cast<Wake>(::dlsym(RTLD_NEXT, "pthread_cond_signal"));
  OnWake(condition);
  return real != nullptr ? real(condition) : ENOSYS;
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                      const timespec* end) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
  static const Wait real = reinterpret_cast<Wait>(::dlsym(RTLD_NEXT, "pthread_cond_clockwait"));
  OnBoundedWait(condition);
  return real != nullptr ? real(condition, mutex, clock, end) : ENOSYS;
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* end) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
  static const Wait real = reinterpret_cast<Wait>(::dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
  OnBoundedWait(condition);
  return real != nullptr ? real(condition, mutex, end) : ENOSYS;
}
