// The main window's view model: Go's checks in their order and the batch it
// hands on, and drops, with scripted dialogs, private settings and files in
// a temporary folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>
#include <functional>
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

namespace fs = std::filesystem;
using testing::Q;
using testing::ScriptedUserDialogs;

// What one start callback received.
struct Started {
  // Held by value: the callback copies the record out of the pointer it is given, so the tests can
  // look at it after GoAction has returned.
  GuiSettingsRecord settings;
  QString workingFolder;
};

// A main window's view model over private settings, with a working folder,
// a parameter file and a profile in a temporary folder; the start callback
// records its calls.
class MainViewModel : public ::testing::Test {
 protected:
  // Makes one valid item for each row: work, set.vorpex_par and batch.vorpex_gui_par. The
  // profile's prefix "p_" differs from the default "s_", so a test can tell that the profile was
  // really read.
  MainViewModel() {
    fs::create_directory(File("work"));
    testing::WriteText(File("set.vorpex_par"), testing::ParameterDocument());
    testing::WriteText(File("batch.vorpex_gui_par"), testing::ProfileDocument("<Output><Prefix>p_</Prefix></Output>"));
    // The model is given a pointer to `settings`, which therefore has to exist first and outlive
    // it.
    model = std::make_unique<StandaloneViewModel>(MakeVersionString(), Vorpex::kSystemTechnologyMask, &settings);
    model->SetStartCallback([this](const ProcessingParameters& p) { started.push_back({*p.Settings, p.WorkingFolder}); });
  }

  fs::path File(const std::string& name) const { return folder.Path() / name; }
  // Sets the rows from names in the temporary folder. An empty name leaves its row as it was, so a
  // second call can change one row and keep the others.
  void Choose(const std::string& directory, const std::string& parameters, const std::string& profile) {
    if (!directory.empty()) model->DirectoryRow()->SetPath(Q(File(directory)));
    if (!parameters.empty()) model->ParamsFileRow()->SetPath(Q(File(parameters)));
    if (!profile.empty()) model->SettingsFileRow()->SetPath(Q(File(profile)));
  }

  // The order of these members matters. The private settings folder is in place before `settings`
  // is constructed, and `model`, declared after `settings`, is destroyed before it.
  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings{GuiSettingsPrefix()};
  Vorpex::Platform::testing::TempFolder folder;
  std::unique_ptr<StandaloneViewModel> model;
  std::vector<Started> started;
};

TEST_F(MainViewModel, WindowTitle) { EXPECT_EQ(model->WindowTitle(), "Veltrane Vorpex 7.3.0.176"); }

struct GoCase {
  const char* name;
  // The three names are handed to Choose as they stand; some of them are deliberately absent from
  // the folder or of the wrong kind.
  const char* directory;  // names in the temporary folder; "" leaves the row empty
  const char* parameters;
  const char* profile;
  const char* warning;  // the one warning ("@" stands for the temporary folder, "/" after it); null: the batch starts
};

class GoTable : public MainViewModel, public ::testing::WithParamInterface<GoCase> {};

// GoAction must return true exactly when the row expects no warning. A refused row shows one
// warning and leaves the start callback uncalled; the starting row calls it once.
TEST_P(GoTable, ChecksInOrderThenStarts) {
  const GoCase& c = GetParam();
  // It has a parameter file's suffix but not its content, so it passes the check for existence and
  // fails on reading. The table uses it both as a parameter file and as a profile.
  testing::WriteText(File("text.vorpex_par"), "not a parameter file");
  Choose(c.directory, c.parameters, c.profile);
  ScriptedUserDialogs dialogs;
  if (c.warning != nullptr) dialogs.Expect(DialogKind::Warning);
  EXPECT_EQ(model->GoAction(), c.warning == nullptr);
  if (c.warning != nullptr) {
    // An ASSERT, since the lines below index the first call.
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI");
    // "@text.vorpex_par" becomes the temporary folder's path, a slash and text.vorpex_par.
    EXPECT_EQ(dialogs.Calls()[0].Text, QString::fromUtf8(c.warning).replace("@", Q(folder.Path()) + "/"));
    EXPECT_TRUE(started.empty());
  } else {
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].workingFolder, Q(File("work")));
    EXPECT_EQ(started[0].settings.VorpexParametersFilePath, File("set.vorpex_par").wstring());
    // This value comes from the profile, so it shows that the profile reached the batch and not
    // just its path.
    EXPECT_EQ(started[0].settings.Prefix, L"p_");
  }
}

// Several rows are wrong in more than one place, and the warning shows which check comes first:
// folder, parameter file, then profile. UnreadableParameterFile also names a missing profile, so
// the parameter file must be read before the profile's existence is checked.
const GoCase kGoCases[] = {
    {"NothingChosen", "", "", "", "Invalid directory specified."},
    {"MissingFolderBeforeEverythingElse", "gone", "gone.vorpex_par", "gone.vorpex_gui_par",
     "Invalid directory specified."},
    {"FolderIsAFile", "set.vorpex_par", "set.vorpex_par", "batch.vorpex_gui_par", "Invalid directory specified."},
    {"MissingParameterFile", "work", "gone.vorpex_par", "gone.vorpex_gui_par", "Invalid parameter file specified."},
    {"ParameterFileIsAFolder", "work", "work", "batch.vorpex_gui_par", "Invalid parameter file specified."},
    {"UnreadableParameterFile", "work", "text.vorpex_par", "gone.vorpex_gui_par",
     "Failed to load parameters file.\n File does not exist or is not valid\n"
     "Cannot read the parameter file @text.vorpex_par: Internal Parsing Error"},
    {"MissingProfile", "work", "set.vorpex_par", "gone.vorpex_gui_par", "Invalid GUI settings profile file specified."},
    // A profile that does not read is named, with why.
    {"ProfileIsAParameterFile", "work", "set.vorpex_par", "set.vorpex_par",
     "Failed to load GUI settings profile file.\nNot a GUI settings profile: @set.vorpex_par"},
    {"UnreadableProfile", "work", "set.vorpex_par", "text.vorpex_par",
     "Failed to load GUI settings profile file.\nCannot read the settings profile @text.vorpex_par: "
     "Internal Parsing Error"},
    {"Starts", "work", "set.vorpex_par", "batch.vorpex_gui_par", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Go, GoTable, ::testing::ValuesIn(kGoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both items exist and are of the right kind, so the ordinary checks have nothing to object to;
// the refusal comes from the characters in the path alone.
TEST_F(MainViewModel, GoRefusesPathsTheGeneratorCannotTake) {
  fs::create_directory(File("quote\"d"));
  testing::WriteText(File("tab\there.vorpex_par"), testing::ParameterDocument());
  // Ends with a line break because the path follows on a line of its own.
  const QString tail = " cannot be passed to the generator: its path holds a double quote or a control character.\n";
  {
    Choose("quote\"d", "set.vorpex_par", "batch.vorpex_gui_par");
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Warning);
    EXPECT_FALSE(model->GoAction());
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    // The message shows "?" where the path holds the double quote; the tab below is shown the same
    // way.
    EXPECT_EQ(dialogs.Calls()[0].Text, "The working folder" + tail + Q(File("quote?d")));
  }
  {
    // Replaces the refused folder with a good one, so that the parameter file is now the one at
    // fault. The empty last name keeps the profile chosen above.
    Choose("work", "tab\there.vorpex_par", "");
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Warning);
    EXPECT_FALSE(model->GoAction());
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Text, "The parameter file" + tail + Q(File("tab?here.vorpex_par")));
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(MainViewModel, GoWhileABatchRunsIsRefused) {
  // All three rows are valid, so being busy is the one reason left for a refusal.
  Choose("work", "set.vorpex_par", "batch.vorpex_gui_par");
  bool busy = true;
  // Captured by reference: setting `busy` to false further down changes the answer of the test
  // already installed.
  model->SetBusyTest([&busy] { return busy; });
  {
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Warning);
    EXPECT_FALSE(model->GoAction());
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Text, "A batch is still running.");
  }
  EXPECT_TRUE(started.empty());
  busy = false;
  // The refusal left the rows untouched, so the same choice starts without being made again.
  EXPECT_TRUE(model->GoAction());
  EXPECT_EQ(started.size(), 1u);
}

// The main window's parameter file replaces the profile's own; each Go
// reads its profile into a record of defaults.
TEST_F(MainViewModel, GoUsesTheRowsParameterFileAndAFreshRecordPerProfile) {
  // Each value here differs from its default: Units 1 against 0, the prefix "full_" against "s_",
  // coloured STL false against true. Anything carried over to the second batch would therefore
  // show. The blanks after "1" and "false" must not keep the values from being read.
  testing::WriteText(File("full.vorpex_gui_par"),
                     testing::ProfileDocument("<Input><VorpexParametersFilePath>/elsewhere/other.vorpex_par"
                                              "</VorpexParametersFilePath><Units>1 </Units></Input>"
                                              "<Output><Prefix>full_</Prefix><EnableColoredStl>false "
                                              "</EnableColoredStl></Output>"));
  // Sets the postfix and nothing else, so the other values checked in the second batch have to be
  // defaults.
  testing::WriteText(File("partial.vorpex_gui_par"), testing::ProfileDocument("<Output><Postfix>_s</Postfix></Output>"));
  Choose("work", "set.vorpex_par", "full.vorpex_gui_par");
  ASSERT_TRUE(model->GoAction());
  // Changes the profile alone; the folder and the parameter file stay chosen.
  Choose("", "", "partial.vorpex_gui_par");
  ASSERT_TRUE(model->GoAction());
  ASSERT_EQ(started.size(), 2u);
  // The path under /elsewhere in the profile has given way to the row's file.
  EXPECT_EQ(started[0].settings.VorpexParametersFilePath, File("set.vorpex_par").wstring());
  EXPECT_EQ(started[0].settings.Units, 1);
  EXPECT_EQ(started[0].settings.Prefix, L"full_");
  EXPECT_FALSE(started[0].settings.EnableColoredStl);
  // Nothing of the first profile is left in the second batch.
  EXPECT_EQ(started[1].settings.Units, 0);
  // The default prefix, since the partial profile names none.
  EXPECT_EQ(started[1].settings.Prefix, L"s_");
  EXPECT_TRUE(started[1].settings.EnableColoredStl);
  EXPECT_EQ(started[1].settings.Postfix, L"_s");
}

// The rows are set directly here because Choose would make the paths absolute.
TEST_F(MainViewModel, GoMakesRelativeRowsAbsolute) {
  // The current folder belongs to the whole process, so it is remembered and put back for the
  // tests that follow.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(folder.Path())));
  model->DirectoryRow()->SetPath("work");
  model->ParamsFileRow()->SetPath("set.vorpex_par");
  model->SettingsFileRow()->SetPath("batch.vorpex_gui_par");
  // The result is kept and checked after the folder is restored. An ASSERT on the call itself
  // would return early and leave later tests in the temporary folder.
  const bool went = model->GoAction();
  QDir::setCurrent(previous);
  ASSERT_TRUE(went);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].workingFolder, Q(File("work")));
  EXPECT_EQ(started[0].settings.VorpexParametersFilePath, File("set.vorpex_par").wstring());
}

struct DropCase {
  const char* name;
  const char* item;  // created in the temporary folder unless `create` is false
  bool create;
  bool folder;
  const char* url;  // used instead of the item's file URL when set
  // The numbers are the indexes of the `rows` array in the test; -1 matches none of them.
  int row;          // -1 ignored, 0 directory, 1 parameter file, 2 settings profile
};

class DropTable : public MainViewModel, public ::testing::WithParamInterface<DropCase> {};

// Drops one item and checks all three rows, so an item that also landed in a second row would
// fail.
TEST_P(DropTable, GoesToItsRowOrIsIgnored) {
  const DropCase& c = GetParam();
  const fs::path item = File(c.item);
  if (c.create && c.folder) fs::create_directory(item);
  // The content is not a valid parameter file or profile, yet such files are accepted: a drop is
  // sorted by kind and name, and reading is left to GoAction.
  if (c.create && !c.folder) testing::WriteText(item, "x");
  const QString url = c.url != nullptr ? QString(c.url) : QUrl::fromLocalFile(Q(item)).toString();
  model->OnDroppedItem(QVariant(url));
  FileRowViewModel* rows[] = {model->DirectoryRow(), model->ParamsFileRow(), model->SettingsFileRow()};
  // With row 1, the second path must be the item's and the other two empty; with -1, all three
  // must be empty. The index is printed to tell which row was wrong.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i]->FullFilePath(), i == c.row ? Q(item) : QString()) << i;
}

// A folder goes to the directory row whatever its name, even one ending like a parameter file. For
// files the suffix is compared with its case, and one more dot before it is enough for the file to
// be ignored. The web URL ends in the right suffix but does not name a local file.
const DropCase kDropCases[] = {
    {"Folder", "parts", true, true, nullptr, 0},
    {"FolderNamedLikeAParameterFile", "set.d.vorpex_par", true, true, nullptr, 0},
    {"ParameterFile", "resin.vorpex_par", true, false, nullptr, 1},
    {"SettingsProfile", "batch 2.vorpex_gui_par", true, false, nullptr, 2},
    {"FurtherDotBeforeTheSuffix", "a.rev2.vorpex_par", true, false, nullptr, -1},
    {"SuffixInCapitals", "A.VORPEX_PAR", true, false, nullptr, -1},
    {"OtherSuffix", "part.stl", true, false, nullptr, -1},
    {"MissingFile", "gone.vorpex_par", false, false, nullptr, -1},
    {"WebAddress", "x", false, false, "http://example.com/set.vorpex_par", -1},
};

INSTANTIATE_TEST_SUITE_P(Drop, DropTable, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI
