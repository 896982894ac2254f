/*
 * Checks that BuildCommandLineText turns a parsed command line back into text that a command file
 * can hold. Some tests compare the exact text, with the paths themselves or with replacements
 * supplied by an ICommandFileReferences object, and others check what is written for lines that
 * are not complete. The round trip goes furthest: it writes the text to a file, reads it with
 * ReadCommandFiles and compares the settings with those the text came from.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"
#include "cmd/CommandLineText.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace Vorpex {
namespace {

// Puts a program name before the arguments, since parsing starts at the second entry.
CommandLineParser ParseArgs(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"VorpexCMD"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  CommandLineParser parser;
  ParseArguments(parser, static_cast<int>(argv.size()), argv.data());
  return parser;
}

// Two sequences with every option; the second sequence names the default
// parameter file again and asks for points without paths.
const std::vector<std::string> kTwoSequences = {"/jobs/def.vorpex_par",
                                                "/jobs/in 1.stl",
                                                "/out/a.stl",
                                                "/out/b.slc",
                                                "-ob:/out/base.stl",
                                                "-ps:/jobs/p1.vorpex_par",
                                                "-r:/pts/in1.vorpex_pnts",
                                                "-t:/pts/out1.vorpex_pnts",
                                                "-ns:/jobs/zone.stl",
                                                "-a",
                                                "/jobs/in2.slc",
                                                "/out/c.cli",
                                                "-ob:/out/base2.stl",
                                                "-ps:/jobs/def.vorpex_par",
                                                "-r",
                                                "-t",
                                                "-l:/logs/run log.xml",
                                                "-mc:6",
                                                "-c",
                                                "-p",
                                                "-i",
                                                "-filemap:Local\\{1}"};

TEST(BuildCommandLineText, TwoSequencesWithEveryOption) {
  const CommandLineParser parser = ParseArgs(kTwoSequences);
  // The full text is written only in this state, so a mistake in the arguments should show up here
  // and not as an empty text below.
  ASSERT_EQ(parser.State, ParseState::ExpectDestinations);
  // A path is quoted together with its option, which lets the blank in run log.xml survive the
  // tokenizer. Two things given are not written: the second -ps, because it names the default file
  // again, and the -filemap option. The last line collects the short options, each followed by a
  // blank.
  EXPECT_EQ(BuildCommandLineText(parser),
            L"\"/jobs/def.vorpex_par\"\n"
            L"\"/jobs/in 1.stl\"\n"
            L"\"/out/a.stl\"\n"
            L"\"/out/b.slc\"\n"
            L"\"-ob:/out/base.stl\"\n"
            L"\"-ps:/jobs/p1.vorpex_par\"\n"
            L"\"-r:/pts/in1.vorpex_pnts\"\n"
            L"\"-t:/pts/out1.vorpex_pnts\"\n"
            L"\"-ns:/jobs/zone.stl\"\n"
            L"-a \"/jobs/in2.slc\"\n"
            L"\"/out/c.cli\"\n"
            L"\"-ob:/out/base2.stl\"\n"
            L"-r\n"
            L"-t\n"
            L"\"-l:/logs/run log.xml\"\n"
            L"-mc:6 -c -p -i ");
}

// Answers with the role, and keeps every request.
class RoleReferences : public ICommandFileReferences {
 public:
  // Whatever is returned is written in place of the path, still inside the quotes and behind the
  // option.
  std::wstring Reference(const std::wstring& path, const std::wstring& role) override {
    Requests.emplace_back(path, role);
    return L"./" + role;
  }
  // Pairs of path and role in the order of the calls, which is also the order of the text.
  std::vector<std::pair<std::wstring, std::wstring>> Requests;
};

TEST(BuildCommandLineText, ReferencesCarryTheRoles) {
  const CommandLineParser parser = ParseArgs(kTwoSequences);
  RoleReferences references;
  // The number in a role is that of the sequence. The letters run on from the outputs to the
  // baseplate outputs, so after output1a and output1b the baseplate becomes output1c.
  EXPECT_EQ(BuildCommandLineText(parser, &references),
            L"\"./default_params\"\n"
            L"\"./input1\"\n"
            L"\"./output1a\"\n"
            L"\"./output1b\"\n"
            L"\"-ob:./output1c\"\n"
            L"\"-ps:./params1\"\n"
            L"\"-r:./point_input1\"\n"
            L"\"-t:./point_output1\"\n"
            L"\"-ns:./no_support1\"\n"
            L"-a \"./input2\"\n"
            L"\"./output2a\"\n"
            L"\"-ob:./output2b\"\n"
            L"-r\n"
            L"-t\n"
            L"\"-l:./log_file\"\n"
            L"-mc:6 -c -p -i ");
  // Nine requests come from the default file and the first sequence, three from the second and one
  // from the log. The plain -r and -t ask for nothing, as they have no path, and neither does the
  // -ps that is left out.
  ASSERT_EQ(references.Requests.size(), 13u);
  EXPECT_EQ(references.Requests[0].first, L"/jobs/def.vorpex_par");
  EXPECT_EQ(references.Requests[4].first, L"/out/base.stl");
  EXPECT_EQ(references.Requests[12].first, L"/logs/run log.xml");
}

TEST(BuildCommandLineText, OneSequenceHasNoNumbers) {
  const CommandLineParser parser =
      ParseArgs({"/d/def", "/d/in.stl", "/d/out.slc", "-ob:/d/base.slc", "-l"});
  RoleReferences references;
  // With a single sequence the number is dropped but the letter stays, giving outputa and outputb.
  // A log without a path is written as a plain -l and asks for no reference.
  EXPECT_EQ(BuildCommandLineText(parser, &references),
            L"\"./default_params\"\n\"./input\"\n\"./outputa\"\n\"-ob:./outputb\"\n-l\n");
}

struct StateTextRow {
  const char* Name;
  std::vector<std::string> Args;
  const wchar_t* Expected;
};

void PrintTo(const StateTextRow& row, std::ostream* os) { *os << row.Name; }

class StateTextTable : public ::testing::TestWithParam<StateTextRow> {};

TEST_P(StateTextTable, IncompleteLinesWriteNothing) {
  // A line that still lacks an input, was refused or asked for help gives an empty text. A named
  // command file is the exception: only its -cmd_file option is written, and the /d/def before it
  // is left out.
  EXPECT_EQ(BuildCommandLineText(ParseArgs(GetParam().Args)), GetParam().Expected);
}

const StateTextRow kStateTextRows[] = {
    {"NoArguments", {}, L""},
    {"NoInput", {"/d/def"}, L""},
    {"InvalidSwitch", {"/d/def", "/d/in.stl", "-X"}, L""},
    {"Help", {"/d/def", "/d/in.stl", "-h"}, L""},
    {"CommandFileNamed",
     {"/d/def", "-cmd_file", "/jobs/my run.txt"},
     L"-cmd_file \"/jobs/my run.txt\""},
    {"CommandFileMissing", {"-cmd_file"}, L""},
};

INSTANTIATE_TEST_SUITE_P(States, StateTextTable, ::testing::ValuesIn(kStateTextRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Holds no expected text, because the settings parsed from Args are themselves what the replay
// must give.
struct RoundTripRow {
  const char* Name;
  std::vector<std::string> Args;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.Name; }

class RoundTripTable : public ::testing::TestWithParam<RoundTripRow> {};

// The text read back as a command file gives the settings it was built from.
TEST_P(RoundTripTable, ParsingTheTextGivesTheSettingsBack) {
  const CommandLineParser original = ParseArgs(GetParam().Args);
  ASSERT_EQ(original.State, ParseState::ExpectDestinations);
  VyrSAX::testing::TempDir dir;
  VyrSAX::testing::WriteFileBytes(dir.File("cmd_line.txt"),
                                  VyrSAX::WStringToUtf8(BuildCommandLineText(original)));

  CommandLineParser replay;
  // Puts the parser where ParseArguments would leave it after -cmd_file and this name, so that the
  // reader starts with the file just written.
  replay.State = ParseState::Stopped;
  replay.Settings.CommandFile = dir.WideFile("cmd_line.txt");
  ASSERT_EQ(ReadCommandFiles(replay).Status, CommandFileStatus::Read);
  EXPECT_EQ(replay.State, ParseState::ExpectDestinations);
  CommandLineSettings expected = original.Settings;
  // The replay comes from a file and so has a folder, which the original lacks. Taking it over
  // leaves every other setting to be compared.
  expected.CommandFileFolder = replay.Settings.CommandFileFolder;
  EXPECT_EQ(replay.Settings, expected);
}

// The paths are absolute, because a relative one would be resolved against the temporary folder
// and come back changed. No row uses -filemap, which the text does not carry. The non-ASCII paths
// are split into two literals where the next letter is a hex digit that the escape would swallow.
const RoundTripRow kRoundTripRows[] = {
    {"Minimal", {"/d/def", "/d/in.stl"}},
    {"TwoSequencesEveryOption",
     {"/jobs/def.vorpex_par",
      "/jobs/in 1.stl",
      "/out/a.stl",
      "/out/b.slc",
      "-ob:/out/base.stl",
      "-ps:/jobs/p1.vorpex_par",
      "-r:/pts/in1.vorpex_pnts",
      "-t:/pts/out1.vorpex_pnts",
      "-ns:/jobs/zone.stl",
      "-a",
      "/jobs/in2.slc",
      "/out/c.cli",
      "-ob:/out/base2.stl",
      "-ob:/out/base3.sli",
      "-r",
      "-t",
      "-l:/logs/run log.xml",
      "-mc:6",
      "-c",
      "-p",
      "-i"}},
    {"PlainRequestsAndNonAscii",
     {"/d/d\xC3\xA9"
      "f",
      "/d/\xC3\xBC"
      "ber teil.stl",
      "/d/out.stl", "-r", "-t", "-ns:", "-l", "-mc:2147483647"}},
    {"ThreeSequences",
     {"/d/def", "/d/a.stl", "/d/a1.stl", "-a", "/d/b.stl", "-t:/d/b.pnts", "-a", "/d/c.stl",
      "/d/c1.stl", "/d/c2.stl", "-ps:/d/c.vorpex_par"}},
    // The zones a later -ns: replaced come back too: the job that reads the
    // text warns of them as the first run did.
    {"ZonesNamedAgainForOneInput",
     {"/d/def", "/d/a.stl", "-ns:/d/first.stl", "/d/a1.stl", "-ns:", "-ns:/d/last.stl", "-a", "/d/b.stl",
      "-ns:/d/b zone.stl", "-ns:/d/b zone.stl"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, RoundTripTable, ::testing::ValuesIn(kRoundTripRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
