// Go in the main window, end to end: the front end built in process as the
// program builds it, with scripted dialogs and private settings; the
// parameter file saved through the parameter editor's save model and the
// profile through the settings editor's; the batch run by a generator
// program on a working folder; the batch log, the outputs and what is left
// behind checked afterwards; Cancel from the progress window.
//
// Two generators: the batch tests' stand-in, which checks the front end's
// part of the run, and the real VorpexCMD of the build.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "gui/FileRowViewModel.h"
#include "gui/GuiApplication.h"
#include "gui/StandaloneViewModel.h"
#include "gui/batch/ProcessingOperator.h"
#include "gui/batch/tests/support/BatchTestSupport.h"
#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/settings/SettingsSaveLoadModel.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "gui/tests/support/PartFiles.h"
#include "parameters/Parameters.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FindItem;
using testing::Q;
using testing::Box;
using testing::PlateOnAPost;
using testing::ScriptedUserDialogs;
using testing::WriteBoxes;

// Whether `pid` is the symbolizer a sanitizer starts to match the stacks of
// a report against its suppressions, and keeps for the rest of the process.
bool IsSanitizerSymbolizer(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.starts_with("llvm-symbolizer") || name == "addr2line";
}

// The ids of this process's child processes but a sanitizer's symbolizer.
// A thread that ends meanwhile just has none.
std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    FILE* list = std::fopen((task.path() / "children").c_str(), "r");
    if (list == nullptr) continue;
    for (int pid = 0; std::fscanf(list, "%d", &pid) == 1;) {
      if (!IsSanitizerSymbolizer(pid)) children.push_back(pid);
    }
    std::fclose(list);
  }
  return children;
}

// The front end in main-window mode with its rows chosen: the working folder
// "work", a parameter file of defaults and a profile of defaults (output
// into a support folder, prefix "s_").
class GoEndToEnd : public ::testing::Test {
 protected:
  void Build(const std::string& generator, std::chrono::milliseconds waitStep = 100ms) {
    fs::create_directory(Work());
    application = std::make_unique<GuiApplication>(argc, argv, CommandLine{});
    GeneratorLaunchOptions options;
    options.ProgramPath = generator;
    options.TempFolder = temp.Path().string();
    options.WaitStep = waitStep;
    application->Processing()->SetLaunchOptions(options);

    QSettingsEx settings(GuiSettingsPrefix());
    Vorpex::VyrVorpexParameters parameters;
    parameters.SetDefaults(Vorpex::kSystemTechnologyMask);
    EditorSaveLoadModel editor(ParameterFileType(&settings, false), &parameters, Vorpex::kSystemTechnologyMask);
    ASSERT_TRUE(editor.Save(Q(File("resin.vorpex_par"))));
    GuiSettingsRecord profile;
    SettingsSaveLoadModel settingsModel(SettingsFileType(&settings), &profile);
    ASSERT_TRUE(settingsModel.Save(Q(File("default.vorpex_gui_par"))));

    StandaloneViewModel& main = *application->MainViewModel();
    main.DirectoryRow()->SetPath(Q(Work()));
    main.ParamsFileRow()->SetPath(Q(File("resin.vorpex_par")));
    main.SettingsFileRow()->SetPath(Q(File("default.vorpex_gui_par")));
  }

  fs::path File(const char* name) const { return folder.Path() / name; }
  fs::path Work() const { return folder.Path() / "work"; }
  QString BatchLogPath() const { return Q(Work() / "Vorpex_batch_info.txt"); }

  // Clicks Go and waits for the batch's end and its final box.
  bool ClickGoAndWait(std::chrono::milliseconds limit) {
    QQuickWindow* window = testing::TopLevelWindow("StandaloneWindow");
    if (window == nullptr || !QTest::qWaitForWindowExposed(window, 5000)) return false;
    QQuickItem* go = FindItem(window->contentItem(), "goButton");
    if (go == nullptr) return false;
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Information);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, testing::Centre(*go));
    const bool ended = testing::ProcessEventsUntil(
        [&] { return dialogs.PendingAnswers() == 0 && !application->Processing()->IsBusy(); }, limit);
    if (!dialogs.Calls().empty()) finalBox = dialogs.Calls().back();
    return ended;
  }

  // Nothing of the batch is left: no command file, no progress cell, no
  // child process.
  void ExpectNothingLeft() {
    EXPECT_TRUE(testing::FilesStartingWith(temp.Path(), "tsgcf").empty());
    const std::wstring cell = application->Processing()->LastProgressCellName();
    EXPECT_FALSE(cell.empty());
    EXPECT_FALSE(fs::exists("/dev/shm/" + Vorpex::Platform::WStringToUtf8(cell))) << "the progress cell was left";
    std::string left;
    for (const pid_t child : ChildProcesses()) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      left += " " + std::to_string(child) + " (" + name + ")";
    }
    EXPECT_TRUE(left.empty()) << "child processes left:" << left;
  }

  // A batch cancelled while the generator ran on `input`: the one box says
  // so, the part is logged as cancelled and nothing as a fault.
  void ExpectCancelled(const ScriptedUserDialogs& dialogs, const std::string& input) {
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Text.toStdString(),
              ("Operation aborted by user\n\tThe batch log is\n\t" + BatchLogPath()).toStdString());
    const std::string log = BatchLog();
    EXPECT_NE(log.find("\n" + input + "\n\nCancelled by user\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nOperation aborted by user\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("<-- Check"), std::string::npos) << log;
    ExpectNothingLeft();
  }

  // The batch log: UTF-8 (it converts back and forth unchanged), LF line
  // ends only.
  std::string BatchLog() const {
    const std::string log = testing::ReadFile(Work() / "Vorpex_batch_info.txt");
    EXPECT_EQ(QString::fromUtf8(log.data(), static_cast<int>(log.size())).toUtf8().toStdString(), log);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    return log;
  }

  testing::ScopedSettingsFolder settingsFolder;
  Vorpex::Platform::testing::TempFolder folder;
  Vorpex::Platform::testing::TempFolder temp;  // the command files
  ScriptedUserDialogs noDialogs;               // no box may reach the screen unscripted
  int argc = 1;
  char name[10] = "VorpexGUI";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<GuiApplication> application;
  testing::DialogCall finalBox{};
};

// ---------------------------------------------------------------- stand-in generator

TEST_F(GoEndToEnd, StandInGeneratorRunsTheWorkingFolder) {
  ASSERT_NO_FATAL_FAILURE(Build(VORPEX_FAKE_GENERATOR));
  testing::WriteFile(Work() / "part.stl", "finish");

  ASSERT_TRUE(ClickGoAndWait(20s));
  EXPECT_EQ(finalBox.Kind, DialogKind::Information);
  EXPECT_EQ(finalBox.Text, "Operation finished\n\tThe batch log is\n\t" + BatchLogPath());
  const std::string log = BatchLog();
  EXPECT_NE(log.find("\npart.stl\n\nOperation OK\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("<-- Check"), std::string::npos) << log;
  const fs::path record = Work() / "Support" / "s_part_log.xml.record";
  const auto first = testing::ReadRecord(record);
  EXPECT_EQ(testing::RecordValue(first, "default"), File("resin.vorpex_par").string());
  EXPECT_EQ(testing::RecordValue(first, "reuse"), "");
  ExpectNothingLeft();

  // A point file beside the part (the real generator writes it): the second
  // run reuses it.
  testing::WriteFile(Work() / "part.vorpex_pnts", "points");
  ASSERT_TRUE(ClickGoAndWait(20s));
  EXPECT_EQ(testing::RecordValue(testing::ReadRecord(record), "reuse"), (Work() / "part.vorpex_pnts").string());
  ExpectNothingLeft();
}

TEST_F(GoEndToEnd, CancelInTheProgressWindowStopsTheStandInAndItsGroup) {
  ASSERT_NO_FATAL_FAILURE(Build(VORPEX_FAKE_GENERATOR));
  testing::WriteFile(Work() / "part.stl", "sleep");
  QQuickWindow* window = testing::TopLevelWindow("StandaloneWindow");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
  // A cancelled batch ends with a notice, not with a fault's warning.
  ScriptedUserDialogs dialogs;
  dialogs.Expect(DialogKind::Information);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    testing::Centre(*FindItem(window->contentItem(), "goButton")));

  const fs::path record = Work() / "Support" / "s_part_log.xml.record";
  ASSERT_TRUE(testing::ProcessEventsUntil(
      [&] { return !testing::RecordValue(testing::ReadRecord(record), "raw.grandchild").empty(); }, 10s));
  const auto lines = testing::ReadRecord(record);
  const pid_t child = std::stoi(testing::RecordValue(lines, "raw.pid"));
  const pid_t grandchild = std::stoi(testing::RecordValue(lines, "raw.grandchild"));

  ProcessingOperator& processing = *application->Processing();
  QQuickWindow* progress = processing.Window();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return progress->isVisible(); }, 5s));
  QQuickItem* cancel = FindItem(progress->contentItem(), "cancelButton");
  ASSERT_NE(cancel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress, 5000));
  QTest::mouseClick(progress, Qt::LeftButton, Qt::NoModifier, testing::Centre(*cancel));

  EXPECT_TRUE(testing::ProcessEventsUntil(
      [&] { return testing::ProcessGone(child) && testing::ProcessGone(grandchild); }, 3s));
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return !processing.IsBusy() && dialogs.PendingAnswers() == 0; }, 10s));
  ExpectCancelled(dialogs, "part.stl");
}

// ---------------------------------------------------------------- real generator

constexpr const char* kGenerator = VORPEX_GENERATOR_PROGRAM;

// admesh reads the file and finds facets in it.
bool AdmeshReads(const fs::path& stl) {
  const std::string command = "admesh '" + stl.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(GoEndToEnd, RealGeneratorSupportsAPlateOnAPost) {
  // Go finds the generator as from an installation: not beside this test
  // program, but in the installation folder that /reg stores.
  {
    const auto key = Vorpex::Platform::RegistryKey::Create(Vorpex::Platform::RegistryHive::CurrentUser,
                                                           VersionRegistryKey());
    ASSERT_TRUE(key);
    ASSERT_EQ(key->WriteString(kInstallationFolderValue, fs::path(kGenerator).parent_path().wstring()),
              Vorpex::Platform::RegistryResult::Ok);
  }
  ASSERT_NO_FATAL_FAILURE(Build(std::string(), 1000ms));
  // Away from the envelope's edges and lifted: with the default grid
  // foundation the generator needs room under the part.
  WriteBoxes(Work() / "part.stl", PlateOnAPost(20, 20, 20));

  ASSERT_TRUE(ClickGoAndWait(60s)) << "the batch did not end within 60 s";
  EXPECT_EQ(finalBox.Kind, DialogKind::Information);
  EXPECT_NE(finalBox.Text.indexOf(BatchLogPath()), -1) << finalBox.Text.toStdString();
  const std::string log = BatchLog();
  EXPECT_TRUE(log.find("Operation OK") != std::string::npos ||
              log.find("Operation finished with warnings") != std::string::npos)
      << log;
  EXPECT_EQ(log.find("<-- Check"), std::string::npos) << log;

  const fs::path supports = Work() / "Support" / "s_part.stl";
  ASSERT_TRUE(fs::exists(supports));
  const auto size = fs::file_size(supports);
  EXPECT_GT(size, 84u);
  EXPECT_EQ((size - 84) % 50, 0u) << size;
  EXPECT_TRUE(AdmeshReads(supports));
  const std::string runLog = testing::ReadFile(Work() / "Support" / "s_part_log.xml");
  EXPECT_FALSE(runLog.empty());
  EXPECT_EQ(runLog.find("Operation Uninitialised"), std::string::npos);
  EXPECT_TRUE(fs::exists(Work() / "part.vorpex_pnts"));
  ExpectNothingLeft();

  // The second run reuses the point file ("-r:", as the stand-in's run
  // shows) and succeeds again.
  ASSERT_TRUE(ClickGoAndWait(60s));
  EXPECT_EQ(BatchLog().find("<-- Check"), std::string::npos);
  ExpectNothingLeft();
}

// How a part the real generator runs ends early: Cancel in the batch's
// window, or the generator's own Cancel. Pressing the generator's button
// needs its window on a display; SIGTERM straight to the generator does what
// the button does (it raises the run's abort flag, and the run ends with
// exit 5, its outputs and run log as they were), without the batch's cancel.
struct RealCancelRow {
  const char* Name;
  bool FromTheBatchWindow;
};
void PrintTo(const RealCancelRow& row, std::ostream* os) { *os << row.Name; }

class GoEndToEndCancel : public GoEndToEnd, public ::testing::WithParamInterface<RealCancelRow> {};

TEST_P(GoEndToEndCancel, RealGeneratorStopsAndItsPartIsCancelled) {
  const RealCancelRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Build(kGenerator, 100ms));
  WriteBoxes(Work() / "tall.stl", testing::TallPart());
  testing::WriteFile(File("tall.vorpex_par"), testing::TallEnvelopeParameters());
  application->MainViewModel()->ParamsFileRow()->SetPath(Q(File("tall.vorpex_par")));
  QQuickWindow* window = testing::TopLevelWindow("StandaloneWindow");
  ASSERT_TRUE(window != nullptr && QTest::qWaitForWindowExposed(window, 5000));
  ScriptedUserDialogs dialogs;
  dialogs.Expect(DialogKind::Information);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    testing::Centre(*FindItem(window->contentItem(), "goButton")));
  ProcessingOperator& processing = *application->Processing();
  // The generator at its part's work, however long its start took.
  pid_t generator = 0;
  ASSERT_TRUE(testing::ProcessEventsUntil(
      [&] {
        for (pid_t child : ChildProcesses())
          if (!testing::GeneratorsProgressCell(child).empty()) generator = child;
        return generator != 0;
      },
      60s));
  if (row.FromTheBatchWindow) {
    processing.OnCancelProgress();
  } else {
    ASSERT_EQ(kill(generator, SIGTERM), 0);
  }
  // Below the batch's grace of 10 s, after which it kills a generator that
  // ignored its SIGTERM: a cancel that sent none would not end in time.
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return testing::ProcessGone(generator); }, 8s));
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return !processing.IsBusy() && dialogs.PendingAnswers() == 0; }, 8s));
  if (row.FromTheBatchWindow) {
    ExpectCancelled(dialogs, "tall.stl");
    return;
  }
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Text,
            "Operation finished; cancelled by user: 1 of 1 parts\n\tThe batch log is\n\t" + BatchLogPath());
  const std::string log = BatchLog();
  EXPECT_NE(log.find("\ntall.stl\n\nCancelled by user\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("<-- Check"), std::string::npos) << log;
  EXPECT_EQ(log.find("Operation aborted by user"), std::string::npos) << log;
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Table, GoEndToEndCancel,
                         ::testing::Values(RealCancelRow{"in_the_batch_window", true},
                                           RealCancelRow{"the_generators_own", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace VorpexGUI
