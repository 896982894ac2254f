#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>
#include <sys/resource.h>

#include <clocale>
#include <cstring>
#include <filesystem>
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
