// Preloaded into a program by the settings-writer rows: the first time the
// program reads the file VORPEX_TEST_HELD_READ to its end (a read that
// returns 0 bytes), it writes one byte to the descriptor
// VORPEX_TEST_HELD_READ_SIGNAL and then waits, before that read returns,
// until the descriptor VORPEX_TEST_HELD_READ_RESUME gives a byte or its end.
// Whatever another program does meanwhile falls between the reader's read of
// the file and its next step (Qt's settings take the file's size and time
// right after their load reads it).
//
// Every read is forwarded; nothing else changes.

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace {

using Read = ssize_t (*)(int, void*, size_t);
using ReadChecked = ssize_t (*)(int, void*, size_t, size_t);

std::atomic<bool> g_Held{false};

int DescriptorOf(const char* variable) {
  const char* text = getenv(variable);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  return *end == '\0' && value >= 0 && value < 65536 ? static_cast<int>(value) : -1;
}

bool ReadsTheHeldFile(int fd) {
  const char* held = getenv("VORPEX_TEST_HELD_READ");
  if (held == nullptr || *held == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return strcmp(target, held) == 0;
}

// After a read that returned `got` bytes of `wanted` from `fd`.
void HoldAtTheEnd(int fd, ssize_t got, size_t wanted, Read real) {
  if (got != 0 || wanted == 0 || g_Held.load() || !ReadsTheHeldFile(fd)) return;
  if (g_Held.exchange(true)) return;
  const int signal = DescriptorOf("VORPEX_TEST_HELD_READ_SIGNAL");
  const int resume = DescriptorOf("VORPEX_TEST_HELD_READ_RESUME");
  if (signal < 0 || resume < 0) return;
  const int saved = errno;
  const char byte = 'h';
  while (write(signal, &byte, 1) < 0 && errno == EINTR) {
  }
  char answer = 0;
  while (real(resume, &answer, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

Read RealRead() {
  static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  return real;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const Read real = RealRead();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t got = real(fd, buffer, count);
  HoldAtTheEnd(fd, got, count, real);
  return got;
}

// The fortified form that calls with a buffer of known size take.
extern "C" ssize_t __read_chk(int fd, void* buffer, size_t count, size_t bufferSize) {
  static const ReadChecked real = reinterpret_cast<ReadChecked>(dlsym(RTLD_NEXT, "__read_chk"));
  const Read plain = RealRead();
  if (real == nullptr || plain == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t got = real(fd, buffer, count, bufferSize);
  HoldAtTheEnd(fd, got, count, plain);
  return got;
}
