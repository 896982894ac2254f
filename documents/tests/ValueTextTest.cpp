/*
 * Checks the text forms of numbers and booleans in both directions: ExtractBool, ExtractDouble and
 * ExtractFloat read them from a wide stream, and FormatValueText writes them. The expectations sit
 * in tables, so one helper can run the same real-number rows for double and for float, and another
 * can run the same format rows under two process locales. The locale test switches C and C++
 * global state through a scoped object. It then repeats the format checks and the reads, to show
 * that the results do not depend on that state.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "documents/ValueText.h"

namespace VyrSAX {
namespace {

// Exact bits tell apart what == cannot: a NaN equals nothing, not even itself, and -0.0 equals
// 0.0. The two overloads let ExpectRealTable<T> call one name and get the width that fits T.
uint64_t BitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return bits;
}

uint32_t BitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

struct BoolRow {
  const wchar_t* Text;
  bool Value;
};

TEST(ValueText, BooleansReadThroughTheWordTable) {
  const BoolRow rows[] = {{L"TRUE", true},   {L"Yes", true},    {L"1", true},
                          {L" true ", true}, {L"yEs", true},    {L"0", false},
                          {L"No", false},    {L"false", false}, {L"on", false},
                          {L"2", false},     {L"", false},      {L"truex", false},
                          {L"\u0130", false}};
  for (const BoolRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(row.Text)));
    MStreamTextIn in(row.Text);
    // Starting from the opposite of the expected value makes a read that leaves the variable alone
    // fail, so words outside the table, such as "on", and the empty text must store false.
    bool value = !row.Value;
    ExtractBool(in, value);
    EXPECT_EQ(value, row.Value);
  }
  MStreamTextIn chained(L"yes NO 1");
  // Each start value is the opposite of what its token gives, and the nested calls work because
  // ExtractBool returns the stream it read from.
  bool a = false, b = true, c = false;
  ExtractBool(ExtractBool(ExtractBool(chained, a), b), c);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(c);
  EXPECT_TRUE(!chained.fail());
  ExtractBool(chained, a);
  EXPECT_TRUE(chained.fail()) << "no token left";
}

// Expected result of reading a token: a value, or exact bits, or any NaN.
struct RealRow {
  const wchar_t* Text;
  double Value;
  std::optional<uint64_t> DoubleBits;
  std::optional<uint32_t> FloatBits;
  bool AnyNaN;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const RealRow kRealRows[] = {
    {L"1.5", 1.5, {}, {}, false},
    {L"  1.5  ", 1.5, {}, {}, false},
    {L"-2.25e2", -225.0, {}, {}, false},
    {L"0x1p3", 8.0, {}, {}, false},
    {L"12abc", 12.0, {}, {}, false},
    {L"1,5", 1.0, {}, {}, false},
    {L"abc", 0.0, {}, {}, false},
    {L"", 0.0, {}, {}, false},
    {L"1e400", kInf, {}, {}, false},
    {L"inf", kInf, {}, {}, false},
    {L"INFINITY", kInf, {}, {}, false},
    {L"1.#INF", 0, 0x7FF0000000000000, 0x7F800000, false},
    {L"+1.#inf", 0, 0x7FF0000000000000, 0x7F800000, false},
    {L"-1.#INF", 0, 0xFFF0000000000000, 0xFF800000, false},
    {L"-1.#IND", 0, 0x7FF8000000000000, 0x7FC00000, false},
    {L"1.#QNAN", 0, 0x7FF8000000000000, 0x7FC00000, false},
    {L"-1.#QNAN", 0, 0x7FF8000000000000, 0x7FC00000, false},
    {L"1.#SNAN", 0, 0x7FF8000000000001, 0x7FC00001, false},
    {L"-nan", 0, {}, {}, true},
    {L"NaN", 0, {}, {}, true},
};

// Reads every row of the table with `extract` into a T.
template <class T>
void ExpectRealTable(std::wistream& (*extract)(std::wistream&, T&)) {
  for (const RealRow& row : kRealRows) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(row.Text)));
    MStreamTextIn in(row.Text);
    // -1 is the result of no row, so a value left untouched shows up, also for "abc" and "", which
    // must store 0.
    T value = -1;
    extract(in, value);
    // The conversion widens the 32 float bits to 64 and keeps an empty optional empty, so both
    // widths share the comparison below. A row without bits falls through to the comparison by
    // value.
    const std::optional<uint64_t> bits =
        sizeof(T) == 4 ? std::optional<uint64_t>(row.FloatBits) : row.DoubleBits;
    if (row.AnyNaN) {
      EXPECT_TRUE(std::isnan(value));
    } else if (bits) {
      EXPECT_EQ(uint64_t{BitsOf(value)}, *bits);
    } else {
      EXPECT_EQ(value, static_cast<T>(row.Value));
    }
  }
}

TEST(ValueText, DoublesReadInAnySpellingOlderFilesHold) { ExpectRealTable<double>(ExtractDouble); }

TEST(ValueText, FloatsReadAsFloatsNotRoundedDoubles) {
  ExpectRealTable<float>(ExtractFloat);
  // Read directly as float: the decimal nearest float, not a double rounded twice.
  MStreamTextIn in(L"1.00000005960464477539062500000001");
  float value = 0;
  ExtractFloat(in, value);
  // The text lies just above 1 + 2^-24, halfway between the floats 1 and 1 + 2^-23. A double would
  // round it to exactly that halfway point, and the second rounding, ties to even, would give 1.0
  // (0x3F800000). A direct read gives the upper neighbour.
  EXPECT_EQ(BitsOf(value), 0x3F800001u);
}

struct FormatRow {
  double Value;
  int Precision;
  bool Fixed;
  const wchar_t* Text;
};

// With Fixed the precision counts decimals, without it significant digits, and trailing zeros stay
// in both: 1.5 at 6 gives 1.500000 or 1.50000. Without Fixed a large exponent switches to
// scientific form, as in 1234567 at 3 digits.
const FormatRow kFormatRows[] = {
    {1.5, 6, false, L"1.50000"},
    {1.5, 6, true, L"1.500000"},
    {2.0, 3, true, L"2.000"},
    {2.0, 6, false, L"2.00000"},
    {1234567.0, 3, false, L"1.23e+06"},
    {1e20, 6, false, L"1.00000e+20"},
    {static_cast<double>(0.1f), 9, false, L"0.100000001"},
    {-0.0, 2, true, L"-0.00"},
    {-12.345, 4, true, L"-12.3450"},
    {kInf, 6, false, L"inf"},
    {-kInf, 6, true, L"-inf"},
};

// Kept apart from its test so that the same expectations also run while CommaLocale is active; a
// decimal comma or a grouped integer would break them there.
void ExpectFormatsAndRoundTrips() {
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(row.Text)));
    EXPECT_EQ(FormatValueText(row.Value, row.Precision, row.Fixed), row.Text);
  }
  EXPECT_EQ(FormatValueText(int32_t{-5}), L"-5");
  EXPECT_EQ(FormatValueText(int64_t{1234567890123}), L"1234567890123");
  EXPECT_EQ(FormatValueText(std::numeric_limits<uint64_t>::max()), L"18446744073709551615");
  EXPECT_EQ(FormatValueText(uint32_t{4000000000u}), L"4000000000");
  EXPECT_EQ(FormatValueText(true), L"true");
  EXPECT_EQ(FormatValueText(false), L"false");

  MStreamTextIn in(FormatValueText(2.0, 3, true) + L" " + FormatValueText(-12.345, 4, true));
  double a = 0, b = 0;
  ExtractDouble(ExtractDouble(in, a), b);
  EXPECT_EQ(a, 2.0);
  EXPECT_EQ(b, -12.345);
  MStreamTextIn integers(L" 1234567 -8");
  int32_t i = 0, j = 0;
  integers >> i >> j;
  EXPECT_EQ(i, 1234567);
  EXPECT_EQ(j, -8);
}

TEST(ValueText, FormatsInTheClassicLocale) { ExpectFormatsAndRoundTrips(); }

// Switches the process to a locale with a decimal comma (and digit grouping),
// C and C++ alike, and back.
class CommaLocale {
 public:
  // The C locale's name is copied into a string because a later setlocale call may overwrite the
  // buffer it came from.
  CommaLocale() : m_OldC(std::setlocale(LC_ALL, nullptr)), m_OldCpp(std::locale()) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) == nullptr) continue;
      // By now the C locale has already changed. If this candidate is dropped, the next one
      // replaces it, or the restore after the loop undoes it.
      if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) continue;
      try {
        std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
        continue;
      }
      // Set only once both the C and the C++ locale have switched, so an empty name means that the
      // test has no comma locale to run in.
      m_Name = name;
      return;
    }
    std::setlocale(LC_ALL, m_OldC.c_str());
  }
  ~CommaLocale() {
    // Setting a named C++ global locale also sets the C locale, so the saved C locale has to be
    // restored last.
    std::locale::global(m_OldCpp);
    std::setlocale(LC_ALL, m_OldC.c_str());
  }
  const std::string& Name() const { return m_Name; }

 private:
  std::string m_OldC;
  std::locale m_OldCpp;
  std::string m_Name;
};

TEST(ValueText, NumberTextsIgnoreTheProcessLocale) {
  CommaLocale comma;
  if (comma.Name().empty()) GTEST_SKIP() << "no locale with a decimal comma is installed";
  SCOPED_TRACE(comma.Name());
  ExpectFormatsAndRoundTrips();
  for (const RealRow& row : kRealRows) {
    // Rows with exact bits have only a placeholder in Value, and a NaN would fail the comparison
    // by value.
    if (row.AnyNaN || row.DoubleBits) continue;
    SCOPED_TRACE(::testing::PrintToString(std::wstring(row.Text)));
    // A new stream takes the global C++ locale, here one with a decimal comma. Even so "1.5" must
    // read as 1.5, and "1,5" must stop at the comma and give 1.
    std::wistringstream callerStream(row.Text);  // the caller's stream, in the comma locale
    double value = -1.0;
    ExtractDouble(callerStream, value);
    EXPECT_EQ(value, row.Value);
  }
}

}  // namespace
}  // namespace VyrSAX
