// The parameter editor's save/load layer with scripted dialogs: opening,
// the current file and the settings that remember it, the version boxes,
// saving (and failing to), loading, and the close question.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/editor/tests/support/EditorTestSupport.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::WriteFileBytes;

using testing::DialogCall;
using testing::ScriptedUserDialogs;
using Vorpex::VyrVorpexParameters;
namespace fs = std::filesystem;

// Turns a file system path into the string type that the models and dialogs take.
QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A parameter document of the given version with one grid value.
std::string VersionedDocument(int version, double diamondWidth = 5) {
  // The width defaults to 5 because the tests tell sources apart by this one value: 8 is the
  // default set, 5 comes from a file and 3 is an unsaved edit.
  return Vorpex::testing::Document("<Version><ParameterFileVersion>" + std::to_string(version) +
                                   " </ParameterFileVersion></Version><Grid><DiamondWidth>" +
                                   std::to_string(diamondWidth) + " </DiamondWidth></Grid>");
}

// Sets an environment variable for its lifetime.
class ScopedEnvironment {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may no
  // longer be valid afterwards. The name is kept as a pointer, so pass a literal.
  ScopedEnvironment(const char* name, const std::string& value) : m_Name(name) {
    if (const char* old = std::getenv(name)) m_Old = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again and not left behind as an empty one; the
  // optional keeps those two cases apart.
  ~ScopedEnvironment() {
    if (m_Old) {
      setenv(m_Name, m_Old->c_str(), 1);
    } else {
      unsetenv(m_Name);
    }
  }

 private:
  const char* m_Name;
  std::optional<std::string> m_Old;
};

// A model whose write fails in a chosen way.
class FaultyModel : public EditorSaveLoadModel {
 public:
  using EditorSaveLoadModel::EditorSaveLoadModel;
  // While empty, files are written as usual. Once set, it replaces the write: returning false is a
  // plain failure, and throwing tests how errors are reported.
  std::function<bool()> Fault;

 protected:
  // Only the writing of the file is replaced. Choosing the path, the dialogs and the current file
  // remain the real model's work, so the tests exercise those paths unchanged.
  bool WriteFile(const std::wstring& path, const VyrVorpexParameters& set, bool forceConversion) override {
    if (Fault) return Fault();
    return EditorSaveLoadModel::WriteFile(path, set, forceConversion);
  }
};

// One editor's live set, model and view model over private settings.
class SaveLoad : public ::testing::Test {
 protected:
  void SetUp() override { VorpexGUI::testing::TestApplication(); }

  // Builds the chain from the bottom up, because each part is handed a pointer to the one before:
  // the model uses the live set and the settings, the view model uses the model. Table tests call
  // it once per row to start again from default values. The settings folder belongs to the fixture
  // and is not replaced here, so keys written for an earlier row can still be there.
  void Make(bool editingDefaults = false) {
    m_Live = std::make_unique<VyrVorpexParameters>();
    m_Live->SetDefaults(Vorpex::kSystemTechnologyMask);
    m_Live->Version = Vorpex::CurrentParameterFileVersion;
    m_Settings = std::make_unique<QSettingsEx>(GuiSettingsPrefix());
    m_Model = std::make_unique<FaultyModel>(ParameterFileType(m_Settings.get(), editingDefaults), m_Live.get(),
                                            Vorpex::kSystemTechnologyMask);
    m_View = std::make_unique<SaveLoadViewModel>(m_Model.get(), true, true, true);
  }

  // Reads a settings key as text; a key that was removed reads as an empty string.
  QString Setting(const char* key) const { return m_Settings->Value(key).toString(); }
  const fs::path& Folder() const { return m_Folder.Path(); }
  // A saved file made current through the model.
  fs::path SavedFile(const char* name = "current.vorpex_par") {
    const fs::path path = Folder() / name;
    // Saving through the model also makes the file current and marks the set as unmodified, which
    // is the state many tests start from. EXPECT is used since ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(m_Model->Save(Q(path)));
    return path;
  }

  // Members are destroyed in reverse order, so the view model goes first, then the model, and the
  // two folders go last, once nothing uses them.
  VorpexGUI::testing::ScopedSettingsFolder m_SettingsFolder;
  Vorpex::Platform::testing::TempFolder m_Folder;
  std::unique_ptr<VyrVorpexParameters> m_Live;
  std::unique_ptr<QSettingsEx> m_Settings;
  std::unique_ptr<FaultyModel> m_Model;
  std::unique_ptr<SaveLoadViewModel> m_View;
};

TEST_F(SaveLoad, ParameterFileTypeAndFilter) {
  // The second argument says that the defaults are being edited; it turns on WriteForceConversion,
  // and SavedFileReadsBackEqual checks what that does to a file.
  const FileTypeInfo type = ParameterFileType(nullptr, true);
  EXPECT_EQ(type.Name, "Parameter File");
  EXPECT_EQ(type.Description, "Vorpex Parameter File");
  EXPECT_EQ(type.Extension, ".vorpex_par");
  EXPECT_EQ(type.PathKey, "ParametersFilePath");
  EXPECT_EQ(type.DirectoryKey, "ParametersFileDirectory");
  EXPECT_TRUE(type.WriteForceConversion);
  EXPECT_EQ(DialogFilter(type), "Vorpex Parameter File (*.vorpex_par);;All Files (*)");
}

TEST_F(SaveLoad, OpenNewFolderFileOrNothing) {
  // Serves as the home folder, so the test never looks into the real one.
  const fs::path home = Folder() / "home";
  const fs::path remembered = Folder() / "remembered";
  const fs::path good = Folder() / "good.vorpex_par";
  const fs::path broken = Folder() / "broken.vorpex_par";
  fs::create_directories(home);
  fs::create_directories(remembered);
  WriteFileBytes(good, VersionedDocument(16, 5));
  WriteFileBytes(broken, "not a parameter file");
  struct Row {
    const char* name;
    QString path;
    bool documentsFolder;  // home holds Documents
    bool rememberFolder;   // the settings remember a folder
    bool result;
    QString directory;    // the current directory after
    QString fileName;     // the current file name after
    double diamondWidth;  // the live value after (edited to 3 before)
  };
  // An empty path or "Default" starts a new set, so the width goes to 8 and the name is cleared;
  // they differ in the folder, the remembered one against Documents, or the home folder if there
  // is no Documents. A folder just becomes the current directory, and the edit survives. A path
  // where nothing exists still succeeds and changes nothing. Of all rows only the broken file
  // fails, and it too leaves the edit and the name alone.
  const Row rows[] = {
      {"new in the remembered folder", "", true, true, true, Q(remembered), "", 8},
      {"Default in Documents", "Default", true, false, true, Q(home / "Documents"), "", 8},
      {"Default in the home folder", "Default", false, false, true, Q(home), "", 8},
      {"a folder", Q(remembered), false, false, true, Q(remembered), "start", 3},
      {"a file", Q(good), false, false, true, Q(Folder()), "good", 5},
      {"a broken file", Q(broken), false, false, false, Q(Folder()), "start", 3},
      {"nothing there", Q(Folder() / "missing.vorpex_par"), false, false, true, Q(Folder()), "start", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedUserDialogs dialogs;
    ScopedEnvironment environment("HOME", home.string());
    // The home folder is shared by all rows, so a Documents folder from an earlier row has to go
    // first.
    fs::remove_all(home / "Documents");
    if (row.documentsFolder) fs::create_directories(home / "Documents");
    Make();
    m_Settings->Remove("ParametersFileDirectory");
    m_Model->SetCurrentFile(Q(Folder() / "start.vorpex_par"));
    // SetCurrentFile has just written this key, so it is removed a second time. Otherwise the rows
    // without a remembered folder would find one after all.
    m_Settings->Remove("ParametersFileDirectory");
    if (row.rememberFolder) m_Settings->SetValue("ParametersFileDirectory", Q(remembered));
    // Neither the default 8 nor the 5 in the good file, so the value afterwards shows whether the
    // set was reset, loaded or left alone.
    m_Live->Grid.DiamondWidth.Value = 3;

    QSignalSpy names(m_View.get(), &SaveLoadViewModel::FileNameChangedEvent);
    EXPECT_EQ(m_View->OpenPath(row.path), row.result);
    EXPECT_EQ(m_Model->CurrentDirectory(), row.directory);
    EXPECT_EQ(m_Model->CurrentFileName(), row.fileName);
    EXPECT_EQ(m_Live->Grid.DiamondWidth.Value, row.diamondWidth);
    // Each successful open signals once, even when the name stays "start"; a failed one does not
    // signal.
    EXPECT_EQ(names.count(), row.result ? 1 : 0);
  }
}

TEST_F(SaveLoad, CurrentFileAndTheSettingsThatRememberIt) {
  Make();
  struct Row {
    QString path;
    QString directory;
    QString fileName;
    bool remembered;  // the settings were written
  };
  // One model runs through all rows, so their order matters: the third repeats the second and must
  // not write the settings again. Only the editor's own extension is cut off, so "other.v2" keeps
  // its dot, and a file named just ".vorpex_par" keeps its whole name. The folder ends at the last
  // separator of either kind, with the others left as they are. Without any separator, the whole
  // path serves as the directory.
  const Row rows[] = {
      {"", "", "", false},
      {"/a/b/part.vorpex_par", "/a/b", "part", true},
      {"/a/b/part.vorpex_par", "/a/b", "part", false},
      // The same name in another folder is another file.
      {"/a/c/part.vorpex_par", "/a/c", "part", true},
      {"/a/c/other.v2.vorpex_par", "/a/c", "other.v2", true},
      {"C:\\x\\y/z\\win.vorpex_par", "C:\\x\\y/z", "win", true},
      {"C:\\x/y\\z/mixed.vorpex_par", "C:\\x/y\\z", "mixed", true},
      {"/a/noextension", "/a", "noextension", true},
      {"/a/.vorpex_par", "/a", ".vorpex_par", true},
      {"relative.vorpex_par", "relative.vorpex_par", "relative", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    // Both keys are cleared before each call, so a value found afterwards must have been written
    // by it.
    m_Settings->Remove("ParametersFilePath");
    m_Settings->Remove("ParametersFileDirectory");
    m_Model->SetCurrentFile(row.path);
    EXPECT_EQ(m_Model->CurrentDirectory(), row.directory);
    EXPECT_EQ(m_Model->CurrentFileName(), row.fileName);
    EXPECT_EQ(Setting("ParametersFilePath"), row.remembered ? row.path : "");
    EXPECT_EQ(Setting("ParametersFileDirectory"), row.remembered ? row.directory : "");
  }
}

TEST_F(SaveLoad, LoadedVersionsOtherThanCurrentShowABox) {
  const QString outOfDate =
      "\n\nThe parameter file is out of date\n\tCheck the parameters before continuing\n\tSave them to update the "
      "parameters and to discard this message in the future";
  const QString moreRecent =
      "\n\nThe parameter file is more recent than the one used in this application\n\tUse a more recent version of "
      "VorpexGUI\n\tOr\n\tCheck the parameters before continuing\n\tSave them to update the parameters and to "
      "discard this message in the future";
  struct Row {
    int version;
    std::optional<QString> text;  // after the path
  };
  // 16 is the version that loads without a box; 13 lies below it and 17 above.
  const Row rows[] = {{13, outOfDate}, {16, std::nullopt}, {17, moreRecent}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    Make();
    const fs::path path = Folder() / ("v" + std::to_string(row.version) + ".vorpex_par");
    WriteFileBytes(path, VersionedDocument(row.version));
    ScriptedUserDialogs dialogs;
    // A dialog is scripted just for the versions that should show one.
    if (row.text) dialogs.Expect(DialogKind::Information);
    ASSERT_TRUE(m_Model->Load(Q(path)));
    // The box informs but does not stop the load: the values are read whatever the version.
    EXPECT_EQ(m_Live->Grid.DiamondWidth.Value, 5);
    if (row.text) {
      ASSERT_EQ(dialogs.Calls().size(), 1u);
      EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI");
      // The path comes first in the text, directly followed by the blank line that starts the
      // message.
      EXPECT_EQ(dialogs.Calls()[0].Text, Q(path) + *row.text);
    }
    // An older or newer file does not count as modified after loading, although the box advises
    // saving it.
    EXPECT_FALSE(m_Model->IsModified());
  }
}

TEST_F(SaveLoad, SaveDialogsAndWhereTheyWrite) {
  Make();
  m_Model->SetCurrentFile(Q(Folder() / "start"));
  m_Model->New();  // a new file: current path empty, current file name kept by SetCurrentFile
  const fs::path chosen = Folder() / "chosen.vorpex_par";
  ScriptedUserDialogs dialogs;
  // Counts across the whole test: one for the first save as, one for the plain save and none for
  // the cancelled dialog.
  QSignalSpy changed(m_View.get(), &SaveLoadViewModel::OnParametersChangedEvent);

  // Save as: asks, writes, the file becomes current.
  dialogs.AnswerPath(DialogKind::SaveFile, Q(chosen));
  m_View->SaveAs();
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "Save File");
  EXPECT_EQ(dialogs.Calls()[0].Text, "Vorpex Parameter File (*.vorpex_par);;All Files (*)");
  // The dialog opens in the folder set by SetCurrentFile, which New has kept.
  EXPECT_EQ(dialogs.Calls()[0].Folder, Q(Folder()));
  EXPECT_TRUE(fs::exists(chosen));
  EXPECT_EQ(m_View->FileName(), "chosen");
  EXPECT_EQ(changed.count(), 1);

  // Save with a current file: no dialog.
  m_Live->Grid.DiamondWidth.Value = 4;
  m_View->Save();
  // The count is still the one from the save as above, so the plain save asked nothing.
  EXPECT_EQ(dialogs.Calls().size(), 1u);
  VyrVorpexParameters reread;
  // Read back from disk into a separate set, because the live set would show 4 whether or not it
  // was written.
  ASSERT_TRUE(Vorpex::LoadParameterFile(chosen.wstring(), reread));
  EXPECT_EQ(reread.Grid.DiamondWidth.Value, 4);

  // Save as cancelled: nothing.
  dialogs.AnswerPath(DialogKind::SaveFile, "");
  m_View->SaveAs();
  EXPECT_EQ(dialogs.Calls().size(), 2u);
  EXPECT_EQ(changed.count(), 2);
}

// Save as writes a file that the Load dialog lists: the extension is added
// to a name without it, and the question before replacing a file is asked
// of the file that is written. No asks for another name.
struct SaveAsStep {
  DialogKind kind;     // SaveFile or Question
  const char* answer;  // the name typed ("" cancels); "yes" or "no"
};

struct SaveAsCase {
  // Also becomes part of the test's name, so it may hold letters, digits and underscores but no
  // blanks.
  const char* name;
  std::vector<const char*> existing;  // files in the folder before
  std::vector<SaveAsStep> script;
  const char* written;  // the file that then holds the set; null: none
  const char* shown;    // the window's file name afterwards
};

// GoogleTest finds this function through the argument's namespace. Without it, a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const SaveAsCase& c, std::ostream* os) { *os << c.name; }

// Adds a parameter to the SaveLoad fixture, so each case gets its own folders and settings as well
// as Make.
class SaveAsNames : public SaveLoad, public ::testing::WithParamInterface<SaveAsCase> {};

TEST_P(SaveAsNames, WriteTheFileTheLoadDialogLists) {
  const SaveAsCase& c = GetParam();
  Make();
  m_Model->SetCurrentFile(Q(Folder() / "start"));
  // After New there is no current path, while the window still shows "start"; that is the name a
  // cancelled case must end with.
  m_Model->New();
  // Files already there hold 5 and the live set holds 3, so the content shows later which file was
  // replaced.
  for (const char* name : c.existing) WriteFileBytes(Folder() / name, VersionedDocument(16, 5));
  m_Live->Grid.DiamondWidth.Value = 3;
  ScriptedUserDialogs dialogs;
  // All answers are queued beforehand, since SaveAs runs through the whole exchange of dialogs in
  // a single call.
  for (const SaveAsStep& step : c.script) {
    if (step.kind == DialogKind::Question) {
      dialogs.AnswerQuestion(std::string(step.answer) == "yes");
    } else {
      // A real file dialog returns a full path, so the typed name is joined to the folder. An
      // empty name becomes an empty string, which means cancel.
      dialogs.AnswerPath(DialogKind::SaveFile, *step.answer == '\0' ? QString() : Q(Folder() / step.answer));
    }
  }
  m_View->SaveAs();

  // Catches an extra dialog as well as an answer nobody asked for, and it has to stop the test
  // here because the loop below indexes the calls.
  ASSERT_EQ(dialogs.Calls().size(), c.script.size());
  for (size_t k = 0; k < c.script.size(); ++k) {
    const DialogCall& call = dialogs.Calls()[k];
    if (call.Kind == DialogKind::Question) {
      EXPECT_EQ(call.Title, "Vorpex Parameter File");
      // The question names the file with its extension even when just "p2" was typed, because that
      // is the file that would be replaced.
      EXPECT_EQ(call.Text, "p2.vorpex_par already exists.\nDo you want to replace it?");
    } else if (k > 0) {
      // In these scripts a second file dialog comes only after a No.
      EXPECT_EQ(call.Folder, Q(Folder() / "p2.vorpex_par")) << "the dialog comes back on the refused file";
    }
  }
  // The folder must hold the old files plus the written one and nothing else. Saving "p2" without
  // adding the extension would leave a file here that is not in the set.
  std::set<std::string> files, expected(c.existing.begin(), c.existing.end());
  for (const auto& entry : fs::directory_iterator(Folder())) files.insert(entry.path().filename().string());
  if (c.written != nullptr) expected.insert(c.written);
  EXPECT_EQ(files, expected) << "nothing but the named file is written";
  for (const char* name : c.existing) {
    VyrVorpexParameters read;
    ASSERT_TRUE(Vorpex::LoadParameterFile((Folder() / name).wstring(), read)) << name;
    const bool written = c.written != nullptr && std::string(name) == c.written;
    // A file that was there before holds 3 if it was the one written; all others must still hold
    // 5.
    EXPECT_EQ(read.Grid.DiamondWidth.Value, written ? 3 : 5) << name;
  }
  if (c.written != nullptr) {
    VyrVorpexParameters read;
    ASSERT_TRUE(Vorpex::LoadParameterFile((Folder() / c.written).wstring(), read)) << c.written;
    EXPECT_EQ(read.Grid.DiamondWidth.Value, 3);
    // The remembered path carries the added extension too, so it names the file that exists.
    EXPECT_EQ(Setting("ParametersFilePath"), Q(Folder() / c.written));
  }
  EXPECT_EQ(m_View->FileName(), c.shown);
}

// "p2.v1" becomes "p2.v1.vorpex_par": the extension is appended, and the part after the dot is not
// replaced. In the last case the existing "p2" is a different file from the "p2.vorpex_par" being
// written, so there is no question and the old file keeps its content.
const SaveAsCase kSaveAsCases[] = {
    {"NameWithoutTheExtension", {}, {{DialogKind::SaveFile, "p2"}}, "p2.vorpex_par", "p2"},
    {"NameWithTheExtension", {}, {{DialogKind::SaveFile, "p2.vorpex_par"}}, "p2.vorpex_par", "p2"},
    {"NameWithAnotherDot", {}, {{DialogKind::SaveFile, "p2.v1"}}, "p2.v1.vorpex_par", "p2.v1"},
    {"ExistingFileReplacedOnYes",
     {"p2.vorpex_par"},
     {{DialogKind::SaveFile, "p2"}, {DialogKind::Question, "yes"}},
     "p2.vorpex_par",
     "p2"},
    {"ExistingFileNamedInFull",
     {"p2.vorpex_par"},
     {{DialogKind::SaveFile, "p2.vorpex_par"}, {DialogKind::Question, "yes"}},
     "p2.vorpex_par",
     "p2"},
    {"NoAsksForAnotherName",
     {"p2.vorpex_par"},
     {{DialogKind::SaveFile, "p2"}, {DialogKind::Question, "no"}, {DialogKind::SaveFile, "p3"}},
     "p3.vorpex_par",
     "p3"},
    {"NoThenCancelWritesNothing",
     {"p2.vorpex_par"},
     {{DialogKind::SaveFile, "p2"}, {DialogKind::Question, "no"}, {DialogKind::SaveFile, ""}},
     nullptr,
     "start"},
    {"AFileWithoutTheExtensionIsNotAsked", {"p2"}, {{DialogKind::SaveFile, "p2"}}, "p2.vorpex_par", "p2"},
};

// Names each test after its case, so a failure reads as the case's name and not as an index.
INSTANTIATE_TEST_SUITE_P(Cases, SaveAsNames, ::testing::ValuesIn(kSaveAsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveLoad, SaveOfANewFileAsksAndACancelIsRefused) {
  Make();
  ScriptedUserDialogs dialogs;
  // No file is current, so Save has to ask for one. Cancelling here counts as a failed save and
  // brings a warning, whereas cancelling Save as ends quietly.
  dialogs.AnswerPath(DialogKind::SaveFile, "").Expect(DialogKind::Warning);
  m_View->Save();
  ASSERT_EQ(dialogs.Calls().size(), 2u);
  EXPECT_EQ(dialogs.Calls()[1].Title, "Vorpex Parameter File");
  EXPECT_EQ(dialogs.Calls()[1].Text, "Failed to save parameters to the specified file");
}

TEST_F(SaveLoad, LoadButton) {
  Make();
  const fs::path current = SavedFile();
  const fs::path good = Folder() / "good.vorpex_par";
  const fs::path broken = Folder() / "broken.vorpex_par";
  WriteFileBytes(good, VersionedDocument(16, 5));
  // Well-formed XML with the wrong root element, so it is the content that is refused and not the
  // syntax.
  WriteFileBytes(broken, "<?xml version=\"1.0\"?><Other/>");
  QSignalSpy changed(m_View.get(), &SaveLoadViewModel::OnParametersChangedEvent);
  ScriptedUserDialogs dialogs;

  // A failed load says so and changes nothing.
  m_Live->Grid.DiamondWidth.Value = 3;
  dialogs.AnswerPath(DialogKind::OpenFile, Q(broken)).Expect(DialogKind::Critical);
  m_View->Load();
  // The open dialog and the error, nothing more: loading does not ask about the unsaved edit
  // first.
  ASSERT_EQ(dialogs.Calls().size(), 2u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "Open File...");
  EXPECT_EQ(dialogs.Calls()[0].Text, "Vorpex Parameter File (*.vorpex_par);;All Files (*)");
  EXPECT_EQ(dialogs.Calls()[1].Title, "VorpexGUI Parameters Editor");
  // Only the start is fixed; what follows depends on the error.
  EXPECT_TRUE(dialogs.Calls()[1].Text.startsWith("Failed to load file\n")) << dialogs.Calls()[1].Text.toStdString();
  EXPECT_EQ(m_Live->Grid.DiamondWidth.Value, 3);
  // The path, the name and the values all still belong to the file that was current before.
  EXPECT_EQ(m_Model->CurrentPath(), current.wstring());
  EXPECT_EQ(m_View->FileName(), "current");

  dialogs.AnswerPath(DialogKind::OpenFile, Q(good));
  m_View->Load();
  EXPECT_EQ(m_Live->Grid.DiamondWidth.Value, 5);
  EXPECT_EQ(m_View->FileName(), "good");
  EXPECT_EQ(Setting("ParametersFilePath"), Q(good));
  // The two attempts so far, the failed one and the good one, make two signals together; the
  // cancelled one below adds none.
  EXPECT_EQ(changed.count(), 2);

  // Cancelled: nothing at all.
  dialogs.AnswerPath(DialogKind::OpenFile, "");
  m_View->Load();
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(SaveLoad, ThrowingSaveShowsTheErrorThenTheWarning) {
  struct Row {
    const char* name;
    std::function<bool()> fault;
    QString text;
  };
  // One row for each way an error can arrive: with a standard message, as a library error, and as
  // a value that carries no message. The return type is spelled out because a body that just
  // throws would otherwise be deduced as void and would not fit the bool function. An empty text
  // means that the message is checked by its beginning and end.
  const Row rows[] = {
      {"a standard exception", []() -> bool { throw std::runtime_error("disk on fire"); },
       "Failed to save parameters file.\n The exception was disk on fire"},
      {"a library error", []() -> bool { throw VyrSDK::FileIO::MSAXError::MFileOpenRead(L"/x.vorpex_par"); }, ""},
      {"anything else", []() -> bool { throw 42; }, "Failed to save parameters file.\n Unknown issue."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make();
    const fs::path current = SavedFile();
    // Set after SavedFile, which needs a working write. With a file already current, Save goes
    // straight to the write without a dialog.
    m_Model->Fault = row.fault;
    m_Live->Grid.DiamondWidth.Value = 3;
    ScriptedUserDialogs dialogs;
    // First the error itself, then the general warning that follows any failed save.
    dialogs.Expect(DialogKind::Critical).Expect(DialogKind::Warning);
    m_View->Save();
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI Parameters Editor");
    if (row.text.isEmpty()) {
      EXPECT_TRUE(dialogs.Calls()[0].Text.startsWith("Failed to save parameters file.\n The exception was "));
      // The file named in the library error must make it into the message.
      EXPECT_TRUE(dialogs.Calls()[0].Text.endsWith("/x.vorpex_par")) << dialogs.Calls()[0].Text.toStdString();
    } else {
      EXPECT_EQ(dialogs.Calls()[0].Text, row.text);
    }
    EXPECT_EQ(dialogs.Calls()[1].Text, "Failed to save parameters to the specified file");
    // A failed save must not clear the change, or closing would drop it without asking.
    EXPECT_TRUE(m_Model->IsModified());
  }
}

TEST_F(SaveLoad, UnwritableTargetLeavesTheCurrentFile) {
  Make();
  const fs::path current = SavedFile();
  // Kept to prove later that the current file was really written again.
  const std::string before = ReadFileBytes(current);
  m_Live->Grid.DiamondWidth.Value = 3;
  ScriptedUserDialogs dialogs;
  // The folder "missing" is never created, so the path can be chosen but not written.
  dialogs.AnswerPath(DialogKind::SaveFile, Q(Folder() / "missing" / "target.vorpex_par")).Expect(DialogKind::Warning);
  m_View->SaveAs();
  // The chosen path becomes current only after a successful write. Path, name, directory and
  // settings therefore still point to the old file.
  EXPECT_EQ(m_Model->CurrentPath(), current.wstring());
  EXPECT_EQ(m_View->FileName(), "current");
  EXPECT_EQ(m_Model->CurrentDirectory(), Q(Folder()));
  EXPECT_EQ(Setting("ParametersFilePath"), Q(current));
  EXPECT_TRUE(m_Model->IsModified());
  // The next Save still writes the current file.
  m_View->Save();
  // The bytes differ because the width of 3 has now been written.
  EXPECT_NE(ReadFileBytes(current), before);
  EXPECT_FALSE(m_Model->IsModified());
}

// What closing asks, saves and answers.
TEST_F(SaveLoad, CloseMatrix) {
  struct Row {
    const char* name;
    bool editingDefaults;
    bool currentFile;
    std::function<void(VyrVorpexParameters&)> edit;
    // Queues the answers the row expects; it gets the folder so that it can build the path to
    // choose.
    std::function<void(ScriptedUserDialogs&, const fs::path& folder)> script;
    bool failSave;
    bool closes;
    bool written;  // the edited value reached the file
  };
  const auto none = [](VyrVorpexParameters&) {};
  using testing::DialogCall;
  const auto suction = [](VyrVorpexParameters& p) { p.Machine.MaxSuctionPressure.Value = 20; };
  // Changes a mark and no value, to separate what counts as a change in the two editing modes.
  const auto mark = [](VyrVorpexParameters& p) { p.Grid.EdgeWidth.ForceConversion = 1; };
  // Returns a script and does not run one; the answer is captured by value because the outer call
  // is over by the time the script runs.
  const auto ask = [](bool yes) { return [yes](ScriptedUserDialogs& d, const fs::path&) { d.AnswerQuestion(yes); }; };
  const auto silent = [](ScriptedUserDialogs&, const fs::path&) {};
  // A new file always brings up the file dialog, even without an edit, and cancelling it closes
  // without saving. Yes and No both close; the window stays open only when a save was wanted and
  // failed. A mark alone leads to the question while the defaults are edited, but when a file is
  // edited it closes without a word, since marks are not written there.
  const Row rows[] = {
      {"new file, dialog cancelled", false, false, none,
       [](ScriptedUserDialogs& d, const fs::path&) { d.AnswerPath(DialogKind::SaveFile, ""); }, false, true, false},
      {"new file, path chosen", false, false, suction,
       [](ScriptedUserDialogs& d, const fs::path& f) { d.AnswerPath(DialogKind::SaveFile, Q(f / "new.vorpex_par")); },
       false, true, true},
      {"new file, save fails", false, false, suction,
       [](ScriptedUserDialogs& d, const fs::path& f) {
         d.AnswerPath(DialogKind::SaveFile, Q(f / "missing" / "new.vorpex_par")).Expect(DialogKind::Warning);
       },
       false, false, false},
      {"unchanged", false, true, none, silent, false, true, false},
      {"suction pressure only, No", false, true, suction, ask(false), false, true, false},
      {"suction pressure only, Yes", false, true, suction, ask(true), false, true, true},
      {"mark only, editing defaults, Yes", true, true, mark, ask(true), false, true, true},
      {"mark only, editing a file", false, true, mark, silent, false, true, false},
      {"value changed, Yes, save fails", false, true, suction,
       [](ScriptedUserDialogs& d, const fs::path&) { d.AnswerQuestion(true).Expect(DialogKind::Warning); }, true, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make(row.editingDefaults);
    // Left over from an earlier row, this file would be taken for one written by the current row.
    fs::remove(Folder() / "new.vorpex_par");
    fs::path file;
    // Saved before the edit, so the edit is the one difference between the live set and the file.
    if (row.currentFile) file = SavedFile();
    row.edit(*m_Live);
    // Comes after SavedFile, whose own write must still succeed.
    if (row.failSave) m_Model->Fault = [] { return false; };
    ScriptedUserDialogs dialogs;
    row.script(dialogs, Folder());

    EXPECT_EQ(m_View->CloseClicked(), row.closes);

    // Rows without a current file look for the one name their scripts can write, whether or not it
    // was chosen.
    if (!row.currentFile) file = Folder() / "new.vorpex_par";
    for (const DialogCall& call : dialogs.Calls()) {
      if (call.Kind == DialogKind::Question) {
        EXPECT_EQ(call.Title, "Vorpex Parameter File");
        EXPECT_EQ(call.Text, "Want to save your changes to this Vorpex Parameter File?");
      }
      if (call.Kind == DialogKind::Warning) {
        EXPECT_EQ(call.Text, "Failed to save parameters to the specified file");
      }
    }
    VyrVorpexParameters reread;
    // Not an assertion, because after a cancelled or failed save the file may rightly not exist;
    // it then counts as not written.
    const bool readable = Vorpex::LoadParameterFile(file.wstring(), reread);
    // Each row makes at most one of the two edits, so finding either on disk means that the row's
    // edit was saved.
    const bool editOnDisk =
        readable && (reread.Machine.MaxSuctionPressure.Value == 20 || reread.Grid.EdgeWidth.ForceConversion == 1);
    EXPECT_EQ(editOnDisk, row.written);
  }
}

// A file saved through the model reads back with equal values, with marks
// only where they were set and only while editing defaults.
TEST_F(SaveLoad, SavedFileReadsBackEqual) {
  for (const bool editingDefaults : {false, true}) {
    SCOPED_TRACE(editingDefaults ? "editing defaults" : "editing a file");
    // The distinct values are assigned into the existing live set, so the model's pointer to it
    // stays valid.
    Make(editingDefaults);
    *m_Live = Vorpex::testing::DistinctSet();
    const fs::path path = SavedFile("distinct.vorpex_par");
    VyrVorpexParameters reread;
    ASSERT_TRUE(Vorpex::LoadParameterFile(path.wstring(), reread));
    // Checks the sets as a whole; the loop below goes record by record, so a difference is
    // reported with the record's name.
    EXPECT_TRUE(reread.Equals(*m_Live));
    for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable()) {
      if (d.Section == L"Machine" && d.Name == L"Type") continue;
      SCOPED_TRACE(Vorpex::testing::RecordName(d));
      EXPECT_TRUE(Vorpex::ValueEqual(d, reread, *m_Live));
      // Calls the function with the two typed records in the order given, so the first number is
      // the mark read from the file and the second is the live one.
      const auto marks = Vorpex::VisitRecord(
          d, [](const auto& a, const auto& b) { return std::pair<int, int>(a.ForceConversion, b.ForceConversion); },
          reread, *m_Live);
      // When a file is edited the marks are dropped on saving, so 0 is expected whatever the live
      // set holds.
      EXPECT_EQ(marks.first, editingDefaults ? marks.second : 0);
    }
    EXPECT_FALSE(m_Model->IsModified());
  }
}

TEST_F(SaveLoad, DefaultsPassTheCheckAndResetCountsAsAChange) {
  Make();
  SavedFile();
  m_Live->Grid.DiamondWidth.Value = 3;
  // An empty path stands for the current file, here the one SavedFile wrote.
  ASSERT_TRUE(m_Model->Save(QString()));
  EXPECT_FALSE(m_Model->IsModified());
  // The saved file now holds 3, so going back to the default differs from it and counts as a
  // change, just as an edit would.
  m_Model->SetDefaults();
  EXPECT_TRUE(m_Model->IsModified());
  Vorpex::MessageList warnings, errors;
  m_Live->Validate(warnings, errors);
  // The warnings are collected but not checked; the defaults must merely be free of errors.
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace VorpexGUI
