// Preloaded into the generator by the rows of cmd_tests that meet a thread
// the kernel will not start.
// VORPEX_TEST_FAILING_THREADS chooses what fails:
//
// - "big-stacks" (also when unset): a thread start with attributes of its
//   own (as the OpenMP runtime gives them; std::thread gives none) and a
//   stack of more than 2 MiB fails as it does once a memory limit leaves no
//   room for another stack (EAGAIN), and so does a mapping of such a stack
//   (ENOMEM); smaller stacks and the program's own threads start.
// - "no-stacks": every such start, and every stack mapping, fails: no
//   stack can be had at all.
// - "task-limit": every such start fails (EAGAIN) while stacks can be had,
//   as under a limit of tasks (ulimit -u, a cgroup's pids.max).
// - "task-limit-all": the same for every thread start, std::thread's too.

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstddef>

namespace {

enum class Failing { BigStacks, NoStacks, TaskLimit, TaskLimitAll };

Failing Chosen() {
  static const Failing chosen = [] {
    const char* mode = ::getenv("VORPEX_TEST_FAILING_THREADS");
    if (mode == nullptr) return Failing::BigStacks;
    if (::strcmp(mode, "no-stacks") == 0) return Failing::NoStacks;
    if (::strcmp(mode, "task-limit") == 0) return Failing::TaskLimit;
    if (::strcmp(mode, "task-limit-all") == 0) return Failing::TaskLimitAll;
    return Failing::BigStacks;
  }();
  return chosen;
}

constexpr std::size_t kBigStack = std::size_t{2} << 20;

// Whether a stack of `bytes` can be had.
bool StackFits(std::size_t bytes) {
  switch (Chosen()) {
    case Failing::BigStacks: return bytes <= kBigStack;
    case Failing::NoStacks: return false;
    default: return true;
  }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (Chosen() == Failing::TaskLimitAll) return EAGAIN;
  if (attributes != nullptr) {
    std::size_t stack = 0;
    ::pthread_attr_getstacksize(attributes, &stack);
    if (Chosen() == Failing::TaskLimit || !StackFits(stack)) return EAGAIN;
  }
  return real != nullptr ? real(thread, attributes, start, argument) : EAGAIN;
}

extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  using Map = void* (*)(void*, std::size_t, int, int, int, off_t);
  static const Map real = reinterpret_cast<Map>(::dlsym(RTLD_NEXT, "mmap"));
  if ((flags & MAP_STACK) != 0 && !StackFits(length)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(address, length, protection, flags, fd, offset);
}
