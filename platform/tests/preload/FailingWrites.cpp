// Preloaded into the programs by the rows and the bench sweep that fail one
// write, rename or flush to disk of a run, as a file-size limit (EFBIG), a
// full disk (ENOSPC) or a failing disk (EIO) fails it.
//
// VORPEX_TEST_FAILING_WRITES chooses what fails:
//
// - "KIND:N:ERROR": the N-th call of KIND and no other fails with ERROR;
// - "KIND-from:N:ERROR": every call of KIND from the N-th on, as a disk
//   that stays full;
// - "count:PATH": none; each call that counts is listed at the end of PATH
//   as "KIND N PROGRAM PATH-OF-ITS-FILE" (one line each, appended, so the
//   processes of a run share the list).
//
// KIND is "write" (write, pwrite, writev, pwritev, ftruncate and the stdio
// calls that write: fwrite, fputs, fputc, fflush, fclose), "rename"
// (rename, renameat, renameat2, link, linkat: the calls that give a file a
// name) or "sync" (fsync, fdatasync). ERROR is "EFBIG", "ENOSPC", "EIO" or
// an errno's number. The stdio calls fail as a failed write below them
// does: the stream's error mark is set and the call answers its failure
// (fclose still closes the stream).
//
// With VORPEX_TEST_FAILING_WRITES_TOLD naming a file, each call that is
// failed is listed at its end as the count mode lists calls, so that the
// file a failure met is known whichever thread made the N-th call.
//
// Only calls on a regular file (a folder too, for "sync") below the folder
// VORPEX_TEST_FAILING_WRITES_UNDER count (every such file when it is not
// set), and whose name starts with VORPEX_TEST_FAILING_WRITES_NAMED (any
// name when it is not set), so that pipes, /dev/shm and the list itself
// pass, and standard output and error always do;
// and only in a process whose program is VORPEX_TEST_FAILING_WRITES_PROGRAM
// (its file's name, "VorpexCMD"), when that is set: a front end's sweep
// leaves the generator it starts alone. Counts are per process.
//
// With VORPEX_TEST_SLEEPS_END_AT_ONCE set, every sleep (nanosleep,
// clock_nanosleep, which std::this_thread::sleep_for calls) ends at once:
// the retries of a save that keeps failing come one after the other,
// however long the program waits between them.
//
// The library calls the C library's own functions (dlsym RTLD_NEXT) and
// allocates nothing while it counts.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

extern "C" char* program_invocation_short_name;

namespace {

enum Kind { kWrite, kRename, kSync, kKinds };
constexpr const char* kKindNames[kKinds] = {"write", "rename", "sync"};

struct Choice {
  bool Active = false;  // this process counts
  bool Counting = false;
  Kind Failing = kWrite;
  bool From = false;
  unsigned long Number = 0;
  int Error = 0;
  char ListPath[4096] = {};  // the count mode's list, or the list of failed calls
  char Under[4096] = {};
  size_t UnderLength = 0;
  char Named[256] = {};
};

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int ErrorNamed(const char* text) {
  if (::strcmp(text, "EFBIG") == 0) return EFBIG;
  if (::strcmp(text, "ENOSPC") == 0) return ENOSPC;
  if (::strcmp(text, "EIO") == 0) return EIO;
  return ::atoi(text);
}

Choice Read() {
  Choice choice;
  const char* mode = ::getenv("VORPEX_TEST_FAILING_WRITES");
  if (mode == nullptr || *mode == '\0') return choice;
  const char* program = ::getenv("VORPEX_TEST_FAILING_WRITES_PROGRAM");
  if (program != nullptr && *program != '\0' && ::strcmp(program, program_invocation_short_name) != 0) return choice;
  const char* under = ::getenv("VORPEX_TEST_FAILING_WRITES_UNDER");
  if (under != nullptr) {
    ::snprintf(choice.Under, sizeof choice.Under, "%s", under);
    choice.UnderLength = ::strlen(choice.Under);
    while (choice.UnderLength > 1 && choice.Under[choice.UnderLength - 1] == '/') choice.Under[--choice.UnderLength] = '\0';
  }
  if (const char* named = ::getenv("VORPEX_TEST_FAILING_WRITES_NAMED")) {
    ::snprintf(choice.Named, sizeof choice.Named, "%s", named);
  }
  if (const char* told = ::getenv("VORPEX_TEST_FAILING_WRITES_TOLD")) {
    ::snprintf(choice.ListPath, sizeof choice.ListPath, "%s", told);
  }
  if (::strncmp(mode, "count:", 6) == 0) {
    choice.Active = choice.Counting = true;
    ::snprintf(choice.ListPath, sizeof choice.ListPath, "%s", mode + 6);
    return choice;
  }
  for (int kind = 0; kind < kKinds; ++kind) {
    const size_t length = ::strlen(kKindNames[kind]);
    if (::strncmp(mode, kKindNames[kind], length) != 0) continue;
    const char* rest = mode + length;
    const bool from = ::strncmp(rest, "-from", 5) == 0;
    if (from) rest += 5;
    if (*rest != ':') continue;
    char* end = nullptr;
    const unsigned long number = ::strtoul(rest + 1, &end, 10);
    if (end == nullptr || *end != ':' || number == 0) return choice;
    choice.Active = true;
    choice.Failing = static_cast<Kind>(kind);
    choice.From = from;
    choice.Number = number;
    choice.Error = ErrorNamed(end + 1);
    return choice;
  }
  return choice;
}

const Choice& Chosen() {
  static const Choice choice = Read();
  return choice;
}

std::atomic<unsigned long> counts[kKinds];

// Whether `path` lies below the chosen folder (or is it), with a name of
// the chosen start.
bool Below(const char* path) {
  const Choice& choice = Chosen();
  if (choice.Named[0] != '\0') {
    const char* slash = ::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (::strncmp(name, choice.Named, ::strlen(choice.Named)) != 0) return false;
  }
  if (choice.UnderLength == 0) return true;
  if (::strncmp(path, choice.Under, choice.UnderLength) != 0) return false;
  return path[choice.UnderLength] == '/' || path[choice.UnderLength] == '\0' ||
         (choice.UnderLength == 1 && choice.Under[0] == '/');
}

// The path of the descriptor's file, when it is a regular file (or a
// folder, where `folders`) below the chosen folder.
bool CountedFile(int fd, bool folders, char (&path)[4096]) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !(folders && S_ISDIR(info.st_mode))) return false;
  char link[64];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return Below(path);
}

// The absolute form of `path` (relative to `folder`, a descriptor or
// AT_FDCWD), for the filter and the list; its folder need not be resolved.
bool AbsoluteName(int folder, const char* path, char (&absolute)[4096]) {
  if (path == nullptr) return false;
  if (path[0] == '/') {
    ::snprintf(absolute, sizeof absolute, "%s", path);
    return true;
  }
  char base[4096];
  ssize_t length = -1;
  if (folder == AT_FDCWD) {
    if (::getcwd(base, sizeof base) == nullptr) return false;
    length = static_cast<ssize_t>(::strlen(base));
  } else {
    char link[64];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    length = ::readlink(link, base, sizeof base - 1);
    if (length <= 0) return false;
    base[length] = '\0';
  }
  const int written = ::snprintf(absolute, sizeof absolute, "%s/%s", base, path);
  return written > 0 && static_cast<size_t>(written) < sizeof absolute;
}

void List(Kind kind, unsigned long number, const char* path) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write write = Real<Write>("write");
  char line[4096 + 128];
  const int length = ::snprintf(line, sizeof line, "%s %lu %s %s\n", kKindNames[kind], number,
                                program_invocation_short_name, path);
  const int fd = ::open(Chosen().ListPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(length)) != length) {
    // A short list is found out by its reader.
  }
  ::close(fd);
}

// Counts a call of `kind` on the file at `path`; the errno it fails with,
// 0 when it goes through.
int Counted(Kind kind, const char* path) {
  const int saved = errno;
  const unsigned long number = counts[kind].fetch_add(1) + 1;
  const Choice& choice = Chosen();
  int error = 0;
  if (choice.Counting) {
    List(kind, number, path);
  } else if (choice.Failing == kind && (number == choice.Number || (choice.From && number > choice.Number))) {
    error = choice.Error;
    if (choice.ListPath[0] != '\0') List(kind, number, path);
  }
  errno = saved;
  return error;
}

// The errno a call on the descriptor fails with; 0: it goes through.
// Standard output and error pass, whatever file they are.
int OnDescriptor(Kind kind, int fd) {
  if (!Chosen().Active || fd == STDOUT_FILENO || fd == STDERR_FILENO) return 0;
  char path[4096];
  if (!CountedFile(fd, kind == kSync, path)) return 0;
  return Counted(kind, path);
}

// The C library's mark of a stream opened for reading only (its libio.h's
// _IO_NO_WRITES), which writes nothing, also as it is closed.
constexpr int kNoWrites = 0x0008;

int OnStream(FILE* stream) {
  if (stream == nullptr || (stream->_flags & kNoWrites) != 0) return 0;
  return OnDescriptor(kWrite, ::fileno(stream));
}

int OnName(int folder, const char* name) {
  if (!Chosen().Active) return 0;
  char path[4096];
  if (!AbsoluteName(folder, name, path) || !Below(path)) return 0;
  return Counted(kRename, path);
}

// A stdio call's failure: the stream marked as a failed write marks it.
void MarkFailed(FILE* stream, int error) {
  stream->_flags |= _IO_ERR_SEEN;
  errno = error;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, bytes, count, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, parts, count, offset);
}

int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static const auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  if (const int error = OnDescriptor(kWrite, fd)) {
    errno = error;
    return -1;
  }
  return real(fd, length);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
  static const auto real = Real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (const int error = OnStream(stream)) {
    MarkFailed(stream, error);
    return 0;
  }
  return real(bytes, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
  static const auto real = Real<int (*)(const char*, FILE*)>("fputs");
  if (const int error = OnStream(stream)) {
    MarkFailed(stream, error);
    return EOF;
  }
  return real(text, stream);
}

int fputc(int character, FILE* stream) {
  static const auto real = Real<int (*)(int, FILE*)>("fputc");
  if (const int error = OnStream(stream)) {
    MarkFailed(stream, error);
    return EOF;
  }
  return real(character, stream);
}

int fflush(FILE* stream) {
  static const auto real = Real<int (*)(FILE*)>("fflush");
  if (const int error = OnStream(stream)) {
    MarkFailed(stream, error);
    return EOF;
  }
  return real(stream);
}

int fclose(FILE* stream) {
  static const auto real = Real<int (*)(FILE*)>("fclose");
  const int error = OnStream(stream);
  const int closed = real(stream);
  if (error != 0) {
    errno = error;
    return EOF;
  }
  return closed;
}

int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  if (const int error = OnName(AT_FDCWD, to)) {
    errno = error;
    return -1;
  }
  return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int error = OnName(toFolder, to)) {
    errno = error;
    return -1;
  }
  return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (const int error = OnName(toFolder, to)) {
    errno = error;
    return -1;
  }
  return real(fromFolder, from, toFolder, to, flags);
}

int link(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("link");
  if (const int error = OnName(AT_FDCWD, to)) {
    errno = error;
    return -1;
  }
  return real(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (const int error = OnName(toFolder, to)) {
    errno = error;
    return -1;
  }
  return real(fromFolder, from, toFolder, to, flags);
}

int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  if (const int error = OnDescriptor(kSync, fd)) {
    errno = error;
    return -1;
  }
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  if (const int error = OnDescriptor(kSync, fd)) {
    errno = error;
    return -1;
  }
  return real(fd);
}

int nanosleep(const struct timespec* duration, struct timespec* left) {
  static const auto real = Real<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  if (::getenv("VORPEX_TEST_SLEEPS_END_AT_ONCE") != nullptr) return 0;
  return real(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until, struct timespec* left) {
  static const auto real = Real<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
  if (::getenv("VORPEX_TEST_SLEEPS_END_AT_ONCE") != nullptr) return 0;
  return real(clock, flags, until, left);
}

}  // extern "C"
