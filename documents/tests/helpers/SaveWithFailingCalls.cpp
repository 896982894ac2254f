// Run by the rows of SQLiteSaveFaultTest and by bench/sqlite-save-faults.py:
// one SQLite save of a document holding one blob of a seeded pattern, whose
// N-th write, flush or rename in the document's folder fails with the error
// asked for, as a full disk, a file size limit or a failing disk fails it.
// The calls are this program's own (it stands in for the C library's), so
// the library, the documents code and the pool's workers all meet them.
//
//   sqlite_save_fault_probe save <in-place|working> <level> <bytes> <seed> <document> [options]
//       Saves straight into the database at <document> (in-place, as an
//       application with its own database does) or through a working file
//       renamed over it, at encryption level <level>, with one blob of
//       <bytes> bytes drawn from <seed>. Options:
//       -fail <write|sync|rename|any> <n> <ENOSPC|EFBIG|EIO>
//           the n-th call of that kind (counted from the save's open on)
//           whose file is in the document's folder fails with that error,
//           once; "write" counts write, pwrite and ftruncate, "sync" fsync
//           and fdatasync, "rename" rename, renameat and renameat2; n 0
//           fails none and only counts them.
//       -after-open   counts from the moment the save has opened (a first
//                     save's database is made by then)
//       -one-thread   blobs written at once (the text still goes through the pool)
//       -starve       once the call has failed, every allocation of the
//                     SQLite library fails, as when memory is gone too
//       -hold <event-fifo> <release-fifo> <opened|unlocked>
//           writes one byte to the event FIFO and waits for one from the
//           release FIFO: once the save has opened (opened), or once the
//           call has failed, as the process lets go of its last lock on the
//           document (unlocked: its first unlock of the whole file)
//   sqlite_save_fault_probe read <document> <bytes> <seed>
//       Reads the document and checks its blob against the pattern.
//
// Prints the outcome on the first line ("saved", "not opened", "false", or
// the error's code and message; for read: "same", "other" or the error),
// and for a save "calls <count> met <0|1>" on the second: the calls of the
// kind seen, and whether the one asked to fail was met. Exit status 0 once
// it printed, 2 on a usage error.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "documents/SAXBlob.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SQLiteConnection.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/SQLiteTestSupport.h"

namespace {

enum class Kind { kNone, kWrite, kSync, kRename, kAny };

// What is asked, set before the save starts and read by every thread.
Kind failingKind = Kind::kNone;
uint64_t failingCall = 0;
int failingError = 0;
bool starving = false;
const char* holdEvent = nullptr;
const char* holdRelease = nullptr;
bool holdAtUnlock = false;
char folder[4096];
size_t folderLength = 0;
char document[4096];

std::atomic<bool> armed{false};
std::atomic<uint64_t> calls{0};
std::atomic<bool> met{false};
std::atomic<bool> starved{false};
std::atomic<bool> heldAtUnlock{false};

template <class Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool InFolder(const char* path) {
  if (path == nullptr || folderLength == 0) return false;
  return std::strncmp(path, folder, folderLength) == 0 && (path[folderLength] == '/' || path[folderLength] == '\0');
}

// The path the descriptor leads to, read without allocating.
bool PathOf(int fd, char (&path)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  return true;
}

bool DescriptorInFolder(int fd) {
  char path[4096];
  return PathOf(fd, path) && InFolder(path);
}

// True when this call is the one to fail; errno is then set.
bool Fails(Kind kind, bool inFolder) {
  if (!inFolder || !armed.load() || failingKind == Kind::kNone) return false;
  if (failingKind != Kind::kAny && failingKind != kind) return false;
  const uint64_t number = calls.fetch_add(1) + 1;
  if (number != failingCall) return false;
  met.store(true);
  if (starving) starved.store(true);
  errno = failingError;
  return true;
}

void Hold(char event) {
  const int out = ::open(holdEvent, O_WRONLY | O_CLOEXEC);
  const int in = ::open(holdRelease, O_RDONLY | O_CLOEXEC);
  if (out >= 0) {
    ssize_t written;
    do {
      written = ::write(out, &event, 1);
    } while (written < 0 && errno == EINTR);
  }
  char byte = 0;
  if (in >= 0) {
    ssize_t got;
    do {
      got = ::read(in, &byte, 1);
    } while (got < 0 && errno == EINTR);
  }
  if (out >= 0) ::close(out);
  if (in >= 0) ::close(in);
}

// The first unlock of the whole document once the call failed.
void HoldIfUnlocked(int fd, int command, void* argument) {
  if (!holdAtUnlock || !met.load() || (command != F_SETLK && command != F_SETLKW)) return;
  const auto* lock = static_cast<const struct flock*>(argument);
  if (lock == nullptr || lock->l_type != F_UNLCK || lock->l_start != 0 || lock->l_len != 0) return;
  char path[4096];
  if (!PathOf(fd, path) || std::strcmp(path, document) != 0) return;
  if (heldAtUnlock.exchange(true)) return;
  const int saved = errno;
  Hold('U');
  errno = saved;
}

int Fcntl(const char* symbol, int fd, int command, va_list rest) {
  using Call = int (*)(int, int, ...);
  static const Call real = Real<Call>(symbol);
  void* argument = va_arg(rest, void*);
  const int result = real(fd, command, argument);
  HoldIfUnlocked(fd, command, argument);
  return result;
}

// SQLite's allocations through the system's, refused once starved.
sqlite3_mem_methods systemMemory;

void* StarvedMalloc(int size) { return starved.load() ? nullptr : systemMemory.xMalloc(size); }
void* StarvedRealloc(void* block, int size) { return starved.load() ? nullptr : systemMemory.xRealloc(block, size); }

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fails(Kind::kWrite, DescriptorInFolder(fd))) return -1;
  return real(fd, bytes, count);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (Fails(Kind::kWrite, DescriptorInFolder(fd))) return -1;
  return real(fd, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  if (Fails(Kind::kWrite, DescriptorInFolder(fd))) return -1;
  return real(fd, bytes, count, offset);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  if (Fails(Kind::kWrite, DescriptorInFolder(fd))) return -1;
  return real(fd, length);
}

extern "C" int ftruncate64(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate64");
  if (Fails(Kind::kWrite, DescriptorInFolder(fd))) return -1;
  return real(fd, length);
}

extern "C" int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  if (Fails(Kind::kSync, DescriptorInFolder(fd))) return -1;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  if (Fails(Kind::kSync, DescriptorInFolder(fd))) return -1;
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  if (Fails(Kind::kRename, InFolder(from) || InFolder(to))) return -1;
  return real(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (Fails(Kind::kRename, InFolder(from) || InFolder(to))) return -1;
  return real(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (Fails(Kind::kRename, InFolder(from) || InFolder(to))) return -1;
  return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  const int result = Fcntl("fcntl", fd, command, rest);
  va_end(rest);
  return result;
}

extern "C" int fcntl64(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  const int result = Fcntl("fcntl64", fd, command, rest);
  va_end(rest);
  return result;
}

namespace {

constexpr size_t kPiece = size_t{1} << 20;

// xorshift64* from the seed: the same bytes in every run.
class Pattern {
 public:
  explicit Pattern(uint64_t seed) : m_State(seed * 0x9E3779B97F4A7C15ull + 1) {}
  void Next(std::vector<unsigned char>& piece) {
    for (size_t i = 0; i < piece.size(); i += 8) {
      m_State ^= m_State >> 12;
      m_State ^= m_State << 25;
      m_State ^= m_State >> 27;
      const uint64_t word = m_State * 0x2545F4914F6CDD1Dull;
      std::memcpy(piece.data() + i, &word, std::min<size_t>(8, piece.size() - i));
    }
  }

 private:
  uint64_t m_State;
};

struct PatternDocument : VyrSAX::ISAXPersist {
  uint64_t Size = 0;
  uint64_t Seed = 0;
  bool Opened = false;
  bool Same = true;
  uint64_t Length = 0;

  bool Write(VyrSAX::ISAXWriter& writer) override {
    VyrSAX::SAXElementScope scope(&writer, L"Document");
    std::unique_ptr<VyrSAX::ISAXBlobWrite> blob(writer.CreateBlob("payload"));
    if (blob == nullptr) return false;
    Pattern pattern(Seed);
    std::vector<unsigned char> piece(kPiece);
    for (uint64_t left = Size; left > 0;) {
      pattern.Next(piece);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      if (blob->GetStream()->Write(piece.data(), static_cast<int>(n)) != static_cast<int>(n)) return false;
      left -= n;
    }
    VyrSAX::ISAXBlobWrite* handed = blob.release();
    return writer.WriteBlobElement(L"Blob", handed);
  }

  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override {
    VyrSAX::ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    Opened = true;
    Pattern pattern(Seed);
    std::vector<unsigned char> expected(kPiece);
    std::vector<unsigned char> piece(kPiece);
    for (;;) {
      size_t got = 0;
      for (int n; got < kPiece && (n = blob->GetStream()->Read(piece.data() + got, static_cast<int>(kPiece - got))) > 0;)
        got += static_cast<size_t>(n);
      if (got == 0) break;
      pattern.Next(expected);
      Same = Same && std::memcmp(piece.data(), expected.data(), got) == 0;
      Length += got;
      if (got < kPiece) break;
    }
    return true;
  }
};

std::string Describe(const VyrSDK::FileIO::MSAXError::MGeneric& error) {
  return std::to_string(error.Code) + " " + VyrSAX::WStringToUtf8(error.Message);
}

template <class Action>
std::string Outcome(Action&& action) {
  try {
    return action();
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
    return Describe(error);
  } catch (const VyrSDK::FileIO::SQLite::SQLiteError& error) {
    return std::string("SQLiteError ") + std::to_string(error.Code) + " " + error.what();
  } catch (const std::exception& error) {
    return std::string("std::exception: ") + error.what();
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: sqlite_save_fault_probe save <in-place|working> <level> <bytes> <seed> <document> [-fail "
               "<write|sync|rename|any> <n> <ENOSPC|EFBIG|EIO>] [-after-open] [-one-thread] [-starve] [-hold <event-fifo> "
               "<release-fifo> <opened|unlocked>]\n"
               "       sqlite_save_fault_probe read <document> <bytes> <seed>\n");
  return 2;
}

bool ParseKind(const char* text, Kind& kind) {
  const std::pair<const char*, Kind> kinds[] = {
      {"write", Kind::kWrite}, {"sync", Kind::kSync}, {"rename", Kind::kRename}, {"any", Kind::kAny}};
  for (const auto& [name, value] : kinds) {
    if (std::strcmp(text, name) == 0) {
      kind = value;
      return true;
    }
  }
  return false;
}

bool ParseError(const char* text, int& error) {
  const std::pair<const char*, int> errors[] = {{"ENOSPC", ENOSPC}, {"EFBIG", EFBIG}, {"EIO", EIO}};
  for (const auto& [name, value] : errors) {
    if (std::strcmp(text, name) == 0) {
      error = value;
      return true;
    }
  }
  return false;
}

bool SetDocument(const char* path) {
  if (path[0] != '/' || std::strlen(path) >= sizeof document) return false;
  std::strcpy(document, path);
  std::strcpy(folder, path);
  char* slash = std::strrchr(folder, '/');
  *slash = '\0';
  folderLength = std::strlen(folder);
  return true;
}

int Save(int argc, char** argv) {
  if (argc < 7 || !SetDocument(argv[6])) return Usage();
  const bool inPlace = std::strcmp(argv[2], "in-place") == 0;
  if (!inPlace && std::strcmp(argv[2], "working") != 0) return Usage();
  const auto level = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  PatternDocument content;
  content.Size = std::strtoull(argv[4], nullptr, 10);
  content.Seed = std::strtoull(argv[5], nullptr, 10);
  auto context = std::make_shared<VyrSAX::testing::TestDatabaseContext>();
  bool holdAtOpen = false;
  bool countAfterOpen = false;
  for (int i = 7; i < argc; ++i) {
    if (std::strcmp(argv[i], "-fail") == 0 && i + 3 < argc) {
      if (!ParseKind(argv[i + 1], failingKind) || !ParseError(argv[i + 3], failingError)) return Usage();
      failingCall = std::strtoull(argv[i + 2], nullptr, 10);
      i += 3;
    } else if (std::strcmp(argv[i], "-one-thread") == 0) {
      context->Async = false;
    } else if (std::strcmp(argv[i], "-after-open") == 0) {
      countAfterOpen = true;
    } else if (std::strcmp(argv[i], "-starve") == 0) {
      starving = true;
    } else if (std::strcmp(argv[i], "-hold") == 0 && i + 3 < argc) {
      holdEvent = argv[i + 1];
      holdRelease = argv[i + 2];
      holdAtOpen = std::strcmp(argv[i + 3], "opened") == 0;
      holdAtUnlock = std::strcmp(argv[i + 3], "unlocked") == 0;
      if (!holdAtOpen && !holdAtUnlock) return Usage();
      i += 3;
    } else {
      return Usage();
    }
  }
  const std::wstring path = VyrSAX::Utf8ToWString(document);
  const std::string outcome = Outcome([&]() -> std::string {
    VyrSAX::testing::DatabaseSaver writer(context);
    armed.store(!countAfterOpen);
    const bool opened = inPlace ? writer.OpenInPlace(path, level) : writer.OpenWithLevel(path, level, -1, false);
    if (!opened) return "not opened";
    armed.store(true);
    if (holdAtOpen) Hold('O');
    if (!content.Write(writer)) {
      // The writer's own end says why, when it knows.
      return writer.FinishSimpleSave() ? "write failed" : "false";
    }
    return writer.FinishSimpleSave() ? "saved" : "false";
  });
  armed.store(false);
  starved.store(false);
  std::printf("%s\ncalls %llu met %d\n", outcome.c_str(), static_cast<unsigned long long>(calls.load()),
              met.load() ? 1 : 0);
  return 0;
}

int Read(int argc, char** argv) {
  if (argc != 5) return Usage();
  PatternDocument content;
  content.Seed = std::strtoull(argv[4], nullptr, 10);
  const uint64_t size = std::strtoull(argv[3], nullptr, 10);
  const std::string outcome = Outcome([&]() -> std::string {
    VyrSAX::SAXReader reader;
    reader.SetContext(std::make_shared<VyrSAX::testing::TestDatabaseContext>());
    reader.Read(VyrSAX::Utf8ToWString(argv[2]), &content);
    return content.Opened && content.Same && content.Length == size ? "same" : "other";
  });
  std::printf("%s\n", outcome.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  // Before the library starts: its allocations go through the starving ones.
  sqlite3_config(SQLITE_CONFIG_GETMALLOC, &systemMemory);
  sqlite3_mem_methods starvable = systemMemory;
  starvable.xMalloc = StarvedMalloc;
  starvable.xRealloc = StarvedRealloc;
  sqlite3_config(SQLITE_CONFIG_MALLOC, &starvable);
  if (std::strcmp(argv[1], "save") == 0) return Save(argc, argv);
  if (std::strcmp(argv[1], "read") == 0) return Read(argc, argv);
  return Usage();
}
