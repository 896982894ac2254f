#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <stdexcept>

#include "documents/tests/support/DocumentsTestSupport.h"
#include "runlog/LoggerInfoFile.h"
#include "runlog/tests/support/RunLogFixtures.h"

namespace Vorpex {
namespace {

using testing::DelayLog;
using VyrSAX::testing::ReadFileBytes;
using VyrSAX::testing::TempDir;

// The process's data segment as the kernel counts it against RLIMIT_DATA
// (VmData), bytes; 0 when it cannot be read.
std::size_t DataSegmentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct RetryCase {
  uint64_t Retries;
  uint32_t DelayMs;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << "retries " << c.Retries << ", " << c.DelayMs << " ms";
}

class SaveRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(SaveRetries, MissingFolderMakesRetriesPlusOneAttemptsAndFails) {
  TempDir dir;
  DelayLog delays;
  VyrVorpexLoggerInfo record;
  VyrVorpexLoggerInfoFile file(record, delays.Delay());
  EXPECT_FALSE(file.Save(dir.WideFile("missing/log.xml"), GetParam().Retries, GetParam().DelayMs));
  // One delay before each attempt after the first.
  EXPECT_EQ(delays.Calls, std::vector<uint32_t>(GetParam().Retries, GetParam().DelayMs));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(RunLogFile, SaveRetries,
                         ::testing::Values(RetryCase{0, 1000}, RetryCase{1, 250}, RetryCase{5, 1000}),
                         [](const auto& info) {
                           return "Retries" + std::to_string(info.param.Retries);
                         });

TEST(RunLogFile, SaveThatSucceedsDoesNotWait) {
  TempDir dir;
  DelayLog delays;
  VyrVorpexLoggerInfo record;
  VyrVorpexLoggerInfoFile file(record, delays.Delay());
  EXPECT_TRUE(file.Save(dir.WideFile("log.xml"), 5, 1000));
  EXPECT_TRUE(delays.Calls.empty());
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"log.xml"});
}

TEST(RunLogFile, WriteCutOffByFileSizeLimitKeepsThePreviousLog) {
  TempDir dir;
  VyrVorpexLoggerInfo record;
  VyrVorpexLoggerInfoFile file(record);
  ASSERT_TRUE(file.Save(dir.WideFile("log.xml"), 0, 0));
  const std::string previous = ReadFileBytes(dir.File("log.xml"));

  // Far more than the limit below allows.
  for (int i = 0; i < 200; ++i) record.Warnings.push_back({L"a warning of the run", {L"detail"}});
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_LT(previous.size(), 4096u);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool saved = file.SaveOnce(dir.WideFile("log.xml"));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFileBytes(dir.File("log.xml")), previous);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"log.xml"});
}

// A save that memory runs out in is not tried again: while the run that ran
// short still holds what it took, a wait brings nothing back (a batch that
// meets a shortage would lose ten seconds a part). In a child process whose
// data segment is held to what it holds, plus less than the log's text
// takes; the child's exit status tells the delays asked for (tens) and
// whether the save told a shortage (ones).
TEST(RunLogFile, SaveThatMemoryRanOutInIsNotRetried) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is writable and passes any data-segment limit";
#endif
  TempDir dir;
  const std::wstring path = dir.WideFile("log.xml");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DelayLog delays;
    VyrVorpexLoggerInfo record;
    record.Status.OperationInfo.assign(std::size_t{8} << 20, L'x');  // 32 MiB, 16 MiB as UTF-16
    VyrVorpexLoggerInfoFile file(record, delays.Delay());
    delays.Calls.reserve(16);
    struct rlimit held {};
    getrlimit(RLIMIT_DATA, &held);
    held.rlim_cur = DataSegmentBytes() + (std::size_t{4} << 20);
    if (DataSegmentBytes() == 0 || setrlimit(RLIMIT_DATA, &held) != 0) _exit(99);
    const bool saved = file.Save(path, 10, 1000);
    _exit(saved ? 98 : static_cast<int>(10 * delays.Calls.size()) + (file.LastError() == ENOMEM ? 1 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "the child's data segment could not be held";
  ASSERT_NE(WEXITSTATUS(status), 98) << "the save found the memory it needed";
  EXPECT_EQ(WEXITSTATUS(status) / 10, 0) << "delays asked for";
  EXPECT_EQ(WEXITSTATUS(status) % 10, 1) << "the save did not tell a shortage";
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Switches the process, C and C++ alike, to a locale with a decimal comma
// and digit grouping, and back.
class CommaLocale {
 public:
  CommaLocale() : m_OldC(std::setlocale(LC_ALL, nullptr)), m_OldCpp(std::locale()) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) == nullptr) continue;
      if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) continue;
      try {
        std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
        continue;
      }
      m_Active = true;
      return;
    }
    std::setlocale(LC_ALL, m_OldC.c_str());
  }
  ~CommaLocale() {
    std::locale::global(m_OldCpp);
    std::setlocale(LC_ALL, m_OldC.c_str());
  }
  bool Active() const { return m_Active; }

 private:
  std::string m_OldC;
  std::locale m_OldCpp;
  bool m_Active = false;
};

TEST(RunLogFile, DecimalCommaLocaleChangesNoNumber) {
  TempDir dir;
  VyrVorpexLoggerInfo record = testing::FilledRecord();
  record.System.Ram = 1234567;
  record.Platform.Parts[0].Properties.Volume = 1234567.125;
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(record).Save(dir.WideFile("classic.xml"), 0, 0));
  {
    CommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    ASSERT_TRUE(VyrVorpexLoggerInfoFile(record).Save(dir.WideFile("comma.xml"), 0, 0));
    VyrVorpexLoggerInfo read;
    ASSERT_TRUE(VyrVorpexLoggerInfoFile(read).Load(dir.WideFile("comma.xml")));
    ASSERT_EQ(read.Platform.Parts.size(), 2u);
    EXPECT_EQ(read.Platform.Parts[0].Properties.Volume, 1234567.125);
    EXPECT_EQ(read.System.Ram, 1234567u);
  }
  const std::string bytes = ReadFileBytes(dir.File("comma.xml"));
  EXPECT_EQ(bytes, ReadFileBytes(dir.File("classic.xml")));
  const std::u16string volume = u"<Volume>1234567.1250</Volume>";
  std::string volumeBytes;
  for (char16_t u : volume) volumeBytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  EXPECT_NE(bytes.find(volumeBytes), std::string::npos);
}

}  // namespace
}  // namespace Vorpex
