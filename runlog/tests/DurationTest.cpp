/*
 * Checks the conversion between milliseconds and the duration texts of the run log. The first
 * table holds texts in the exact form the formatter writes, and each row is tested in both
 * directions. The second table holds texts that are only parsed: forms the formatter does not
 * produce, and malformed ones.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "documents/TextConversion.h"
#include "runlog/LoggerInfoFile.h"

namespace Vorpex {
namespace {

struct DurationCase {
  // The expected value; 0 stands for a zero duration as well as for a rejected text.
  uint64_t Milliseconds;
  const wchar_t* Text;
};

// Found by googletest through the namespace, so a failing row shows its values.
void PrintTo(const DurationCase& c, std::ostream* out) {
  *out << c.Milliseconds << " ms, \"" << VyrSAX::WStringToUtf8(c.Text) << "\"";
}

class DurationBothWays : public ::testing::TestWithParam<DurationCase> {};

// Zero parts are left out, but seconds are written even when zero: 3600000 is "PT01H00.000S".
// 90061001 is 86400000 + 3600000 + 60000 + 1000 + 1, so it has every part.
TEST_P(DurationBothWays, FormatsAndParsesBack) {
  EXPECT_EQ(FormatIsoDuration(GetParam().Milliseconds), GetParam().Text);
  EXPECT_EQ(ParseIsoDuration(GetParam().Text), GetParam().Milliseconds);
}

// The rows sit on both sides of the minute, hour and day steps. The test name is built from the
// milliseconds, so two rows must not share a value. The last row needs 64-bit arithmetic, as 1234
// days are 106617600000 ms.
INSTANTIATE_TEST_SUITE_P(
    RunLogFile, DurationBothWays,
    ::testing::Values(DurationCase{0, L"PT00.000S"},
                      DurationCase{7, L"PT00.007S"},
                      DurationCase{59999, L"PT59.999S"},
                      DurationCase{61001, L"PT01M01.001S"},
                      DurationCase{3600000, L"PT01H00.000S"},
                      DurationCase{3723004, L"PT01H02M03.004S"},
                      DurationCase{86399999, L"PT23H59M59.999S"},
                      DurationCase{86400000, L"P1DT00.000S"},
                      DurationCase{90061001, L"P1DT01H01M01.001S"},
                      DurationCase{1234 * 86400000ull + 36000000, L"P1234DT10H00.000S"}),
    [](const auto& info) { return "Ms" + std::to_string(info.param.Milliseconds); });

class DurationParse : public ::testing::TestWithParam<DurationCase> {};

// Two kinds of overflow are covered: an hour count that does not fit in 64 bits itself, and a day
// count that fits but overflows once multiplied by 86400000.
TEST_P(DurationParse, ReadsOrRejects) {
  EXPECT_EQ(ParseIsoDuration(GetParam().Text), GetParam().Milliseconds);
}

// Rejected texts give 0.
INSTANTIATE_TEST_SUITE_P(
    RunLogFile, DurationParse,
    ::testing::Values(DurationCase{0, L""},
                      DurationCase{0, L"T01H"},
                      DurationCase{0, L"p1D"},
                      DurationCase{0, L"PT5S"},           // seconds need their fraction
                      DurationCase{3005, L"PT03.5S"},     // fraction digits are milliseconds
                      DurationCase{3500, L"PT03.500S"},
                      DurationCase{0, L"P1H"},            // hours only after T
                      DurationCase{0, L"P1M"},            // minutes only after T
                      DurationCase{0, L"P1.5S"},          // seconds only after T
                      DurationCase{0, L"PT1.5"},          // number runs to the end
                      DurationCase{0, L"P1DT2"},
                      DurationCase{0, L"PT1H-2M"},        // a stray character
                      DurationCase{0, L"PT00.000Sx"},
                      DurationCase{86400000, L"P 1D"},    // blanks are skipped
                      DurationCase{3661000, L"P T 01H 01M 01.000S"},
                      DurationCase{86400000, L"P1Y1D"},   // unknown designator skipped with its number
                      DurationCase{7200000, L"PT2H"},
                      DurationCase{1, L"PT00.1S"},
                      DurationCase{0, L"PT99999999999999999999H"},  // beyond 64 bits
                      DurationCase{0, L"P999999999999999D"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace Vorpex
