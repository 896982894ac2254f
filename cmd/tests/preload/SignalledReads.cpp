// Preloaded into the generator by the rows of cmd_tests that cancel a run
// while it reads a given file: the signal lands inside that read every
// time, whatever the machine's load does to the run's pace.
//
// - VORPEX_TEST_TERM_AT_READ: a file name. The first read (fread) of a
//   stream opened (fopen) on a file of that name raises SIGTERM in the
//   reading thread once its bytes are in: the run's handler takes it there,
//   as it takes a user's Cancel that comes while the file is read.
// - VORPEX_TEST_NOTICE: the FIFO that gets "T" as the signal is raised.

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string_view>

#include "PreloadEvents.h"

namespace {

std::atomic<FILE*> g_watched{nullptr};
std::atomic<bool> g_raised{false};

std::string_view FileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

using Open = FILE* (*)(const char*, const char*);

FILE* OpenStream(const char* symbol, const char* path, const char* mode) {
  FILE* stream = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, symbol))(path, mode);
  const char* wanted = ::getenv("VORPEX_TEST_TERM_AT_READ");
  if (stream != nullptr && wanted != nullptr && path != nullptr && FileName(path) == wanted) {
    FILE* none = nullptr;
    g_watched.compare_exchange_strong(none, stream);
  }
  return stream;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) { return OpenStream("fopen", path, mode); }

extern "C" FILE* fopen64(const char* path, const char* mode) { return OpenStream("fopen64", path, mode); }

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  using Read = size_t (*)(void*, size_t, size_t, FILE*);
  static const Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "fread"));
  const size_t got = real(buffer, size, count, stream);
  if (stream != nullptr && stream == g_watched.load() && !g_raised.exchange(true)) {
    Notice('T');
    ::raise(SIGTERM);
  }
  return got;
}
