/*
 * Runs ReadCommandFiles and TokenizeCommandText against small cases. A typical file case writes
 * its files to a temporary folder, lets ParseArguments take the start file's name into a parser,
 * and hands the same parser to ReadCommandFiles. It then compares the parser's state, the reported
 * status and path, and the settings. The order matters, because the reader finds the name of the
 * first file in the parser's settings. The tokenizer cases need no files and compare the tokens of
 * a text directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace Vorpex {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// A byte order mark FF FE and the text as UTF-16 little-endian code units.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    // The low byte goes first: U+00DC becomes DC 00. A character above U+FFFF arrives here as two
    // units, so U+1F600 (D83D DE00) becomes 3D D8 00 DE.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Files f0.txt .. f<n-1>.txt, each naming the next; the last one holds a job.
Files Chain(int n) {
  // Used to find the depth limit: Chain(16) ends with f15.txt and is read, while Chain(17) is
  // refused with f16.txt, the seventeenth file, as the failed one.
  Files files;
  // Stops one short of n, because the last file must hold the job and not another link. For n = 1
  // the loop adds nothing and f0.txt is the job itself.
  for (int k = 0; k + 1 < n; ++k) {
    files.push_back(
        {'f' + std::to_string(k) + ".txt", "-cmd_file ./f" + std::to_string(k + 1) + ".txt"});
  }
  files.push_back({"f" + std::to_string(n - 1) + ".txt", "/d/def /d/in.stl /d/out.stl"});
  return files;
}

// One case: the files to write, the one to start from, and what the read must leave behind. Status
// tells how opening and following the files went, State how far their contents were parsed, so a
// readable file with a bad switch gives Read together with Stopped.
struct FileRow {
  const char* Name;
  Files Content;
  const char* Start;  // named on the command line, inside the test folder
  ParseState State;
  CommandFileStatus Status;
  const char* FailedFile;  // inside the test folder; nullptr: no failure
  // Receives the settings and the test folder.
  std::function<void(const CommandLineSettings&, const std::wstring&)> Expect;
};

// GoogleTest finds this overload through the row's namespace and prints the name in messages;
// otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const FileRow& row, std::ostream* os) { *os << row.Name; }

class CommandFileTable : public ::testing::TestWithParam<FileRow> {};

TEST_P(CommandFileTable, ReadsTheFiles) {
  const FileRow& row = GetParam();
  VyrSAX::testing::TempDir dir;
  for (const auto& [name, bytes] : row.Content) {
    // A name may hold a folder, as sub/second.txt does, and that folder has to exist before the
    // file is written. The folder case relies on this too: writing sub/x.txt creates sub, which is
    // then named as if it were a command file.
    std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
    VyrSAX::testing::WriteFileBytes(dir.File(name), bytes);
  }
  // Kept in a variable because argv holds only a pointer into it; a pointer into a temporary would
  // dangle before the parse.
  const std::string start = dir.File(row.Start);
  // Options around the command file on the command line have no effect.
  const char* argv[] = {"VorpexCMD", "-i", "-cmd_file", start.c_str(), "-p"};
  CommandLineParser parser;
  ParseArguments(parser, 5, argv);
  const CommandFileResult result = ReadCommandFiles(parser);

  EXPECT_EQ(parser.State, row.State);
  EXPECT_EQ(result.Status, row.Status);
  const std::wstring wideDir = dir.WideFile("");
  // Cuts the last character, the separator, since the rows append parts that start with a slash,
  // such as dir + L"/sub".
  const std::wstring folder = wideDir.substr(0, wideDir.size() - 1);
  // A null FailedFile means that the reported path must be empty, and it must not be passed to
  // WideFile as a name.
  EXPECT_EQ(result.Path, row.FailedFile ? dir.WideFile(row.FailedFile) : L"");
  // The -i before the command file would make this false and the -p after it would make the next
  // value true, so both checks show that neither option counts. They run for each row, so a row's
  // files must not switch on either option. The Comments row depends on this: its -i options all
  // stand inside comments.
  EXPECT_TRUE(parser.Settings.Millimetres);
  EXPECT_FALSE(parser.Settings.ShowProgressWindow);
  // The name is used up by the read, also when the read fails, as in the cycle and missing file
  // rows.
  EXPECT_TRUE(parser.Settings.CommandFile.empty());
  // Rows without further checks pass nullptr, which gives an empty std::function; calling that
  // would throw.
  if (row.Expect) row.Expect(parser.Settings, folder);
}

using Settings = CommandLineSettings;

// In each row whose status is not Read, the parser ends in ExpectCommandFile, as if -cmd_file had
// been given without a name. The rows cover encodings, token rules, nesting and relative paths,
// contents that stop or leave the parse early, and names that cannot be followed.
const FileRow kFileRows[] = {
    {"Utf16LittleEndian",
     {{"job.txt", Utf16Le(u"/d/def.vorpex_par\r\n/d/in.stl \"/d/\u00DCber teil.stl\"\r\n"
                          u"/d/x\U0001F600.stl -c\r\n")}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       EXPECT_EQ(s.DefaultParameterFile, L"/d/def.vorpex_par");
       ASSERT_EQ(s.InputSequences.size(), 1u);
       EXPECT_EQ(s.InputSequences[0].InputPath, L"/d/in.stl");
       // The blank inside the quoted path stays, and the surrogate pair D83D DE00 must be joined
       // again to give U+1F600.
       EXPECT_EQ(s.InputSequences[0].Outputs,
                 (std::vector<std::wstring>{L"/d/\u00DCber teil.stl", L"/d/x\U0001F600.stl"}));
       EXPECT_TRUE(s.ColoredStl);
     }},
    {"Utf16LoneSurrogateAndOddByte",
     {{"job.txt", Utf16Le(std::u16string(u"/d/def /d/in") + char16_t(0xD800) + u"x") + "A"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       // D800 has no partner and becomes U+FFFD. The single byte A at the end is only half a unit
       // and is dropped, so the path ends with x.
       EXPECT_EQ(s.InputSequences.at(0).InputPath, L"/d/in\uFFFDx");
     }},
    {"Utf8WithBom",
     {{"job.txt", "\xEF\xBB\xBF/d/def /d/in.stl /d/\xC3\xBC.stl"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       // The three mark bytes must be skipped, or the first value would begin with U+FEFF.
       EXPECT_EQ(s.DefaultParameterFile, L"/d/def");
       EXPECT_EQ(s.InputSequences.at(0).Outputs.at(0), L"/d/\u00FC.stl");
     }},
    {"Utf8WithoutBom",
     {{"job.txt", "/d/def /d/\xE2\x82\xAC.stl"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       EXPECT_EQ(s.InputSequences.at(0).InputPath, L"/d/\u20AC.stl");
     }},
    {"Latin1Bytes",
     {{"job.txt", "/d/def /d/in.stl /d/\xFC.stl /d/\xC3\xA9\xE9\xC3.stl"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       // A byte that does not fit UTF-8 is taken as the character with its own value, one by one
       // and not for the whole file. In C3 A9 E9 C3 the first two form U+00E9, E9 lacks its
       // following bytes and becomes U+00E9 by itself, and C3 before the dot becomes U+00C3.
       EXPECT_EQ(s.InputSequences.at(0).Outputs,
                 (std::vector<std::wstring>{L"/d/\u00FC.stl", L"/d/\u00E9\u00E9\u00C3.stl"}));
     }},
    {"QuotedBaseplateWithBlanks",
     {{"job.txt",
       "/d/def /d/in.stl \"-ob:/my parts/base plate.stl\" \"/out/a b.stl\" "
       "/d/q\"x.stl \"/unterminated end"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       const InputSequence& q = s.InputSequences.at(0);
       // Quotes around the whole option keep the blank in its path. In the outputs below, a quote
       // in the middle of an unquoted value is an ordinary character, and an opening quote without
       // an end runs to the end of the text.
       EXPECT_EQ(q.BaseplateOutputs, std::vector<std::wstring>{L"/my parts/base plate.stl"});
       EXPECT_EQ(q.Outputs, (std::vector<std::wstring>{L"/out/a b.stl", L"/d/q\"x.stl",
                                                       L"/unterminated end"}));
     }},
    {"Comments",
     {{"job.txt",
       "# header -i\n/d/def /d/in.stl \"# note \"quoted\" -c\n"
       "\"-# quoted option comment\" -i\r/d/a#b.stl -#x -i\n-l"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       // The comment that starts with a quoted # runs to the line end, past its inner quotes, and
       // so hides the -c.
       EXPECT_FALSE(s.ColoredStl);
       // A # opens a comment only at the start of a token or right after its dash, so a#b.stl
       // keeps it. A carriage return ends a comment just as a line feed does, which is why this
       // path is seen after the -i.
       EXPECT_EQ(s.InputSequences.at(0).Outputs, std::vector<std::wstring>{L"/d/a#b.stl"});
       EXPECT_TRUE(s.LogRequested);
     }},
    {"UnitSeparatorInsideToken",
     {{"job.txt", "/d/def /d/in\x1F.stl\x1F\t\x1F/d/out.stl"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       // U+001F belongs to a token that has already begun, so both the one before .stl and the one
       // after it stay. The tab ends the token, and the next U+001F, standing before a token, is
       // skipped.
       EXPECT_EQ(s.InputSequences.at(0).InputPath, L"/d/in\x1F.stl\x1F");
       EXPECT_EQ(s.InputSequences.at(0).Outputs, std::vector<std::wstring>{L"/d/out.stl"});
     }},
    {"CarriageReturnsSeparate",
     {{"job.txt", "/d/def\r/d/in.stl\r/d/out.stl\r-c\r"}},
     "job.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       EXPECT_EQ(s.InputSequences.at(0).Outputs, std::vector<std::wstring>{L"/d/out.stl"});
       EXPECT_TRUE(s.ColoredStl);
     }},
    {"NestedFileWithRelativePaths",
     {{"first.txt", "-c -l:/log.xml /d/def /d/in.stl -cmd_file ./sub/second.txt -p"},
      {"sub/second.txt", "./def.vorpex_par ../in.stl ./out.stl \"-ob:.\\base plate.stl\""}},
     "first.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring& dir) {
       EXPECT_EQ(s.DefaultParameterFile, dir + L"/sub/def.vorpex_par");
       ASSERT_EQ(s.InputSequences.size(), 1u);
       EXPECT_EQ(s.InputSequences[0].InputPath, dir + L"/sub/../in.stl");
       EXPECT_EQ(s.InputSequences[0].Outputs, std::vector<std::wstring>{dir + L"/sub/out.stl"});
       EXPECT_EQ(s.InputSequences[0].BaseplateOutputs,
                 std::vector<std::wstring>{dir + L"/sub/base plate.stl"});
       // The first file's -c and -l are discarded once it names another file; only the last file
       // of a chain supplies settings.
       EXPECT_FALSE(s.ColoredStl);
       EXPECT_FALSE(s.LogRequested);
       EXPECT_EQ(s.CommandFileFolder, dir + L"/sub");
     }},
    {"EveryRelativeValueFromTheFileFolder",
     {{"job/run.txt",
       "def.vorpex_par part.stl out/s.stl -l:out/log.xml -r:p.vorpex_pnts -t:./p.vorpex_pnts\n"
       "-ps:part.vorpex_par -ns:zone.stl -ob:out/base.stl -a ../other/b.stl -t:/abs/b.vorpex_pnts"}},
     "job/run.txt",
     ParseState::ExpectDestinations,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring& dir) {
       // A plain name such as part.stl is resolved just like one with ./ in front, for options as
       // well as for values. Only the absolute path in the second sequence stays untouched.
       const std::wstring job = dir + L"/job/";
       EXPECT_EQ(s.DefaultParameterFile, job + L"def.vorpex_par");
       EXPECT_EQ(s.LogPath, job + L"out/log.xml");
       ASSERT_EQ(s.InputSequences.size(), 2u);
       const InputSequence& q = s.InputSequences[0];
       EXPECT_EQ(q.InputPath, job + L"part.stl");
       EXPECT_EQ(q.Outputs, std::vector<std::wstring>{job + L"out/s.stl"});
       EXPECT_EQ(q.ReusePointsPath, job + L"p.vorpex_pnts");
       EXPECT_EQ(q.WritePointsPath, job + L"p.vorpex_pnts");
       EXPECT_EQ(q.ParameterFile, job + L"part.vorpex_par");
       EXPECT_EQ(q.NoSupportZonePath, job + L"zone.stl");
       EXPECT_EQ(q.BaseplateOutputs, std::vector<std::wstring>{job + L"out/base.stl"});
       EXPECT_EQ(s.InputSequences[1].InputPath, job + L"../other/b.stl");
       EXPECT_EQ(s.InputSequences[1].WritePointsPath, L"/abs/b.vorpex_pnts");
     }},
    {"OnlyBlanksAndComments",
     {{"job.txt", "  \t\r\n# nothing here\n   -# nor here\n"}},
     "job.txt",
     ParseState::ExpectDefaultParameterFile,
     CommandFileStatus::Read,
     nullptr,
     nullptr},
    {"EmptyFile",
     {{"job.txt", ""}},
     "job.txt",
     ParseState::ExpectDefaultParameterFile,
     CommandFileStatus::Read,
     nullptr,
     nullptr},
    {"InvalidSwitchInFile",
     {{"job.txt", "/d/def /d/in.stl -P /d/out.stl"}},
     "job.txt",
     ParseState::Stopped,
     CommandFileStatus::Read,
     nullptr,
     [](const Settings& s, const std::wstring&) {
       // The parse stops at -P, so the input before it is kept and the output after it is not
       // stored. The status is still Read, because the file itself could be read.
       EXPECT_TRUE(s.InputSequences.at(0).Outputs.empty());
     }},
    {"Cycle",
     {{"a.txt", "-cmd_file ./b.txt"}, {"b.txt", "/d/def /d/in.stl -c -cmd_file ./a.txt"}},
     "a.txt",
     ParseState::ExpectCommandFile,
     CommandFileStatus::Cycle,
     "a.txt",
     [](const Settings& s, const std::wstring&) {
       // The second file had already set a default file, an input and -c when it named the first
       // file again. None of that may survive.
       EXPECT_TRUE(s.DefaultParameterFile.empty());
       EXPECT_FALSE(s.ColoredStl);
     }},
    {"SixteenFilesDeep", Chain(16), "f0.txt", ParseState::ExpectDestinations,
     CommandFileStatus::Read, nullptr, nullptr},
    {"SeventeenFilesDeep", Chain(17), "f0.txt", ParseState::ExpectCommandFile,
     CommandFileStatus::TooDeep, "f16.txt", nullptr},
    {"MissingFile",
     {},
     "missing.txt",
     ParseState::ExpectCommandFile,
     CommandFileStatus::Unreadable,
     "missing.txt",
     nullptr},
    {"MissingNestedFile",
     {{"first.txt", "/d/def /d/in.stl -cmd_file ./gone.txt"}},
     "first.txt",
     ParseState::ExpectCommandFile,
     CommandFileStatus::Unreadable,
     "gone.txt",
     [](const Settings& s, const std::wstring&) { EXPECT_TRUE(s.InputSequences.empty()); }},
    {"FolderInsteadOfFile",
     {{"sub/x.txt", "x"}},
     "sub",
     ParseState::ExpectCommandFile,
     CommandFileStatus::Unreadable,
     "sub",
     nullptr},
};

// The third argument turns the row name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CommandFileTable, ::testing::ValuesIn(kFileRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A name that is there but cannot be opened, for every user, root too: a
// link that names itself, and a path through a file.
TEST(ReadCommandFiles, UnreadableWhenTheNameCannotBeOpened) {
  struct Row {
    const char* Name;
    const char* File;
  };
  for (const Row& row : {Row{"LinkToItself", "job.txt"}, Row{"PathThroughAFile", "blocker/job.txt"}}) {
    SCOPED_TRACE(row.Name);
    VyrSAX::testing::TempDir dir;
    // The relative target is looked up in the link's own folder, so it leads back to the link, and
    // opening it fails whatever the user's rights.
    std::filesystem::create_symlink("job.txt", dir.File("job.txt"));
    VyrSAX::testing::WriteFileBytes(dir.File("blocker"), "/d/def /d/in.stl");
    CommandLineParser parser;
    // Sets by hand what ParseArguments leaves after -cmd_file and a name: a stopped parser with
    // the name in its settings.
    parser.State = ParseState::Stopped;
    parser.Settings.CommandFile = dir.WideFile(row.File);
    const CommandFileResult result = ReadCommandFiles(parser);
    EXPECT_EQ(result.Status, CommandFileStatus::Unreadable);
    EXPECT_EQ(result.Path, dir.WideFile(row.File));
    EXPECT_EQ(parser.State, ParseState::ExpectCommandFile);
  }
}

// Names that would make the reader wait for a writer or read without end
// are refused as unreadable, at once. Each is named by a command file.
TEST(ReadCommandFiles, FilesThatAreNoRegularFilesOrTooLargeAreUnreadable) {
  struct Row {
    const char* Name;
    std::function<void(const std::string& path)> Make;
  };
  // Opening a pipe for reading waits for a writer, and /dev/zero never reports an end, so a reader
  // that simply opened and read would hang on either. The last row grows a file to one byte past
  // the limit without writing its contents.
  const Row rows[] = {
      {"NamedPipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"EndlessDevice",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"OneByteOverTheLimit",
       [](const std::string& path) {
         // resize_file works only on a file that exists, so an empty one is created first.
         VyrSAX::testing::WriteFileBytes(path, "");
         std::filesystem::resize_file(path, kMaxCommandFileBytes + 1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    VyrSAX::testing::TempDir dir;
    row.Make(dir.File("special.txt"));
    VyrSAX::testing::WriteFileBytes(dir.File("first.txt"), "/d/def /d/in.stl -cmd_file ./special.txt");
    const std::string start = dir.File("first.txt");
    const char* argv[] = {"VorpexCMD", "-cmd_file", start.c_str()};
    CommandLineParser parser;
    ParseArguments(parser, 3, argv);
    const CommandFileResult result = ReadCommandFiles(parser);
    EXPECT_EQ(result.Status, CommandFileStatus::Unreadable);
    EXPECT_EQ(result.Path, dir.WideFile("special.txt"));
    EXPECT_EQ(parser.State, ParseState::ExpectCommandFile);
  }
}

// Without a named file the call reports Read and does nothing: state and input from the command
// line stay as parsed.
TEST(ReadCommandFiles, NothingNamedLeavesTheParserAlone) {
  CommandLineParser parser;
  const char* argv[] = {"VorpexCMD", "/d/def", "/d/in.stl"};
  ParseArguments(parser, 3, argv);
  EXPECT_EQ(ReadCommandFiles(parser).Status, CommandFileStatus::Read);
  EXPECT_EQ(parser.State, ParseState::ExpectDestinations);
  EXPECT_EQ(parser.Settings.InputSequences.at(0).InputPath, L"/d/in.stl");
}

struct TokenRow {
  const char* Name;
  const wchar_t* Text;
  // Each token is its text and a flag for a leading dash, which is removed from the text: -c:d
  // becomes c:d with true.
  std::vector<CommandToken> Tokens;
};

void PrintTo(const TokenRow& row, std::ostream* os) { *os << row.Name; }

class TokenTable : public ::testing::TestWithParam<TokenRow> {};

TEST_P(TokenTable, SplitsTheText) {
  EXPECT_EQ(TokenizeCommandText(GetParam().Text), GetParam().Tokens);
}

// The quote rows show that only a quote at the start of a token groups. a"b c" splits at the blank
// into a"b and c", while "a b"c gives a b and then c. U+0001 separates tokens but U+007F does not.
// Some literals are split because a hex escape takes in every hex digit that follows: \x1F and a
// would otherwise be read as one number.
const TokenRow kTokenRows[] = {
    {"PlainAndOptions", L" a\t-b  -c:d\n", {{L"a", false}, {L"b", true}, {L"c:d", true}}},
    {"SlashStartsAValue", L"/abs/path.stl", {{L"/abs/path.stl", false}}},
    {"QuotedKeepsBlanksAndEndsAtQuote", L"\"a b\"c", {{L"a b", false}, {L"c", false}}},
    {"QuotedOption", L"\"-ob:/x y\"", {{L"ob:/x y", true}}},
    {"EmptyQuoted", L"\"\" x", {{L"", false}, {L"x", false}}},
    {"UnterminatedQuote", L"\"a b", {{L"a b", false}}},
    {"QuoteInsidePlainToken", L"a\"b c\"", {{L"a\"b", false}, {L"c\"", false}}},
    {"QuotedLineEndInsideToken", L"\"a\nb\"", {{L"a\nb", false}}},
    {"CommentToLineEnd", L"a #b c\nd", {{L"a", false}, {L"d", false}}},
    {"CommentAfterDash", L"-#b c\rd", {{L"d", false}}},
    {"QuotedCommentPastQuote", L"\"#b\" c \"d\ne", {{L"e", false}}},
    {"QuotedCommentEndsAtLineInsideQuotes", L"\"#b\nc\" d", {{L"c\"", false}, {L"d", false}}},
    {"HashInsideToken", L"a#b", {{L"a#b", false}}},
    {"UnitSeparatorBetweenTokensSeparates",
     L"\x1F"
     L"a",
     {{L"a", false}}},
    {"ControlCharactersSeparate",
     L"a\x01"
     L"b\x7F"
     L"c",
     {{L"a", false},
      {L"b\x7F"
       L"c",
       false}}},
};

INSTANTIATE_TEST_SUITE_P(Texts, TokenTable, ::testing::ValuesIn(kTokenRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
