// The OpenMP runtime ends the process (exit status 1, "Thread creation
// failed") when it cannot start a member of a team, as it cannot once an
// address-space or data-segment limit leaves no room for another stack.
// The program's own pthread_create stands before the C library's: a start
// of the runtime's that fails for want of memory is tried again with a
// small stack, enough for a member that stops at the abort flag, and the
// run is told that memory ran out, so that it stops and ends as "Out of
// memory" with its working files removed. Only when even that fails does
// the program end at once, with that message and exit status 4.
//
// Not built where a sanitizer's runtime is linked into the program and
// defines pthread_create itself (clang's); g++'s sanitizers are shared
// libraries that come next.

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORPEX_RUNTIME_OWNS_PTHREAD_CREATE 1
#endif
#endif

#if !defined(VORPEX_RUNTIME_OWNS_PTHREAD_CREATE)

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "job/MemoryShortage.h"
#include "platform/Abort.h"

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

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  const Create real = RealCreate();
  if (real == nullptr) return EAGAIN;
  const int result = real(thread, attributes, start, argument);
  if ((result != EAGAIN && result != ENOMEM) || !InOpenMpRuntime(__builtin_return_address(0))) return result;
  Vorpex::NoteMemoryShortage();
  Vorpex::AbortRequested().store(1);
  for (const size_t stack : {size_t{1} << 20, size_t{256} << 10}) {
    if (CreateWithStack(real, thread, attributes, start, argument, stack) == 0) return 0;
  }
  static const char kReport[] =
      "VorpexCMD: error: Out of memory\n  the run needed more memory than it could get\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kReport, sizeof kReport - 1);
  ::_exit(4);
}

#endif
