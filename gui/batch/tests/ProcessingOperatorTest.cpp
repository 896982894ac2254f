// The processing operator with its worker, requester and window, running
// batches of the fake generator; the boxes are answered by script.

#include "gui/batch/ProcessingOperator.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "gui/batch/BatchCancel.h"
#include "gui/batch/ProgressViewModel.h"
#include "gui/batch/UserActionRequester.h"
#include "gui/batch/tests/support/BatchTestSupport.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::ReadRecord;
using testing::RecordValue;
using testing::WriteFile;

TEST(UserActionRequester, WorkerWaitsForTheAnswerGivenOnTheGuiThread) {
  testing::TestApplication();
  UserActionRequester requester;
  QString shown;
  QThread* shownOn = nullptr;
  QObject::connect(&requester, &UserActionRequester::OnShowQuestion, &requester, [&](const QString& text) {
    shown = text;
    shownOn = QThread::currentThread();
    requester.SetAnswer(false);
  });
  bool answer = true;
  ASSERT_TRUE(testing::RunOnWorker([&] { answer = requester.Question(QStringLiteral("Continue?")); }, 5s));
  EXPECT_FALSE(answer);
  EXPECT_EQ(shown, QStringLiteral("Continue?"));
  EXPECT_EQ(shownOn, QCoreApplication::instance()->thread());
}

TEST(UserActionRequester, AbandonEndsEveryWaitWithNo) {
  testing::TestApplication();
  UserActionRequester requester;
  bool answer = true;
  std::thread worker([&] { answer = requester.Question(QStringLiteral("Continue?")); });
  requester.Abandon();
  worker.join();
  EXPECT_FALSE(answer);
}

// Scripted boxes that also note, for each, whether the progress window's
// elapsed-time clock was running while it was up, and the area the boxes
// were to keep clear of.
class ClockNotingDialogs : public testing::ScriptedUserDialogs {
 public:
  void Watch(const ProcessingOperator* processing) { processing_ = processing; }
  const std::vector<bool>& ClockRunning() const { return clockRunning_; }
  const std::vector<QRect>& Clearances() const { return clearances_; }

  void Critical(const QString& title, const QString& text) override {
    Note();
    ScriptedUserDialogs::Critical(title, text);
  }
  void Warning(const QString& title, const QString& text) override {
    Note();
    ScriptedUserDialogs::Warning(title, text);
  }
  void Information(const QString& title, const QString& text) override {
    Note();
    ScriptedUserDialogs::Information(title, text);
  }
  bool Question(const QString& title, const QString& text) override {
    Note();
    return ScriptedUserDialogs::Question(title, text);
  }

 private:
  void Note() {
    ProgressViewModel* model = processing_ != nullptr ? processing_->ViewModel() : nullptr;
    clockRunning_.push_back(model != nullptr && model->Timer().isActive());
    clearances_.push_back(BoxClearance());
  }

  const ProcessingOperator* processing_ = nullptr;
  std::vector<bool> clockRunning_;
  std::vector<QRect> clearances_;
};

class Operator : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs_.Watch(&operator_);
    settings_.VorpexParametersFilePath = L"/cfg/resin.vorpex_par";
    GeneratorLaunchOptions options;
    options.ProgramPath = VORPEX_FAKE_GENERATOR;
    options.TempFolder = temp_.Path().string();
    options.WaitStep = 50ms;
    operator_.SetLaunchOptions(options);
  }

  void TearDown() override {
    EXPECT_TRUE(testing::FilesStartingWith(temp_.Path(), "tsgcf").empty());
  }

  ProcessingParameters Parameters() const {
    return {&settings_, QString::fromStdString(work_.Path().string())};
  }
  bool WaitUntilIdle(std::chrono::milliseconds limit = 30s) {
    return testing::ProcessEventsUntil([this] { return !operator_.IsBusy(); }, limit);
  }
  fs::path Record(const std::string& runLog) const { return work_.Path() / (runLog + ".record"); }
  std::string LogPath() const { return (work_.Path() / "Vorpex_batch_info.txt").string(); }

  // First: the engine needs the application.
  QApplication& application_ = testing::TestApplication();
  Vorpex::Platform::testing::TempFolder work_;
  Vorpex::Platform::testing::TempFolder temp_;
  GuiSettingsRecord settings_;
  ClockNotingDialogs dialogs_;
  QQmlEngine engine_;
  ProcessingOperator operator_{engine_};
};

// Each box the worker asks for is shown on the GUI thread, titled
// "VorpexGUI", and the worker goes on with its answer.
struct BoxRow {
  const char* Label;
  std::vector<std::pair<const char*, const char*>> Files;  // name, content
  bool Overwrite;
  bool MissingFolder;
  std::vector<DialogKind> Boxes;
  std::string LastText;  // "@LOG@" stands for the batch log's path
  std::vector<bool> ClockAtBoxes;  // the elapsed-time clock ran while each box was up
};

void PrintTo(const BoxRow& row, std::ostream* os) { *os << row.Label; }

class OperatorBoxes : public Operator, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(OperatorBoxes, ShownOnTheGuiThreadAndAnswered) {
  const BoxRow& row = GetParam();
  for (const auto& [name, content] : row.Files) WriteFile(work_.Path() / name, content);
  settings_.OverWriteExistingFiles = row.Overwrite;
  for (DialogKind kind : row.Boxes) {
    if (kind == DialogKind::Question) dialogs_.AnswerQuestion(true);
    else dialogs_.Expect(kind);
  }
  ProcessingParameters parameters = Parameters();
  if (row.MissingFolder) parameters.WorkingFolder += QStringLiteral("/gone");
  ASSERT_TRUE(operator_.Start(parameters));
  ASSERT_TRUE(WaitUntilIdle());
  ASSERT_EQ(dialogs_.Calls().size(), row.Boxes.size());
  for (const auto& call : dialogs_.Calls()) EXPECT_EQ(call.Title, QStringLiteral("VorpexGUI"));
  std::string expected = row.LastText;
  if (const size_t at = expected.find("@LOG@"); at != std::string::npos) expected.replace(at, 5, LogPath());
  EXPECT_EQ(dialogs_.Calls().back().Text.toStdString(), expected);
  // The time a box waits for the user is not the batch's: the batch's time
  // is over when its last box comes, and stands still while a question
  // waits.
  EXPECT_EQ(dialogs_.ClockRunning(), row.ClockAtBoxes);
  // Every box, the last one above all, leaves the window's final
  // percentage and elapsed time in sight: it keeps clear of the window.
  const QRect window = operator_.Window()->frameGeometry();
  EXPECT_FALSE(window.isEmpty());
  for (const QRect& clearance : dialogs_.Clearances()) EXPECT_EQ(clearance, window);
  EXPECT_TRUE(BoxClearance().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperatorBoxes,
    ::testing::Values(
        BoxRow{"information_at_the_end",
               {{"a.stl", ""}},
               true,
               false,
               {DialogKind::Information},
               "Operation finished\n\tThe batch log is\n\t@LOG@",
               {false}},
        BoxRow{"warning_after_a_fault",
               {{"a.stl", "fail37"}, {"b.stl", ""}},
               true,
               false,
               {DialogKind::Warning},
               "Possible fault(s) occurred\n\tCheck the log file for details\n\t@LOG@",
               {false}},
        BoxRow{"question_then_the_rest",
               {{"a.stl", ""}, {"Support/s_a_log.xml", ""}, {"b.stl", ""}},
               false,
               false,
               {DialogKind::Question, DialogKind::Information},
               "Operation finished\n\tThe batch log is\n\t@LOG@",
               {false, false}},
        BoxRow{"error_for_a_missing_folder",
               {},
               true,
               true,
               {DialogKind::Critical},
               "Working folder does not exist!",
               {false}}),
    [](const auto& info) { return std::string(info.param.Label); });

// Yes to the question: the clock goes on counting the batch's time.
TEST_F(Operator, ClockRunsAgainAfterTheQuestion) {
  WriteFile(work_.Path() / "a.stl");
  WriteFile(work_.Path() / "Support/s_a_log.xml");
  WriteFile(work_.Path() / "b.stl", "sleep");
  settings_.OverWriteExistingFiles = false;
  dialogs_.AnswerQuestion(true).Expect(DialogKind::Information);
  ASSERT_TRUE(operator_.Start(Parameters()));
  ASSERT_TRUE(testing::ProcessEventsUntil(
      [&] { return !RecordValue(ReadRecord(Record("Support/s_b_log.xml")), "raw.grandchild").empty(); }, 10s));
  ASSERT_EQ(dialogs_.ClockRunning(), std::vector<bool>{false});
  EXPECT_TRUE(operator_.ViewModel()->Timer().isActive());
  operator_.OnCancelProgress();
  ASSERT_TRUE(WaitUntilIdle());
}

TEST_F(Operator, OneBatchAtATimeAndCancelHidesTheWindowAtOnce) {
  WriteFile(work_.Path() / "a.stl", "sleep");
  WriteFile(work_.Path() / "b.stl");
  dialogs_.Expect(DialogKind::Information);
  ASSERT_TRUE(operator_.Start(Parameters()));
  EXPECT_TRUE(operator_.IsBusy());
  ASSERT_NE(operator_.Window(), nullptr);
  EXPECT_TRUE(operator_.ViewModel()->ProgressWindowShown());
  EXPECT_TRUE(operator_.Window()->isVisible());
  EXPECT_FALSE(operator_.Start(Parameters()));

  const fs::path record = Record("Support/s_a_log.xml");
  ASSERT_TRUE(testing::ProcessEventsUntil(
      [&] { return !RecordValue(ReadRecord(record), "raw.grandchild").empty(); }, 10s));
  const pid_t child = std::stoi(RecordValue(ReadRecord(record), "raw.pid"));
  operator_.ViewModel()->CancelCommand();
  EXPECT_FALSE(operator_.ViewModel()->ProgressWindowShown());
  EXPECT_FALSE(operator_.Window()->isVisible());
  EXPECT_EQ(operator_.ViewModel()->ProcessingText(), QStringLiteral("Starting processing..."));
  EXPECT_FALSE(operator_.Start(Parameters()));  // still ending

  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_TRUE(testing::ProcessGone(child));
  EXPECT_FALSE(operator_.Window()->isVisible());
  EXPECT_FALSE(fs::exists(Record("Support/s_b_log.xml")));
  EXPECT_NE(ReadFile(LogPath()).find("\nOperation aborted by user\n"), std::string::npos);
}

// The generator the batch starts shows a progress window of its own (the
// front end passes -p) at (200, 100), 430 x 135 pixels; without a window
// manager nothing moves it, and it lies over whatever stands there. The
// batch's window stands in the middle of its screen's free area, so its
// Cancel stays clear of the generator's window on any screen at least 640 x
// 480.
TEST_F(Operator, ProgressWindowStandsClearOfTheGeneratorsWindow) {
  const QRect generatorWindow(200, 100, 430, 135);
  WriteFile(work_.Path() / "a.stl", "sleep");
  dialogs_.Expect(DialogKind::Information);
  ASSERT_TRUE(operator_.Start(Parameters()));
  QQuickWindow* window = operator_.Window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return window->isExposed(); }, 10s));
  QCoreApplication::processEvents();
  const QRect area = window->screen()->availableGeometry();
  EXPECT_EQ(window->geometry().center(), area.center());
  QQuickItem* cancel = testing::VisibleItem(window->contentItem(), QStringLiteral("cancelButton"));
  ASSERT_NE(cancel, nullptr);
  const QRect cancelOnScreen(window->mapToGlobal(cancel->mapToScene(QPointF(0, 0)).toPoint()),
                             QSize(int(cancel->width()), int(cancel->height())));
  EXPECT_FALSE(cancelOnScreen.intersects(generatorWindow))
      << "Cancel at " << cancelOnScreen.x() << "," << cancelOnScreen.y();
  operator_.ViewModel()->CancelCommand();
  ASSERT_TRUE(WaitUntilIdle());
}

TEST_F(Operator, CancelBeforeTheFirstInputStartsNothing) {
  // The question holds the worker before its first input until the GUI
  // thread answers; Cancel comes first.
  WriteFile(work_.Path() / "a.stl");
  WriteFile(work_.Path() / "Support/s_a_log.xml");
  WriteFile(work_.Path() / "b.stl");
  settings_.OverWriteExistingFiles = false;
  dialogs_.AnswerQuestion(true).Expect(DialogKind::Information);
  ASSERT_TRUE(operator_.Start(Parameters()));
  operator_.OnCancelProgress();
  EXPECT_FALSE(operator_.ViewModel()->ProgressWindowShown());
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_FALSE(fs::exists(Record("Support/s_b_log.xml")));
  const std::string log = ReadFile(LogPath());
  const std::string aborted = "\nOperation aborted by user\n\n" + std::string(99, '-') + "\n\nTotal time: ";
  EXPECT_EQ(log.substr(0, aborted.size()), aborted);
}

TEST_F(Operator, SecondBatchStartsFromTheResetValues) {
  WriteFile(work_.Path() / "a.stl");
  dialogs_.Expect(DialogKind::Information).Expect(DialogKind::Information);
  ASSERT_TRUE(operator_.Start(Parameters()));
  ASSERT_TRUE(WaitUntilIdle());
  ProgressViewModel* model = operator_.ViewModel();
  EXPECT_FALSE(model->ProgressWindowShown());
  EXPECT_FALSE(model->Timer().isActive());

  ASSERT_TRUE(operator_.Start(Parameters()));
  EXPECT_EQ(operator_.ViewModel(), model);
  EXPECT_TRUE(model->ProgressWindowShown());
  EXPECT_TRUE(model->Timer().isActive());
  EXPECT_EQ(model->Title(), QStringLiteral("Vorpex"));
  EXPECT_EQ(model->ProcessingText(), QStringLiteral("Starting processing..."));
  EXPECT_EQ(model->DisplayPercentage(), QStringLiteral("0%"));
  EXPECT_EQ(model->ProgressPercentage(), 0.0f);
  EXPECT_EQ(model->TimeElapsedText(), QStringLiteral("Time elapsed: 0s"));
  ASSERT_TRUE(WaitUntilIdle());
}

// The worker of a batch is a pool thread, which ends once it is idle; the
// next batch runs on a new one. The progress tree's OpenMP lock still serves
// the new worker after the thread that took it first has gone (LLVM's
// OpenMP runtime with a tool loaded, as in a ThreadSanitizer build, crashed
// there when that thread had started the runtime).
TEST_F(Operator, BatchAfterTheFirstWorkerHasEndedRuns) {
  WriteFile(work_.Path() / "a.stl");
  for (int batch = 1; batch <= 2; ++batch) {
    dialogs_.Expect(DialogKind::Information);
    ASSERT_TRUE(operator_.Start(Parameters())) << "batch " << batch;
    ASSERT_TRUE(WaitUntilIdle()) << "batch " << batch;
    // Ends the pool's threads, the worker among them.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)) << "the worker of batch " << batch << " did not end";
  }
  ASSERT_EQ(dialogs_.Calls().size(), 2u);
  for (const auto& call : dialogs_.Calls()) EXPECT_TRUE(call.Text.startsWith(QStringLiteral("Operation finished")));
}

TEST_F(Operator, WindowThatCannotLoadIsReportedAndTheBatchStillRuns) {
  WriteFile(work_.Path() / "a.stl");
  operator_.SetWindowSource(QUrl(QStringLiteral("qrc:/QML/NoSuchWindow.qml")));
  dialogs_.Expect(DialogKind::Critical).Expect(DialogKind::Information).Expect(DialogKind::Critical);
  ASSERT_TRUE(operator_.Start(Parameters()));
  EXPECT_EQ(operator_.Window(), nullptr);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_TRUE(fs::exists(Record("Support/s_a_log.xml")));
  EXPECT_EQ(dialogs_.Calls().front().Title, QStringLiteral("Vorpex"));
  // The next start tries again.
  operator_.EnsureProgressWindow();
  EXPECT_EQ(operator_.Window(), nullptr);
}

TEST(OperatorLifetime, DestroyedWhileABatchRunsEndsTheGenerator) {
  testing::TestApplication();
  Vorpex::Platform::testing::TempFolder work;
  Vorpex::Platform::testing::TempFolder temp;
  WriteFile(work.Path() / "a.stl", "sleep");
  GuiSettingsRecord settings;
  testing::ScriptedUserDialogs dialogs;
  QQmlEngine engine;
  pid_t child = 0;
  {
    ProcessingOperator processing(engine);
    GeneratorLaunchOptions options;
    options.ProgramPath = VORPEX_FAKE_GENERATOR;
    options.TempFolder = temp.Path().string();
    options.WaitStep = 50ms;
    processing.SetLaunchOptions(options);
    ASSERT_TRUE(processing.Start({&settings, QString::fromStdString(work.Path().string())}));
    const fs::path record = work.Path() / "Support/s_a_log.xml.record";
    ASSERT_TRUE(testing::ProcessEventsUntil(
        [&] { return !RecordValue(ReadRecord(record), "raw.grandchild").empty(); }, 10s));
    child = std::stoi(RecordValue(ReadRecord(record), "raw.pid"));
  }
  EXPECT_TRUE(testing::ProcessGone(child));
  EXPECT_TRUE(testing::FilesStartingWith(temp.Path(), "tsgcf").empty());
}

}  // namespace
}  // namespace VorpexGUI
