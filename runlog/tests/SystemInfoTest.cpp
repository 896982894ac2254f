/*
 * Checks the texts that describe the processor, the operating system, the program version and the
 * date and time. Most tests are table-driven: a case struct feeds a parameterized suite, and the
 * case's Name becomes the end of the test's name. The parsing functions take their source text and
 * machine name as arguments, so captured or literal input gives the same result on every host.
 * Tests that ask the running machine have no fixed answer to compare with and only rule out stale,
 * empty or invalid results.
 */
#include "runlog/SystemInfo.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "documents/tests/support/DocumentsTestSupport.h"
#include "runlog/DateTime.h"
#include "runlog/VersionInfo.h"

namespace Vorpex {
namespace {

std::string Capture(const char* name) {
  return VyrSAX::testing::ReadFileBytes(std::string(VORPEX_TEST_DATA_DIR) + "/" + name);
}

struct CpuInfoCase {
  const char* Name;
  const char* File;     // captured /proc/cpuinfo; nullptr: an empty text
  const char* Machine;  // uname's machine
  // Filled by position in the tables: name, vendor, identifier. Reordering the members of
  // ProcessorDescription would shift these values.
  ProcessorDescription Expected;
  // Name, one blank, identifier; the vendor is left out. The blank stays when the name is empty,
  // so an empty description gives a lone blank.
  const wchar_t* Text;  // the processor text of the run log
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const CpuInfoCase& c, std::ostream* out) { *out << c.Name; }

class ProcessorFromCpuInfo : public ::testing::TestWithParam<CpuInfoCase> {};

TEST_P(ProcessorFromCpuInfo, DescribesTheFirstProcessor) {
  const CpuInfoCase& c = GetParam();
  // The null check comes first because building a std::string from a null pointer is undefined.
  const ProcessorDescription description =
      ParseProcessorDescription(c.File != nullptr ? Capture(c.File) : std::string(), c.Machine);
  EXPECT_EQ(description.ProcessorNameString, c.Expected.ProcessorNameString);
  EXPECT_EQ(description.VendorIdentifier, c.Expected.VendorIdentifier);
  EXPECT_EQ(description.Identifier, c.Expected.Identifier);
  EXPECT_EQ(ProcessorText(description), c.Text);
}

// The identifier keeps the model as the capture's architecture writes it: 44 in decimal for
// x86_64, 0xd08 in hexadecimal for aarch64. With an empty text the identifier stays empty too,
// although the machine name is known. The last argument turns Name into part of the test name, so
// names must be unique and free of blanks and dashes.
INSTANTIATE_TEST_SUITE_P(
    SystemInfo, ProcessorFromCpuInfo,
    ::testing::Values(
        // Blanks around the name and runs of two and many inside it.
        CpuInfoCase{"X86_64", "cpuinfo-x86_64.txt", "x86_64",
                    {L"Intel(R) Xeon(R) CPU E5645 @ 2.40GHz", L"GenuineIntel",
                     L"x86_64 Family 6 Model 44 Stepping 2"},
                    L"Intel(R) Xeon(R) CPU E5645 @ 2.40GHz x86_64 Family 6 Model 44 Stepping 2"},
        // No name or vendor; the board's "Model" line is not the processor's model.
        CpuInfoCase{"Aarch64", "cpuinfo-aarch64.txt", "aarch64",
                    {L"", L"", L"aarch64 Family 8 Model 0xd08 Stepping 3"},
                    L" aarch64 Family 8 Model 0xd08 Stepping 3"},
        CpuInfoCase{"Unreadable", nullptr, "x86_64", {}, L" "}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SystemInfo, ProcessorOfThisMachineHasAText) {
  // The marker text makes the first check below pass only if DescribeProcessor writes the
  // identifier.
  ProcessorDescription description{L"stale", L"stale", L"stale"};
  DescribeProcessor(description);
  EXPECT_NE(description.Identifier, L"stale");
  EXPECT_NE(ProcessorText(description), L" ");
}

struct OsReleaseCase {
  const char* Name;
  const char* Text;
  const char* Machine;
  const wchar_t* Expected;
};

void PrintTo(const OsReleaseCase& c, std::ostream* out) { *out << c.Name; }

class OperatingSystemText : public ::testing::TestWithParam<OsReleaseCase> {};

// An x86_64 machine adds " x64" to the name and aarch64 adds nothing. Without a PRETTY_NAME line
// the name becomes "Unknown"; NAME does not stand in for it.
TEST_P(OperatingSystemText, IsThePrettyNameAndTheInstructionSet) {
  EXPECT_EQ(DescribeOperatingSystem(GetParam().Text, GetParam().Machine), GetParam().Expected);
}

constexpr const char* kDebianRelease =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "ID=debian\n";

// Covers both quote styles, no quotes, backslash escapes and UTF-8. In EscapedQuote the parser
// sees \"7\" and \$HOME, and must drop the backslashes without expanding the variable. In NonAscii
// the bytes C3 89 become the single character U+00C9.
INSTANTIATE_TEST_SUITE_P(
    SystemInfo, OperatingSystemText,
    ::testing::Values(
        OsReleaseCase{"DebianX86_64", kDebianRelease, "x86_64", L"Debian GNU/Linux 12 (bookworm) x64"},
        OsReleaseCase{"DebianAarch64", kDebianRelease, "aarch64", L"Debian GNU/Linux 12 (bookworm)"},
        OsReleaseCase{"SingleQuotes", "NAME=x\nPRETTY_NAME='Fedora Linux 39'\n", "x86_64",
                      L"Fedora Linux 39 x64"},
        OsReleaseCase{"EscapedQuote", "PRETTY_NAME=\"Build \\\"7\\\" \\$HOME\"\n", "x86_64",
                      L"Build \"7\" $HOME x64"},
        OsReleaseCase{"BareWord", "PRETTY_NAME=Alpine\n", "x86_64", L"Alpine x64"},
        OsReleaseCase{"NonAscii", "PRETTY_NAME=\"\xc3\x89t\xc3\xa9 OS\"\n", "x86_64",
                      L"\u00c9t\u00e9 OS x64"},
        OsReleaseCase{"NoPrettyName", "NAME=\"Debian GNU/Linux\"\n", "x86_64", L"Unknown x64"},
        OsReleaseCase{"Unreadable", "", "aarch64", L"Unknown"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The order matters: the zeros can only be seen before Load fills the structure. The expected text
// has to follow the program's own version.
TEST(SystemInfo, VersionTextOfThisProgram) {
  MVersionInfo info;
  EXPECT_EQ(FormatVersionText(info), L"0.0.0.0");  // nothing loaded
  ASSERT_TRUE(info.Load());
  EXPECT_EQ(info.Signature, 0xFEEF04BDu);
  EXPECT_EQ(FormatVersionText(info), L"7.3.0.176");
}

// Each 32-bit half holds two words, high word first: 0xFFFF0001 gives 65535 and 1, 0x00020003
// gives 2 and 3. The value 65535 would show a word being read as signed.
TEST(SystemInfo, VersionTextTakesTheFourWordsOfTheProductVersion) {
  MVersionInfo info;
  info.ProductVersionMS = 0xFFFF0001;
  info.ProductVersionLS = 0x00020003;
  info.FileVersionMS = 0x00090009;  // not the product version
  EXPECT_EQ(FormatVersionText(info), L"65535.1.2.3");
}

struct DateTimeCase {
  const char* Name;
  SystemTime Time;  // year, month, day of week, day, hour, minute, second, ms
  const wchar_t* Expected;
};

void PrintTo(const DateTimeCase& c, std::ostream* out) { *out << c.Name; }

class IsoDateTime : public ::testing::TestWithParam<DateTimeCase> {};

TEST_P(IsoDateTime, FormatsValidFieldsOnly) {
  EXPECT_EQ(FormatIsoDateTime(GetParam().Time), GetParam().Expected);
}

// One field out of range replaces the whole text, not just that field.
constexpr const wchar_t* kInvalid = L"YYYY-MM-DDThh:mm:ss";

// Years 1601 to 30827 are accepted, and both edges are tested from each side. Milliseconds are
// checked, though they never appear in the text: 999 passes and 1000 does not.
INSTANTIATE_TEST_SUITE_P(
    SystemInfo, IsoDateTime,
    ::testing::Values(DateTimeCase{"Padded", {2024, 5, 1, 6, 7, 8, 9, 10}, L"2024-05-06T07:08:09"},
                      DateTimeCase{"Widest", {2024, 12, 2, 31, 23, 59, 59, 999}, L"2024-12-31T23:59:59"},
                      DateTimeCase{"FirstYear", {1601, 1, 1, 1, 0, 0, 0, 0}, L"1601-01-01T00:00:00"},
                      DateTimeCase{"LastYearUnpadded", {30827, 1, 1, 1, 0, 0, 0, 0},
                                   L"30827-01-01T00:00:00"},
                      DateTimeCase{"YearTooSmall", {1600, 1, 1, 1, 0, 0, 0, 0}, kInvalid},
                      DateTimeCase{"YearTooLarge", {30828, 1, 1, 1, 0, 0, 0, 0}, kInvalid},
                      DateTimeCase{"MonthZero", {2024, 0, 1, 1, 0, 0, 0, 0}, kInvalid},
                      DateTimeCase{"Month13", {2024, 13, 1, 1, 0, 0, 0, 0}, kInvalid},
                      DateTimeCase{"Day32", {2024, 1, 1, 32, 0, 0, 0, 0}, kInvalid},
                      DateTimeCase{"Hour24", {2024, 1, 1, 1, 24, 0, 0, 0}, kInvalid},
                      DateTimeCase{"Minute60", {2024, 1, 1, 1, 0, 60, 0, 0}, kInvalid},
                      DateTimeCase{"Second60", {2024, 1, 1, 1, 0, 0, 60, 0}, kInvalid},
                      DateTimeCase{"Millisecond1000", {2024, 1, 1, 1, 0, 0, 0, 1000}, kInvalid}),
    [](const auto& info) { return std::string(info.param.Name); });

// Sets the time zone for its lifetime and restores the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) m_Old = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ now; localtime_r need not look at it by itself. The
    // environment belongs to the whole process, so no other thread may use it meanwhile.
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
  // Empty when TZ was not set, which differs from TZ set to an empty string; the destructor then
  // removes the variable.
  std::optional<std::string> m_Old;
};

struct LocalTimeCase {
  const char* Name;
  const char* Zone;  // POSIX TZ: "EET-2" is two hours east of UTC
  std::time_t Seconds;
  const wchar_t* Expected;
};

void PrintTo(const LocalTimeCase& c, std::ostream* out) { *out << c.Name; }

class LocalTime : public ::testing::TestWithParam<LocalTimeCase> {};

TEST_P(LocalTime, IsTheLocalCalendarTime) {
  // Must live until the conversion below is done, since the zone is read from the process and not
  // passed in.
  ScopedTimeZone zone(GetParam().Zone);
  EXPECT_EQ(FormatIsoDateTime(LocalSystemTime(GetParam().Seconds, 250)), GetParam().Expected);
}

// WestOfUtc steps back five hours from the epoch, into the previous day, month and year. In
// LeapDay, 951825661 is 11016 whole days plus 43261 seconds, which is 12:01:01 on 29 February.
INSTANTIATE_TEST_SUITE_P(
    SystemInfo, LocalTime,
    ::testing::Values(LocalTimeCase{"Epoch", "UTC0", 0, L"1970-01-01T00:00:00"},
                      LocalTimeCase{"EastOfUtc", "EET-2", 0, L"1970-01-01T02:00:00"},
                      LocalTimeCase{"WestOfUtc", "EST5", 0, L"1969-12-31T19:00:00"},
                      LocalTimeCase{"LeapDay", "UTC0", 951825661, L"2000-02-29T12:01:01"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SystemInfo, LocalTimeNowIsValid) {
  EXPECT_NE(FormatIsoDateTime(LocalSystemTimeNow()), kInvalid);
}

}  // namespace
}  // namespace Vorpex
