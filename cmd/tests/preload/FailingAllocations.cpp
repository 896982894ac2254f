// Preloaded into the generator by the rows of cmd_tests whose memory runs
// out where a failed allocation is met far from the run's stages.
// VORPEX_TEST_FAILING_ALLOCATIONS chooses what fails (ENOMEM):
//
// - "openmp": once the OpenMP runtime has started a thread, each allocation
//   the runtime makes itself, which it ends the process for ("libgomp: Out
//   of memory allocating ...").
// - "big-blocks-after:NAME": once a file whose name ends in NAME has been
//   opened, every allocation of 16 KiB or more, as when a memory limit
//   leaves only small blocks to be had; operator new then calls the
//   program's new-handler and throws std::bad_alloc.
//
// The blocks come from the C library's own allocator: no row runs under a
// sanitizer's.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>

namespace {

enum class Failing { Nothing, OpenMp, BigBlocksAfter };

constexpr char kBigBlocksAfter[] = "big-blocks-after:";
constexpr std::size_t kBigBlock = std::size_t{16} << 10;

const char* Mode() {
  const char* mode = ::getenv("VORPEX_TEST_FAILING_ALLOCATIONS");
  return mode != nullptr ? mode : "";
}

Failing Chosen() {
  static const Failing chosen = [] {
    if (::strcmp(Mode(), "openmp") == 0) return Failing::OpenMp;
    if (::strncmp(Mode(), kBigBlocksAfter, sizeof kBigBlocksAfter - 1) == 0) return Failing::BigBlocksAfter;
    return Failing::Nothing;
  }();
  return chosen;
}

std::atomic<bool> armed{false};

bool FromOpenMpRuntime(void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* name = ::strrchr(info.dli_fname, '/');
  name = name != nullptr ? name + 1 : info.dli_fname;
  return ::strncmp(name, "libgomp.", 8) == 0 || ::strncmp(name, "libomp.", 7) == 0;
}

// Arms the failure of big blocks once the file named is opened.
void Opening(const char* path) {
  if (path == nullptr || Chosen() != Failing::BigBlocksAfter) return;
  const char* name = Mode() + sizeof kBigBlocksAfter - 1;
  const std::size_t length = ::strlen(path);
  const std::size_t wanted = ::strlen(name);
  if (length >= wanted && ::strcmp(path + length - wanted, name) == 0) armed.store(true);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  const int result = real != nullptr ? real(thread, attributes, start, argument) : EAGAIN;
  // The runtime's threads come with attributes of their own.
  if (result == 0 && attributes != nullptr && Chosen() == Failing::OpenMp) armed.store(true);
  return result;
}

// The C library's own allocator, which needs no look-up (dlsym itself may
// allocate).
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  if (armed.load() && ((Chosen() == Failing::BigBlocksAfter && size >= kBigBlock) ||
                       (Chosen() == Failing::OpenMp && FromOpenMpRuntime(__builtin_return_address(0))))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

namespace {

FILE* OpenStream(const char* symbol, const char* path, const char* mode) {
  using Open = FILE* (*)(const char*, const char*);
  Opening(path);
  return reinterpret_cast<Open>(::dlsym(RTLD_NEXT, symbol))(path, mode);
}

int OpenFile(const char* symbol, const char* path, int flags, va_list rest) {
  using Open = int (*)(const char*, int, ...);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  Opening(path);
  return reinterpret_cast<Open>(::dlsym(RTLD_NEXT, symbol))(path, flags, mode);
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) { return OpenStream("fopen", path, mode); }

extern "C" FILE* fopen64(const char* path, const char* mode) { return OpenStream("fopen64", path, mode); }

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenFile("open", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenFile("open64", path, flags, rest);
  va_end(rest);
  return fd;
}
