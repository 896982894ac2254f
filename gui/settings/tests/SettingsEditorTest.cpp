// The GUI settings editor: its rows (texts, kinds, how values are shown and
// stored), the save/load model (modified state, loads that fail, saves that
// fail), the window view model (remembered window state, opening, closing)
// and its QML with the real view model. Scripted dialogs, private settings,
// files in a temporary folder, offscreen platform.

#include <gtest/gtest.h>

#include <QColor>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/settings/SettingsSaveLoadModel.h"
#include "gui/settings/SettingsWindowController.h"
#include "gui/settings/SettingsWindowViewModel.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

// Google Test finds PrintTo by argument-dependent lookup, so this overload has to stand in the
// global namespace, where QString is declared. A failed comparison then prints the text in quotes,
// which makes leading and trailing blanks visible.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::WriteFileBytes;

namespace fs = std::filesystem;
using testing::ScriptedUserDialogs;

// The separators stay as the path has them. Expected texts and remembered values are compared
// character by character, so both sides have to go through this same conversion.
QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A plain-XML profile around `content`, the text of its document element.
std::string ProfileDocument(const std::string& content) {
  // `content` is pasted in without escaping, so it has to be well-formed XML elements. Settings it
  // leaves out keep their defaults: with "" the profile holds nothing but its version, and a
  // reader gets the prefix "s_".
  return "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile>"
         "<Version><ParameterFileVersion>2 </ParameterFileVersion></Version>" +
         content + "</VorpexGUIParameterFile></vyr:ProjectFile>";
}

// Keeps the tab's order, which the text table relies on. The pointers are borrowed from the tab
// and are valid no longer than its rows.
std::vector<ParamRowViewModel*> RowsOf(const CategoryViewModel& tab) {
  std::vector<ParamRowViewModel*> rows;
  // GetRows gives plain QObject pointers. The cast yields null for an object that is no parameter
  // row, and such an object is skipped.
  for (QObject* object : tab.GetRows())
    if (auto* row = qobject_cast<ParamRowViewModel*>(object)) rows.push_back(row);
  return rows;
}

// Compares the whole label and gives the first match in tab order. Labels are the key because
// tooltip titles repeat: "Prefix" and "Baseplate Prefix" are two labels that share the title
// "Prefix".
ParamRowViewModel* FindRow(const SettingsWindowViewModel& model, const QString& label) {
  for (const auto& tab : model.Tabs())
    for (ParamRowViewModel* row : RowsOf(*tab))
      if (row->ParamLabel() == label) return row;
  // The ASSERT macros work only in functions that return void, so a missing row is recorded as a
  // non-fatal failure and the caller gets null.
  ADD_FAILURE() << "no row " << label.toStdString();
  return nullptr;
}

// Stands in for the listener that is told about a close, so that a test can tell an accepted close
// (1 call) from a refused one (0 calls).
class CountingNotifier : public ICloseNotifier {
 public:
  void OnClose() override { ++calls; }
  int calls = 0;
};

// Private settings and a temporary folder.
class SettingsEditor : public ::testing::Test {
 protected:
  // Builds a path and creates nothing, so a test can also name a file that must not exist. An
  // empty name gives the folder itself.
  fs::path File(const char* name) const { return m_Folder.Path() / name; }
  // A key that was never written reads as "", so "nothing remembered" is checked by comparing with
  // an empty text.
  QString Remembered(const char* key) const { return settings.Value(key).toString(); }
  // The settings editor window of `model`, loaded into `qml`.
  static ::testing::AssertionResult LoadWindow(SettingsWindowViewModel& model, testing::QmlWindowTest& qml) {
    // The properties have to be set before the QML is loaded, because its bindings look these
    // names up when they are first evaluated.
    SetSettingsContextProperties(qml.Context(), model);
    return qml.Load(QUrl("qrc:/QML/SettingsEditorWindow.qml"));
  }

  // Members are built in the order of their declaration. The private settings folder has to be in
  // place before the settings object below is made, and it has to go after that object.
  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings{GuiSettingsPrefix()};

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
};

// ---------------------------------------------------------------- rows

struct RowText {
  const char* tab;
  const char* label;
  ParamRowKind kind;
  // Kept apart from the label because the two differ for the baseplate rows: the row "Baseplate
  // Suffix" has the tooltip title "Suffix".
  const char* tooltipTitle;
  const char* tooltipText;
};

// The rows as the user sees them, tab by tab.
const RowText kRowTexts[] = {
    {"Input", "Ignore Formats", ParamRowKind::TextField, "Ignore Formats",
     "Indicate the file format(s) (e.g. stl, slc, sli, cli...) in the input directory for which no supports will be "
     "generated.<br /> Multiple formats can be separated by a semicolon ';'"},
    {"Input", "Units", ParamRowKind::ComboBox, "Units", "Choose to work in millimeters or inches."},
    {"Input", "Treat Subfolders As Platform", ParamRowKind::CheckBox, "Treat Subfolders As Platform",
     "Automatically generate supports for multiple parts on multiple platforms.<br /> Each user created subfolder in "
     "the input directory will be recognized as a distinct platform.<br /> Each part in every subfolder will have "
     "supports generated with the same parameters.<br /> Parts do not have to be merged beforehand since Vorpex "
     "processes individual parts more efficiently."},
    {"Input", "Reuse Point Calculation", ParamRowKind::CheckBox, "Reuse Point Calculation",
     "Vorpex will attempt to expedite support generation by utilizing a previously generated intermediate file with "
     "extension '.vorpex_pnts'."},
    {"Output", "Output Format", ParamRowKind::ComboBox, "Output Format", "Output desired file format."},
    {"Output", "Prefix", ParamRowKind::TextField, "Prefix", "Text can be added to the beginning of the file name."},
    {"Output", "Suffix", ParamRowKind::TextField, "Suffix", "Text can be appended to the end of the file name."},
    {"Output", "Baseplate Prefix", ParamRowKind::TextField, "Prefix",
     "Text can be added to the beginning of the baseplate file name."},
    {"Output", "Baseplate Suffix", ParamRowKind::TextField, "Suffix",
     "Text can be appended to the end of the baseplate file name."},
    {"Output", "Colored Stl", ParamRowKind::CheckBox, "Colored Stl",
     "STL files will be exported with color information, which is helpful in inspecting Vorpex supports.<br /> Note: "
     "3D Lightyear does not support the STL color file format.<br /> Thus to avoid build failure, disable the color "
     "option when utilizing a 3D systems machine."},
    {"Output", "To Separate Support Folder", ParamRowKind::CheckBox, "To Separate Support Folder",
     "To organize output files, supports can be placed in a separate folder located in the input directory.<br /> If "
     "utilizing 'Treat Subfolders As Platform', the support folder will be placed within the subfolder."},
    {"Output", "Overwrite Existing Files", ParamRowKind::CheckBox, "Overwrite Existing Files",
     "Overwrite existing files with the same name in the output location."},
    {"Processing", "Maximum Number Of Cores Used", ParamRowKind::IntegerField, "Maximum Number Of Cores Used",
     "Assign the number of CPU cores vorpex will utilize to generate supports. The default value is set to 0, which "
     "will allow Vorpex to use all available cores whenever possible."},
};

// Walks the shown tabs with one running index into the table, so the test pins the order of the
// rows and the tab they belong to as well as their texts. A row added, removed or moved in the
// editor needs the same change in the table.
TEST_F(SettingsEditor, RowsOfEachTabWithTheirTexts) {
  SettingsWindowViewModel model(&settings);
  // Fatal, because the lines below index the tabs up to 3.
  ASSERT_EQ(model.Tabs().size(), 4u);
  EXPECT_EQ(model.TabNames(), QStringList({"Input", "Output", "Processing"}));
  EXPECT_EQ(model.Tabs()[3]->Label(), "Debug");
  EXPECT_TRUE(model.Tabs()[3]->GetRows().isEmpty());
  size_t next = 0;
  for (size_t t = 0; t < 3; ++t) {
    for (ParamRowViewModel* row : RowsOf(*model.Tabs()[t])) {
      // Stops at a surplus row before the table is read past its end. Too few rows are caught by
      // the count after the loops.
      ASSERT_LT(next, std::size(kRowTexts));
      const RowText& expected = kRowTexts[next++];
      SCOPED_TRACE(expected.label);
      EXPECT_EQ(model.Tabs()[t]->Label(), expected.tab);
      EXPECT_EQ(row->ParamLabel(), expected.label);
      EXPECT_EQ(row->Kind(), expected.kind);
      EXPECT_EQ(row->TooltipTitle(), expected.tooltipTitle);
      EXPECT_EQ(row->TooltipText(), expected.tooltipText);
      EXPECT_EQ(row->ParamUnits(), "");
      EXPECT_EQ(row->TooltipImage(), "");
      EXPECT_FALSE(row->HasUnderline());
      EXPECT_FALSE(row->IsEditingDefault());
    }
  }
  EXPECT_EQ(next, std::size(kRowTexts));
  // The position in the list is the number the profile stores, so the order matters: Units 0 is
  // "mm" and 1 is "inch". For the output format, 3 is "cli + stl" and 8 is "cli". Reordering the
  // items would change the meaning of saved profiles.
  EXPECT_EQ(FindRow(model, "Units")->GetComboItems(), QStringList({"mm", "inch"}));
  EXPECT_EQ(FindRow(model, "Output Format")->GetComboItems(),
            QStringList({"input format + stl", "slc + stl", "sli + stl", "cli + stl", "input format", "stl", "slc",
                         "sli", "cli"}));
}

// What one row stores for a text and shows afterwards. Number rows have no
// limits; a text that is no number gives 0; check boxes store true only for
// "true".
struct RowValueCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores,
  // and has to be unique in its table.
  const char* name;
  const char* label;
  const char* entered;
  const char* shown;
  // A lambda without captures converts to this function pointer. Each case can thus check a field
  // of its own type, be it a number, a flag or a wide string.
  bool (*stored)(const GuiSettingsRecord& profile);
};

// The first base supplies private settings for each case, the second gives access to the case
// through GetParam.
class SettingsRowsTable : public SettingsEditor, public ::testing::WithParamInterface<RowValueCase> {};

// Looks at both ends of an edit: what reached the profile, and what the row reads back from it.
// They need separate checks because the text may change on the way: "many" in the cores row stores
// 0 and then shows "0".
TEST_P(SettingsRowsTable, StoreTheEnteredTextAndShowTheStoredValue) {
  const RowValueCase& c = GetParam();
  SettingsWindowViewModel model(&settings);
  ParamRowViewModel* row = FindRow(model, c.label);
  ASSERT_NE(row, nullptr);
  row->SetValue(c.entered);
  EXPECT_TRUE(c.stored(model.Profile()));
  EXPECT_EQ(row->ParamValue(), c.shown);
}

// The cases cover values at the edge of what a row accepts. Units has the items 0 and 1, yet 7 is
// stored and shown as it is, not clamped. Text rows do not trim: " stl;SLC " keeps both blanks and
// its capitals.
const RowValueCase kRowValues[] = {
    {"UnitsInches", "Units", "1", "1", [](const GuiSettingsRecord& p) { return p.Units == 1; }},
    {"UnitsBeyondTheItems", "Units", "7", "7", [](const GuiSettingsRecord& p) { return p.Units == 7; }},
    {"OutputFormatNotANumber", "Output Format", "x", "0",
     [](const GuiSettingsRecord& p) { return p.OutputFormat == 0; }},
    {"OutputFormatCli", "Output Format", "8", "8", [](const GuiSettingsRecord& p) { return p.OutputFormat == 8; }},
    {"CheckBoxTrue", "Colored Stl", "true", "true", [](const GuiSettingsRecord& p) { return p.EnableColoredStl; }},
    {"CheckBoxCapitalTrueIsFalse", "Colored Stl", "True", "false",
     [](const GuiSettingsRecord& p) { return !p.EnableColoredStl; }},
    {"CheckBoxOneIsFalse", "Treat Subfolders As Platform", "1", "false",
     [](const GuiSettingsRecord& p) { return !p.TreatSubfoldersAsPlatforms; }},
    {"NegativeCores", "Maximum Number Of Cores Used", "-3", "-3",
     [](const GuiSettingsRecord& p) { return p.MaxNumberOfCores == -3; }},
    {"CoresNotANumber", "Maximum Number Of Cores Used", "many", "0",
     [](const GuiSettingsRecord& p) { return p.MaxNumberOfCores == 0; }},
    {"TextUnchanged", "Ignore Formats", " stl;SLC ", " stl;SLC ",
     [](const GuiSettingsRecord& p) { return p.IgnoreFormats == L" stl;SLC "; }},
    {"EmptyPrefix", "Prefix", "", "", [](const GuiSettingsRecord& p) { return p.Prefix.empty(); }},
    {"BaseplateSuffix", "Baseplate Suffix", "_bp", "_bp",
     [](const GuiSettingsRecord& p) { return p.BaseplatePostfix == L"_bp"; }},
};

// The generator puts the case's name in place of its index, so a failure names the case, such as
// UnitsInches, and a test filter can select it.
INSTANTIATE_TEST_SUITE_P(SettingsRows, SettingsRowsTable, ::testing::ValuesIn(kRowValues),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- save and load

TEST_F(SettingsEditor, ModifiedAfterAnEditUntilSavedAndAfterAResetThatChangesSomething) {
  // The file sets the prefix alone; the other settings come from the defaults. The prefix differs
  // from the default "s_", so the later reset has something to change.
  WriteFileBytes(File("batch.vorpex_gui_par"), ProfileDocument("<Output><Prefix>p_</Prefix></Output>"));
  SettingsWindowViewModel model(&settings);
  SettingsSaveLoadModel& saveLoad = model.Model();
  ASSERT_TRUE(model.OpenFile(Q(File("batch.vorpex_gui_par"))));
  EXPECT_FALSE(saveLoad.IsModified());
  EXPECT_EQ(model.Profile().Prefix, L"p_");

  FindRow(model, "Suffix")->SetValue("_s");
  EXPECT_TRUE(saveLoad.IsModified());
  // An empty path means the current file, which OpenFile set to the batch profile.
  ASSERT_TRUE(saveLoad.Save(QString()));
  EXPECT_FALSE(saveLoad.IsModified());

  // The defaults differ from the saved "p_" and "_s".
  model.ResetAll();
  // The reset changes the profile in memory and leaves the saved file alone, so the two now
  // differ.
  EXPECT_TRUE(saveLoad.IsModified());
  EXPECT_EQ(model.Profile().Prefix, L"s_");
  // The profile's names differ from the labels: the row "Suffix" stores into Postfix and
  // "Baseplate Suffix" into BaseplatePostfix.
  EXPECT_EQ(model.Profile().BaseplatePostfix, L"_baseplate");
  // The row shows the new value because ResetAll makes the rows reread the profile after it has
  // set the defaults.
  EXPECT_EQ(FindRow(model, "Prefix")->ParamValue(), "s_");

  // A profile of defaults reset to its defaults is not modified.
  GuiSettingsRecord defaults;
  // Written from a separate record, so the live profile and its modified state are not involved in
  // making the file.
  ASSERT_TRUE(ParametersFile(defaults).Save(File("defaults.vorpex_gui_par").wstring()));
  // Loaded straight through the model, although the profile is still modified. The load replaces
  // that profile and makes the defaults the state that later changes are measured against, so the
  // next reset changes nothing.
  ASSERT_TRUE(saveLoad.Load(Q(File("defaults.vorpex_gui_par"))));
  model.ResetAll();
  EXPECT_FALSE(saveLoad.IsModified());
}

// A file that cannot be read, or is no profile, changes neither the user's
// edits nor the current file; the Load button says so.
TEST_F(SettingsEditor, AFailedLoadKeepsTheEditsAndTheCurrentFile) {
  WriteFileBytes(File("batch.vorpex_gui_par"), ProfileDocument("<Output><Prefix>p_</Prefix></Output>"));
  // Cut off inside the start tag, so the XML parser itself fails. The next file is well-formed XML
  // but has another document element, and "gone" is never written, which gives three different
  // reasons for a failure.
  WriteFileBytes(File("broken.vorpex_gui_par"), "<?xml version=\"1.0\"?><vyr:ProjectFile");
  WriteFileBytes(File("other.vorpex_gui_par"), "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">"
                                          "<VorpexParameterFile/></vyr:ProjectFile>");
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(Q(File("batch.vorpex_gui_par"))));
  // An unsaved edit is what a load that cleared the profile before reading the file would lose.
  FindRow(model, "Suffix")->SetValue("_edited");
  // The box names the file and why on its second line.
  struct Failure {
    const char* name;
    QString reason;
  };
  const QString broken = Q(File("broken.vorpex_gui_par")), other = Q(File("other.vorpex_gui_par")),
                gone = Q(File("gone.vorpex_gui_par"));
  const Failure failures[] = {
      {"broken.vorpex_gui_par", "Cannot read the settings profile " + broken + ": Internal Parsing Error"},
      {"other.vorpex_gui_par", "Not a GUI settings profile: " + other},
      {"gone.vorpex_gui_par",
       "Cannot read the settings profile " + gone + ": Failed to open file for reading " + gone},
  };
  // All failures run against the same view model, so each one also has to leave the state intact
  // for the next.
  for (const Failure& failure : failures) {
    const char* name = failure.name;
    SCOPED_TRACE(name);
    // A fresh script per failure starts the list of calls at zero: entry 0 is the open dialog,
    // entry 1 the critical box. A count of 2 also shows that Load asks no question about the
    // unsaved edit.
    ScriptedUserDialogs dialogs;
    dialogs.AnswerPath(DialogKind::OpenFile, Q(File(name))).Expect(DialogKind::Critical);
    model.SaveLoad()->Load();
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_EQ(dialogs.Calls()[1].Title, "VorpexGUI Settings Profile");
    EXPECT_EQ(dialogs.Calls()[1].Text, "Failed to load file\n" + failure.reason);
    EXPECT_EQ(model.Profile().Postfix, L"_edited");
    EXPECT_EQ(model.Profile().Prefix, L"p_");
    EXPECT_EQ(model.Model().CurrentPath(), File("batch.vorpex_gui_par").wstring());
    EXPECT_EQ(model.SaveLoad()->FileName(), "batch");
    EXPECT_EQ(Remembered("SettingsFilePath"), Q(File("batch.vorpex_gui_par")));
    // The edit still counts as unsaved. If a failed load cleared this state, closing would drop
    // the edit without a question.
    EXPECT_TRUE(model.Model().IsModified());
  }
}

// A model whose writes fail as told.
class FailingSaveModel : public SettingsSaveLoadModel {
 public:
  // The kinds differ in what the user sees: a writer that gives false fails without a critical
  // box, while an exception leads to a box with its text or, for an unknown type, a general one.
  enum class Failure { None, False, StandardException, OtherException };
  using SettingsSaveLoadModel::SettingsSaveLoadModel;
  Failure failure = Failure::None;

 protected:
  // Replaces just the writing step, so everything Save does around it, such as error boxes, the
  // current path and the remembered path, runs as in the real model.
  bool WriteFile(const std::wstring& path, GuiSettingsRecord& profile) override {
    switch (failure) {
      case Failure::False:
        return false;
      case Failure::StandardException:
        throw std::runtime_error("disk full");
      case Failure::OtherException:
        // An int does not derive from std::exception, so a handler for standard exceptions does
        // not catch it and the model needs its catch-all branch.
        throw 7;
      case Failure::None:
        // Goes on to the real writer below, which the test needs for its first, successful save.
        break;
    }
    return SettingsSaveLoadModel::WriteFile(path, profile);
  }
};

struct SaveFailureCase {
  const char* name;
  FailingSaveModel::Failure failure;
  const char* box;  // the critical box's text; null: none
};

class SettingsSaveFailure : public SettingsEditor, public ::testing::WithParamInterface<SaveFailureCase> {};

// Only a written file becomes current and is remembered.
TEST_P(SettingsSaveFailure, LeavesTheCurrentFileAndTheSettingsAsTheyWere) {
  const SaveFailureCase& c = GetParam();
  // Declared before the model, which keeps a pointer to it, so that it is destroyed after the
  // model.
  GuiSettingsRecord live;
  FailingSaveModel model(SettingsFileType(&settings), &live);
  // Runs while `failure` is still None. It gives the model a current file and a remembered path,
  // which the failing save could then wrongly replace.
  ASSERT_TRUE(model.Save(Q(File("first.vorpex_gui_par"))));
  // Edits the live record directly, with no row involved. The profile now differs from the first
  // file, so it has to count as modified after the failed save too.
  live.Prefix = L"changed_";
  model.failure = c.failure;
  ScriptedUserDialogs dialogs;
  if (c.box != nullptr) dialogs.Expect(DialogKind::Critical);
  EXPECT_FALSE(model.Save(Q(File("second.vorpex_gui_par"))));
  if (c.box != nullptr) {
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI Settings");
    EXPECT_EQ(dialogs.Calls()[0].Text, c.box);
  }
  EXPECT_EQ(model.CurrentPath(), File("first.vorpex_gui_par").wstring());
  EXPECT_EQ(model.CurrentFileName(), "first");
  EXPECT_EQ(Remembered("SettingsFilePath"), Q(File("first.vorpex_gui_par")));
  EXPECT_TRUE(model.IsModified());
  // The failing writer leaves before the real one opens a file, so a file found here would come
  // from some other step of the save.
  EXPECT_FALSE(fs::exists(File("second.vorpex_gui_par")));
}

// The text after "The exception was" is what() of the thrown exception, here "disk full".
const SaveFailureCase kSaveFailures[] = {
    {"WriterGivesFalse", FailingSaveModel::Failure::False, nullptr},
    {"StandardException", FailingSaveModel::Failure::StandardException,
     "Failed to save settings file.\n The exception was disk full"},
    {"OtherException", FailingSaveModel::Failure::OtherException, "Failed to save settings file.\n Unknown issue."},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsSaveFailure, ::testing::ValuesIn(kSaveFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to saving with an empty path after a load: no file is current, so there is
// nothing the empty path could stand for. The save gives false and no path is remembered.
TEST_F(SettingsEditor, SaveWithoutAnyFileIsRefused) {
  GuiSettingsRecord live;
  SettingsSaveLoadModel model(SettingsFileType(&settings), &live);
  EXPECT_FALSE(model.Save(QString()));
  EXPECT_EQ(Remembered("SettingsFilePath"), "");
}

// ---------------------------------------------------------------- window view model

TEST_F(SettingsEditor, WindowStateIsReadBackByTheNextViewModel) {
  {
    // The scope ends the first view model before the settings are examined, so the second one can
    // take its state from the settings alone.
    SettingsWindowViewModel model(&settings);
    EXPECT_EQ(model.WindowTitle(), "Settings");
    EXPECT_EQ(model.WindowX(), 200);
    EXPECT_EQ(model.WindowY(), 200);
    EXPECT_EQ(model.SelectedTab(), 0);
    EXPECT_FALSE(model.IsFullScreen());
    // The arguments are x, y, selected tab and layout. All four differ from the defaults 200, 200,
    // 0 and false, so a value that was not stored would show. The negative y checks that positions
    // are not clamped to zero.
    model.StoreWindowSettings(310, -20, 2, true);
  }
  EXPECT_EQ(Remembered("SettingsDefaultX"), "310");
  EXPECT_EQ(Remembered("SettingsDefaultY"), "-20");
  EXPECT_EQ(Remembered("SettingsSelectedTab"), "2");
  // The flag is stored as the text "1", the form in which the layout cases further down set it.
  EXPECT_EQ(Remembered("SettingsIsFullScreen"), "1");
  SettingsWindowViewModel model(&settings);
  EXPECT_EQ(model.WindowX(), 310);
  EXPECT_EQ(model.WindowY(), -20);
  EXPECT_EQ(model.SelectedTab(), 2);
  EXPECT_TRUE(model.IsFullScreen());
}

// Runs the failure and the success on one view model, which shows that a refused file does not
// keep the next open from working.
TEST_F(SettingsEditor, OpenFileShowsTheWindowOrTellsTheFailure) {
  WriteFileBytes(File("broken.vorpex_gui_par"), "not a profile");
  SettingsWindowViewModel model(&settings);
  {
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Critical);
    EXPECT_FALSE(model.OpenFile(Q(File("broken.vorpex_gui_par"))));
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI Settings Profile");
    EXPECT_EQ(dialogs.Calls()[0].Text, "Failed to load file\nCannot read the settings profile " +
                                           Q(File("broken.vorpex_gui_par")) + ": Internal Parsing Error");
    EXPECT_FALSE(model.WindowVisible());
  }
  // An empty path starts a new profile, which has no file and therefore no name to show.
  EXPECT_TRUE(model.OpenFile(QString()));
  EXPECT_TRUE(model.WindowVisible());
  EXPECT_EQ(model.SaveLoad()->FileName(), "");
}

struct CloseCase {
  const char* name;
  bool newFile;      // a new profile; else a saved one, edited
  bool answerYes;    // to the question whether to save an edited profile
  // The texts "" and "/" are markers that the test turns into dialog answers; other texts are file
  // names in the temporary folder.
  const char* save;  // the save dialog's answer for a new profile ("" cancels; "/" a folder that cannot be written)
  bool accepted;
  const char* remembered;  // "SettingsFilePath" afterwards, relative to the folder
};

class SettingsClose : public SettingsEditor, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SettingsClose, RunsTheCloseSequence) {
  const CloseCase& c = GetParam();
  // Holds no settings of its own, so the prefix reads as the default "s_" until the edited one is
  // saved.
  WriteFileBytes(File("batch.vorpex_gui_par"), ProfileDocument(""));
  SettingsWindowViewModel model(&settings);
  CountingNotifier notifier;
  model.SetCloseNotifier(&notifier);
  ASSERT_TRUE(model.OpenFile(c.newFile ? QString() : Q(File("batch.vorpex_gui_par"))));
  ScriptedUserDialogs dialogs;
  if (c.newFile) {
    // The marker "/" becomes a path inside a folder that was never created, so the writer fails
    // there. An empty answer is how the scripted dialog reports a cancel.
    const QString path = std::string(c.save) == "/" ? Q(File("no-folder") / "new.vorpex_gui_par")
                         : *c.save == '\0'          ? QString()
                                                    : Q(File(c.save));
    dialogs.AnswerPath(DialogKind::SaveFile, path);
    // Among the new profiles, the refused close is the one whose save fails, and that failure is
    // shown as a warning.
    if (!c.accepted) dialogs.Expect(DialogKind::Warning);
  } else {
    // Leaves the opened profile with an unsaved change, the situation in which closing asks
    // whether to save.
    FindRow(model, "Prefix")->SetValue("edited_");
    dialogs.AnswerQuestion(c.answerYes);
  }
  EXPECT_EQ(model.CloseAccepted(), c.accepted);
  EXPECT_EQ(model.WindowVisible(), !c.accepted);
  EXPECT_EQ(notifier.calls, c.accepted ? 1 : 0);
  const QString remembered = *c.remembered == '\0' ? QString() : Q(File(c.remembered));
  // Opening a file already remembers its path, so answering no still leaves the batch profile
  // remembered. A new profile that is cancelled at the save dialog leaves nothing.
  EXPECT_EQ(Remembered("SettingsFilePath"), remembered);
  if (c.newFile && c.accepted && *c.save != '\0') {
    GuiSettingsRecord read;
    EXPECT_TRUE(ParametersFile(read).Load(File(c.save).wstring()));
  }
  if (!c.newFile) {
    GuiSettingsRecord read;
    ASSERT_TRUE(ParametersFile(read).Load(File("batch.vorpex_gui_par").wstring()));
    // Read back from disk: after yes the file holds the edit; after no it still sets no prefix,
    // and the record keeps its default.
    EXPECT_EQ(read.Prefix, c.answerYes ? L"edited_" : L"s_");
  }
}

// A cancelled save dialog still lets the window close, so the new profile is dropped, whereas a
// save that was tried and failed keeps the window open. The answer to the question is not used for
// new profiles, nor the save path for edited ones.
const CloseCase kCloseCases[] = {
    {"EditedSavedOnYes", false, true, "", true, "batch.vorpex_gui_par"},
    {"EditedNotSavedOnNo", false, false, "", true, "batch.vorpex_gui_par"},
    {"NewSavedAtClose", true, false, "new.vorpex_gui_par", true, "new.vorpex_gui_par"},
    {"NewSaveDialogCancelled", true, false, "", true, ""},
    {"FailedSaveKeepsTheWindowOpen", true, false, "/", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsClose, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For a file dialog the recorded text is the filter list, in which Qt separates the entries by
// ";;". Closing a new profile brings the dialog up, and the empty answer cancels it, so no file is
// written.
TEST_F(SettingsEditor, SaveDialogOffersTheProfileFilter) {
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(QString()));
  ScriptedUserDialogs dialogs;
  dialogs.AnswerPath(DialogKind::SaveFile, QString());
  EXPECT_TRUE(model.CloseAccepted());
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Text, "GUI Parameter File (*.vorpex_gui_par);;All Files (*)");
}

// Save as writes a profile that the main window's Browse and the Load
// dialog list: a name without the profile's extension gets it.
struct ProfileName {
  const char* name;
  const char* typed;
  const char* written;
};

// Lives in the same namespace as ProfileName, where Google Test looks for it. Without it, a
// failing case would be described by the raw bytes of its pointers.
void PrintTo(const ProfileName& c, std::ostream* os) { *os << c.typed; }

class SettingsSaveAs : public SettingsEditor, public ::testing::WithParamInterface<ProfileName> {};

TEST_P(SettingsSaveAs, WritesAProfileWithTheExtension) {
  const ProfileName& c = GetParam();
  SettingsWindowViewModel model(&settings);
  // Opens the folder itself, not a file in it. This starts a new profile, so the name comes from
  // the save dialog alone.
  ASSERT_TRUE(model.OpenFile(Q(File(""))));
  FindRow(model, "Prefix")->SetValue("batch_");
  ScriptedUserDialogs dialogs;
  dialogs.AnswerPath(DialogKind::SaveFile, Q(File(c.typed)));
  model.SaveLoad()->SaveAs();
  // The remembered path has to be the name actually written, not the one typed; otherwise the next
  // start would look for a file that does not exist.
  EXPECT_EQ(Remembered("SettingsFilePath"), Q(File(c.written)));
  GuiSettingsRecord read;
  ASSERT_TRUE(ParametersFile(read).Load(File(c.written).wstring()));
  EXPECT_EQ(read.Prefix, L"batch_");
  if (std::string(c.typed) != c.written) {
    // When the extension was added, no second file may be left under the typed name.
    EXPECT_FALSE(fs::exists(File(c.typed)));
  }
}

// The extension is appended to the whole name and replaces nothing: "batch.v1" keeps ".v1", and
// even "batch.vorpex_par" becomes "batch.vorpex_par.vorpex_gui_par". A name that already ends in
// it stays unchanged.
const ProfileName kProfileNames[] = {
    {"NameWithoutTheExtension", "batch", "batch.vorpex_gui_par"},
    {"NameWithAnotherDot", "batch.v1", "batch.v1.vorpex_gui_par"},
    {"NameWithTheExtension", "batch.vorpex_gui_par", "batch.vorpex_gui_par"},
    {"NameWithTheParameterFilesExtension", "batch.vorpex_par", "batch.vorpex_par.vorpex_gui_par"},
};

INSTANTIATE_TEST_SUITE_P(Names, SettingsSaveAs, ::testing::ValuesIn(kProfileNames),
                         [](const auto& info) { return std::string(info.param.name); });

// The "Units" row set to inch and saved: the profile file that
// "SettingsFilePath" names holds the inch units the parameter editor reads.
TEST_F(SettingsEditor, UnitsSavedUnderTheRememberedPath) {
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(QString()));
  FindRow(model, "Units")->SetValue("1");
  ASSERT_TRUE(model.Model().Save(Q(File("inch.vorpex_gui_par"))));
  GuiSettingsRecord read;
  // Takes the path from the settings, not from the name used above, and so follows the same route
  // as a reader that knows only the remembered path.
  ASSERT_TRUE(ParametersFile(read).Load(Remembered("SettingsFilePath").toStdWString()));
  EXPECT_EQ(read.Units, 1);
  EXPECT_NE(ReadFileBytes(File("inch.vorpex_gui_par")).size(), 0u);
}

// ---------------------------------------------------------------- window

struct LayoutCase {
  const char* name;
  const char* remembered;  // "SettingsIsFullScreen"; null: not set
  bool fullScreen;
};

class SettingsWindowQml : public SettingsEditor, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SettingsWindowQml, LoadsWithoutWarningsInItsLayout) {
  const LayoutCase& c = GetParam();
  // Has to come before the view model is built, because its constructor reads the remembered
  // window state.
  if (c.remembered != nullptr) settings.SetValue("SettingsIsFullScreen", c.remembered);
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(QString()));
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadWindow(model, qml));
  QQuickWindow* window = qml.Window();
  EXPECT_EQ(window->title(), "Settings");
  EXPECT_EQ(window->modality(), Qt::ApplicationModal);
  EXPECT_EQ(window->color(), QColor("#efefef"));
  EXPECT_EQ(window->size(), c.fullScreen ? QSize(784, 640) : QSize(784, 400));
  // Equal minimum and maximum sizes keep the user from resizing the window. Its height is
  // therefore set by the layout alone: 640 for the single column, 400 for the tabs.
  EXPECT_EQ(window->minimumSize(), window->size());
  EXPECT_EQ(window->maximumSize(), window->size());
  // Both views are looked up by their objectName in the QML, so renaming one there breaks this
  // test. Both exist in either layout, and the layout decides which one is visible.
  auto* tabbed = window->findChild<QQuickItem*>("tabbedView");
  auto* single = window->findChild<QQuickItem*>("singleColumnView");
  ASSERT_NE(tabbed, nullptr);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(tabbed->isVisible(), !c.fullScreen);
  EXPECT_EQ(single->isVisible(), c.fullScreen);
}

const LayoutCase kLayouts[] = {
    {"FirstStartTabbed", nullptr, false},
    {"RememberedTabbed", "0", false},
    {"RememberedSingleColumn", "1", true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, SettingsWindowQml, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Units in inches and an output format away from 0: after the window shows
// another tab, each combo box still shows the stored choice.
TEST_F(SettingsEditor, ChoicesShowTheStoredValueAfterATabSwitch) {
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(QString()));
  // The entries are tab, row label, stored index and the text expected in the box. Both indexes
  // differ from 0, so a combo box that falls back to its first item after a switch is noticed.
  const std::vector<testing::ShownChoice> choices = {{0, "Units", 1, "inch"}, {1, "Output Format", 3, "cli + stl"}};
  // Stored before the window is loaded, so the combo boxes have to take their first selection from
  // the profile.
  for (const testing::ShownChoice& c : choices) FindRow(model, c.label)->SetValue(QString::number(c.index));
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadWindow(model, qml));
  testing::ExpectChoicesAfterTabSwitches(*qml.Window(), choices, 2);  // Processing: no choice
  // Switching tabs can trigger QML binding errors that leave the shown texts right, so the
  // warnings are checked as well.
  EXPECT_TRUE(qml.Warnings().isEmpty()) << qml.Warnings().join("\n").toStdString();
}

// Every label and every combo box item ("input format + stl" the longest)
// shows whole at the default font, in every tab.
TEST_F(SettingsEditor, TextsShowWholeInEveryTab) {
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(QString()));
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadWindow(model, qml));
  for (int tab = 0; tab < 3; ++tab) {
    // The tab is brought to the front first, so that its texts are measured as they are laid out
    // on screen. The empty "Debug" tab has no view and is not visited.
    ASSERT_TRUE(testing::SelectTab(*qml.Window(), tab));
    const QStringList cut = testing::CutRowTexts(*qml.Window());
    EXPECT_TRUE(cut.isEmpty()) << "tab " << tab << ": " << cut.join(", ").toStdString();
  }
}

// A help text with markup reads as rich text in its tooltip.
TEST_F(SettingsEditor, TooltipShowsTheHelpTextAsRichText) {
  SettingsWindowViewModel model(&settings);
  ASSERT_TRUE(model.OpenFile(QString()));
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadWindow(model, qml));
  // The QML names a row item "row:" followed by its label, so a changed label changes this lookup
  // too.
  QQuickItem* row = testing::VisibleItem(qml.Window()->contentItem(), QStringLiteral("row:Treat Subfolders As Platform"));
  ASSERT_NE(row, nullptr);
  const QString text = testing::TooltipReading(*row);
  // The source text has "platforms.<br /> Each". Read as rich text, the break becomes a line end
  // and the blank after it disappears; read as plain text, the tag would show, which the next
  // check rules out.
  EXPECT_TRUE(text.contains("on multiple platforms.\nEach user created subfolder")) << text.toStdString();
  EXPECT_FALSE(text.contains("<br")) << text.toStdString();
}

// The controller builds the window once, hidden until a file is opened.
TEST_F(SettingsEditor, ControllerBuildsTheWindowOnce) {
  // Declared before the controller, because the engine has to outlive it.
  QQmlEngine engine;
  SettingsWindowController controller(engine, &settings);
  CountingNotifier notifier;
  // Set before Show, while there is no view model yet. The count at the end shows that the
  // controller hands the notifier on to the one it builds later.
  controller.SetCloseNotifier(&notifier);
  EXPECT_EQ(controller.ViewModel(), nullptr);
  controller.Show();
  ASSERT_TRUE(controller.Shown());
  ASSERT_NE(controller.Window(), nullptr);
  SettingsWindowViewModel* model = controller.ViewModel();
  EXPECT_FALSE(controller.Window()->isVisible());
  // A second Show must keep the existing view model: a new one would discard an open profile and
  // leave pointers such as `model` dangling.
  controller.Show();
  EXPECT_EQ(controller.ViewModel(), model);
  QQmlContext* context = controller.Context();
  EXPECT_EQ(context->contextProperty("inputUnitsTypes").toStringList(), QStringList({"mm", "inch"}));
  EXPECT_EQ(context->contextProperty("outputFormatTypes").toStringList().size(), 9);
  EXPECT_EQ(context->contextProperty("tabModel").toStringList(), QStringList({"Input", "Output", "Processing"}));
  // Nothing here shows the window directly; opening a profile through the view model is enough to
  // make it visible.
  ASSERT_TRUE(model->OpenFile(QString()));
  EXPECT_TRUE(controller.Window()->isVisible());
  ScriptedUserDialogs dialogs;
  dialogs.AnswerPath(DialogKind::SaveFile, QString());
  EXPECT_TRUE(model->CloseAccepted());
  EXPECT_EQ(notifier.calls, 1);
}

TEST_F(SettingsEditor, AWindowThatCannotBeMadeShowsTheError) {
  QQmlEngine engine;
  SettingsWindowController controller(engine, &settings);
  // Has to be set before Show, which loads the window from this source. The resource does not
  // exist, so the QML engine reports an error and gives no window.
  controller.SetWindowSource(QUrl("qrc:/QML/NoSuchWindow.qml"));
  ScriptedUserDialogs dialogs;
  dialogs.Expect(DialogKind::Critical);
  controller.Show();
  EXPECT_FALSE(controller.Shown());
  EXPECT_EQ(controller.ViewModel(), nullptr);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "Vorpex");
}

}  // namespace
}  // namespace VorpexGUI
