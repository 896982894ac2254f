/*
 * Exercises MFile against real files: opening, buffered reading and writing, seeking, error codes
 * and text search. Many tests set a window of a few bytes, so that refills and flushes happen
 * within very little data. Expected bytes come mostly from Pattern, and written content is
 * compared after Close, because until then bytes may still sit in the window. Two tests fork,
 * since they change the user or the descriptor limit of the whole process; the child reports
 * through its exit status.
 */
#include "mesh/File.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::ReadAllBytes;
using testing::TempFolder;
using testing::WriteAllBytes;

// Neighbouring bytes differ by 7 modulo 256, and as 7 is odd no value repeats within 256 bytes. A
// byte that is lost, doubled or shifted therefore shows in a comparison: Pattern(10) ends in 59,
// 66.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(MFileOpen, FailuresAndTheirErrors) {
  TempFolder dir;
  MFile f;
  EXPECT_FALSE(f.Open(L"", MFile::ModeRead));
  EXPECT_FALSE(f.Open(nullptr, MFile::ModeRead));
  // An empty or null path is refused without recording an error, unlike the failures below.
  EXPECT_EQ(f.GetError(), 0);

  EXPECT_FALSE(f.Open(dir.WideFile("missing").c_str(), MFile::ModeRead));
  EXPECT_EQ(f.GetError(), MFile::ErrorNotFound);
  EXPECT_FALSE(f.IsOpen());

  // A mode that is refused must be refused before the file system is touched, so no file may
  // appear. The same object still holds ErrorNotFound from the open above, so this also shows that
  // a later failed open puts its own error in place.
  for (uint16_t mode : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(f.Open(dir.WideFile("any").c_str(), mode));
    EXPECT_EQ(f.GetError(), MFile::ErrorOther);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "any"));
  }

  // A directory cannot be opened for read-write, and nothing is created or truncated.
  EXPECT_FALSE(f.Open(dir.Path().wstring().c_str(), MFile::ModeReadWrite));
  EXPECT_NE(f.GetError(), 0);
}

// Whether a sanitizer's allocator serves the test: it ends the process
// when an allocation larger than it can serve is asked of it.
// (clang tells its sanitizers by __has_feature, g++ by the macros).
constexpr bool kSanitizedAllocator =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Counts the entries of /proc/self/fd. Listing the folder needs a descriptor of its own, which is
// in each count, so only the comparison of two counts means anything.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// A window larger than any address space cannot be had: memory that runs
// out, std::bad_alloc, never a file that cannot be opened (which a reader
// takes for a missing or damaged file); the stream goes with it.
TEST(MFileOpen, AWindowThatCannotBeHadIsAShortage) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ends the process instead of throwing";
  TempFolder dir;
  const std::wstring path = dir.WideFile("part.bin");
  WriteAllBytes(dir.Path() / "part.bin", Pattern(64));
  for (const uint16_t mode : {MFile::ModeRead, MFile::ModeReadWrite, MFile::ModeAppend}) {
    SCOPED_TRACE(mode);
    // Taken anew for each mode and before the open, so that a stream left open by the throwing
    // call would make the second count one higher.
    const std::size_t descriptors = OpenDescriptors();
    MFile f;
    // The size is only requested here; the allocation that fails is the one made by Open.
    f.SetBufferSize(int64_t{1} << 60);
    EXPECT_THROW(f.Open(path.c_str(), mode), std::bad_alloc);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // A window that can be had opens the same file.
    f.SetBufferSize(64);
    EXPECT_TRUE(f.Open(path.c_str(), mode));
  }
}

TEST(MFileOpen, ModeFlagsAndWidePath) {
  TempFolder dir;
  // The three characters take two, three and four bytes in UTF-8, and the last lies outside the
  // 16-bit range. The u8 name checked below proves which bytes reach the disk.
  const std::wstring path = dir.WideFile("") + L"\u00fc\u20ac\U0001F600.bin";
  MFile f;
  ASSERT_TRUE(f.Open(path.c_str(), MFile::ModeWrite));
  EXPECT_TRUE(f.CanWrite());
  EXPECT_FALSE(f.CanRead());
  EXPECT_FALSE(f.IsReadWrite());
  EXPECT_FALSE(f.IsEof());
  EXPECT_EQ(f.GetFileName(), path);
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / u8"\u00fc\u20ac\U0001F600.bin"));
  // Close also forgets the name, so a later Reopen has to come while the file is open, as it does
  // below.
  EXPECT_EQ(f.GetFileName(), L"");

  ASSERT_TRUE(f.Open(path.c_str(), MFile::ModeRead));
  EXPECT_TRUE(f.CanRead());
  EXPECT_FALSE(f.CanWrite());
  // The file was created empty, so a reader is at the end at once, while the writer above reported
  // no end on the same empty file.
  EXPECT_TRUE(f.IsEof());
  EXPECT_TRUE(f.Reopen(MFile::ModeRead));
  // Reopen takes no path: it keeps the current file and changes only the mode.
  ASSERT_TRUE(f.Reopen(MFile::ModeReadWrite));
  EXPECT_TRUE(f.IsReadWrite());
  EXPECT_TRUE(f.CanRead());
  EXPECT_TRUE(f.CanWrite());
}

// Read-write mode must create a missing file yet must not truncate one that exists; opening and
// closing without a write leaves the 20 bytes as they were.
TEST(MFileOpen, ReadWriteCreatesMissingFileAndKeepsExistingContent) {
  TempFolder dir;
  MFile f;
  ASSERT_TRUE(f.Open(dir.WideFile("new").c_str(), MFile::ModeReadWrite));
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "new"));

  WriteAllBytes(dir.Path() / "old", Pattern(20));
  ASSERT_TRUE(f.Open(dir.WideFile("old").c_str(), MFile::ModeReadWrite));
  f.Close();
  EXPECT_EQ(ReadAllBytes(dir.Path() / "old"), Pattern(20));
}

// An existing file that cannot be opened for reading and writing fails with
// its own error and keeps its content; only a missing file is created.
TEST(MFileOpen, ReadWriteFailureOnExistingFileLeavesItIntact) {
  // Only root may give files away and change to another user, and root itself would pass the
  // permission check that has to fail here.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempFolder dir;
  const auto path = dir.Path() / "writeonly";
  WriteAllBytes(path, Pattern(32));
  const uid_t nobody = 65534;
  // The folder changes owner too, so that the child can still reach the file after it has given up
  // root.
  ASSERT_EQ(chown(dir.Path().c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);  // writable, not readable

  // Giving up root cannot be undone, so it happens in a child and the parent keeps its rights for
  // the checks and the cleanup.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
    MFile f;
    const bool opened = f.Open(path.wstring().c_str(), MFile::ModeReadWrite);
    // Exit codes: 0 is the expected access error, 1 an open that succeeded, 2 some other error, 3
    // a failed change of user. _exit runs no destructors, so the child does not touch the parent's
    // TempFolder.
    _exit(opened ? 1 : (f.GetError() == MFile::ErrorAccess ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAllBytes(path), Pattern(32));
}

TEST(MFileRead, WindowRefillAcrossBufferBoundary) {
  TempFolder dir;
  const auto data = Pattern(100);
  WriteAllBytes(dir.Path() / "in", data);
  // The windows cover one byte, sizes that do and do not divide the 100 bytes, the exact file size
  // and one larger than the file.
  for (int64_t window : {1, 7, 8, 64, 100, 4096}) {
    SCOPED_TRACE(window);
    MFile f;
    f.SetBufferSize(window);
    ASSERT_TRUE(f.Open(dir.WideFile("in").c_str(), MFile::ModeRead));
    std::vector<uint8_t> got;
    size_t chunk = 1;
    while (true) {
      std::vector<uint8_t> part(chunk);
      const uint64_t n = f.Read(part.data(), chunk, 1);
      got.insert(got.end(), part.begin(), part.begin() + static_cast<long>(n));
      // A count below the request is the only sign of the end. Requests run 1 to 5 in turn, 15
      // bytes a round: six rounds give 90, then 1, 2, 3 and 4 reach 100, and the next request for
      // 5 returns 0.
      if (n < chunk) break;
      chunk = chunk % 5 + 1;
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(f.Tell(), 100);
    EXPECT_TRUE(f.IsEof());
    // Reaching the end of the file is not an error.
    EXPECT_EQ(f.GetError(), 0);
  }
}

TEST(MFileRead, ShortReadReturnsWholeElementsOnly) {
  TempFolder dir;
  WriteAllBytes(dir.Path() / "in", Pattern(10));
  MFile f;
  f.SetBufferSize(4);
  ASSERT_TRUE(f.Open(dir.WideFile("in").c_str(), MFile::ModeRead));
  ASSERT_TRUE(f.Seek(8, 0));
  uint8_t out[4] = {0, 0, 0, 0};
  // One element of four bytes is asked for with two bytes left. The count is 0, yet both bytes are
  // delivered and consumed, which is why the single-byte read below finds nothing.
  EXPECT_EQ(f.Read(out, 1, 4), 0u);
  EXPECT_EQ(out[0], Pattern(10)[8]);
  EXPECT_EQ(out[1], Pattern(10)[9]);
  EXPECT_EQ(f.Read(out, 1, 1), 0u);

  MFile w;
  ASSERT_TRUE(w.Open(dir.WideFile("out").c_str(), MFile::ModeWrite));
  EXPECT_EQ(w.Read(out, 1, 1), 0u);  // not readable
}

TEST(MFileWrite, FlushAcrossBufferBoundaryAndTell) {
  TempFolder dir;
  const auto data = Pattern(100);
  for (int64_t window : {1, 3, 8, 100, 4096}) {
    SCOPED_TRACE(window);
    MFile f;
    f.SetBufferSize(window);
    ASSERT_TRUE(f.Open(dir.WideFile("out").c_str(), MFile::ModeWrite));
    size_t at = 0, chunk = 1;
    while (at < data.size()) {
      // Chunks run 1 to 7 in turn, so they meet the window's end at varying places; the last one
      // is clipped to what remains, from 6 to 1.
      const size_t n = std::min(chunk, data.size() - at);
      EXPECT_EQ(f.Write(data.data() + at, n, 1), n);
      at += n;
      // Tell must count bytes that are still in the window, whether or not a flush has happened.
      EXPECT_EQ(f.Tell(), static_cast<int64_t>(at));
      chunk = chunk % 7 + 1;
    }
    f.Close();
    EXPECT_EQ(f.GetError(), 0);
    EXPECT_EQ(ReadAllBytes(dir.Path() / "out"), data);
  }
}

TEST(MFileWrite, TellBeforeFlushAndCloseWritesEverything) {
  TempFolder dir;
  for (uint16_t mode : {MFile::ModeWrite, MFile::ModeReadWrite, MFile::ModeAppend}) {
    SCOPED_TRACE(mode);
    // Each mode starts without a file; otherwise append mode would add to the ten bytes of the
    // mode before.
    std::filesystem::remove(dir.Path() / "out");
    MFile f;
    ASSERT_TRUE(f.Open(dir.WideFile("out").c_str(), mode));
    const auto data = Pattern(10);
    f.Write(data.data(), 10, 1);
    EXPECT_EQ(f.Tell(), 10);
    // The default window holds ten bytes, so nothing has reached the disk although Tell already
    // says 10.
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "out"), 0u);
    f.Close();
    EXPECT_EQ(ReadAllBytes(dir.Path() / "out"), data);
  }
}

// One seek and its expected result. The rows run in order on one open file, so a relative offset
// counts from the tell of the row before, and a refused seek repeats that tell.
struct SeekRow {
  const char* name;
  int64_t offset;
  int origin;
  bool ok;
  int64_t tell;  // after the seek (unchanged on failure)
};

// Origins 0, 1 and 2 are start, current position and end. A read-only file accepts positions 0 to
// 50, the end included. The last row fixes what an unknown origin does: offset 7 from position 50
// succeeds and lands on 0.
TEST(MFileSeek, ReadOnlyBoundsAndOrigins) {
  TempFolder dir;
  WriteAllBytes(dir.Path() / "in", Pattern(50));
  const SeekRow rows[] = {
      {"start", 0, 0, true, 0},
      {"inside", 20, 0, true, 20},
      {"beyond", 51, 0, false, 20},
      {"negative", -1, 0, false, 20},
      {"relative", 5, 1, true, 25},
      {"relative back", -25, 1, true, 0},
      {"relative before start", -1, 1, false, 0},
      {"end", 50, 0, true, 50},
      {"from end back", -50, 2, true, 0},
      {"from end", 0, 2, true, 50},
      {"past end", 1, 2, false, 50},
      {"before start from end", -51, 2, false, 50},
      {"odd origin", 7, 9, true, 0},
  };
  MFile f;
  f.SetBufferSize(8);
  ASSERT_TRUE(f.Open(dir.WideFile("in").c_str(), MFile::ModeRead));
  ASSERT_TRUE(f.Seek(20, 0));
  for (const SeekRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(f.Seek(row.offset, row.origin), row.ok);
    EXPECT_EQ(f.Tell(), row.tell);
    // Reading a byte proves that the data follows the position Tell reports. At 50 there is no
    // byte to read. The step back afterwards restores the position the next row starts from.
    if (row.tell < 50) {
      uint8_t b = 0;
      ASSERT_EQ(f.Read(&b, 1, 1), 1u);
      EXPECT_EQ(b, Pattern(50)[static_cast<size_t>(row.tell)]);
      ASSERT_TRUE(f.Seek(-1, 1));
    }
  }
  EXPECT_EQ(f.GetLength(), 50);
}

TEST(MFileSeek, WriteSeekIntoUnflushedDataOverwrites) {
  TempFolder dir;
  MFile f;
  ASSERT_TRUE(f.Open(dir.WideFile("out").c_str(), MFile::ModeWrite));
  const auto data = Pattern(10);
  f.Write(data.data(), 10, 1);
  // GetLength tells the size on disk, while the seeks below accept positions up to 10, the end of
  // the unflushed data.
  EXPECT_EQ(f.GetLength(), 0);       // still in the window
  EXPECT_TRUE(f.Seek(0, 2));         // the extent counts the window
  EXPECT_FALSE(f.Seek(11, 0));
  ASSERT_TRUE(f.Seek(4, 0));
  const uint8_t patch[2] = {0xAA, 0xBB};
  f.Write(patch, 2, 1);
  // The position is now 6, short of the ten bytes written. Close must still write all ten, not
  // just those before the position.
  EXPECT_EQ(f.Tell(), 6);
  f.Close();
  auto expected = data;
  expected[4] = 0xAA;
  expected[5] = 0xBB;
  EXPECT_EQ(ReadAllBytes(dir.Path() / "out"), expected);
}

// Patching a file in read-write mode with a small window: writes and reads
// interleave across window boundaries and every byte lands where it belongs.
TEST(MFileReadWrite, PatchAndReadAcrossWindows) {
  TempFolder dir;
  const auto original = Pattern(64);
  WriteAllBytes(dir.Path() / "rw", original);
  auto expected = original;
  MFile f;
  f.SetBufferSize(8);
  ASSERT_TRUE(f.Open(dir.WideFile("rw").c_str(), MFile::ModeReadWrite));

  // The patch covers bytes 10 to 13, so the read that follows must continue at 14 without a seek
  // between writing and reading.
  ASSERT_TRUE(f.Seek(10, 0));
  const uint8_t a[4] = {1, 2, 3, 4};
  f.Write(a, 4, 1);
  std::copy(a, a + 4, expected.begin() + 10);
  uint8_t next[4];
  ASSERT_EQ(f.Read(next, 4, 1), 4u);  // the bytes after the patch, crossing a window end
  EXPECT_EQ(std::vector<uint8_t>(next, next + 4), std::vector<uint8_t>(original.begin() + 14, original.begin() + 18));

  const std::vector<uint8_t> b(11, 0xEE);  // spans two window boundaries
  // Starts at 18, where the read stopped, and ends before 29. The byte read next must be the
  // untouched original at 29.
  f.Write(b.data(), b.size(), 1);
  std::copy(b.begin(), b.end(), expected.begin() + 18);
  EXPECT_EQ(f.Tell(), 29);
  uint8_t after = 0;
  ASSERT_EQ(f.Read(&after, 1, 1), 1u);
  EXPECT_EQ(after, original[29]);

  // Flushing must neither move the position nor lose it: after byte 29 was read it stays 30.
  f.Flush();
  EXPECT_EQ(f.Tell(), 30);
  ASSERT_EQ(f.Read(&after, 1, 1), 1u);
  EXPECT_EQ(after, original[30]);

  // Two bytes before the end of 64 is 62, so four bytes overwrite two and extend the file to 66.
  ASSERT_TRUE(f.Seek(-2, 2));
  const uint8_t tail[4] = {9, 9, 9, 9};  // grows the file by two bytes
  f.Write(tail, 4, 1);
  // Cuts off the two overwritten bytes before the four new ones are added.
  expected.resize(62);
  expected.insert(expected.end(), tail, tail + 4);
  f.Close();
  EXPECT_EQ(f.GetError(), 0);
  EXPECT_EQ(ReadAllBytes(dir.Path() / "rw"), expected);
}

TEST(MFileBuffer, ResizingKeepsTheLogicalPosition) {
  TempFolder dir;
  const auto data = Pattern(40);
  WriteAllBytes(dir.Path() / "in", data);
  MFile f;
  f.SetBufferSize(8);
  ASSERT_TRUE(f.Open(dir.WideFile("in").c_str(), MFile::ModeRead));
  ASSERT_TRUE(f.Seek(13, 0));
  // The old window may hold bytes beyond the position, so the resize has to carry on at 13 and not
  // where the stream behind it stands.
  f.SetBufferSize(5);
  uint8_t b = 0;
  ASSERT_EQ(f.Read(&b, 1, 1), 1u);
  EXPECT_EQ(b, data[13]);

  MFile w;
  ASSERT_TRUE(w.Open(dir.WideFile("out").c_str(), MFile::ModeWrite));
  w.Write(data.data(), 3, 1);
  // Three unwritten bytes do not fit a window of two; they have to survive the resize and come
  // before the 37 bytes that follow.
  w.SetBufferSize(2);
  w.Write(data.data() + 3, 37, 1);
  EXPECT_EQ(w.Tell(), 40);
  w.Close();
  EXPECT_EQ(ReadAllBytes(dir.Path() / "out"), data);
}

TEST(MFileErrors, DiskFullIsKeptAsFirstError) {
  MFile f;
  f.SetBufferSize(16);
  // On Linux each write to /dev/full fails with ENOSPC, although opening it succeeds.
  ASSERT_TRUE(f.Open(L"/dev/full", MFile::ModeWrite));
  const auto data = Pattern(40);  // more than one window: the write itself meets the full disk
  f.Write(data.data(), data.size(), 1);
  EXPECT_EQ(f.GetError(), MFile::ErrorDiskFull);
  // Neither a further flush nor the close may replace or clear the first error; only ClearError
  // does that here.
  f.Flush();
  f.Close();
  EXPECT_EQ(f.GetError(), MFile::ErrorDiskFull);  // survives closing
  f.ClearError();
  EXPECT_EQ(f.GetError(), 0);

  TempFolder dir;
  EXPECT_FALSE(f.Open(dir.WideFile("missing").c_str(), MFile::ModeRead));
  EXPECT_EQ(f.GetError(), MFile::ErrorNotFound);
  // Closing a file that did not open keeps the reason for the failure as well.
  f.Close();
  EXPECT_EQ(f.GetError(), MFile::ErrorNotFound);
}

// One open that must fail and the error it must leave.
struct ErrorRow {
  const char* name;
  std::string path;  // inside the scratch folder
  uint16_t mode;
  int32_t error;
};

TEST(MFileErrors, MappingOfOpenFailures) {
  TempFolder dir;
  WriteAllBytes(dir.Path() / "plain", Pattern(4));
  std::filesystem::create_directory(dir.Path() / "folder");
  const ErrorRow rows[] = {
      {"missing", "missing", MFile::ModeRead, MFile::ErrorNotFound},
      {"missing folder", "nofolder/x", MFile::ModeWrite, MFile::ErrorNotFound},
      {"a folder", "folder", MFile::ModeWrite, MFile::ErrorOther},     // EISDIR
      {"through a file", "plain/x", MFile::ModeRead, MFile::ErrorOther},  // ENOTDIR
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    MFile f;
    // A folder opened for writing and a path that runs through a plain file both give ErrorOther,
    // while a missing folder counts as not found.
    EXPECT_FALSE(f.Open(dir.WideFile(row.path).c_str(), row.mode));
    EXPECT_EQ(f.GetError(), row.error);
    EXPECT_FALSE(f.IsOpen());
  }

  // No descriptor left: EMFILE. Run where the limit cannot disturb other tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // dup returns the lowest free descriptor. With 0, 1 and 2 in use that is 3, and a limit of 3
    // then allows only descriptors below 3, which are all taken, so the next open fails.
    const int lowest = dup(0);
    if (lowest < 0) _exit(3);
    close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(4);
    MFile f;
    const bool opened = f.Open((dir.Path() / "plain").wstring().c_str(), MFile::ModeRead);
    // The codes 3 and 4 mean that the setup failed, 1 that the open succeeded or gave another
    // error.
    _exit(!opened && f.GetError() == MFile::ErrorTooManyOpen ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One search from the start of a file. tell is the position afterwards: just behind the match, or
// where the search gave up.
struct FindRow {
  const char* name;
  const char* content;
  const char* text;
  int64_t limit;
  bool caseSensitive;
  bool found;
  int64_t tell;
};

// Limit -1 searches to the end of the file. A limit of 10 with a text of three reads 10 - 3 = 7
// bytes, so a match ending at 7 is found and one ending at 11 is not. After a mismatch the search
// does not go back: in "aaab" the third a breaks "aab" and the overlapping start at the second a
// is missed, while in "aXaab" the match begins afresh after the X.
TEST(MFileFindString, Table) {
  const FindRow rows[] = {
      {"found", "xx-EXTENTS 0", "-EXTENTS ", -1, true, true, 11},
      {"case differs", "abcINCHdef", "inch", -1, true, false, 10},
      {"case ignored", "abc-unit inch", "INCH", -1, false, true, 13},
      {"missing", "abcdef", "xyz", -1, true, false, 6},
      {"limit reads limit minus length", "abcdefghijklmnop", "zzz", 10, true, false, 7},
      {"limit cuts a late match", "abcdefghXYZ", "XYZ", 10, true, false, 7},
      {"limit allows an early match", "abcdXYZ", "XYZ", 10, true, true, 7},
      {"restart skips overlapping start", "aaab", "aab", -1, true, false, 4},
      {"match after a failed one", "aXaab", "aab", -1, true, true, 5},
  };
  TempFolder dir;
  for (const FindRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string content = row.content;
    WriteAllBytes(dir.Path() / "f", std::vector<uint8_t>(content.begin(), content.end()));
    MFile f;
    // Four bytes are fewer than most of the texts, so matches have to carry on across refills.
    f.SetBufferSize(4);
    ASSERT_TRUE(f.Open(dir.WideFile("f").c_str(), MFile::ModeRead));
    EXPECT_EQ(f.FindString(row.text, row.limit, row.caseSensitive), row.found);
    EXPECT_EQ(f.Tell(), row.tell);
  }
}

TEST(MFileWrite, Write4IsLittleEndian) {
  TempFolder dir;
  MFile f;
  ASSERT_TRUE(f.Open(dir.WideFile("le").c_str(), MFile::ModeWrite));
  // The lowest byte, 0x44, comes first in the file, whatever the byte order of the machine.
  EXPECT_TRUE(f.Write4Swapped(0x11223344u));
  f.Close();
  EXPECT_EQ(ReadAllBytes(dir.Path() / "le"), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

}  // namespace
}  // namespace Vorpex
