/*
 * Checks the text of the command-line help and of the messages for an incomplete or wrong command
 * line. The parser's State is set by hand and no arguments are parsed, so PrintUsage is tested on
 * its own: first the whole help against a stored text and a line width, then the banner and
 * message of other states. WrapUsageLine, which lays out one option and its description, is tested
 * on a UsageLayout that carries text and a pending option between entries.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

#include "cmd/CommandLine.h"
#include "cmd/Usage.h"
#include "documents/TextConversion.h"

namespace Vorpex {
namespace {

const std::wstring kBanner =
    L" ---------------------------------------\n"
    L"| Vorpex, Advanced Support Generation. |\n"
    L" ---------------------------------------\n"
    L"\n";

// Opened as binary so that line ends are compared as stored. A file that cannot be opened yields
// no bytes, so the caller asserts that the text is not empty before it compares.
std::wstring ReadGolden(const char* name) {
  std::ifstream in(std::string(VORPEX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return VyrSAX::Utf8ToWString(bytes.str());
}

TEST(PrintUsage, HelpMatchesTheGoldenText) {
  CommandLineParser parser;
  parser.State = ParseState::Help;
  const std::wstring golden = ReadGolden("help.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(PrintUsage(parser), golden);
}

TEST(PrintUsage, EveryHelpLineFitsAndEndsWithALineFeed) {
  CommandLineParser parser;
  parser.State = ParseState::Help;
  const std::wstring text = PrintUsage(parser);
  // back() on an empty string is undefined, so the test must end here if there is no text.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), L'\n');
  std::wistringstream lines(text);
  std::wstring line;
  // getline drops the line feed, so the 79 counts only the characters shown on the line.
  while (std::getline(lines, line))
    EXPECT_LE(line.size(), 79u) << std::string(line.begin(), line.end());
}

// The help names this program as Linux runs it, and only options the parser
// takes.
TEST(PrintUsage, HelpSpeaksOfThisProgramOnly) {
  CommandLineParser parser;
  parser.State = ParseState::Help;
  const std::wstring text = PrintUsage(parser);
  // A plain, case-sensitive search for substrings: "/h" would also be found in a path such as
  // /home if the help came to mention one.
  for (const wchar_t* word : {L".exe", L"/h", L"/?", L"qvrk", L"ouput", L"graphical"}) {
    EXPECT_EQ(text.find(word), std::wstring::npos) << std::string(word, word + wcslen(word));
  }
}

struct StateRow {
  const char* Name;
  ParseState State;
  const wchar_t* Message;  // after the banner
  // Rows that leave this out expect the state's general message. With "Invalid switch: -X" set,
  // Stopped prints that text and a line feed in place of "Invalid switch".
  const wchar_t* Problem = L"";
};

void PrintTo(const StateRow& row, std::ostream* os) { *os << row.Name; }

class UsageStateTable : public ::testing::TestWithParam<StateRow> {};

TEST_P(UsageStateTable, BannerAndMessage) {
  CommandLineParser parser;
  parser.State = GetParam().State;
  parser.Problem = GetParam().Problem;
  EXPECT_EQ(PrintUsage(parser), kBanner + GetParam().Message);
}

const StateRow kStateRows[] = {
    {"Complete", ParseState::ExpectDestinations, L""},
    {"NoArguments", ParseState::ExpectDefaultParameterFile, L"No arguments entered\n"},
    {"NoInput", ParseState::ExpectInput, L"Wrong number of arguments\n"},
    {"NoCommandFile", ParseState::ExpectCommandFile, L"Wrong number of arguments\n"},
    {"InvalidSwitch", ParseState::Stopped, L"Invalid switch\n"},
    {"StoppedWithItsProblem", ParseState::Stopped, L"Invalid switch: -X\n", L"Invalid switch: -X"},
    {"BadFileNames", ParseState::BadFileNames, L"Wrong number of arguments\n"},
};

INSTANTIATE_TEST_SUITE_P(States, UsageStateTable, ::testing::ValuesIn(kStateRows),
                         [](const auto& info) { return std::string(info.param.Name); });

struct WrapRow {
  const char* Name;
  size_t Column;
  const wchar_t* Pending;  // left by an earlier entry
  const wchar_t* Option;
  std::wstring Description;
  std::wstring Expected;
  // An entry with an empty description writes no text: its option waits here and heads the next
  // entry, unless that one brings its own.
  const wchar_t* PendingAfter;
};

void PrintTo(const WrapRow& row, std::ostream* os) { *os << row.Name; }

class WrapTable : public ::testing::TestWithParam<WrapRow> {};

TEST_P(WrapTable, LaysOutOneEntry) {
  const WrapRow& row = GetParam();
  UsageLayout layout;
  layout.ColumnWidth = row.Column;
  layout.Pending = row.Pending;
  WrapUsageLine(layout, row.Option, row.Description);
  EXPECT_EQ(layout.Text, row.Expected);
  EXPECT_EQ(layout.Pending, row.PendingAfter);
}

// With a column of 10 a line holds 69 characters of description, 79 in all: 70 x's split into 69
// and 1. In BreaksAtLastBlankInsideLimit the second blank is at index 68 (40 + 1 + 27), the last
// place inside the limit, so the line ends before it. The blank is kept and starts the next line
// after the indent, hence 11 spaces before the c's.
const WrapRow kWrapRows[] = {
    {"PadsTheOption", 6, L"", L"-a", L"text", L"-a    text\n", L""},
    {"CutsALongOption", 4, L"", L"-abcdef", L"text", L"-abctext\n", L""},
    {"ColumnZero", 0, L"", L"", L" or", L" or\n", L""},
    {"EmptyDescriptionKeepsOption", 6, L"", L"-ns", L"", L"", L"-ns"},
    {"PendingOptionHeadsNextEntry", 6, L"-ns", L"", L"text", L"-ns   text\n", L""},
    {"OwnOptionReplacesPending", 6, L"-ns", L"-a", L"text", L"-a    text\n", L""},
    {"ExactlyOneChunkIsOneLine", 10, L"", L"o", std::wstring(68, L'y'),
     L"o         " + std::wstring(68, L'y') + L"\n", L""},
    {"NoBlankCutsAtTheLimit", 10, L"", L"o", std::wstring(70, L'x'),
     L"o         " + std::wstring(69, L'x') + L"\n          x\n", L""},
    {"BreaksAtLastBlankInsideLimit", 10, L"", L"o",
     std::wstring(40, L'a') + L" " + std::wstring(27, L'b') + L" " + std::wstring(10, L'c'),
     L"o         " + std::wstring(40, L'a') + L" " + std::wstring(27, L'b') + L"\n" +
         std::wstring(10, L' ') + L" " + std::wstring(10, L'c') + L"\n",
     L""},
    {"BlankJustPastLimitIsNotUsed", 10, L"", L"o",
     std::wstring(69, L'a') + L" " + std::wstring(5, L'b'),
     L"o         " + std::wstring(69, L'a') + L"\n" + std::wstring(10, L' ') + L" " +
         std::wstring(5, L'b') + L"\n",
     L""},
};

INSTANTIATE_TEST_SUITE_P(Entries, WrapTable, ::testing::ValuesIn(kWrapRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
