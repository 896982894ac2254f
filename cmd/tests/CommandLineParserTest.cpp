/*
 * Feeds lists of arguments to ParseArguments and checks the state in which the parser ends,
 * together with the settings or the problem text it collected. The main table covers the meaning
 * of plain values, options and stop words, and a second one the number of cores. The remaining
 * tests set parser fields directly to check ResetCommandLineSettings and ResolveCommandFilePath,
 * the helpers that concern command files. No file is opened here, so a named command file is only
 * recorded.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"

namespace Vorpex {
namespace {

// Runs the tokens as program arguments (after a program path).
CommandLineParser ParseArgs(const std::vector<std::string>& args) {
  // The first entry stands for the program and is not parsed. The other pointers borrow from args,
  // which outlives the call.
  std::vector<const char*> argv{"VorpexCMD"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  CommandLineParser parser;
  ParseArguments(parser, static_cast<int>(argv.size()), argv.data());
  return parser;
}

using Check = std::function<void(const CommandLineParser&)>;

// One command line with the state it must end in. Expect looks at the rest of the parser and may
// be null when the state says enough.
struct ParserRow {
  const char* Name;
  std::vector<std::string> Args;
  ParseState State;
  Check Expect;
};

void PrintTo(const ParserRow& row, std::ostream* os) { *os << row.Name; }

// The fixture is empty: each test builds its own parser, so no row can influence another.
class ParserTable : public ::testing::TestWithParam<ParserRow> {};

TEST_P(ParserTable, ReachesStateAndSettings) {
  const ParserRow& row = GetParam();
  const CommandLineParser parser = ParseArgs(row.Args);
  EXPECT_EQ(parser.State, row.State);
  if (row.Expect) row.Expect(parser);
}

// Plain values are told apart by position: the first is the default parameter file, the next the
// input, and those after it outputs, until -a asks for another input. The end state therefore
// shows which value would come next, and Stopped marks a refused option or a named command file.
const ParserRow kParserRows[] = {
    {"NothingGiven",
     {},
     ParseState::ExpectDefaultParameterFile,
     [](const CommandLineParser& p) {
       EXPECT_TRUE(p.Settings.DefaultParameterFile.empty());
       // Millimetres start switched on, unlike the other flags; -i is the option that turns them
       // off.
       EXPECT_TRUE(p.Settings.Millimetres);
       EXPECT_TRUE(p.ContinueParsing);
     }},
    {"DefaultOnlyWaitsForInput",
     {"def.vorpex_par"},
     ParseState::ExpectInput,
     [](const CommandLineParser& p) {
       EXPECT_EQ(p.Settings.DefaultParameterFile, L"def.vorpex_par");
       EXPECT_TRUE(p.Settings.InputSequences.empty());
     }},
    {"EveryOptionOfOneSequence",
     {"/jobs/def.vorpex_par", "/jobs/in.stl", "-ob:/out/base.stl", "/out/a.slc",
      "-ps:/jobs/part.vorpex_par", "-r:/pts/in.vorpex_pnts", "-t:/pts/out.vorpex_pnts",
      "-ns:/jobs/zone.stl", "-l:/logs/run.xml", "-mc:6", "-c", "-p", "-i", "-filemap:Local\\{0F}",
      "/out/b.cli", "-ob:/out/base2.cli"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       const CommandLineSettings& s = p.Settings;
       EXPECT_EQ(s.DefaultParameterFile, L"/jobs/def.vorpex_par");
       ASSERT_EQ(s.InputSequences.size(), 1u);
       const InputSequence& q = s.InputSequences[0];
       EXPECT_EQ(q.InputPath, L"/jobs/in.stl");
       // Outputs and baseplate outputs are collected in two separate lists, each in the order
       // given. Options in between, also those for the whole program, do not close the sequence,
       // so /out/b.cli still joins it.
       EXPECT_EQ(q.Outputs, (std::vector<std::wstring>{L"/out/a.slc", L"/out/b.cli"}));
       EXPECT_EQ(q.BaseplateOutputs,
                 (std::vector<std::wstring>{L"/out/base.stl", L"/out/base2.cli"}));
       EXPECT_EQ(q.ParameterFile, L"/jobs/part.vorpex_par");
       EXPECT_TRUE(q.ReusePoints);
       EXPECT_EQ(q.ReusePointsPath, L"/pts/in.vorpex_pnts");
       EXPECT_TRUE(q.WritePoints);
       EXPECT_EQ(q.WritePointsPath, L"/pts/out.vorpex_pnts");
       EXPECT_TRUE(q.UseNoSupportZone);
       EXPECT_EQ(q.NoSupportZonePath, L"/jobs/zone.stl");
       EXPECT_TRUE(s.LogRequested);
       EXPECT_EQ(s.LogPath, L"/logs/run.xml");
       EXPECT_EQ(s.MaxCores, 6);
       EXPECT_TRUE(s.ColoredStl);
       EXPECT_TRUE(s.ShowProgressWindow);
       EXPECT_FALSE(s.Millimetres);
       EXPECT_EQ(s.FileMapName, L"Local\\{0F}");
       EXPECT_TRUE(s.CommandFile.empty());
     }},
    {"RequestsWithoutPaths",
     {"def", "in.stl", "-r", "-t", "-l"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       // Whether something was asked for and where it goes are kept apart: -r alone sets the flag
       // and leaves the path empty. Testing the path alone would miss such a request.
       const InputSequence& q = p.Settings.InputSequences.at(0);
       EXPECT_TRUE(q.ReusePoints);
       EXPECT_TRUE(q.ReusePointsPath.empty());
       EXPECT_TRUE(q.WritePoints);
       EXPECT_TRUE(q.WritePointsPath.empty());
       EXPECT_TRUE(p.Settings.LogRequested);
       EXPECT_TRUE(p.Settings.LogPath.empty());
     }},
    {"EmptyArgumentsActLikePlainRequests",
     {"def", "in.stl", "-r:", "-t:", "-ns:", "-ob:"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       const InputSequence& q = p.Settings.InputSequences.at(0);
       EXPECT_TRUE(q.ReusePoints && q.WritePoints && q.UseNoSupportZone);
       EXPECT_TRUE(q.ReusePointsPath.empty() && q.WritePointsPath.empty());
       // An empty -ob: still adds an entry, so the list has one empty path and is not itself
       // empty.
       EXPECT_EQ(q.BaseplateOutputs, std::vector<std::wstring>{L""});
     }},
    {"SecondValueIsAnOutput",
     {"def", "in1.stl", "in2.stl"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       // Without -a a second plain value never opens a new input, even if it looks like one.
       ASSERT_EQ(p.Settings.InputSequences.size(), 1u);
       EXPECT_EQ(p.Settings.InputSequences[0].Outputs, std::vector<std::wstring>{L"in2.stl"});
     }},
    {"OptionAOpensASequence",
     {"def", "in1.stl", "out1.stl", "-a", "in2.stl", "out2.stl", "-t"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       ASSERT_EQ(p.Settings.InputSequences.size(), 2u);
       EXPECT_EQ(p.Settings.InputSequences[1].InputPath, L"in2.stl");
       EXPECT_EQ(p.Settings.InputSequences[1].Outputs, std::vector<std::wstring>{L"out2.stl"});
       // An option for one input goes to the sequence opened last, so the -t at the end of the
       // line changes only the second one.
       EXPECT_FALSE(p.Settings.InputSequences[0].WritePoints);
       EXPECT_TRUE(p.Settings.InputSequences[1].WritePoints);
     }},
    {"OptionAWithoutInputWaits", {"def", "in1.stl", "-a"}, ParseState::ExpectInput, nullptr},
    {"ProgramOptionsAnywhere",
     {"-c", "def", "-mc:2", "in.stl", "-p"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       // Program options do not take the place of a plain value: def is still the default file
       // although -c comes before it, and in.stl is still the input.
       EXPECT_TRUE(p.Settings.ColoredStl && p.Settings.ShowProgressWindow);
       EXPECT_EQ(p.Settings.MaxCores, 2);
     }},
    {"UpperCaseOptionIsInvalid",
     {"def", "in.stl", "-P", "-h", "out.stl"},
     ParseState::Stopped,
     [](const CommandLineParser& p) {
       // The parse ends at the first refused option. The -h after it does not lead to Help, and
       // out.stl is not stored.
       EXPECT_FALSE(p.Settings.ShowProgressWindow);
       EXPECT_TRUE(p.Settings.InputSequences.at(0).Outputs.empty());
     }},
    {"UnknownOptionIsInvalid",
     {"def", "-x", "-y"},
     ParseState::Stopped,
     [](const CommandLineParser& p) { EXPECT_EQ(p.Problem, L"Invalid switch: -x"); }},
    {"BareDashIsInvalid", {"def", "-"}, ParseState::Stopped, nullptr},
    {"PerInputOptionBeforeFirstInput",
     {"def", "-ps:/p.vorpex_par", "in.stl"},
     ParseState::Stopped,
     [](const CommandLineParser& p) {
       // No sequence exists yet that could hold the option, so the line is refused and in.stl is
       // not read. The problem text repeats the whole option, with its value, before the reason.
       EXPECT_TRUE(p.Settings.InputSequences.empty());
       EXPECT_EQ(p.Problem, L"Invalid switch: -ps:/p.vorpex_par comes before the first input");
     }},
    // As the help says: without a file the input keeps the default one.
    {"ParameterOptionWithoutFile",
     {"def", "in.stl", "out.stl", "-ps", "-a", "in2.stl", "-ps:"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       ASSERT_EQ(p.Settings.InputSequences.size(), 2u);
       // Both -ps and -ps: are accepted and leave the path empty. Neither takes the next argument
       // as its file: the -a that follows still opens the second sequence.
       EXPECT_EQ(p.Settings.InputSequences[0].ParameterFile, L"");
       EXPECT_EQ(p.Settings.InputSequences[0].Outputs, std::vector<std::wstring>{L"out.stl"});
       EXPECT_EQ(p.Settings.InputSequences[1].ParameterFile, L"");
     }},
    {"ParameterOptionWithoutFileBeforeFirstInput", {"def", "-ps", "in.stl"}, ParseState::Stopped, nullptr},
    {"PointRequestBeforeAnything", {"-r", "def", "in.stl"}, ParseState::Stopped, nullptr},
    {"BaseplateBeforeFirstInput", {"def", "-ob:/b.stl"}, ParseState::Stopped, nullptr},
    {"EndPrefixStopsTheParse",
     {"def", "-endX", "in.stl", "-h"},
     ParseState::ExpectInput,
     [](const CommandLineParser& p) {
       // Any option that begins with -end stops the parse, so -endX does too. The state stays
       // where it was, here waiting for an input, and the later -h is not seen.
       EXPECT_FALSE(p.ContinueParsing);
       EXPECT_TRUE(p.Settings.InputSequences.empty());
     }},
    {"EndKeepsACompleteLine",
     {"def", "in.stl", "out.stl", "-end", "-P"},
     ParseState::ExpectDestinations,
     nullptr},
    {"HelpShort",
     {"def", "-h", "in.stl", "-P"},
     ParseState::Help,
     [](const CommandLineParser& p) { EXPECT_TRUE(p.Settings.InputSequences.empty()); }},
    {"HelpQuestionMark", {"-?"}, ParseState::Help, nullptr},
    {"HelpLong", {"def", "in.stl", "--help", "-P"}, ParseState::Help, nullptr},
    {"HelpIsCaseSensitive", {"-H"}, ParseState::Stopped, nullptr},
    {"HelpLongIsExact", {"--helpme"}, ParseState::Stopped, nullptr},
    {"EnableTelemetry",
     {"-enable_telemetry", "-disable_telemetry"},
     ParseState::EnableTelemetry,
     nullptr},
    {"DisableTelemetry", {"-disable_telemetry"}, ParseState::DisableTelemetry, nullptr},
    {"CommandFileWithoutName", {"-cmd_file"}, ParseState::ExpectCommandFile, nullptr},
    {"CommandFileNamed",
     {"-c", "-cmd_file", "/jobs/run.txt", "-p"},
     ParseState::Stopped,
     [](const CommandLineParser& p) {
       // The name after -cmd_file ends the parse in Stopped, without this being an error, and the
       // -p behind it is ignored. A filled CommandFile tells this case from a refused option.
       EXPECT_EQ(p.Settings.CommandFile, L"/jobs/run.txt");
       EXPECT_EQ(p.Settings.CommandFileFolder, L"/jobs");
       EXPECT_FALSE(p.Settings.ShowProgressWindow);
     }},
    {"CommandFileInCurrentFolder",
     {"-cmd_file", "run.txt"},
     ParseState::Stopped,
     [](const CommandLineParser& p) {
       EXPECT_EQ(p.Settings.CommandFile, L"run.txt");
       // A name without a slash gives a dot, not an empty folder. The empty text already stands
       // for the root folder, as for /run.txt, because a slash is added when paths are built from
       // it.
       EXPECT_EQ(p.Settings.CommandFileFolder, L".");
     }},
    {"CommandFileInRootFolder",
     {"-cmd_file", "/run.txt"},
     ParseState::Stopped,
     [](const CommandLineParser& p) { EXPECT_EQ(p.Settings.CommandFileFolder, L""); }},
    {"RelativePathsTakenAsGiven",
     {"./def.vorpex_par", "../in.stl", ".\\out.stl"},
     ParseState::ExpectDestinations,
     [](const CommandLineParser& p) {
       EXPECT_EQ(p.Settings.DefaultParameterFile, L"./def.vorpex_par");
       EXPECT_EQ(p.Settings.InputSequences.at(0).InputPath, L"../in.stl");
       EXPECT_EQ(p.Settings.InputSequences.at(0).Outputs.at(0), L".\\out.stl");
     }},
    {"FileMapTakenUnchanged",
     {"-filemap:./x"},
     ParseState::ExpectDefaultParameterFile,
     [](const CommandLineParser& p) { EXPECT_EQ(p.Settings.FileMapName, L"./x"); }},
    {"NonAsciiArgumentIsUtf8",
     {"/d\xC3\xA9"
      "f.vorpex_par"},
     ParseState::ExpectInput,
     [](const CommandLineParser& p) {
       // C3 A9 is the UTF-8 form of U+00E9. The argument is written as two literals because the f
       // after it is a hex digit and would be read as part of the escape.
       EXPECT_EQ(p.Settings.DefaultParameterFile, L"/d\u00E9f.vorpex_par");
     }},
};

INSTANTIATE_TEST_SUITE_P(Tokens, ParserTable, ::testing::ValuesIn(kParserRows),
                         [](const auto& info) { return std::string(info.param.Name); });

struct MaxCoresRow {
  const char* Name;
  const char* Option;
  // Zero can stand for refusal because it is the value MaxCores has before any option, and an
  // accepted number is at least 1.
  int32_t Expected;  // 0: the option is refused
};

class MaxCoresTable : public ::testing::TestWithParam<MaxCoresRow> {};

TEST_P(MaxCoresTable, TakesWholeNumbersOfAtLeastOne) {
  const MaxCoresRow& row = GetParam();
  // The -c at the end acts as a probe: it takes effect only if the parser went on past the core
  // option.
  const CommandLineParser parser = ParseArgs({"def", "in.stl", "out.stl", row.Option, "-c"});
  EXPECT_EQ(parser.Settings.MaxCores, row.Expected);
  if (row.Expected != 0) {
    EXPECT_EQ(parser.State, ParseState::ExpectDestinations);
    EXPECT_TRUE(parser.Settings.ColoredStl);
    return;
  }
  EXPECT_EQ(parser.State, ParseState::Stopped);
  EXPECT_FALSE(parser.Settings.ColoredStl) << "nothing after the refused value counts";
  // Widens the option byte by byte, which is correct for the plain ASCII texts in the table.
  const std::wstring option(row.Option, row.Option + std::char_traits<char>::length(row.Option));
  EXPECT_EQ(parser.Problem,
            L"Invalid switch: " + option + L" (the number of cores is a whole number of at least 1)");
}

// Too large a number is not refused but held at INT32_MAX, so the row with 24 nines gives
// 2147483647. Leading zeros are fine, while signs, blanks, fractions and trailing letters are
// refused, as the value may hold digits only.
const MaxCoresRow kMaxCoresRows[] = {
    {"Plain", "-mc:12", 12},
    {"One", "-mc:1", 1},
    {"LeadingZeros", "-mc:007", 7},
    {"Largest", "-mc:2147483647", INT32_MAX},
    {"AboveRangeIsAll", "-mc:999999999999999999999999", INT32_MAX},
    {"Empty", "-mc:", 0},
    {"Zero", "-mc:0", 0},
    {"Letters", "-mc:abc", 0},
    {"Negative", "-mc:-1", 0},
    {"Sign", "-mc:+8", 0},
    {"Blank", "-mc: 8", 0},
    {"Tail", "-mc:8cores", 0},
    {"Fraction", "-mc:1.5", 0},
};

INSTANTIATE_TEST_SUITE_P(Values, MaxCoresTable, ::testing::ValuesIn(kMaxCoresRows),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ResetCommandLineSettings, ClearsAllButTheCommandFileFolder) {
  CommandLineParser parser =
      ParseArgs({"def", "in.stl", "out.stl", "-c", "-i", "-mc:3", "-l:x", "-filemap:m"});
  // ParseArgs was given no command file, so both fields are filled here; otherwise the checks
  // below could not tell a cleared field from one that was never set.
  parser.Settings.CommandFile = L"/a/b.txt";
  parser.Settings.CommandFileFolder = L"/a";
  ResetCommandLineSettings(parser.Settings);
  const CommandLineSettings& s = parser.Settings;
  EXPECT_TRUE(s.DefaultParameterFile.empty() && s.InputSequences.empty());
  EXPECT_FALSE(s.LogRequested || s.ColoredStl || s.ShowProgressWindow);
  EXPECT_TRUE(s.LogPath.empty() && s.CommandFile.empty() && s.FileMapName.empty());
  // The -i above had switched this off, so a reset means going back to the starting value and not
  // simply to false.
  EXPECT_TRUE(s.Millimetres);
  EXPECT_EQ(s.MaxCores, 0);
  // The folder must outlive the reset, since an empty one means the root folder to
  // ResolveCommandFilePath: in.stl would turn into /in.stl.
  EXPECT_EQ(s.CommandFileFolder, L"/a");
}

struct ResolveRow {
  const char* Name;
  // Only values from a command file are resolved; with false the path must come back unchanged,
  // whatever the folder is.
  bool InCommandFile;
  // Written without a slash at the end. Empty means the root folder, a dot the current one.
  const wchar_t* Folder;
  const wchar_t* Value;
  const wchar_t* Expected;
};

class ResolveTable : public ::testing::TestWithParam<ResolveRow> {};

TEST_P(ResolveTable, ResolvesAgainstTheCommandFileFolder) {
  const ResolveRow& row = GetParam();
  CommandLineParser parser;
  parser.InCommandFile = row.InCommandFile;
  parser.Settings.CommandFileFolder = row.Folder;
  // The function changes the path in place, so it needs a copy that can be written to.
  std::wstring path = row.Value;
  ResolveCommandFilePath(parser, path);
  EXPECT_EQ(path, row.Expected);
}

const ResolveRow kResolveRows[] = {
    {"CommandLineDotSlash", false, L"/jobs", L"./in.stl", L"./in.stl"},
    {"CommandLineDotDot", false, L"/jobs", L"../in.stl", L"../in.stl"},
    {"FileDotSlash", true, L"/jobs", L"./in.stl", L"/jobs/in.stl"},
    {"FileDotBackslash", true, L"/jobs", L".\\in.stl", L"/jobs/in.stl"},
    {"FileDotDot", true, L"/jobs", L"../x/in.stl", L"/jobs/../x/in.stl"},
    {"FileHiddenName", true, L"/jobs", L".in.stl", L"/jobs/.in.stl"},
    {"FileInRootFolder", true, L"", L"./in.stl", L"/in.stl"},
    {"FileInCurrentFolder", true, L".", L"./in.stl", L"./in.stl"},
    {"FileAbsolute", true, L"/jobs", L"/data/in.stl", L"/data/in.stl"},
    {"FilePlainName", true, L"/jobs", L"in.stl", L"/jobs/in.stl"},
    {"FileRelativeFolder", true, L"/jobs", L"out/s.stl", L"/jobs/out/s.stl"},
    {"FileBackslashInName", true, L"/jobs", L"a\\b.stl", L"/jobs/a\\b.stl"},
    {"FilePlainNameInRootFolder", true, L"", L"in.stl", L"/in.stl"},
    {"FilePlainNameInCurrentFolder", true, L".", L"in.stl", L"./in.stl"},
    {"CommandLinePlainName", false, L"/jobs", L"in.stl", L"in.stl"},
    {"FileEmpty", true, L"/jobs", L"", L""},
};

// The row name becomes the end of the test name, so two rows with the same name would clash.
INSTANTIATE_TEST_SUITE_P(Paths, ResolveTable, ::testing::ValuesIn(kResolveRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
