// The main window's file rows: the display form of paths, what they remember
// in the settings, the dialogs they open and the editors they call, with
// scripted dialogs and private settings.

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <memory>
#include <vector>

#include "gui/FileRowViewModel.h"
#include "gui/StandaloneViewModel.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using testing::Q;
using testing::ScriptedUserDialogs;

// One path and the text a row shows for it; name becomes the suffix of the test's name.
struct ShortenCase {
  const char* name;
  const char* text;
  const char* shown;
};

// Needs no settings or main window, since ShortenPath is called on the class and works on the text
// alone.
class ShortenPathTable : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenPathTable, ShowsTheDisplayForm) {
  EXPECT_EQ(FileRowViewModel::ShortenPath(GetParam().text), GetParam().shown);
}

// The rows walk the fallbacks in order. The head runs through the second "/", as in "/home/" or
// "parts/of/". In LongFileName the name has 40 characters: behind "/folder/ ... /" that makes 54,
// so the head shrinks to "/" and 47 are shown. The shown text may thus still pass 45. A path
// starting with "//" and a name without any "/" stay whole at any length tested here.
const ShortenCase kShortenCases[] = {
    {"Empty", "", ""},
    // 44 characters stay whole, 45 do not.
    {"FortyFourCharacters", "/home/someone/Documents/Supports/a_part1.stl", "/home/someone/Documents/Supports/a_part1.stl"},
    {"FortyFiveCharacters", "/home/someone/Documents/Supports/a_part12.stl", "/home/ ... /Supports/a_part12.stl"},
    {"LastFolderKept", "/home/someone/Documents/Projects/Supports/part.stl", "/home/ ... /Supports/part.stl"},
    // The head and the last folder would pass 45 characters: the file name only.
    {"LongLastFolder", "/home/someone/a_folder_with_a_rather_long_name_here/part.stl",
     "/home/ ... /part.stl"},
    // The head and the file name alone pass 45: the text before the first "/".
    {"LongFileName", "/folder/a_file_name_of_exactly_forty_chars__.stl",
     "/ ... /a_file_name_of_exactly_forty_chars__.stl"},
    {"RelativePath", "parts/of/the/week/with/a/long/path/to/the/part.stl", "parts/of/ ... /the/part.stl"},
    {"NetworkPath", "//server/share/Documents/Projects/Supports/part.stl",
     "//server/share/Documents/Projects/Supports/part.stl"},
    {"NoSeparator", "a_file_name_without_any_folder_at_all_of_50_chars", "a_file_name_without_any_folder_at_all_of_50_chars"},
};

// GoogleTest accepts only unique names of letters, digits and underscores here, so a new row's
// name must keep to that.
INSTANTIATE_TEST_SUITE_P(FileRow, ShortenPathTable, ::testing::ValuesIn(kShortenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The three rows of a main window over private settings and a folder.
class FileRows : public ::testing::Test {
 protected:
  // Only builds the path; a test that needs the file on disk has to write it.
  std::filesystem::path File(const char* name) const { return folder.Path() / name; }
  QString Stored(const char* key) const { return settings.Value(key).toString(); }
  // Called before Main() it sets what a start finds; called after it, it stands for another part
  // of the program changing the settings while the rows are alive.
  void Store(const char* key, const QString& value) { settings.SetValue(key, value); }
  // Each call builds a new view model over the same settings object, so a second call in a test
  // acts as a restart of the program. The settings are a fixture member and outlive the view model
  // a test holds.
  std::unique_ptr<StandaloneViewModel> Main() {
    return std::make_unique<StandaloneViewModel>(MakeVersionString(), Vorpex::kSystemTechnologyMask, &settings);
  }

  // Must stay declared before settings: members are built in this order, so the private folder is
  // in place when the settings object is constructed, and goes away after it.
  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings{GuiSettingsPrefix()};
  Vorpex::Platform::testing::TempFolder folder;
};

TEST_F(FileRows, LabelsAndKindsOfTheThreeRows) {
  auto main = Main();
  EXPECT_EQ(main->DirectoryRow()->Label(), "Directory");
  EXPECT_EQ(main->ParamsFileRow()->Label(), "Parameter File");
  EXPECT_EQ(main->SettingsFileRow()->Label(), "Settings Profile");
  EXPECT_FALSE(main->DirectoryRow()->IsFile());
  EXPECT_TRUE(main->ParamsFileRow()->IsFile());
  EXPECT_TRUE(main->SettingsFileRow()->IsFile());
}

// Covers both directions: rows filled from stored keys, then choices written back and read by a
// second view model.
TEST_F(FileRows, StartFromTheSettingsAndRememberEveryChoice) {
  Store("ParametersFilePath", "/parts/old.vorpex_par");
  Store("SettingsFileDirectory", "/profiles");
  auto main = Main();
  EXPECT_EQ(main->ParamsFileRow()->FullFilePath(), "/parts/old.vorpex_par");
  // Just the profile's folder was stored, and a remembered folder alone does not give the row a
  // path.
  EXPECT_EQ(main->SettingsFileRow()->FullFilePath(), "");
  EXPECT_EQ(main->SettingsFileRow()->Directory(), "/profiles");

  // Watches the directory row only, so the changes of the other two rows do not count towards the
  // one expected signal.
  QSignalSpy changed(main->DirectoryRow(), &FileRowViewModel::FilePathChangedEvent);
  main->DirectoryRow()->SetPath("/work/batch");
  main->ParamsFileRow()->SetPath("/parts/new/resin.vorpex_par");
  main->SettingsFileRow()->SetPath("");  // a cancelled dialog
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(Stored("DefaultFilesDirectory"), "/work/batch");
  EXPECT_EQ(Stored("ParametersFilePath"), "/parts/new/resin.vorpex_par");
  // The folder is derived from the chosen file: "/parts/new/resin.vorpex_par" leaves "/parts/new".
  EXPECT_EQ(Stored("ParametersFileDirectory"), "/parts/new");
  // An empty path must not wipe the remembered folder, or the next dialog would lose its starting
  // place.
  EXPECT_EQ(Stored("SettingsFileDirectory"), "/profiles");

  // A new start shows the last choices.
  auto again = Main();
  EXPECT_EQ(again->DirectoryRow()->FullFilePath(), "/work/batch");
  EXPECT_EQ(again->ParamsFileRow()->FullFilePath(), "/parts/new/resin.vorpex_par");
}

TEST_F(FileRows, ReloadTakesThePathAnEditorSaved) {
  auto main = Main();
  main->SettingsFileRow()->SetPath("/profiles/a.vorpex_gui_par");
  // Written past the row, as an editor's "save as" would do; the row holds a.vorpex_gui_par until
  // the notifier fires.
  Store("SettingsFilePath", "/profiles/saved as.vorpex_gui_par");
  // Attached after SetPath, so the one signal counted is that of the reload.
  QSignalSpy changed(main->SettingsFileRow(), &FileRowViewModel::FilePathChangedEvent);
  main->SettingsCloseNotifier()->OnClose();
  EXPECT_EQ(main->SettingsFileRow()->FullFilePath(), "/profiles/saved as.vorpex_gui_par");
  EXPECT_EQ(changed.count(), 1);
  Store("ParametersFilePath", "/parts/b.vorpex_par");
  // The parameter file's editor has a notifier of its own, separate from the settings profile's.
  main->EditorCloseNotifier()->OnClose();
  EXPECT_EQ(main->ParamsFileRow()->FullFilePath(), "/parts/b.vorpex_par");
}

TEST_F(FileRows, DisplayFormIsTheShortenedPath) {
  auto main = Main();
  main->ParamsFileRow()->SetPath("/home/someone/Documents/Projects/Supports/part.stl");
  EXPECT_EQ(main->ParamsFileRow()->FilePath(), "/home/ ... /Supports/part.stl");
  // Shortening is for display; the full path must survive it, since it is what gets opened, saved
  // and deleted.
  EXPECT_EQ(main->ParamsFileRow()->FullFilePath(), "/home/someone/Documents/Projects/Supports/part.stl");
}

struct BrowseCase {
  const char* name;
  int row;                 // 0 directory, 1 parameter file, 2 settings profile
  const char* remembered;  // the row's directory key; null: none
  const char* chosen;      // "" cancels
  DialogKind dialog;
  const char* caption;
  const char* filter;  // file dialogs
  // The row starts without a path, so a cancelled dialog is expected to leave it empty.
  const char* expectedPath;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which FileRows
// already brings; TestWithParam would bring another.
class BrowseTable : public FileRows, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTable, OpensTheDialogInTheRememberedFolder) {
  const BrowseCase& c = GetParam();
  // Indexed by BrowseCase::row, so its order must match that of rows below.
  const char* directoryKeys[] = {"DefaultFilesDirectory", "ParametersFileDirectory", "SettingsFileDirectory"};
  // Stored before Main(), so that the view model finds it at its start.
  if (c.remembered != nullptr) Store(directoryKeys[c.row], c.remembered);
  auto main = Main();
  FileRowViewModel* rows[] = {main->DirectoryRow(), main->ParamsFileRow(), main->SettingsFileRow()};
  ScriptedUserDialogs dialogs;
  dialogs.AnswerPath(c.dialog, c.chosen);
  rows[c.row]->BrowseFile();
  // Stops the test here on a wrong count, because the checks below index the first call.
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, c.caption);
  // With no remembered folder the dialog opens in the user's home.
  EXPECT_EQ(dialogs.Calls()[0].Folder, c.remembered != nullptr ? QString(c.remembered) : QDir::homePath());
  if (c.dialog == DialogKind::OpenFile) {
    EXPECT_EQ(dialogs.Calls()[0].Text, c.filter);
  }
  EXPECT_EQ(rows[c.row]->FullFilePath(), c.expectedPath);
}

const BrowseCase kBrowseCases[] = {
    {"FolderFromHome", 0, nullptr, "/work/batch", DialogKind::ExistingDirectory, "Browse for folder", "",
     "/work/batch"},
    {"FolderFromRemembered", 0, "/work", "/work/other", DialogKind::ExistingDirectory, "Browse for folder", "",
     "/work/other"},
    {"ParameterFile", 1, "/parts", "/parts/a.vorpex_par", DialogKind::OpenFile, "Parameter File",
     "Vorpex Parameter File (*.vorpex_par);;All Files (*)", "/parts/a.vorpex_par"},
    {"SettingsProfileCancelled", 2, nullptr, "", DialogKind::OpenFile, "Settings Profile",
     "GUI Parameter File (*.vorpex_gui_par);;All Files (*)", ""},
};

INSTANTIATE_TEST_SUITE_P(FileRow, BrowseTable, ::testing::ValuesIn(kBrowseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No edit callback is set here, which is what makes both actions fail, even though the row has a
// path.
TEST_F(FileRows, AddAndEditWithoutAnEditorShowTheInternalError) {
  auto main = Main();
  main->ParamsFileRow()->SetPath("/parts/a.vorpex_par");
  ScriptedUserDialogs dialogs;
  // One box for AddFile and one for EditFile.
  dialogs.Expect(DialogKind::Critical).Expect(DialogKind::Critical);
  main->ParamsFileRow()->AddFile();
  main->ParamsFileRow()->EditFile();
  for (const auto& call : dialogs.Calls()) {
    EXPECT_EQ(call.Title, "VorpexGUI");
    EXPECT_EQ(call.Text, "An internal error occurred. Failed to launch an editor.");
  }
}

struct EditCase {
  const char* name;
  int row;           // 1 parameter file, 2 settings profile
  const char* path;  // the row's path; "" none
  int answer;        // -1 no question, 0 No, 1 Yes
  const char* question;
  // The paths handed to the editor, in order: {""} is one call that asks for a new file, {} is no
  // call at all.
  std::vector<QString> editorCalls;
};

class EditTable : public FileRows, public ::testing::WithParamInterface<EditCase> {};

// Records the editor's calls through the callback and compares the whole list, so a missing,
// repeated or extra call fails as well as a wrong path.
TEST_P(EditTable, CallsTheEditor) {
  const EditCase& c = GetParam();
  auto main = Main();
  FileRowViewModel* row = c.row == 1 ? main->ParamsFileRow() : main->SettingsFileRow();
  row->SetPath(c.path);
  std::vector<QString> calls;
  row->SetEditCallback([&calls](const QString& path) { calls.push_back(path); });
  ScriptedUserDialogs dialogs;
  // Scripted only where a question is due; the answer must be in place before EditFile opens the
  // box.
  if (c.answer >= 0) dialogs.AnswerQuestion(c.answer == 1);
  row->EditFile();
  if (c.answer >= 0) {
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI");
    EXPECT_EQ(dialogs.Calls()[0].Text, c.question);
  }
  EXPECT_EQ(calls, c.editorCalls);
}

// The question depends on the row having no path: the test never creates /parts/a.vorpex_par, yet
// FileOfTheRow reaches the editor unasked. Yes then calls the editor with an empty path, and No
// does not call it.
const EditCase kEditCases[] = {
    {"FileOfTheRow", 1, "/parts/a.vorpex_par", -1, "", {"/parts/a.vorpex_par"}},
    {"NoFileYes", 1, "", 1,
     "File does not exist or is not a valid Vorpex Parameter File. \n Create new Vorpex Parameter File?", {""}},
    {"NoFileNo", 2, "", 0,
     "File does not exist or is not a valid Vorpex Settings Profile. \n Create new Vorpex Settings Profile?", {}},
};

INSTANTIATE_TEST_SUITE_P(FileRow, EditTable, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The row's own path must not reach the editor: adding passes an empty one, as a confirmed
// EditFile without a file does.
TEST_F(FileRows, AddStartsANewFile) {
  auto main = Main();
  main->SettingsFileRow()->SetPath("/profiles/a.vorpex_gui_par");
  std::vector<QString> calls;
  main->SettingsFileRow()->SetEditCallback([&calls](const QString& path) { calls.push_back(path); });
  main->SettingsFileRow()->AddFile();
  EXPECT_EQ(calls, std::vector<QString>{""});
}

struct DeleteCase {
  const char* name;
  bool fileExists;
  int answer;  // -1 no question (no file chosen), 0 No, 1 Yes
  // The boxes expected, in the order they open.
  std::vector<DialogKind> boxes;
  const char* lastText;
  // Whether the path is empty afterwards; also true for a row that never had one.
  bool rowCleared;
};

class DeleteTable : public FileRows, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTable, AsksDeletesAndClearsTheRow) {
  const DeleteCase& c = GetParam();
  const std::filesystem::path file = File("set.vorpex_par");
  if (c.fileExists) testing::WriteText(file, "x");
  auto main = Main();
  FileRowViewModel* row = main->ParamsFileRow();
  // Without a chosen file the row is left as it started, with no path.
  if (c.answer >= 0) row->SetPath(Q(file));
  QSignalSpy changed(row, &FileRowViewModel::FilePathChangedEvent);
  ScriptedUserDialogs dialogs;
  // Scripts the boxes in their order; a question needs its Yes or No, the others just need to be
  // expected.
  for (DialogKind kind : c.boxes) {
    if (kind == DialogKind::Question) dialogs.AnswerQuestion(c.answer == 1);
    else dialogs.Expect(kind);
  }
  row->DeleteFile();
  ASSERT_EQ(dialogs.Calls().size(), c.boxes.size());
  if (c.answer >= 0) {
    EXPECT_EQ(dialogs.Calls()[0].Text, "Are you sure you want to delete this Parameter File?");
  }
  EXPECT_EQ(dialogs.Calls().back().Text, c.lastText);
  EXPECT_EQ(row->FullFilePath().isEmpty(), c.rowCleared);
  // The signal marks a real change. NoFileChosen ends empty but was empty before, so it gives 0,
  // as No does; both Yes rows give 1.
  EXPECT_EQ(changed.count(), c.rowCleared && c.answer >= 0 ? 1 : 0);
  // The file remains only in the No row: it was written there and the deletion was declined.
  EXPECT_EQ(testing::Exists(file), c.fileExists && c.answer != 1);
  if (c.rowCleared && c.answer >= 0) {
    EXPECT_EQ(settings.Value("ParametersFilePath").toString(), "");
    // The folder stays remembered.
    EXPECT_EQ(settings.Value("ParametersFileDirectory").toString(), Q(folder.Path()));
  }
}

// The failed deletion is brought about by never writing the file. The row is cleared all the same,
// after the warning, so the path does not linger in the row or the settings.
const DeleteCase kDeleteCases[] = {
    {"NoFileChosen", false, -1, {DialogKind::Information}, "There is no file selected for deletion", true},
    {"No", true, 0, {DialogKind::Question}, "Are you sure you want to delete this Parameter File?", false},
    {"Yes", true, 1, {DialogKind::Question}, "Are you sure you want to delete this Parameter File?", true},
    {"YesButTheFileCannotBeDeleted", false, 1, {DialogKind::Question, DialogKind::Warning},
     "Failed to delete the file from the disk.\n Please remove it manually.", true},
};

INSTANTIATE_TEST_SUITE_P(FileRow, DeleteTable, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI
