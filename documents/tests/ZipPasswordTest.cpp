#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "documents/SAXErrors.h"
#include "documents/ZipArchive.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

// Entries added and extracted under a password, folder entries, entry dates.
namespace VyrSAX {
namespace {

namespace Z = VyrSDK::FileIO::MZipArchiveError;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestBytes;
using testing::WriteFileBytes;

constexpr char kPassword[] = "Qm4TrW9eLp2VhX7cKd3NbZ6sJf8GyU5a";

// One file added to a new archive as the entry "data".
bool ArchiveOneFile(const std::string& archive, const std::string& file, int level,
                    const char* password) {
  MZipArchive zip;
  if (!zip.OpenWrite(Utf8ToWString(archive).c_str())) return false;
  const bool added = zip.AddFile(Utf8ToWString(file).c_str(), L"data", level, password);
  return zip.Close() && added;
}

MZipEntryInfo InfoOf(const std::string& archive, const char* entry) {
  MZipArchive zip;
  MZipEntryInfo info;
  EXPECT_TRUE(zip.OpenRead(Utf8ToWString(archive).c_str()));
  EXPECT_TRUE(zip.LocateEntry(entry));
  EXPECT_TRUE(zip.GetCurrentEntryInfo(info));
  return info;
}

// Sets the local time zone for its lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_Old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_Old) {
      setenv("TZ", m_Old->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> m_Old;
};

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

void SetModificationTime(const std::string& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

time_t ModificationTime(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mtime;
}

struct RoundTripCase {
  const char* Name;
  size_t Size;
  bool Text;
  int Level;
};

class PasswordRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PasswordRoundTrip, GivesBackTheBytesAndMarksTheEntryEncrypted) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  const std::string content = TestBytes(c.Size, 7, c.Text);
  WriteFileBytes(dir.File("in.bin"), content);
  ASSERT_TRUE(ArchiveOneFile(dir.File("plain.zip"), dir.File("in.bin"), c.Level, nullptr));
  ASSERT_TRUE(ArchiveOneFile(dir.File("locked.zip"), dir.File("in.bin"), c.Level, kPassword));

  const MZipEntryInfo plain = InfoOf(dir.File("plain.zip"), "data");
  const MZipEntryInfo locked = InfoOf(dir.File("locked.zip"), "data");
  EXPECT_EQ(plain.Flags & 1, 0);
  EXPECT_EQ(locked.Flags & 1, 1);
  EXPECT_EQ(locked.CompressedSize, plain.CompressedSize + 12);
  EXPECT_EQ(locked.UncompressedSize, c.Size);

  MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(dir.WideFile("locked.zip").c_str()));
  zip.ExtractEntry("DATA", dir.WideFile("out.bin").c_str(), kPassword);
  EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), content);
}

INSTANTIATE_TEST_SUITE_P(Entries, PasswordRoundTrip,
                         ::testing::Values(RoundTripCase{"Empty", 0, true, -1},
                                           RoundTripCase{"OneByteStored", 1, false, 0},
                                           RoundTripCase{"TextDeflated", 100000, true, -1},
                                           RoundTripCase{"RandomStored", 200000, false, 0},
                                           RoundTripCase{"RandomBest", 300000, false, 9}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct WrongPasswordCase {
  const char* Name;
  int Level;
  const char* Password;  // null: none given
  bool NotFound;         // MFileNotFound rather than MDeflate
};

class WrongPassword : public ::testing::TestWithParam<WrongPasswordCase> {};

TEST_P(WrongPassword, LeavesNoOutputBehind) {
  const WrongPasswordCase& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir.File("in.bin"), TestBytes(50000, 3, true));
  ASSERT_TRUE(ArchiveOneFile(dir.File("a.zip"), dir.File("in.bin"), c.Level, kPassword));
  // An older file of the name goes as well: it would pass for the entry.
  WriteFileBytes(dir.File("out.bin"), "old");
  MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(dir.WideFile("a.zip").c_str()));
  bool notFound = false;
  bool deflate = false;
  try {
    zip.ExtractEntry("data", dir.WideFile("out.bin").c_str(), c.Password);
  } catch (const Z::MFileNotFound& e) {
    notFound = true;
    EXPECT_EQ(e.Detail, L"data");
  } catch (const Z::MDeflate& e) {
    deflate = true;
    EXPECT_EQ(e.Message, L"Error while decompressing");
    EXPECT_EQ(e.Detail, L"data");
  }
  EXPECT_EQ(notFound, c.NotFound);
  EXPECT_EQ(deflate, !c.NotFound);
  if (deflate) {
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.bin")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, WrongPassword,
    ::testing::Values(WrongPasswordCase{"Deflated", -1, "Pwrtn bLod4 yVeqM", false},
                      WrongPasswordCase{"Stored", 0, "qm4TrW9eLp2VhX7cKd3NbZ6sJf8GyU5a", false},
                      WrongPasswordCase{"EmptyPassword", -1, "", false},
                      WrongPasswordCase{"NoPassword", -1, nullptr, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ZipExtract, MissingEntryAndUncreatableOutputRaiseTheirErrors) {
  TempDir dir;
  WriteFileBytes(dir.File("in.bin"), "content");
  ASSERT_TRUE(ArchiveOneFile(dir.File("a.zip"), dir.File("in.bin"), -1, nullptr));
  WriteFileBytes(dir.File("blocker"), "a file where a folder should be");
  MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(dir.WideFile("a.zip").c_str()));
  try {
    zip.ExtractEntry("absent", dir.WideFile("x").c_str());
    ADD_FAILURE() << "no error for a missing entry";
  } catch (const Z::MFileNotFound& e) {
    EXPECT_EQ(e.Message, L"File not Found");
    EXPECT_EQ(e.Detail, L"absent");
  }
  EXPECT_THROW(zip.ExtractEntry("data", dir.WideFile("blocker/x").c_str()), Z::MDeflate);
  EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
}

TEST(ZipExtract, FolderEntriesAndMissingParentFolders) {
  TempDir dir;
  if (!testing::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  std::filesystem::create_directories(dir.File("src/a/b"));
  WriteFileBytes(dir.File("src/a/b/c.txt"), "deep");
  ASSERT_EQ(testing::RunQuiet("cd " + testing::ShellQuote(dir.File("src")) + " && zip -q -r ../t.zip a"), 0);

  MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(dir.WideFile("t.zip").c_str()));
  // A folder entry: the folder is made; a second extraction is no error.
  EXPECT_TRUE(zip.LocateEntry("a/b/"));
  EXPECT_TRUE(zip.ExtractCurrentEntry("a/b/", dir.WideFile("out1/a/b/").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("out1/a/b")));
  EXPECT_TRUE(zip.ExtractCurrentEntry("a/b/", dir.WideFile("out1/a/b/").c_str()));
  // A file into a tree that does not exist yet.
  zip.ExtractEntry("a/b/c.txt", dir.WideFile("out2/a/b/c.txt").c_str());
  EXPECT_EQ(ReadFileBytes(dir.File("out2/a/b/c.txt")), "deep");
}

TEST(ZipEntryInfo, IndexWalksTheEntriesAndStopsAtTheCount) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("a.zip"), {{"one", "1"}, {"two", "22"}, {"three", "333"}},
                                    -1, false));
  MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(dir.WideFile("a.zip").c_str()));
  MZipEntryInfo info;
  ASSERT_TRUE(zip.GetEntryInfoByIndex(2, info));
  EXPECT_EQ(info.Name, "three");
  EXPECT_EQ(info.UncompressedSize, 3u);
  // The entry is current: extraction by the current entry takes it.
  EXPECT_TRUE(zip.ExtractCurrentEntry(info.Name.c_str(), dir.WideFile("x").c_str()));
  EXPECT_EQ(ReadFileBytes(dir.File("x")), "333");
  ASSERT_TRUE(zip.GetEntryInfoByIndex(0, info));
  EXPECT_EQ(info.Name, "one");
  EXPECT_FALSE(zip.GetEntryInfoByIndex(3, info));
}

TEST(ZipEntryDate, AFileFromBefore1980GetsTheZeroDate) {
  TempDir dir;
  WriteFileBytes(dir.File("old.txt"), "old");
  SetModificationTime(dir.File("old.txt"), LocalTime(1975, 6, 1, 12, 0, 0));
  ASSERT_TRUE(ArchiveOneFile(dir.File("a.zip"), dir.File("old.txt"), -1, kPassword));
  const MZipEntryInfo info = InfoOf(dir.File("a.zip"), "data");
  EXPECT_EQ(info.DosDate, 0x0020);  // year 1980, month 1, day 0: a zero time
  EXPECT_EQ(info.DosTime, 0);
}

// A winter and a summer time come back to the second (two-second DOS steps)
// where daylight-saving time changes the clock.
TEST(ZipEntryDate, ExtractedFilesKeepTheirTimeInWinterAndSummer) {
  ScopedTimeZone zone("Europe/Berlin");
  TempDir dir;
  for (const time_t when : {LocalTime(2026, 1, 15, 10, 20, 30), LocalTime(2026, 7, 15, 10, 20, 30)}) {
    WriteFileBytes(dir.File("in.txt"), "dated");
    SetModificationTime(dir.File("in.txt"), when);
    ASSERT_TRUE(ArchiveOneFile(dir.File("a.zip"), dir.File("in.txt"), -1, kPassword));
    MZipArchive zip;
    ASSERT_TRUE(zip.OpenRead(dir.WideFile("a.zip").c_str()));
    zip.ExtractEntry("data", dir.WideFile("out.txt").c_str(), kPassword);
    EXPECT_EQ(ModificationTime(dir.File("out.txt")), when);
  }
}

TEST(ZipPasswordTools, UnzipReadsOurEntriesAndWeReadZipsEntries) {
  if (!testing::HaveTool("zip") || !testing::HaveTool("unzip")) GTEST_SKIP() << "zip or unzip is missing";
  TempDir dir;
  const std::string content = TestBytes(70000, 9, true);
  WriteFileBytes(dir.File("in.txt"), content);
  ASSERT_TRUE(ArchiveOneFile(dir.File("ours.zip"), dir.File("in.txt"), -1, kPassword));
  const std::string q = testing::ShellQuote(kPassword);
  const std::string unzip = "unzip -P " + q + " -p " + testing::ShellQuote(dir.File("ours.zip")) +
                            " data > " + testing::ShellQuote(dir.File("theirs.txt"));
  EXPECT_EQ(testing::RunQuiet("sh -c " + testing::ShellQuote(unzip)), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("theirs.txt")), content);
  EXPECT_NE(testing::RunQuiet("unzip -P wrong -t " + testing::ShellQuote(dir.File("ours.zip"))), 0);

  ASSERT_EQ(testing::RunQuiet("cd " + testing::ShellQuote(dir.Path()) + " && zip -q -P " + q +
                              " made.zip in.txt"),
            0);
  MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(dir.WideFile("made.zip").c_str()));
  EXPECT_EQ(InfoOf(dir.File("made.zip"), "in.txt").Flags & 1, 1);
  zip.ExtractEntry("in.txt", dir.WideFile("back.txt").c_str(), kPassword);
  EXPECT_EQ(ReadFileBytes(dir.File("back.txt")), content);
}

}  // namespace
}  // namespace VyrSAX
