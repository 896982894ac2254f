// Preloaded into the generator by the memory-shortage rows of cmd_tests: a
// thread start with attributes of its own (as the OpenMP runtime gives
// them; std::thread gives none) and a stack of more than 2 MiB fails as it
// does once a memory limit leaves no room for another stack (EAGAIN);
// smaller stacks and the program's own threads start.

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <cstddef>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (attributes != nullptr) {
    std::size_t stack = 0;
    if (::pthread_attr_getstacksize(attributes, &stack) == 0 && stack > (std::size_t{2} << 20)) {
      return EAGAIN;
    }
  }
  return real != nullptr ? real(thread, attributes, start, argument) : EAGAIN;
}
