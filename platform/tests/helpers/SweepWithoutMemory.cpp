// Run by the rows of FileReplacementTest whose memory runs out in the
// sweep of stale working files: commits a file beside a stale working file
// of its target (".a.xml.Qw3rTy~vxw", locked by no save) and fails every
// operator new from the moment the sweep opens that file until the commit
// returns. Prints the number of open descriptors before and after the
// commit, and whether the commit went: "<before> <after> <committed>".
//
// Usage: file_replacement_sweep_probe <folder>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/FileReplacement.h"

namespace {

constexpr char kStaleName[] = ".a.xml.Qw3rTy~vxw";
std::atomic<bool> failing{false};

bool EndsWith(const char* text, const char* end) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(end);
  return n >= m && std::strcmp(text + n - m, end) == 0;
}

// Counted without allocating: every descriptor number that answers.
int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

void* Allocate(std::size_t size) {
  if (failing.load()) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

using OpenCall = int (*)(const char*, int, ...);

int Open(const char* symbol, const char* path, int flags, va_list rest) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  static const auto real = reinterpret_cast<OpenCall>(::dlsym(RTLD_NEXT, symbol));
  const int fd = real(path, flags, mode);
  if (fd >= 0 && EndsWith(path, kStaleName)) failing.store(true);
  return fd;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = Open("open", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = Open("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

// Every form the program may use, so that each block is freed as it was
// had (a sanitizer's allocator tells them apart).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_replacement_sweep_probe <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path stale = folder / kStaleName;
  const int made = ::open(stale.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made < 0 || ::write(made, "x", 1) != 1 || ::close(made) != 0) return 2;
  failing.store(false);
  const std::filesystem::path target = folder / "a.xml";
  const int before = OpenDescriptors();
  bool committed = false;
  try {
    committed = Vorpex::Platform::ReplaceFileContents(target, "new");
  } catch (const std::bad_alloc&) {
  }
  failing.store(false);
  const int after = OpenDescriptors();
  std::printf("%d %d %d\n", before, after, committed ? 1 : 0);
  return 0;
}
