/*
 * Tests the batch progress view model first by itself and then through the QML window bound to it.
 * Table rows drive a model through a list of steps and compare its final getters and the ordered
 * log of its signals; a second table feeds it from a progress tree instead of direct calls. The
 * rule behind many cases is that setters alone announce nothing: NotifyTextsChanged sends the
 * change signals, and the event loop must run before its effects are checked. Further tests cover
 * calls from a worker thread, the elapsed-time clock, cancelling, and the window's layout and
 * visibility.
 */
#include "gui/batch/ProgressViewModel.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gui/batch/tests/support/BatchTestSupport.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "platform/Progress.h"

namespace VorpexGUI {
namespace {

using namespace std::chrono_literals;

// Records the view model's signals by name, in order.
class SignalLog {
 public:
  // The log must be created before the first step, because signals emitted earlier are lost to it.
  // Its connections capture this, so the model must not emit once the log is destroyed.
  explicit SignalLog(ProgressViewModel& model) {
    Watch(model, &ProgressViewModel::ProgressWindowShownChangedEvent, "Shown");
    Watch(model, &ProgressViewModel::TitleChangedEvent, "Title");
    Watch(model, &ProgressViewModel::ProcessingTextChangedEvent, "ProcessingText");
    Watch(model, &ProgressViewModel::DisplayPercentageChangedEvent, "DisplayPercentage");
    Watch(model, &ProgressViewModel::ProgressPercentageChangedEvent, "ProgressPercentage");
    Watch(model, &ProgressViewModel::TimeElapsedTextChangedEvent, "TimeElapsedText");
  }
  QStringList Names;
  // Runs parallel to Names: the entry at an index is the thread on which the signal of that index
  // was emitted.
  std::vector<QThread*> Threads;

 private:
  template <typename Signal>
  void Watch(ProgressViewModel& model, Signal signal, const char* name) {
    // Connecting without a receiver object makes Qt call the lambda directly in the emitting
    // thread. That is what lets currentThread() reveal where the model emits; with a receiver
    // living in the GUI thread the call would be queued there and the check would prove nothing.
    QObject::connect(&model, signal, [this, name] {
      Names.append(QString::fromLatin1(name));
      Threads.push_back(QThread::currentThread());
    });
  }
};

// One call on the model, written as an aggregate so that a row can list its calls. Percent counts
// only for Progress and Value only for Text, which is why Text steps carry a 0 in between to reach
// Value.
struct Step {
  enum Kind { Reset, BatchTitle, Text, Progress, Notify, Tick };
  Kind What;
  double Percent = 0;
  const wchar_t* Value = L"";
};

// The steps to run and the state expected after the last of them. Signals holds the names from the
// whole run, so a signal too many or in the wrong order fails the row as well.
struct ViewModelRow {
  const char* Label;
  std::vector<Step> Steps;
  const char* Title;
  const char* ProcessingText;
  const char* DisplayPercentage;
  float ProgressPercentage;
  const char* TimeElapsedText;
  QStringList Signals;
};

// GoogleTest finds this overload by argument type and prints the label in failure messages instead
// of the bytes of the row.
void PrintTo(const ViewModelRow& row, std::ostream* os) { *os << row.Label; }

// Within VorpexGUI a plain testing means VorpexGUI::testing, the test support; GoogleTest's own
// namespace therefore needs the leading colons.
class ProgressViewModelTable : public ::testing::TestWithParam<ViewModelRow> {};

TEST_P(ProgressViewModelTable, ShownValuesAndSignals) {
  testing::TestApplication();
  const ViewModelRow& row = GetParam();
  ProgressViewModel model;
  SignalLog log(model);
  for (const Step& step : row.Steps) {
    switch (step.What) {
      case Step::Reset: model.Reset(); break;
      case Step::BatchTitle: model.SetBatchTitle(); break;
      case Step::Text: model.SetProcessingText(step.Value); break;
      case Step::Progress: model.OnProgress(step.Percent); break;
      case Step::Notify: model.NotifyTextsChanged(); break;
      case Step::Tick: model.OnTimerSignalled(); break;
    }
    // Runs after each step rather than once at the end, so what a step has queued is delivered
    // before the next step changes the model, and the log keeps the order of the steps.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(model.Title().toStdString(), row.Title);
  EXPECT_EQ(model.ProcessingText().toStdString(), row.ProcessingText);
  EXPECT_EQ(model.DisplayPercentage().toStdString(), row.DisplayPercentage);
  EXPECT_FLOAT_EQ(model.ProgressPercentage(), row.ProgressPercentage);
  EXPECT_EQ(model.TimeElapsedText().toStdString(), row.TimeElapsedText);
  EXPECT_EQ(log.Names, row.Signals);
  // No step shows the window, so changing texts, percentage or time must not bring it up by
  // itself.
  EXPECT_FALSE(model.ProgressWindowShown());
}

// The four signals of one NotifyTextsChanged, in the order they are expected. Elapsed time is not
// among them, since a timer tick announces it separately.
const QStringList kNotified = {"Title", "ProcessingText", "DisplayPercentage", "ProgressPercentage"};
// Reset announces these five without a call to NotifyTextsChanged. It is built from kNotified and
// so has to be defined after it, as objects in one source file are initialised in order of
// definition.
const QStringList kReset = kNotified + QStringList{"TimeElapsedText"};

// Fractions are cut off, not rounded: 37.5 gives 37 and 99.9 gives 99. In the last row Notify,
// Tick, Reset and Notify log 4 + 1 + 5 + 4 = 14 names. The labels become test names, so they must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressViewModelTable,
    ::testing::Values(
        ViewModelRow{"fresh", {}, "Vorpex", "Starting processing...", "0%", 0.0f, "Time elapsed: 0s", {}},
        ViewModelRow{"title_waits_for_notify",
                     {{Step::BatchTitle}, {Step::Text, 0, L"Processing file: a.stl"}},
                     "Vorpex", "Starting processing...", "0%", 0.0f, "Time elapsed: 0s", {}},
        ViewModelRow{"batch_title_and_text",
                     {{Step::BatchTitle}, {Step::Text, 0, L"Processing file: a.stl (1 / 2)"}, {Step::Notify}},
                     "Vorpex Batch Progress", "Processing file: a.stl (1 / 2)", "0%", 0.0f, "Time elapsed: 0s",
                     kNotified},
        ViewModelRow{"percent_without_notify_is_not_announced", {{Step::Progress, 37.5}}, "Vorpex",
                     "Starting processing...", "37%", 37.0f, "Time elapsed: 0s", {}},
        ViewModelRow{"percent_announced", {{Step::Progress, 37.5}, {Step::Notify}}, "Vorpex",
                     "Starting processing...", "37%", 37.0f, "Time elapsed: 0s", kNotified},
        // Whole numbers, as the generator's window counts: a third of a
        // batch is 33 %, and 100 % only its end.
        ViewModelRow{"a_third_is_a_whole_number", {{Step::Progress, 100.0 / 3.0}, {Step::Notify}}, "Vorpex",
                     "Starting processing...", "33%", 33.0f, "Time elapsed: 0s", kNotified},
        ViewModelRow{"almost_done_is_not_done", {{Step::Progress, 99.9}, {Step::Notify}}, "Vorpex",
                     "Starting processing...", "99%", 99.0f, "Time elapsed: 0s", kNotified},
        ViewModelRow{"three_thirds_of_seventy", {{Step::Progress, 10.0 / 3 + 100.0 / 3 + 100.0 / 3}, {Step::Notify}},
                     "Vorpex", "Starting processing...", "70%", 70.0f, "Time elapsed: 0s", kNotified},
        ViewModelRow{"complete_shows_100", {{Step::Progress, Vorpex::kProgressComplete}, {Step::Notify}},
                     "Vorpex", "Starting processing...", "100%", 100.0f, "Time elapsed: 0s", kNotified},
        ViewModelRow{"two_seconds", {{Step::Tick}, {Step::Tick}}, "Vorpex", "Starting processing...", "0%", 0.0f,
                     "Time elapsed: 2s", {"TimeElapsedText", "TimeElapsedText"}},
        ViewModelRow{"reset_after_a_batch",
                     {{Step::BatchTitle},
                      {Step::Text, 0, L"Processing platform: P"},
                      {Step::Progress, 50},
                      {Step::Notify},
                      {Step::Tick},
                      {Step::Reset},
                      {Step::Notify}},
                     "Vorpex", "Starting processing...", "0%", 0.0f, "Time elapsed: 0s",
                     kNotified + QStringList{"TimeElapsedText"} + kReset + kNotified}),
    [](const auto& info) { return std::string(info.param.Label); });

// The batch's percentage as its progress tree sums it: each part weighed by
// its share of the inputs' bytes, the parts done at their completion value,
// the running one at its generator's figure. A sum that floating point
// leaves a hair below a whole number (a part of 16 bytes in 49 at 49 %:
// 15.999999999999998) shows that number; one really below it does not.
struct BatchSumRow {
  const char* Label;
  std::vector<int64_t> Sizes;  // of the parts, in order
  // Must be less than the number of sizes, because the part at this index is the running one.
  size_t Done;                 // the first parts, complete
  double Figure;               // the next part's generator's
  const char* Percentage;
};

void PrintTo(const BatchSumRow& row, std::ostream* os) { *os << row.Label; }

class BatchSum : public ::testing::TestWithParam<BatchSumRow> {};

TEST_P(BatchSum, ShowsTheWholePercentItAmountsTo) {
  testing::TestApplication();
  const BatchSumRow& row = GetParam();
  ProgressViewModel model;
  Vorpex::QztProgressNode root(row.Sizes.size());
  // From here the model gets its percentage from the tree; the test never calls OnProgress itself.
  root.SetDelegate(&model);
  double total = 0;
  // Summed as double so that a share such as 16 / 49 is a fraction; integer division would make it
  // 0.
  for (const int64_t size : row.Sizes) total += static_cast<double>(size);
  // As a batch runs its parts: each one's entry taken when it starts.
  std::vector<std::unique_ptr<Vorpex::MProgressNodeBase>> parts;
  // Goes one past the completed parts, so the last one attached is the running part. With Done = 1
  // part 0 is completed, part 1 runs, and a third part is never attached and adds nothing.
  for (size_t k = 0; k <= row.Done; ++k) {
    parts.push_back(std::make_unique<Vorpex::MProgressNodeBase>());
    Vorpex::QztProgressNode::AttachChild(&root, parts.back().get(), static_cast<double>(row.Sizes[k]) / total);
    if (k < row.Done) parts.back()->Complete();
  }
  Vorpex::MProgressNodeBase& running = *parts.back();
  running.Percent = row.Figure;
  // The figure is the part's own percentage from 0 to 100, not yet weighted; its share was already
  // given to AttachChild.
  running.Slot->Value = row.Figure;
  root.Update();
  model.NotifyTextsChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(model.DisplayPercentage().toStdString(), row.Percentage);
}

// In the second row the finished part gives 1/14 of 100, about 7.143, and the running one 12/14 of
// 78, about 66.857, together 74. In the third, 16/49 of 48 is about 15.67, a real fraction that
// must still show as 15%.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchSum,
    ::testing::Values(BatchSumRow{"a_hair_below_sixteen_in_the_first_part", {16, 16, 17}, 0, 49, "16%"},
                      BatchSumRow{"a_hair_below_seventy_four_after_a_part_done", {1, 12, 1}, 1, 78, "74%"},
                      BatchSumRow{"two_thirds_of_a_point_below_sixteen", {16, 16, 17}, 0, 48, "15%"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(ProgressViewModel, WorkerChangesReachTheGuiThreadOnly) {
  testing::TestApplication();
  ProgressViewModel model;
  SignalLog log(model);
  // RunOnWorker processes this thread's events while the worker runs and once more after joining
  // it, so queued notifications have arrived before the expectations below.
  ASSERT_TRUE(testing::RunOnWorker(
      [&] {
        model.SetBatchTitle();
        model.SetProcessingText(L"Processing file: part.stl");
        model.OnProgress(37.5);
        model.NotifyTextsChanged();
      },
      5s));
  EXPECT_EQ(model.Title(), QStringLiteral("Vorpex Batch Progress"));
  EXPECT_EQ(model.ProcessingText(), QStringLiteral("Processing file: part.stl"));
  EXPECT_EQ(model.DisplayPercentage(), QStringLiteral("37%"));
  EXPECT_EQ(log.Names, kNotified);
  // The log records the emitting thread, so this shows that the model hands its notifications over
  // to the GUI thread instead of emitting on the worker.
  for (QThread* thread : log.Threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(ProgressViewModel, TimerCountsSecondsAndResetStopsIt) {
  testing::TestApplication();
  ProgressViewModel model;
  EXPECT_EQ(model.Timer().interval(), 1000);
  EXPECT_FALSE(model.Timer().isSingleShot());
  model.Timer().start();
  // Attached before events are processed, so the spy misses no timeout and its count can be
  // compared with the model's.
  QSignalSpy timeout(&model.Timer(), &QTimer::timeout);
  // Shortened only after the real interval of 1000 ms was checked. The model counts timeouts, not
  // measured time, so two timeouts 10 ms apart read as 2s.
  model.Timer().setInterval(10);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return timeout.count() >= 2; }, 5s));
  // Compared with the spy's count and not with 2, since more timeouts may fire before the wait
  // ends.
  EXPECT_EQ(model.TimeElapsedText(), QStringLiteral("Time elapsed: %1s").arg(timeout.count()));
  model.Reset();
  EXPECT_FALSE(model.Timer().isActive());
  EXPECT_EQ(model.TimeElapsedText(), QStringLiteral("Time elapsed: 0s"));
}

// The worker stops the clock when the batch's work ends: the elapsed time
// keeps what it counted and counts no further.
TEST(ProgressViewModel, ClockStoppedByTheWorkerKeepsItsTime) {
  testing::TestApplication();
  ProgressViewModel model;
  model.Timer().setInterval(10);
  model.Timer().start();
  QSignalSpy timeout(&model.Timer(), &QTimer::timeout);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return timeout.count() >= 2; }, 5s));
  ASSERT_TRUE(testing::RunOnWorker([&] { model.StopClock(); }, 5s));
  // A QTimer may only be stopped in its own thread, so the worker's request can take effect after
  // RunOnWorker returns; the text is read only once the timer is inactive, or a late tick could
  // still change it.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !model.Timer().isActive(); }, 5s));
  const QString counted = model.TimeElapsedText();
  EXPECT_EQ(counted, QStringLiteral("Time elapsed: %1s").arg(timeout.count()));
  // The condition is never met, so this just processes events for 50 ms, time for about five more
  // ticks if the clock were still running.
  testing::ProcessEventsUntil([] { return false; }, 50ms);
  EXPECT_EQ(model.TimeElapsedText(), counted);
}

TEST(ProgressViewModel, CancelCommandAsksToCancel) {
  testing::TestApplication();
  ProgressViewModel model;
  QSignalSpy cancel(&model, &ProgressViewModel::OnCancelProcess);
  model.CancelCommand();
  EXPECT_EQ(cancel.count(), 1);
}

// A missing object yields a text that names it, so the comparison fails with a readable message
// instead of a null dereference.
QString ChildText(QObject* root, const char* name) {
  QObject* child = root->findChild<QObject*>(QString::fromLatin1(name));
  return child != nullptr ? child->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// The progress window of `model`, shown, loaded into `qml`.
::testing::AssertionResult LoadProgressWindow(ProgressViewModel& model, testing::QmlWindowTest& qml) {
  model.SetWindowShown(true);
  // Set before loading because the QML bindings look up rootModel when they are created. Only a
  // pointer is handed over, so callers declare the model before the window test and it is
  // destroyed after it.
  qml.SetContextProperty(QStringLiteral("rootModel"), &model);
  return qml.Load(QUrl(QStringLiteral("qrc:/QML/ProgressWindow.qml")));
}

TEST(ProgressWindow, LoadsWithoutWarningsAndShowsTheModel) {
  ProgressViewModel model;
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadProgressWindow(model, qml));
  QQuickWindow* window = qml.Window();
  EXPECT_EQ(window->width(), 360);
  // Four rows of 24, the line, four gaps of 8, and 8 above and below.
  EXPECT_EQ(window->height(), 4 * 24 + 1 + 4 * 8 + 16);
  EXPECT_EQ(window->modality(), Qt::ApplicationModal);
  EXPECT_EQ(window->title(), QStringLiteral("Vorpex"));
  EXPECT_EQ(ChildText(window, "processingText"), QStringLiteral("Starting processing..."));
  EXPECT_EQ(ChildText(window, "elapsedText"), QStringLiteral("Time elapsed: 0s"));

  model.SetBatchTitle();
  model.SetProcessingText(L"Processing file: part.stl (2 / 3)");
  model.OnProgress(37.5);
  model.NotifyTextsChanged();
  model.OnTimerSignalled();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->title(), QStringLiteral("Vorpex Batch Progress"));
  EXPECT_EQ(ChildText(window, "processingText"), QStringLiteral("Processing file: part.stl (2 / 3)"));
  EXPECT_EQ(ChildText(window, "percentageText"), QStringLiteral("37%"));
  EXPECT_EQ(ChildText(window, "elapsedText"), QStringLiteral("Time elapsed: 1s"));
  QObject* bar = window->findChild<QObject*>(QStringLiteral("progressBar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 37.0);
  // Checked last, so warnings raised while the bindings update count as well as those from
  // loading.
  EXPECT_TRUE(qml.Warnings().isEmpty()) << qml.Warnings().join(QStringLiteral("\n")).toStdString();
}

// The percentage is a whole number; the widest text it takes, 100%, shows
// whole beside the bar and inside the window, and so does the caption after
// it that says what it counts (the generator's own window shows the
// percentage of its run, one part of the batch).
TEST(ProgressWindow, PercentageShowsWhole) {
  ProgressViewModel model;
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadProgressWindow(model, qml));
  QQuickWindow* window = qml.Window();
  auto* label = window->findChild<QQuickItem*>(QStringLiteral("percentageText"));
  auto* bar = window->findChild<QQuickItem*>(QStringLiteral("progressBar"));
  auto* caption = window->findChild<QQuickItem*>(QStringLiteral("percentageCaption"));
  ASSERT_NE(label, nullptr);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->property("text").toString(), QStringLiteral("of the batch"));
  // These show as 88%, 100% and 8%. The order matters: the widest text is followed by the
  // shortest, and the check after the loop expects the last value.
  for (const double percent : {800.0 / 9, 100.0, 8.0 / 9 * 10}) {
    model.OnProgress(percent);
    model.NotifyTextsChanged();
    QCoreApplication::processEvents();
    const QString text = label->property("text").toString();
    SCOPED_TRACE(text.toStdString());
    // Uses the implicit width, which is what the text needs, rather than the width the layout gave
    // it; a text squeezed into too little room would otherwise pass. Scene coordinates make the
    // three items comparable.
    const QRectF shown = label->mapRectToScene(QRectF(0, 0, label->implicitWidth(), label->height()));
    const QRectF barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    const QRectF captionArea =
        caption->mapRectToScene(QRectF(0, 0, caption->implicitWidth(), caption->height()));
    EXPECT_GE(shown.left(), barArea.right());
    EXPECT_LE(shown.right(), captionArea.left());
    EXPECT_LE(captionArea.right(), window->width() - 16);
  }
  EXPECT_EQ(label->property("text").toString(), QStringLiteral("8%"));
}

TEST(ProgressWindow, CloseControlCancelsAndTheModelHidesIt) {
  ProgressViewModel model;
  // Hiding is left to whoever handles the cancel signal; this handler takes that role.
  QObject::connect(&model, &ProgressViewModel::OnCancelProcess, [&model] { model.SetWindowShown(false); });
  QSignalSpy cancel(&model, &ProgressViewModel::OnCancelProcess);
  testing::QmlWindowTest qml;
  ASSERT_TRUE(LoadProgressWindow(model, qml));
  qml.Window()->close();
  QCoreApplication::processEvents();
  // Exactly one request: hiding the window in response to the signal must not ask to cancel again.
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_FALSE(qml.Window()->isVisible());

  // Shown again for the next batch.
  model.SetWindowShown(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(qml.Window()->isVisible());
}

}  // namespace
}  // namespace VorpexGUI
