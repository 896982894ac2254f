/*
 * Pins down how GUI settings get into a profile file and back: the record's defaults and equality,
 * the element texts a save writes, the rules a load follows for odd or missing values, and what a
 * failed load or save leaves behind. ParametersFile works on a record held by the caller, so the
 * tests prepare that record, call Load or Save, and then look at the record itself. Saved files
 * are also read with the library's SAX reader, which shows their content apart from
 * ParametersFile's own reading. Hand-written plain-XML profiles cover input that a save would not
 * produce.
 */
#include "gui/common/GuiSettingsProfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "documents/SAXReader.h"
#include "documents/TextConversion.h"
#include "parameters/ParameterFile.h"
#include "parameters/Parameters.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::WriteFileBytes;

using Vorpex::Platform::testing::TempFolder;

// ParametersFile and SAXReader take wide strings, while the tests build filesystem paths; the
// path's narrow text is taken as UTF-8.
std::wstring Wide(const std::filesystem::path& path) { return VyrSAX::Utf8ToWString(path.string()); }

// A plain-XML profile around the given content of the document element.
std::string Profile(const std::string& content) {
  // The content goes in as it stands: special characters must already be escaped, and an element
  // left open makes the whole document malformed, which the read error test uses.
  return "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile>" +
         content + "</VorpexGUIParameterFile></vyr:ProjectFile>";
}

// Every element the library's reader delivers, with its text, in order.
class ElementRecorder : public VyrSAX::ISAXPersist {
 public:
  // Returns true for group elements too, and their children are delivered after them, so the list
  // is flat and in document order. The level is overwritten at each element and the last one
  // stays.
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override {
    std::wstring text;
    reader.GetText(text);
    elements.emplace_back(name, text);
    level = reader.GetDecryptionLevel();
    return true;
  }
  std::vector<std::pair<std::wstring, std::wstring>> elements;
  // Still -1 after a read if no element was delivered.
  int level = -1;
};

// These defaults matter beyond a new record: a load that hits a read error puts them back, and an
// element absent from a file leaves them in place.
TEST(GuiSettingsRecord, DefaultsAndEquality) {
  const GuiSettingsRecord fresh;
  EXPECT_EQ(fresh.Version, 0u);
  EXPECT_EQ(fresh.VorpexParametersFilePath, L"");
  EXPECT_TRUE(fresh.TreatSubfoldersAsPlatforms);
  EXPECT_EQ(fresh.IgnoreFormats, L"");
  EXPECT_TRUE(fresh.TryAndReusePointCalculations);
  EXPECT_EQ(fresh.Units, 0);
  EXPECT_EQ(fresh.OutputFormat, 0);
  EXPECT_TRUE(fresh.EnableColoredStl);
  EXPECT_EQ(fresh.Prefix, L"s_");
  EXPECT_EQ(fresh.Postfix, L"");
  EXPECT_EQ(fresh.BaseplatePrefix, L"s_");
  EXPECT_EQ(fresh.BaseplatePostfix, L"_baseplate");
  EXPECT_TRUE(fresh.EnableSupportFolder);
  EXPECT_TRUE(fresh.OverWriteExistingFiles);
  EXPECT_EQ(fresh.MaxNumberOfCores, 0);

  // Each row changes one field of a default record; `equal` says whether the record must still
  // compare equal to an untouched one.
  struct Row {
    const char* change;
    std::function<void(GuiSettingsRecord&)> apply;
    bool equal;
  };
  // Version and the parameter file path take no part in the comparison, so tests that care about
  // either must check it on its own. Texts are compared with their case: "S_" differs from "s_".
  const std::vector<Row> rows = {
      {"Version", [](GuiSettingsRecord& r) { r.Version = 2; }, true},
      {"parameter file path", [](GuiSettingsRecord& r) { r.VorpexParametersFilePath = L"/a.vorpex_par"; }, true},
      {"Postfix", [](GuiSettingsRecord& r) { r.Postfix = L"_s"; }, false},
      {"Prefix case", [](GuiSettingsRecord& r) { r.Prefix = L"S_"; }, false},
      {"IgnoreFormats", [](GuiSettingsRecord& r) { r.IgnoreFormats = L"stl"; }, false},
      {"Units", [](GuiSettingsRecord& r) { r.Units = 1; }, false},
      {"OutputFormat", [](GuiSettingsRecord& r) { r.OutputFormat = 9; }, false},
      {"MaxNumberOfCores", [](GuiSettingsRecord& r) { r.MaxNumberOfCores = 2; }, false},
      {"OverWriteExistingFiles", [](GuiSettingsRecord& r) { r.OverWriteExistingFiles = false; }, false},
      {"TreatSubfoldersAsPlatforms", [](GuiSettingsRecord& r) { r.TreatSubfoldersAsPlatforms = false; }, false},
      {"BaseplatePostfix", [](GuiSettingsRecord& r) { r.BaseplatePostfix = L""; }, false},
  };
  for (const Row& row : rows) {
    GuiSettingsRecord changed;
    row.apply(changed);
    EXPECT_EQ(changed == fresh, row.equal) << row.change;
    // SetDefaults must undo whatever the row changed. For the two fields that equality ignores
    // this check cannot tell, as the records compared equal before it too.
    changed.SetDefaults();
    EXPECT_TRUE(changed == fresh) << row.change << " after SetDefaults";
  }
}

TEST(ParametersFile, FreshRecordRoundTripsWithVersion2) {
  TempFolder folder;
  const std::wstring path = Wide(folder.Path() / "fresh.vorpex_gui_par");
  GuiSettingsRecord written;
  ASSERT_TRUE(ParametersFile(written).Save(path));

  GuiSettingsRecord read;
  ASSERT_TRUE(ParametersFile(read).Load(path));
  EXPECT_TRUE(read == written);
  // The written record's Version was 0, so the 2 comes from the save and not from the record.
  // Equality ignores Version, hence the separate check.
  EXPECT_EQ(read.Version, 2u);
}

TEST(ParametersFile, SavedDocumentHoldsTheValueTextsInOrder) {
  TempFolder folder;
  const std::filesystem::path path = folder.Path() / "profile.vorpex_gui_par";
  GuiSettingsRecord r;
  // The values are chosen to be hard to carry: a letter outside ASCII here, markup characters in
  // Prefix, and leading and trailing blanks in Postfix. Each must come back unchanged.
  r.VorpexParametersFilePath = L"/data/p\u00E4rts/a.vorpex_par";
  r.TreatSubfoldersAsPlatforms = false;
  r.IgnoreFormats = L"cli;slc";
  r.Units = 1;
  r.OutputFormat = static_cast<int32_t>(OutputFormat::Sli);
  r.Prefix = L"<a&b>";
  r.Postfix = L" _x ";
  r.MaxNumberOfCores = 3;
  r.OverWriteExistingFiles = false;
  ASSERT_TRUE(ParametersFile(r).Save(Wide(path)));

  // A saved profile is not plain XML on disk, as its first two bytes show, yet the same reader
  // call takes both kinds.
  EXPECT_EQ(ReadFileBytes(path).substr(0, 2), "QZ");
  ElementRecorder recorder;
  VyrSAX::SAXReader reader;
  reader.Read(Wide(path), &recorder);
  EXPECT_EQ(recorder.level, 1);
  // Numbers and bools are written with a trailing blank ("1 ", "false "), strings and the
  // OutputFormat text without one. That difference matters: the reader does not accept "Cli " as
  // an output format. Group elements such as Input have no text of their own.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"vyr:ProjectFile", L""},
      {L"VorpexGUIParameterFile", L""},
      {L"Version", L""},
      {L"ParameterFileVersion", L"2 "},
      {L"Input", L""},
      {L"VorpexParametersFilePath", L"/data/p\u00E4rts/a.vorpex_par"},
      {L"TreatSubfoldersAsPlatforms", L"false "},
      {L"IgnoreFormats", L"cli;slc"},
      {L"TryAndReusePointCalculations", L"true "},
      {L"Units", L"1 "},
      {L"Processing", L""},
      {L"MaxNumberOfCores", L"3 "},
      {L"Output", L""},
      {L"OutputFormat", L"Sli"},
      {L"EnableColoredStl", L"true "},
      {L"Prefix", L"<a&b>"},
      {L"Postfix", L" _x "},
      {L"BaseplatePrefix", L"s_"},
      {L"BaseplatePostfix", L"_baseplate"},
      {L"EnableSupportFolder", L"true "},
      {L"OverWriteExistingFiles", L"false "},
  };
  EXPECT_EQ(recorder.elements, expected);

  GuiSettingsRecord read;
  ASSERT_TRUE(ParametersFile(read).Load(Wide(path)));
  EXPECT_TRUE(read == r);
  // Equality skips this path, so the line before would pass even if the path were lost.
  EXPECT_EQ(read.VorpexParametersFilePath, r.VorpexParametersFilePath);
}

TEST(ParametersFile, OutputFormatOutsideItsTextsIsNotWritten) {
  TempFolder folder;
  const std::wstring path = Wide(folder.Path() / "nine.vorpex_gui_par");
  GuiSettingsRecord r;
  // 9 is one past the last format that has a text (8, Cli). The save still succeeds and leaves the
  // element out.
  r.OutputFormat = 9;
  ASSERT_TRUE(ParametersFile(r).Save(path));

  ElementRecorder recorder;
  VyrSAX::SAXReader reader;
  reader.Read(path, &recorder);
  for (const auto& [name, text] : recorder.elements) EXPECT_NE(name, L"OutputFormat");

  GuiSettingsRecord read;
  // 3 is neither the default 0 nor the saved 9, so finding it afterwards shows that the load did
  // not touch the field.
  read.OutputFormat = 3;
  ASSERT_TRUE(ParametersFile(read).Load(path));
  EXPECT_EQ(read.OutputFormat, 3);
}

// Reader rules over small plain-XML profiles: each row starts from a record
// that differs from the defaults where the row looks.
TEST(ParametersFile, ReaderQuirks) {
  // `content` is placed inside VorpexGUIParameterFile, `before` prepares the record and `check`
  // looks at it after the load.
  struct Row {
    const char* name;
    std::string content;
    std::function<void(GuiSettingsRecord&)> before;
    std::function<void(const GuiSettingsRecord&)> check;
  };
  // For rows where the default already differs from the value that would show the rule broken or
  // kept: Units starts at 0, so a 1 can only come from the file.
  const auto none = [](GuiSettingsRecord&) {};
  // Bad values are treated by field, not alike. An OutputFormat text must match exactly: "Stl"
  // gives 5, but "stl" and "Cli " leave the 2 set before. Units falls to 0 when empty or not a
  // number, while an empty core count or bool keeps what the record held.
  const std::vector<Row> rows = {
      {"OutputFormat text", "<Output><OutputFormat>Stl</OutputFormat></Output>",
       [](GuiSettingsRecord& r) { r.OutputFormat = 2; },
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.OutputFormat, 5); }},
      {"OutputFormat in other case keeps the value", "<Output><OutputFormat>stl</OutputFormat></Output>",
       [](GuiSettingsRecord& r) { r.OutputFormat = 2; },
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.OutputFormat, 2); }},
      {"OutputFormat with a blank keeps the value", "<Output><OutputFormat>Cli </OutputFormat></Output>",
       [](GuiSettingsRecord& r) { r.OutputFormat = 2; },
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.OutputFormat, 2); }},
      {"Units in the older General group", "<General><Units>1 </Units></General>", none,
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Units, 1); }},
      {"General also holds IgnoreFormats and point reuse",
       "<General><IgnoreFormats>sli</IgnoreFormats><TryAndReusePointCalculations>false "
       "</TryAndReusePointCalculations></General>",
       none,
       [](const GuiSettingsRecord& r) {
         EXPECT_EQ(r.IgnoreFormats, L"sli");
         // The default is true, so false shows that the element was read under General, and that
         // the blank after the word does no harm.
         EXPECT_FALSE(r.TryAndReusePointCalculations);
       }},
      {"empty Units gives 0", "<Input><Units></Units></Input>", [](GuiSettingsRecord& r) { r.Units = 1; },
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Units, 0); }},
      {"Units that is no number gives 0", "<Input><Units>inch</Units></Input>",
       [](GuiSettingsRecord& r) { r.Units = 1; }, [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Units, 0); }},
      {"empty core count keeps the value", "<Processing><MaxNumberOfCores/></Processing>",
       [](GuiSettingsRecord& r) { r.MaxNumberOfCores = 4; },
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.MaxNumberOfCores, 4); }},
      {"empty bool keeps the value", "<Output><EnableColoredStl></EnableColoredStl></Output>",
       [](GuiSettingsRecord& r) { r.EnableColoredStl = false; },
       [](const GuiSettingsRecord& r) { EXPECT_FALSE(r.EnableColoredStl); }},
      {"bool words", "<Output><EnableSupportFolder>YES</EnableSupportFolder>"
                     "<OverWriteExistingFiles>nein</OverWriteExistingFiles></Output>",
       [](GuiSettingsRecord& r) { r.EnableSupportFolder = false; },
       [](const GuiSettingsRecord& r) {
         // Both fields start opposite to the expected result: this one was set to false before the
         // load, and OverWriteExistingFiles is true by default. "YES" therefore switches one on
         // and "nein" switches the other off.
         EXPECT_TRUE(r.EnableSupportFolder);
         EXPECT_FALSE(r.OverWriteExistingFiles);
       }},
      {"missing elements keep what the record held", "<Output><Postfix>_p</Postfix></Output>",
       [](GuiSettingsRecord& r) {
         r.Prefix = L"mine_";
         r.Units = 1;
       },
       [](const GuiSettingsRecord& r) {
         // The file names only Postfix. Load does not reset the record first, so a caller who
         // wants defaults for absent elements must start from a fresh record.
         EXPECT_EQ(r.Prefix, L"mine_");
         EXPECT_EQ(r.Postfix, L"_p");
         EXPECT_EQ(r.Units, 1);
       }},
      {"strings keep their blanks and entities", "<Output><Prefix> a&amp;b </Prefix></Output>", none,
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Prefix, L" a&b "); }},
      {"leaves under an unknown element are skipped", "<Input><Extra><Units>1</Units></Extra></Input>", none,
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Units, 0); }},
      {"a leaf under the wrong group is skipped", "<Processing><Units>1</Units></Processing>", none,
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Units, 0); }},
      {"version", "<Version><ParameterFileVersion>7 </ParameterFileVersion></Version>", none,
       [](const GuiSettingsRecord& r) { EXPECT_EQ(r.Version, 7u); }},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path path = folder.Path() / "quirk.vorpex_gui_par";
    WriteFileBytes(path, Profile(row.content));
    GuiSettingsRecord record;
    // Must come before the load, which changes this same record through ParametersFile.
    row.before(record);
    // Values that cannot be used do not fail the load: true is expected for each row, even "inch"
    // for Units.
    EXPECT_TRUE(ParametersFile(record).Load(Wide(path)));
    row.check(record);
  }
}

// A document that can be read but is no profile is refused without touching the record. This
// differs from a read error, which resets the record to its defaults.
TEST(ParametersFile, DocumentsThatAreNoProfileLeaveTheRecordUnchanged) {
  TempFolder folder;
  const std::filesystem::path parameterFile = folder.Path() / "set.vorpex_par";
  // A real parameter file, written by the library, has to be told apart from a profile by its
  // content.
  ASSERT_TRUE(Vorpex::SaveParameterFile(Wide(parameterFile), Vorpex::VyrVorpexParameters(), false));
  const std::filesystem::path profile = folder.Path() / "profile.vorpex_gui_par";
  WriteFileBytes(profile, Profile("<Input><Units>1 </Units></Input>"));
  const std::filesystem::path otherRoot = folder.Path() / "other.xml";
  // Holds the profile's inner elements under a different document element, so finding
  // VorpexGUIParameterFile somewhere in the file is not enough.
  WriteFileBytes(otherRoot,
            "<?xml version=\"1.0\"?><Other><VorpexGUIParameterFile><Input><Units>1 </Units></Input>"
            "</VorpexGUIParameterFile></Other>");

  GuiSettingsRecord record;
  record.Prefix = L"kept_";
  // One object serves all the loads, so what it learned from one document must not leak into the
  // next.
  ParametersFile file(record);
  EXPECT_FALSE(file.Load(Wide(parameterFile)));
  EXPECT_EQ(record.Prefix, L"kept_");
  EXPECT_TRUE(file.Load(Wide(profile)));
  EXPECT_EQ(record.Units, 1);
  // The same file as at first, now after a successful load: the earlier success must not make it
  // pass, and the values loaded then must stay.
  EXPECT_FALSE(file.Load(Wide(parameterFile)));
  EXPECT_FALSE(file.Load(Wide(otherRoot)));
  EXPECT_EQ(record.Prefix, L"kept_");
  EXPECT_EQ(record.Units, 1);
}

TEST(ParametersFile, ReadErrorsGiveDefaultsAndFalse) {
  TempFolder folder;
  const std::filesystem::path malformed = folder.Path() / "malformed.vorpex_gui_par";
  // Input is never closed, so the closing tags that follow do not match. Its Units element comes
  // before the error, yet the record must end with the default 0: nothing read up to the error is
  // kept.
  WriteFileBytes(malformed, Profile("<Input><Units>1 </Units>"));  // cut short
  const std::filesystem::path brokenZip = folder.Path() / "broken.vorpex_gui_par";
  // Begins with the same two bytes as a saved profile, so it gets past a look at the start and
  // fails only when its content is opened.
  WriteFileBytes(brokenZip, "QZ\x03\x04 not a container");
  // Four ways to fail while reading: no such file, malformed XML, a broken container and a folder
  // in place of a file.
  const std::filesystem::path paths[] = {folder.Path() / "missing.vorpex_gui_par", malformed, brokenZip,
                                         folder.Path()};
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.string());
    GuiSettingsRecord record;
    // Values off the defaults, so that a reset can be told from a record left alone.
    record.Units = 1;
    record.Prefix = L"mine_";
    record.Version = 5;
    EXPECT_FALSE(ParametersFile(record).Load(Wide(path)));
    EXPECT_TRUE(record == GuiSettingsRecord());
    // Checked by itself because equality does not look at Version.
    EXPECT_EQ(record.Version, 0u);
  }
}

// A load that fails says which file and why; one that succeeds after it
// clears the reason.
struct LoadFailureRow {
  const char* Name;
  const char* File;      // in a temporary folder; "." is the folder itself
  const char* Content;   // null: no such file
  const char* Expected;  // "@" stands for the folder's path and "/"
};
// Makes the test framework print a row by its name when a test fails.
void PrintTo(const LoadFailureRow& row, std::ostream* os) { *os << row.Name; }

class ProfileLoadFailures : public ::testing::TestWithParam<LoadFailureRow> {};

TEST_P(ProfileLoadFailures, NameTheFileAndWhy) {
  const LoadFailureRow& row = GetParam();
  TempFolder folder;
  const std::filesystem::path path =
      std::string(row.File) == "." ? folder.Path() : folder.Path() / row.File;
  // With null content the file is not created, which is how the Missing row gets its absent file.
  if (row.Content != nullptr) WriteFileBytes(path, row.Content);
  const std::filesystem::path good = folder.Path() / "good.vorpex_gui_par";
  // A profile with no settings in it is still a profile, so this load succeeds.
  WriteFileBytes(good, Profile(""));
  std::string expected = row.Expected;
  // The folder's path is known only at run time, so it is put in here. The loop goes on until no
  // "@" is left; the Missing text holds two.
  for (size_t at; (at = expected.find('@')) != std::string::npos;)
    expected.replace(at, 1, folder.Path().string() + "/");

  GuiSettingsRecord record;
  ParametersFile file(record);
  EXPECT_FALSE(file.Load(Wide(path)));
  EXPECT_EQ(VyrSAX::WStringToUtf8(file.LoadError()), expected);
  // Uses the object that has just failed: LoadError must tell of the latest load, not of an
  // earlier one.
  EXPECT_TRUE(file.Load(Wide(good)));
  EXPECT_EQ(file.LoadError(), L"");
}

// For a file that cannot be read, the text names the file and then gives the reader's own reason
// after the colon; for Missing that reason names the path again. A readable file of another kind
// has no such reason, so its text only says what it is not.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileLoadFailures,
    ::testing::Values(
        LoadFailureRow{"Missing", "gone.vorpex_gui_par", nullptr,
                       "Cannot read the settings profile @gone.vorpex_gui_par: Failed to open file for reading "
                       "@gone.vorpex_gui_par"},
        LoadFailureRow{"CutShort", "cut.vorpex_gui_par",
                       "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile>",
                       "Cannot read the settings profile @cut.vorpex_gui_par: Internal Parsing Error"},
        LoadFailureRow{"AParameterFile", "set.vorpex_par",
                       "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile/>"
                       "</vyr:ProjectFile>",
                       "Not a GUI settings profile: @set.vorpex_par"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A failed save must leave the file system as it was: the target is untouched and nothing is left
// beside it.
TEST(ParametersFile, SaveThatCannotOpenItsTargetFailsAndKeepsIt) {
  TempFolder folder;
  GuiSettingsRecord record;
  // The parent folder does not exist, and the save does not create it; the count at the end of the
  // test would show it.
  EXPECT_FALSE(ParametersFile(record).Save(Wide(folder.Path() / "no-such-folder" / "p.vorpex_gui_par")));

  // A folder in the target's place is not replaced.
  const std::filesystem::path taken = folder.Path() / "taken.vorpex_gui_par";
  std::filesystem::create_directory(taken);
  // A file inside shows whether the folder was emptied or replaced by the attempt.
  WriteFileBytes(taken / "inside.txt", "kept");
  EXPECT_FALSE(ParametersFile(record).Save(Wide(taken)));
  EXPECT_EQ(ReadFileBytes(taken / "inside.txt"), "kept");
  // Exactly one entry, the taken folder itself: neither failed save left a partial file or a new
  // folder next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ParametersFile, OutputFormatTexts) {
  // The position in this array is the number held in GuiSettingsRecord::OutputFormat, so 0 is
  // SameAsInputAndStl, 5 is Stl and 7 is Sli. Changing the order would change the meaning of
  // numbers already held in records, though the file itself stores the text.
  const wchar_t* expected[] = {L"SameAsInputAndStl", L"SlcAndStl", L"SliAndStl", L"CliAndStl", L"SameAsInput",
                               L"Stl",               L"Slc",       L"Sli",       L"Cli"};
  for (int32_t value = 0; value < 9; ++value) EXPECT_STREQ(OutputFormatText(value), expected[value]);
  // Just outside the range on both sides there is no text but a null pointer, so a caller must
  // check before using the result.
  EXPECT_EQ(OutputFormatText(-1), nullptr);
  EXPECT_EQ(OutputFormatText(9), nullptr);
}

}  // namespace
}  // namespace VorpexGUI
