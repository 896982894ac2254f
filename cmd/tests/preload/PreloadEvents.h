#pragma once

// What the preloaded libraries that hold a run share with their rows: the
// event byte they send, and the clock jump they are told to show.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

namespace {

// One byte to VORPEX_TEST_NOTICE, the FIFO the test holds open at both ends;
// nothing when there is none.
inline void Notice(char event) {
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

// The milliseconds of VORPEX_TEST_CLOCK_JUMP_MS; false when it is not set
// to a whole number of them.
inline bool ClockJump(int64_t& ms) {
  const char* text = ::getenv("VORPEX_TEST_CLOCK_JUMP_MS");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  ms = ::strtoll(text, &end, 10);
  return *end == '\0' && ms >= 0;
}

}  // namespace
