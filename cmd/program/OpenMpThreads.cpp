// The OpenMP runtime ends the process (exit status 1, "Thread creation
// failed") when it cannot start a member of a team, and likewise ("Out of
// memory allocating ...") when an allocation of its own fails. The
// program's own pthread_create and exit stand before the C library's:
//
// - A start of the runtime's that fails (EAGAIN) for want of memory, as
//   once an address-space or data-segment limit leaves no room for another
//   stack, is tried again with a small stack, enough for a member that
//   stops at the abort flag, and the run is told that memory ran out, so
//   that it stops and ends as "Out of memory" with its working files
//   removed. One that fails for a limit of tasks (ulimit -u, a cgroup's
//   pids.max) is tried once more as it was asked for. When the start still
//   fails, the program ends at once (cmd/program/ImmediateEnd.h) with exit
//   status 4: "Out of memory", or "A thread could not be started" naming
//   the limit.
// - The runtime's own end of the process (exit from inside it) ends it at
//   once as well: "Out of memory" with exit status 4 when memory ran out,
//   else a report that the runtime stopped the program, exit status 1.
//   Either removes what the run made; the runtime's static objects and the
//   program's are never destroyed under threads that still run.
// - Qt's end of the process from the progress window's thread (exit, when
//   the connection to the display breaks) ends nothing: the window is lost
//   and the run goes on without it (cmd/program/RunDisplay.h).
//
// The first two are not built where a sanitizer's runtime is linked into
// the program and defines pthread_create itself (clang's); g++'s sanitizers
// are shared libraries that come next. No sanitizer's runtime defines exit.

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORPEX_RUNTIME_OWNS_PTHREAD_CREATE 1
#endif
#endif

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>

#include "cmd/program/ImmediateEnd.h"
#include "cmd/program/RunDisplay.h"
#include "job/MemoryShortage.h"
#include "platform/Abort.h"
#include "platform/TaskLimits.h"

namespace {

using Exit = void (*)(int);

// Found as the program starts, before memory can run short.
const Exit realExit = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit"));

}  // namespace

#if !defined(VORPEX_RUNTIME_OWNS_PTHREAD_CREATE)

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

Create RealCreate() {
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real;
}

// Whether `address` lies in the OpenMP runtime (GCC's or LLVM's).
bool InOpenMpRuntime(void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* name = ::strrchr(info.dli_fname, '/');
  name = name != nullptr ? name + 1 : info.dli_fname;
  return ::strncmp(name, "libgomp.", 8) == 0 || ::strncmp(name, "libomp.", 7) == 0;
}

int CreateWithStack(Create real, pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument, size_t stack) {
  pthread_attr_t small;
  if (::pthread_attr_init(&small) != 0) return EAGAIN;
  int detached = PTHREAD_CREATE_JOINABLE;
  if (attributes != nullptr) ::pthread_attr_getdetachstate(attributes, &detached);
  ::pthread_attr_setdetachstate(&small, detached);
  ::pthread_attr_setstacksize(&small, stack);
  const int result = real(thread, &small, start, argument);
  ::pthread_attr_destroy(&small);
  return result;
}

// The stack the runtime asked for.
size_t StackOf(const pthread_attr_t* attributes) {
  size_t stack = 0;
  if (attributes != nullptr) ::pthread_attr_getstacksize(attributes, &stack);
  return stack != 0 ? stack : static_cast<size_t>(Vorpex::Platform::DefaultThreadStack());
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  const Create real = RealCreate();
  if (real == nullptr) return EAGAIN;
  const int result = real(thread, attributes, start, argument);
  if ((result != EAGAIN && result != ENOMEM) || !InOpenMpRuntime(__builtin_return_address(0))) return result;
  Vorpex::Platform::ThreadStartRefusal refusal;
  try {
    refusal = Vorpex::Platform::WhyNoThreadStarts(StackOf(attributes));
  } catch (const std::exception&) {
    refusal.ForWantOfMemory = true;  // not even the limits could be read
  }
  if (!refusal.ForWantOfMemory) {
    if (real(thread, attributes, start, argument) == 0) return 0;
    std::string report;
    std::string_view text = "VorpexCMD: error: A thread could not be started\n";
    try {
      report = Vorpex::ThreadRefusedReport(refusal.Reason);
      text = report;
    } catch (const std::exception&) {
    }
    Vorpex::EndAtOnce(text, 4);
  }
  Vorpex::NoteMemoryShortage();
  Vorpex::AbortRequested().store(1);
  for (const size_t stack : {size_t{1} << 20, size_t{256} << 10}) {
    if (CreateWithStack(real, thread, attributes, start, argument, stack) == 0) return 0;
  }
  Vorpex::EndAtOnce(Vorpex::kOutOfMemoryReport, 4);
}

#endif

extern "C" void exit(int status) noexcept {
  // Read first: the runtime's failed allocation left ENOMEM.
  const int error = errno;
  Vorpex::KeepTheWindowFromEndingTheRun();
#if !defined(VORPEX_RUNTIME_OWNS_PTHREAD_CREATE)
  if (InOpenMpRuntime(__builtin_return_address(0))) {
    if (error == ENOMEM || Vorpex::MemoryRanOut()) Vorpex::EndAtOnce(Vorpex::kOutOfMemoryReport, 4);
    Vorpex::EndAtOnce("VorpexCMD: error: The OpenMP runtime stopped the program\n", 1);
  }
#else
  static_cast<void>(error);
#endif
  const Exit real = realExit != nullptr ? realExit : reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit"));
  if (real != nullptr) real(status);
  ::_exit(status);
}
