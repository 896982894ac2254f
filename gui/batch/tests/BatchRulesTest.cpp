/*
 * Pins the batch's naming and text rules with tables: output paths, input extensions, earlier
 * outputs, the generator's argument text, and the log and progress lines. A row holds a label, the
 * inputs and the expected result; a parameterised fixture runs one test body for each row. The
 * label becomes the end of the test's name, so it must be unique in its table and made of letters,
 * digits and underscores. The argument requests build on one another, so a change to FileRequest
 * also reaches the rows derived from it.
 */
#include "gui/batch/BatchRules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/TextConversion.h"

namespace VorpexGUI {
namespace {

// Compares as UTF-8, so that a failed expectation prints readable text, also for names outside
// ASCII.
std::string Narrow(const std::wstring& text) { return Vorpex::Platform::WStringToUtf8(text); }

// ---------------------------------------------------------------- output names

struct OutputNamesRow {
  const char* Label;
  OutputFormat Format;
  const wchar_t* Prefix;
  const wchar_t* Postfix;
  const wchar_t* BaseplatePrefix;
  const wchar_t* BaseplatePostfix;
  bool SupportFolder;
  const wchar_t* Folder;
  // The input's file name. For a platform only its extension matters, and only where the format
  // follows the input.
  const wchar_t* Name;
  // True names the outputs after the last part of Folder instead of the input: "/w/P" with
  // "one.stl" gives "s_P.stl", not "s_one.stl".
  bool Platform;
  // Filled by position from the inner braces of a row, so the rows depend on the order in which
  // BatchOutputNames declares its members.
  BatchOutputNames Expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row;
// without it the row would appear as raw bytes.
void PrintTo(const OutputNamesRow& row, std::ostream* os) { *os << row.Label; }

class BatchOutputNamesTable : public ::testing::TestWithParam<OutputNamesRow> {};

TEST_P(BatchOutputNamesTable, FivePaths) {
  const OutputNamesRow& row = GetParam();
  GuiSettingsRecord settings;
  // Goes through the settings' integer, as a stored format would, so that a row can also hold a
  // value the enumeration does not name, such as 42.
  settings.OutputFormat = static_cast<int32_t>(row.Format);
  settings.Prefix = row.Prefix;
  settings.Postfix = row.Postfix;
  settings.BaseplatePrefix = row.BaseplatePrefix;
  settings.BaseplatePostfix = row.BaseplatePostfix;
  settings.EnableSupportFolder = row.SupportFolder;
  const BatchOutputNames names =
      BuildOutputNames(settings, OutputFormatTraitsOf(settings.OutputFormat), row.Folder, row.Name, row.Platform);
  EXPECT_EQ(Narrow(names.SupportStl), Narrow(row.Expected.SupportStl));
  EXPECT_EQ(Narrow(names.SliceOutput), Narrow(row.Expected.SliceOutput));
  EXPECT_EQ(Narrow(names.BaseplateStl), Narrow(row.Expected.BaseplateStl));
  EXPECT_EQ(Narrow(names.BaseplateSliceOutput), Narrow(row.Expected.BaseplateSliceOutput));
  EXPECT_EQ(Narrow(names.RunLog), Narrow(row.Expected.RunLog));
}

// An output is folder, optional "Support", prefix, stem, postfix and extension: "/w", "s_" and
// "part.stl" give "/w/Support/s_part.stl". The log takes the ordinary prefix and postfix, not the
// baseplate's: "_x" and "_bp" give "part_x_log.xml" beside "part_bp.stl". The stem ends at the
// last dot, so "a.b.stl" keeps "a.b". A slice output that follows its input keeps the case of the
// extension (".SLI"), while the support file's is always ".stl" here. Format 42 follows the input
// too, and its empty baseplate postfix makes baseplate and support paths equal, which the rule
// allows.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchOutputNamesTable,
    ::testing::Values(
        OutputNamesRow{"defaults_stl_input", OutputFormat::SameAsInputAndStl, L"s_", L"", L"s_", L"_baseplate", true,
                       L"/w", L"part.stl", false,
                       {L"/w/Support/s_part.stl", L"/w/Support/s_part.stl", L"/w/Support/s_part_baseplate.stl",
                        L"/w/Support/s_part_baseplate.stl", L"/w/Support/s_part_log.xml"}},
        OutputNamesRow{"same_as_input_keeps_case", OutputFormat::SameAsInput, L"s_", L"", L"s_", L"_baseplate", true,
                       L"/w", L"PART.SLI", false,
                       {L"/w/Support/s_PART.stl", L"/w/Support/s_PART.SLI", L"/w/Support/s_PART_baseplate.stl",
                        L"/w/Support/s_PART_baseplate.SLI", L"/w/Support/s_PART_log.xml"}},
        OutputNamesRow{"stem_to_the_last_dot", OutputFormat::SlcAndStl, L"s_", L"", L"s_", L"_baseplate", false,
                       L"/w", L"a.b.stl", false,
                       {L"/w/s_a.b.stl", L"/w/s_a.b.slc", L"/w/s_a.b_baseplate.stl", L"/w/s_a.b_baseplate.slc",
                        L"/w/s_a.b_log.xml"}},
        OutputNamesRow{"cli_with_postfix_only", OutputFormat::Cli, L"", L"_x", L"", L"_bp", false, L"/data/run",
                       L"part.slc", false,
                       {L"/data/run/part_x.stl", L"/data/run/part_x.cli", L"/data/run/part_bp.stl",
                        L"/data/run/part_bp.cli", L"/data/run/part_x_log.xml"}},
        OutputNamesRow{"platform_named_after_its_folder", OutputFormat::SliAndStl, L"s_", L"", L"s_", L"_baseplate",
                       true, L"/w/P", L"one.stl", true,
                       {L"/w/P/Support/s_P.stl", L"/w/P/Support/s_P.sli", L"/w/P/Support/s_P_baseplate.stl",
                        L"/w/P/Support/s_P_baseplate.sli", L"/w/P/Support/s_P_log.xml"}},
        OutputNamesRow{"platform_same_as_input_takes_the_first_inputs_extension", OutputFormat::SameAsInputAndStl,
                       L"s_", L"", L"b_", L"", false, L"/w/Plate 2", L"z.Cli", true,
                       {L"/w/Plate 2/s_Plate 2.stl", L"/w/Plate 2/s_Plate 2.Cli", L"/w/Plate 2/b_Plate 2.stl",
                        L"/w/Plate 2/b_Plate 2.Cli", L"/w/Plate 2/s_Plate 2_log.xml"}},
        OutputNamesRow{"root_folder_joins_once", OutputFormat::Stl, L"s_", L"", L"s_", L"_baseplate", true, L"/",
                       L"p.stl", false,
                       {L"/Support/s_p.stl", L"/Support/s_p.stl", L"/Support/s_p_baseplate.stl",
                        L"/Support/s_p_baseplate.stl", L"/Support/s_p_log.xml"}},
        OutputNamesRow{"unknown_format_as_the_default", static_cast<OutputFormat>(42), L"s_", L"", L"s_", L"",
                       false, L"/w", L"p.slc", false,
                       {L"/w/s_p.stl", L"/w/s_p.slc", L"/w/s_p.stl", L"/w/s_p.slc", L"/w/s_p_log.xml"}}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---------------------------------------------------------------- extensions

struct ExtensionsRow {
  const char* Label;
  // The user's list of formats to leave out, its pieces separated by semicolons.
  const wchar_t* IgnoreFormats;
  std::vector<std::wstring> Expected;
};

void PrintTo(const ExtensionsRow& row, std::ostream* os) { *os << row.Label; }

class BatchIgnoreFormatsTable : public ::testing::TestWithParam<ExtensionsRow> {};

// Comparing whole vectors also checks the order: what remains keeps the sequence stl, slc, sli,
// cli, whatever order the ignored pieces came in.
TEST_P(BatchIgnoreFormatsTable, RemainingExtensionsInOrder) {
  EXPECT_EQ(InputExtensions(GetParam().IgnoreFormats), GetParam().Expected);
}

// Blanks are dropped everywhere in a piece and case does not count, so " SLC ; cli " leaves stl
// and sli, and "s t l" removes stl. A dot is not dropped, so ".stl" matches no format. In
// "stl;STL" the second piece finds nothing more to remove and must not take another format with
// it. Ignoring all four gives an empty list, not the full one.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchIgnoreFormatsTable,
    ::testing::Values(ExtensionsRow{"nothing_ignored", L"", {L"stl", L"slc", L"sli", L"cli"}},
                      ExtensionsRow{"blanks_and_case", L" SLC ; cli ", {L"stl", L"sli"}},
                      ExtensionsRow{"a_dotted_piece_removes_nothing", L".stl", {L"stl", L"slc", L"sli", L"cli"}},
                      ExtensionsRow{"trailing_semicolon", L"Sli;", {L"stl", L"slc", L"cli"}},
                      ExtensionsRow{"a_repeated_piece_removes_once", L"stl;STL", {L"slc", L"sli", L"cli"}},
                      ExtensionsRow{"empty_pieces", L";;", {L"stl", L"slc", L"sli", L"cli"}},
                      ExtensionsRow{"blanks_inside_a_piece", L"s t l", {L"slc", L"sli", L"cli"}},
                      ExtensionsRow{"everything", L"cli;sli;slc;stl", {}}),
    [](const auto& info) { return std::string(info.param.Label); });

struct ExtensionMatchRow {
  const char* Label;
  const wchar_t* Name;
  const wchar_t* Extension;
  bool Expected;
};

class BatchExtensionMatch : public ::testing::TestWithParam<ExtensionMatchRow> {};

TEST_P(BatchExtensionMatch, LettersWithoutRegardToCase) {
  EXPECT_EQ(HasInputExtension(GetParam().Name, GetParam().Extension), GetParam().Expected);
}

// The dot is part of the match: "partstl" ends in the right letters but has none. Only the end of
// the name counts, so "part.stl.bak" and "part.stlx" are no STL inputs. A bare ".stl" does match,
// unlike with std::filesystem, where such a name has no extension.
INSTANTIATE_TEST_SUITE_P(Table, BatchExtensionMatch,
                         ::testing::Values(ExtensionMatchRow{"lower", L"part.stl", L"stl", true},
                                           ExtensionMatchRow{"upper", L"PART.SLI", L"sli", true},
                                           ExtensionMatchRow{"mixed", L"p.Cli", L"cli", true},
                                           ExtensionMatchRow{"other", L"part.stl", L"slc", false},
                                           ExtensionMatchRow{"longer_extension", L"part.stlx", L"stl", false},
                                           ExtensionMatchRow{"no_dot", L"partstl", L"stl", false},
                                           ExtensionMatchRow{"double_extension", L"part.stl.bak", L"stl", false},
                                           ExtensionMatchRow{"only_the_extension", L".stl", L"stl", true}),
                         [](const auto& info) { return std::string(info.param.Label); });

// ---------------------------------------------------------------- earlier outputs

struct EarlierOutputRow {
  const char* Label;
  const wchar_t* Name;
  const wchar_t* Prefix;
  const wchar_t* Postfix;
  // True when the name looks like an output of an earlier batch, so that it is not taken as an
  // input again.
  bool Skipped;
};

class BatchEarlierOutputs : public ::testing::TestWithParam<EarlierOutputRow> {};

TEST_P(BatchEarlierOutputs, SkipRule) {
  const EarlierOutputRow& row = GetParam();
  EXPECT_EQ(IsEarlierOutput(row.Name, row.Prefix, row.Postfix), row.Skipped);
}

// A name must carry each affix that is set: with "s_" and "_x", "s_part_x.stl" is skipped but
// "s_part.stl" is not. The postfix is looked for before the extension, as in "part_x.slc". Case
// counts here, unlike for extensions, so "S_part.stl" stays an input. With both affixes empty
// nothing can be told apart, and no name is skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchEarlierOutputs,
    ::testing::Values(EarlierOutputRow{"prefix_output", L"s_part.stl", L"s_", L"", true},
                      EarlierOutputRow{"prefix_input", L"part.stl", L"s_", L"", false},
                      EarlierOutputRow{"prefix_is_case_sensitive", L"S_part.stl", L"s_", L"", false},
                      EarlierOutputRow{"prefix_and_postfix_output", L"s_part_x.stl", L"s_", L"_x", true},
                      EarlierOutputRow{"prefix_without_the_postfix", L"s_part.stl", L"s_", L"_x", false},
                      EarlierOutputRow{"postfix_only_output", L"part_x.slc", L"", L"_x", true},
                      EarlierOutputRow{"postfix_only_input", L"part.slc", L"", L"_x", false},
                      EarlierOutputRow{"postfix_is_case_sensitive", L"part_X.slc", L"", L"_x", false},
                      EarlierOutputRow{"neither", L"s_part.stl", L"", L"", false}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---------------------------------------------------------------- argument texts

struct ArgumentRow {
  const char* Label;
  ArgumentRequest Request;
  const wchar_t* Expected;
};

void PrintTo(const ArgumentRow& row, std::ostream* os) { *os << row.Label; }

// The fullest single-file request, from which the two smaller ones are cut down. The blank in
// "part one" shows that paths are quoted in the argument text.
ArgumentRequest FileRequest() {
  ArgumentRequest request;
  request.ParameterFile = L"/cfg/resin.vorpex_par";
  // An input is its path, its point file, and whether that point file exists already.
  request.Inputs = {{L"/w/part one.stl", L"/w/part one.vorpex_pnts", true}};
  request.Outputs = {L"/w/Support/s_part one.stl", L"/w/Support/s_part one.slc",
                     L"/w/Support/s_part one_baseplate.stl", L"/w/Support/s_part one_baseplate.slc",
                     L"/w/Support/s_part one_log.xml"};
  request.WriteSupportStl = true;
  request.WriteSliceOutput = true;
  request.ReusePoints = true;
  request.MaxCores = 4;
  request.ColoredStl = true;
  request.Inches = true;
  request.CellName = L"Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}";
  return request;
}

ArgumentRequest PlainFileRequest() {
  ArgumentRequest request = FileRequest();
  // Reuse of points stays on, so this separates the two point options: without an existing file
  // "-r:" goes, but "-t:" still names the file.
  request.Inputs[0].PointFileExists = false;
  request.WriteSliceOutput = false;
  // Zero cores means no "-mc:" option at all, not "-mc:0"; the empty cell name below likewise
  // removes "-filemap:".
  request.MaxCores = 0;
  request.ColoredStl = false;
  request.Inches = false;
  request.CellName.clear();
  return request;
}

// Swaps the support file for the slice output and turns points off. The baseplate follows the same
// two switches, so just its ".slc" path is left, and neither "-r:" nor "-t:" appears.
ArgumentRequest NoPointsRequest() {
  ArgumentRequest request = PlainFileRequest();
  request.ReusePoints = false;
  request.WriteSupportStl = false;
  request.WriteSliceOutput = true;
  return request;
}

ArgumentRequest PlatformRequest() {
  ArgumentRequest request;
  request.ParameterFile = L"/cfg/p.vorpex_par";
  request.Platform = true;
  // Just the second input has a point file, so "-r:" must appear for b.sli and not for a.stl: the
  // choice is made per input, not per platform.
  request.Inputs = {{L"/w/P/a.stl", L"/w/P/a.vorpex_pnts", false}, {L"/w/P/b.sli", L"/w/P/b.vorpex_pnts", true}};
  request.Outputs = {L"/w/P/Support/s_P.stl", L"/w/P/Support/s_P.stl", L"/w/P/Support/s_P_baseplate.stl",
                     L"/w/P/Support/s_P_baseplate.stl", L"/w/P/Support/s_P_log.xml"};
  request.WriteSupportStl = true;
  request.ReusePoints = true;
  request.CellName = L"Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}";
  return request;
}

class BatchArgumentTexts : public ::testing::TestWithParam<ArgumentRow> {};

// Compares the whole text, so the order of the arguments, the quotes and the single blanks between
// them are fixed as well.
TEST_P(BatchArgumentTexts, Golden) {
  EXPECT_EQ(Narrow(BuildArgumentText(GetParam().Request)), Narrow(GetParam().Expected));
}

// Quotes enclose a whole argument with its option, as in "-ob:/w/...", while options without a
// path, such as -mc:4 and -filemap:, stay bare. On a platform "-a" stands between the inputs, and
// each input repeats the shared output and baseplate paths. The log option then comes once, after
// the last input, whereas for a single file it precedes the point options. The -p option is in all
// four texts, also where the other switches are off.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchArgumentTexts,
    ::testing::Values(
        ArgumentRow{"file_with_every_option", FileRequest(),
                    L"\"/cfg/resin.vorpex_par\" \"/w/part one.stl\" \"/w/Support/s_part one.stl\""
                    L" \"/w/Support/s_part one.slc\" \"-ob:/w/Support/s_part one_baseplate.stl\""
                    L" \"-ob:/w/Support/s_part one_baseplate.slc\" \"-l:/w/Support/s_part one_log.xml\""
                    L" \"-r:/w/part one.vorpex_pnts\" \"-t:/w/part one.vorpex_pnts\" -mc:4 -c -p -i"
                    L" -filemap:Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"},
        ArgumentRow{"file_without_point_file_or_cell", PlainFileRequest(),
                    L"\"/cfg/resin.vorpex_par\" \"/w/part one.stl\" \"/w/Support/s_part one.stl\""
                    L" \"-ob:/w/Support/s_part one_baseplate.stl\" \"-l:/w/Support/s_part one_log.xml\""
                    L" \"-t:/w/part one.vorpex_pnts\" -p"},
        ArgumentRow{"file_slice_only_no_points", NoPointsRequest(),
                    L"\"/cfg/resin.vorpex_par\" \"/w/part one.stl\" \"/w/Support/s_part one.slc\""
                    L" \"-ob:/w/Support/s_part one_baseplate.slc\" \"-l:/w/Support/s_part one_log.xml\" -p"},
        ArgumentRow{"platform_of_two_inputs", PlatformRequest(),
                    L"\"/cfg/p.vorpex_par\" \"/w/P/a.stl\" \"/w/P/Support/s_P.stl\""
                    L" \"-ob:/w/P/Support/s_P_baseplate.stl\" \"-t:/w/P/a.vorpex_pnts\" -a \"/w/P/b.sli\""
                    L" \"/w/P/Support/s_P.stl\" \"-ob:/w/P/Support/s_P_baseplate.stl\" \"-r:/w/P/b.vorpex_pnts\""
                    L" \"-t:/w/P/b.vorpex_pnts\" \"-l:/w/P/Support/s_P_log.xml\" -p"
                    L" -filemap:Local_{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"}),
    [](const auto& info) { return std::string(info.param.Label); });

// The last dot alone ends the stem, so "a.b.stl" becomes "a.b.vorpex_pnts", and a folder in the
// path is kept.
TEST(BatchPointFile, BesideTheInputWithItsStem) {
  EXPECT_EQ(Narrow(PointFilePath(L"/w/a.b.stl")), "/w/a.b.vorpex_pnts");
  EXPECT_EQ(Narrow(PointFilePath(L"/w/P/PART.SLI")), "/w/P/PART.vorpex_pnts");
}

// ---------------------------------------------------------------- texts

struct CheckLineRow {
  const char* Label;
  const wchar_t* Text;
  const wchar_t* Expected;
};

class BatchCheckLines : public ::testing::TestWithParam<CheckLineRow> {};

TEST_P(BatchCheckLines, PaddedToNinetyThenTheMark) {
  const std::wstring line = CheckLine(GetParam().Text);
  EXPECT_EQ(Narrow(line), Narrow(GetParam().Expected));
}

// The mark starts at column 90, counted from 0: the 43 characters of the 37% line get 47 blanks,
// and the 10 of " Warnings:" get 80. A text of exactly 90 gets none. One of 91 is neither cut nor
// padded; its mark follows at once and the line grows to 100.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchCheckLines,
    ::testing::Values(
        CheckLineRow{"failed_at_37",
                     L"Operation failed at 37%, VorpexCMD crashed?",
                     L"Operation failed at 37%, VorpexCMD crashed?"
                     L"                                               <-- Check"},
        CheckLineRow{"warnings_title", L" Warnings:",
                     L" Warnings:                                                                                "
                     L"<-- Check"},
        CheckLineRow{"exactly_ninety",
                     L"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890",
                     L"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                     L"<-- Check"},
        CheckLineRow{"longer_is_not_cut",
                     L"1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901",
                     L"1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901"
                     L"<-- Check"}),
    [](const auto& info) { return std::string(info.param.Label); });

// A padded line is 90 characters plus the 9 of "<-- Check", which makes the 99 of the separator.
// The table's rows run under "Table/BatchCheckLines", so this plain test can share the name with
// their fixture.
TEST(BatchCheckLines, AsWideAsTheSeparator) {
  EXPECT_EQ(CheckLine(L"Could not read the log file, VorpexCMD crashed?").size(), 99u);
  EXPECT_EQ(SeparatorLine(), std::wstring(99, L'-'));
}

struct ProcessingTextRow {
  const char* Label;
  const wchar_t* Lead;
  // A string object rather than a pointer, because rows build long names by repeating a character.
  std::wstring Name;
  size_t Cut;
  size_t K;
  size_t N;
  std::wstring Expected;
};

class BatchProcessingTexts : public ::testing::TestWithParam<ProcessingTextRow> {};

TEST_P(BatchProcessingTexts, CutNameAndCounter) {
  const ProcessingTextRow& row = GetParam();
  EXPECT_EQ(Narrow(ProcessingText(row.Lead, row.Name, row.Cut, row.K, row.N)), Narrow(row.Expected));
}

// The cut applies to the name alone, before the counter is added, so " (1 / 2)" survives after 58
// of 60 letters. No ellipsis marks the cut. The limits differ because the leads do: 17 + 58 and 21
// + 54 both come to 75 characters. A batch of one shows no counter.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchProcessingTexts,
    ::testing::Values(
        ProcessingTextRow{"second_of_three", L"Processing file: ", L"part.stl", 58, 2, 3,
                          L"Processing file: part.stl (2 / 3)"},
        ProcessingTextRow{"single_has_no_counter", L"Processing file: ", L"part.stl", 58, 1, 1,
                          L"Processing file: part.stl"},
        ProcessingTextRow{"file_name_cut_at_58", L"Processing file: ", std::wstring(60, L'a'), 58, 1, 2,
                          L"Processing file: " + std::wstring(58, L'a') + L" (1 / 2)"},
        ProcessingTextRow{"platform_name_cut_at_54", L"Processing platform: ", std::wstring(55, L'P'), 54, 10, 12,
                          L"Processing platform: " + std::wstring(54, L'P') + L" (10 / 12)"}),
    [](const auto& info) { return std::string(info.param.Label); });

struct UnsafeRow {
  const char* Label;
  std::wstring Name;
  bool Unsafe;
  std::wstring Masked;
};

class BatchUnsafeNames : public ::testing::TestWithParam<UnsafeRow> {};

// Masking is checked for harmless names too: they must come back unchanged.
TEST_P(BatchUnsafeNames, QuoteAndControlCharacters) {
  EXPECT_EQ(HoldsUnsafeCharacter(GetParam().Name), GetParam().Unsafe);
  EXPECT_EQ(Narrow(MaskUnsafeCharacters(GetParam().Name)), Narrow(GetParam().Masked));
}

// Each unsafe character becomes one "?", so the length stays the same. Besides the double quote,
// which also delimits paths in the argument text, the rows cover control characters up to 0x1f and
// 0x7f; letters outside ASCII, apostrophes and dollar signs pass. The NUL row gives its length of
// 3, since a string made from the pointer alone would end at "a". In the delete row the literal is
// split before "b", which would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchUnsafeNames,
    ::testing::Values(UnsafeRow{"plain", L"part one.stl", false, L"part one.stl"},
                      UnsafeRow{"non_ascii", L"Teil \u00e4.stl", false, L"Teil \u00e4.stl"},
                      UnsafeRow{"quote", L"q\"uote.stl", true, L"q?uote.stl"},
                      UnsafeRow{"tab", L"tab\tname.stl", true, L"tab?name.stl"},
                      UnsafeRow{"line_feed", L"a\nb", true, L"a?b"},
                      UnsafeRow{"unit_separator", L"a\x1f", true, L"a?"},
                      UnsafeRow{"delete", L"a\x7f" L"b", true, L"a?b"},
                      UnsafeRow{"nul", std::wstring(L"a\0b", 3), true, L"a?b"},
                      UnsafeRow{"apostrophe_and_dollar", L"it's $HOME", false, L"it's $HOME"}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace VorpexGUI
