// Preloaded into the generator by the rows of cmd_tests whose memory runs
// out where a failed allocation is met far from the run's stages.
// VORPEX_TEST_FAILING_ALLOCATIONS chooses what fails (ENOMEM):
//
// - "openmp": once the OpenMP runtime has started a thread, each allocation
//   the runtime makes itself, which it ends the process for ("libgomp: Out
//   of memory allocating ...").
// - "big-blocks-after:NAME": once a file whose name ends in NAME has been
//   opened ("NAME@N": opened the N-th time), every allocation of 16 KiB or
//   more, as when a memory limit leaves only small blocks to be had;
//   operator new then calls the program's new-handler and throws
//   std::bad_alloc.
// - "zlib-after:NAME": once a file whose name ends in NAME has been opened,
//   every allocation zlib makes (its inflate state, its window), which it
//   answers with Z_MEM_ERROR; "zlib-window-after:NAME" only those of 16 KiB
//   or more (the window, which inflate allocates as it starts, once the
//   state was had).
// - "expat-after:NAME": likewise every allocation expat makes while it
//   parses (XML_ParseBuffer), which it answers with XML_ERROR_NO_MEMORY.
// - "every-after:NAME": every allocation once a folder whose name ends in
//   NAME has been made or listed (opendir), or a file opened (open,
//   openat, fopen), as when a limit leaves no memory at all.
//
// - "nth:N": the N-th allocation of the process and no other, counted over
//   every call of malloc, calloc, realloc, aligned_alloc, posix_memalign and
//   memalign from the first the program's libraries make on: a shortage
//   that passes, wherever it falls.
// - "from:N": every allocation from the N-th on, as when a limit is met
//   and stays.
// - "nth-big:N", "from-big:N": the same, counting only the allocations of
//   16 KiB or more, those a memory limit refuses first (the smaller ones
//   all pass).
// - "count:PATH": none; as the process ends (exit, or its return from
//   main), the number of allocations it made and the number of those of
//   16 KiB or more, in decimal, go to PATH ("ALL BIG\n").
//
// NAME ending in "*" stands for any name whose last part starts with the
// rest ("VorpexCMD_*": a run's working folder). "#K" at the end of a mode
// fails only the first K allocations it would fail: a shortage that
// passes, after which memory comes free again. "+S" before it lets the
// first S of them pass: the shortage comes S allocations later.
//
// The blocks come from the C library's own allocator: no row runs under a
// sanitizer's.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace {

enum class Failing {
  Nothing,
  OpenMp,
  BigBlocksAfter,
  ZlibAfter,
  ZlibWindowAfter,
  ExpatAfter,
  EveryAfter,
  Nth,
  From,
  NthBig,
  FromBig,
  Count
};

constexpr char kBigBlocksAfter[] = "big-blocks-after:";
constexpr char kZlibAfter[] = "zlib-after:";
constexpr char kZlibWindowAfter[] = "zlib-window-after:";
constexpr char kExpatAfter[] = "expat-after:";
constexpr char kEveryAfter[] = "every-after:";
constexpr char kNth[] = "nth:";
constexpr char kFrom[] = "from:";
constexpr char kNthBig[] = "nth-big:";
constexpr char kFromBig[] = "from-big:";
constexpr char kCount[] = "count:";
constexpr std::size_t kBigBlock = std::size_t{16} << 10;

const char* Mode() {
  const char* mode = ::getenv("VORPEX_TEST_FAILING_ALLOCATIONS");
  return mode != nullptr ? mode : "";
}

bool Starts(const char* mode, const char* prefix) { return ::strncmp(mode, prefix, ::strlen(prefix)) == 0; }

Failing Chosen() {
  static const Failing chosen = [] {
    if (::strcmp(Mode(), "openmp") == 0) return Failing::OpenMp;
    if (Starts(Mode(), kBigBlocksAfter)) return Failing::BigBlocksAfter;
    if (Starts(Mode(), kZlibAfter)) return Failing::ZlibAfter;
    if (Starts(Mode(), kZlibWindowAfter)) return Failing::ZlibWindowAfter;
    if (Starts(Mode(), kExpatAfter)) return Failing::ExpatAfter;
    if (Starts(Mode(), kEveryAfter)) return Failing::EveryAfter;
    if (Starts(Mode(), kNth)) return Failing::Nth;
    if (Starts(Mode(), kFrom)) return Failing::From;
    if (Starts(Mode(), kNthBig)) return Failing::NthBig;
    if (Starts(Mode(), kFromBig)) return Failing::FromBig;
    if (Starts(Mode(), kCount)) return Failing::Count;
    return Failing::Nothing;
  }();
  return chosen;
}

std::atomic<bool> armed{false};
// Inside expat's XML_ParseBuffer. Loaded with the program: its static TLS
// needs no allocation when malloc reads it.
[[gnu::tls_model("initial-exec")]] thread_local bool parsing = false;

// Whether `address` lies in the library whose file name starts with `prefix`.
bool InLibrary(void* address, const char* prefix) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* name = ::strrchr(info.dli_fname, '/');
  name = name != nullptr ? name + 1 : info.dli_fname;
  return Starts(name, prefix);
}

bool FromOpenMpRuntime(void* address) { return InLibrary(address, "libgomp.") || InLibrary(address, "libomp."); }

// The allocations still to fail ("#K"); negative: no end.
std::atomic<long>& FailuresLeft() {
  static std::atomic<long> left{[] {
    const char* mark = ::strrchr(Mode(), '#');
    return mark != nullptr ? ::atol(mark + 1) : -1L;
  }()};
  return left;
}

// The allocations still to pass before any fails ("+S").
std::atomic<long>& PassesLeft() {
  static std::atomic<long> left{[] {
    const char* mark = ::strrchr(Mode(), '+');
    return mark != nullptr ? ::atol(mark + 1) : 0L;
  }()};
  return left;
}

// Whether the allocation the mode picks fails: not while its "+S" pass,
// nor once its "#K" are spent.
bool Spend() {
  std::atomic<long>& passes = PassesLeft();
  for (long now = passes.load(); now > 0;) {
    if (passes.compare_exchange_weak(now, now - 1)) return false;
  }
  std::atomic<long>& left = FailuresLeft();
  long now = left.load();
  while (now != 0) {
    if (now < 0 || left.compare_exchange_weak(now, now - 1)) return true;
  }
  return false;
}

// The allocations made so far, and those of them of kBigBlock or more.
// Constant-initialised: they count from the first call on, before any
// constructor has run.
std::atomic<unsigned long> allocations{0};
std::atomic<unsigned long> bigAllocations{0};

// The N of "nth", "from", "nth-big" and "from-big"; 0 for the other modes.
unsigned long ChosenNumber() {
  static const unsigned long n = [] {
    const char* colon = ::strchr(Mode(), ':');
    switch (Chosen()) {
      case Failing::Nth:
      case Failing::From:
      case Failing::NthBig:
      case Failing::FromBig:
        return ::strtoul(colon + 1, nullptr, 10);
      default:
        return 0UL;
    }
  }();
  return n;
}

// Counts an allocation of `size` bytes; whether the counting modes fail it.
bool CountedFails(std::size_t size) {
  const unsigned long number = allocations.fetch_add(1) + 1;
  const unsigned long big = size >= kBigBlock ? bigAllocations.fetch_add(1) + 1 : 0;
  switch (Chosen()) {
    case Failing::Nth:
      return number == ChosenNumber();
    case Failing::From:
      return number >= ChosenNumber();
    case Failing::NthBig:
      return big != 0 && big == ChosenNumber();
    case Failing::FromBig:
      return big != 0 && big >= ChosenNumber();
    default:
      return false;
  }
}

bool Picks(std::size_t size, void* caller);

// Whether the allocation asked from `caller` fails.
bool Fails(std::size_t size, void* caller) {
  if (CountedFails(size)) return true;
  return armed.load() && Picks(size, caller) && Spend();
}

bool Picks(std::size_t size, void* caller) {
  switch (Chosen()) {
    case Failing::OpenMp:
      return FromOpenMpRuntime(caller);
    case Failing::BigBlocksAfter:
      return size >= kBigBlock;
    case Failing::ZlibAfter:
      return InLibrary(caller, "libz.");
    case Failing::ZlibWindowAfter:
      return size >= kBigBlock && InLibrary(caller, "libz.");
    case Failing::ExpatAfter:
      return parsing && InLibrary(caller, "libexpat.");
    case Failing::EveryAfter:
      return true;
    case Failing::Nth:
    case Failing::From:
    case Failing::NthBig:
    case Failing::FromBig:
    case Failing::Count:
    case Failing::Nothing:
      break;
  }
  return false;
}

// Arms the failure of the "...-after:NAME" modes once the file named is opened.
void Opening(const char* path) {
  if (path == nullptr) return;
  const char* prefix = nullptr;
  switch (Chosen()) {
    case Failing::BigBlocksAfter:
      prefix = kBigBlocksAfter;
      break;
    case Failing::ZlibAfter:
      prefix = kZlibAfter;
      break;
    case Failing::ZlibWindowAfter:
      prefix = kZlibWindowAfter;
      break;
    case Failing::ExpatAfter:
      prefix = kExpatAfter;
      break;
    case Failing::EveryAfter:
      prefix = kEveryAfter;
      break;
    case Failing::OpenMp:
    case Failing::Nth:
    case Failing::From:
    case Failing::NthBig:
    case Failing::FromBig:
    case Failing::Count:
    case Failing::Nothing:
      return;
  }
  const char* name = Mode() + ::strlen(prefix);
  // "NAME@N": the N-th opening of the file arms.
  const char* at = ::strrchr(name, '@');
  std::size_t wanted = ::strlen(name);
  for (const char mark : {'#', '+', '@'}) {
    if (const char* found = ::strrchr(name, mark)) wanted = std::min(wanted, static_cast<std::size_t>(found - name));
  }
  const int nth = at != nullptr ? ::atoi(at + 1) : 1;
  const std::size_t length = ::strlen(path);
  if (wanted > 0 && name[wanted - 1] == '*') {
    const char* slash = ::strrchr(path, '/');
    const char* last = slash != nullptr ? slash + 1 : path;
    if (::strncmp(last, name, wanted - 1) != 0) return;
  } else if (length < wanted || ::strncmp(path + length - wanted, name, wanted) != 0) {
    return;
  }
  static std::atomic<int> openings{0};
  if (openings.fetch_add(1) + 1 >= nth) armed.store(true);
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
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

// The modes that fail other allocations as well (zlib's and expat's own
// calls; every call).
bool LibraryMode() {
  return Chosen() == Failing::ZlibAfter || Chosen() == Failing::ZlibWindowAfter || Chosen() == Failing::ExpatAfter ||
         Chosen() == Failing::EveryAfter;
}

// Whether an allocation other than malloc's fails: every one is counted.
bool OtherFails(std::size_t size, void* caller) {
  if (CountedFails(size)) return true;
  return LibraryMode() && armed.load() && Picks(size, caller) && Spend();
}

extern "C" void* malloc(std::size_t size) {
  if (Fails(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (OtherFails(count * size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
  if (OtherFails(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

// Over-aligned operator new comes here.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (OtherFails(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) {
  if (OtherFails(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (OtherFails(size, __builtin_return_address(0))) return ENOMEM;
  void* got = __libc_memalign(alignment, size);
  if (got == nullptr) return ENOMEM;
  *block = got;
  return 0;
}

// "count:PATH": the number of allocations, written as the process ends.
[[gnu::destructor]] static void WriteCount() {
  if (Chosen() != Failing::Count) return;
  char text[48];
  const int length = ::snprintf(text, sizeof text, "%lu %lu\n", allocations.load(), bigAllocations.load());
  const int fd = ::open(Mode() + ::strlen(kCount), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, text, static_cast<std::size_t>(length)) != length) {
    // The reader finds a short count and says so.
  }
  ::close(fd);
}

// expat's own entry: what it allocates inside fails in the "expat-after" mode.
extern "C" int XML_ParseBuffer(void* parser, int length, int final) {
  using Parse = int (*)(void*, int, int);
  static const Parse real = reinterpret_cast<Parse>(::dlsym(RTLD_NEXT, "XML_ParseBuffer"));
  parsing = true;
  const int status = real(parser, length, final);
  parsing = false;
  return status;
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

// A folder made arms after it is there.
extern "C" int mkdir(const char* path, mode_t mode) {
  using Make = int (*)(const char*, mode_t);
  static const Make real = reinterpret_cast<Make>(::dlsym(RTLD_NEXT, "mkdir"));
  const int result = real(path, mode);
  if (result == 0) Opening(path);
  return result;
}

// A folder listed arms once it is open, its stream had: opendir's own
// opening is the C library's, which no preload sees.
extern "C" DIR* opendir(const char* path) {
  using Open = DIR* (*)(const char*);
  static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "opendir"));
  DIR* stream = real(path);
  if (stream != nullptr) Opening(path);
  return stream;
}

extern "C" FILE* fopen64(const char* path, const char* mode) { return OpenStream("fopen64", path, mode); }

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenFile("open", path, flags, rest);
  va_end(rest);
  return fd;
}

// std::filesystem's directory iterators open their folders so.
extern "C" int openat(int folder, const char* path, int flags, ...) {
  using Open = int (*)(int, const char*, int, ...);
  static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "openat"));
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  va_end(rest);
  Opening(path);
  return real(folder, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenFile("open64", path, flags, rest);
  va_end(rest);
  return fd;
}
