// Whole batches against the fake generator (tests/fake/FakeVorpexCMD.cpp),
// run on a worker thread while the test's thread processes the progress
// view model's events, as the GUI thread does.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/batch/BatchCancel.h"
#include "gui/batch/BatchProcessor.h"
#include "gui/batch/FrontEndRecord.h"
#include "gui/batch/ProgressViewModel.h"
#include "gui/batch/tests/support/BatchTestSupport.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "platform/ProgressCell.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/Regex.h"
#include "platform/tests/support/TempFolder.h"
#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Vorpex::Platform::Utf8ToWString;
using Vorpex::Platform::WStringToUtf8;
using testing::ReadFile;
using testing::ReadRecord;
using testing::RecordValue;
using testing::WriteFile;

std::wstring Wide(const fs::path& path) { return Utf8ToWString(path.string()); }

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The batch log with its two times checked for form and replaced by
// placeholders.
std::string MaskTimes(std::string log) {
  static const std::regex total("\nTotal time: P(\\d+D)?T(\\d\\dH)?(\\d\\dM)?\\d\\d\\.\\d\\d\\dS\n");
  static const std::regex end("\nEnd time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$");
  EXPECT_TRUE(std::regex_search(log, total)) << log;
  EXPECT_TRUE(std::regex_search(log, end)) << log;
  log = std::regex_replace(log, total, "\nTotal time: @TOTAL@\n");
  return std::regex_replace(log, end, "\nEnd time: @END@");
}

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    BatchCancelRequested().store(0);
    settings_.VorpexParametersFilePath = L"/cfg/resin.vorpex_par";
    options_.ProgramPath = VORPEX_FAKE_GENERATOR;
    options_.TempFolder = temp_.Path().string();
    options_.WaitStep = 100ms;
  }

  void TearDown() override {
    BatchCancelRequested().store(0);
    EXPECT_TRUE(testing::FilesStartingWith(temp_.Path(), "tsgcf").empty()) << "a command file was left behind";
    // Every cell a generator was given is gone again.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(work_.Path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".record") continue;
      const std::string cell = RecordValue(ReadRecord(it->path()), "raw.filemap");
      EXPECT_FALSE(cell.empty()) << it->path();
      EXPECT_FALSE(fs::exists("/dev/shm/" + cell)) << cell << " was left behind";
    }
  }

  // Runs the batch on a worker; the processing texts shown on the way are
  // collected.
  void RunBatch(std::chrono::milliseconds limit = 30s, const std::wstring& batchLogPath = {}) {
    ProgressViewModel progress;
    QObject::connect(&progress, &ProgressViewModel::ProcessingTextChangedEvent,
                     [&] { shownTexts_.append(progress.ProcessingText()); });
    // What the window shows: the values as their signals announce them.
    QObject::connect(&progress, &ProgressViewModel::DisplayPercentageChangedEvent,
                     [&] { announcedPercentage_ = progress.DisplayPercentage(); });
    QObject::connect(&progress, &ProgressViewModel::ProgressPercentageChangedEvent,
                     [&] { announcedProgress_ = progress.ProgressPercentage(); });
    BatchProcessor batch(&settings_, Wide(work_.Path()), &progress, &requester_, &control_, options_);
    if (!batchLogPath.empty()) batch.SetBatchLogPath(batchLogPath);
    ASSERT_TRUE(testing::RunOnWorker([&] { batch.Run(); }, limit));
    finalPercentage_ = progress.DisplayPercentage();
    EXPECT_FALSE(batch.ProgressCellName().empty());
    EXPECT_FALSE(fs::exists("/dev/shm/" + WStringToUtf8(batch.ProgressCellName())));
    faulted_ = batch.Faulted();
  }

  // A batch on a thread of its own, for tests that act while it runs. Join
  // awaits its end; one left running is cancelled and awaited.
  class BatchInBackground {
   public:
    explicit BatchInBackground(BatchRun& test)
        : batch_(&test.settings_, Wide(test.work_.Path()), &progress_, &test.requester_, &test.control_,
                 test.options_),
          control_(test.control_),
          worker_([this] {
            batch_.Run();
            finished_ = true;
          }) {}
    ~BatchInBackground() {
      if (!worker_.joinable()) return;
      BatchCancelRequested().store(1);
      control_.Terminate();
      worker_.join();
    }
    BatchInBackground(const BatchInBackground&) = delete;
    BatchInBackground& operator=(const BatchInBackground&) = delete;

    // The window's values, as the GUI thread shows them.
    const ProgressViewModel& Progress() const { return progress_; }
    // Processes events until the batch has ended; false when `limit` ran out
    // first (the end is awaited all the same).
    bool Join(std::chrono::milliseconds limit) {
      const bool ended = testing::ProcessEventsUntil([this] { return finished_.load(); }, limit);
      worker_.join();
      return ended;
    }

   private:
    ProgressViewModel progress_;
    BatchProcessor batch_;
    GeneratorProcessControl& control_;
    std::atomic<bool> finished_{false};
    std::thread worker_;
  };

  // Waits up to 10 s until the stand-in of this run log sleeps beside its
  // grandchild ("sleep", "stubborn"); its record's lines, empty when it did
  // not come to that.
  std::vector<std::pair<std::string, std::string>> SleepingGenerator(const std::string& runLog) {
    const fs::path record = Record(runLog);
    if (!testing::ProcessEventsUntil([&] { return !RecordValue(ReadRecord(record), "raw.grandchild").empty(); }, 10s))
      return {};
    return ReadRecord(record);
  }

  // a.stl, b.stl, ... with the stand-in's behaviours, in order, each of the
  // same size: each part weighs as much in the batch.
  void WriteInputsOfOneSize(const std::vector<std::string>& behaviours) const {
    for (size_t k = 0; k < behaviours.size(); ++k) {
      std::string content = behaviours[k];
      content.resize(16, ' ');
      WriteFile(work_.Path() / (std::string(1, static_cast<char>('a' + k)) + ".stl"), content);
    }
  }

  fs::path Record(const std::string& runLog) const { return work_.Path() / (runLog + ".record"); }
  std::string BatchLog() const { return ReadFile(work_.Path() / "Vorpex_batch_info.txt"); }
  // How a batch log begins whose first input, a.stl, was cancelled.
  static std::string CancelledLog() {
    return "\na.stl\n\nCancelled by user\n\n" + std::string(99, '-') + "\n\nOperation aborted by user\n\n" +
           std::string(99, '-') + "\n\nTotal time: ";
  }
  std::string LogPath() const { return (work_.Path() / "Vorpex_batch_info.txt").string(); }

  Vorpex::Platform::testing::TempFolder work_;
  Vorpex::Platform::testing::TempFolder temp_;
  GuiSettingsRecord settings_;
  GeneratorLaunchOptions options_;
  GeneratorProcessControl control_;
  testing::RecordingRequester requester_;
  QStringList shownTexts_;
  QString finalPercentage_;
  QString announcedPercentage_;
  float announcedProgress_ = -1;
  bool faulted_ = false;
};

TEST_F(BatchRun, BatchLogOfEveryVerdictAgainstTheGoldenCopy) {
  const fs::path& w = work_.Path();
  WriteFile(w / "a.stl");
  WriteFile(w / "part.stl", "finish\n");
  WriteFile(w / "PART.SLI", "warn");
  WriteFile(w / "c.slc", "fail37");
  WriteFile(w / "d.cli", "exit3");
  WriteFile(w / "e.stl", "abort");
  WriteFile(w / "f.stl", "error");
  WriteFile(w / "q\"uote.stl");
  WriteFile(w / "tab\tname.stl");
  WriteFile(w / "s_old.stl");
  WriteFile(w / "notes.txt");
  WriteFile(w / ".hidden/x.stl");
  WriteFile(w / "Support/x.stl");
  WriteFile(w / "P/one.stl");
  WriteFile(w / "P/two.stl", "fail37");
  fs::create_directories(w / "Empty");
  fs::create_directories(w / "dir.stl");
  {
    // A finished log of an earlier run must not count for the crashed one.
    Vorpex::VyrVorpexLoggerInfo stale;
    stale.Status.Finished = true;
    stale.Status.OperationInfo = L"Operation OK";
    ASSERT_TRUE(Vorpex::VyrVorpexLoggerInfoFile(stale).SaveOnce(Wide(w / "Support/s_e_log.xml")));
  }

  RunBatch();

  std::string golden = ReadFile(fs::path(VORPEX_TEST_DATA_DIR) / "golden_batch_info.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(MaskTimes(BatchLog()), golden);

  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Warning");
  EXPECT_EQ(WStringToUtf8(calls[0].Text),
            "Possible fault(s) occurred\n\tCheck the log file for details\n\t" + LogPath());
  EXPECT_TRUE(faulted_);

  // Ran: every queued input with passable names, and the platform once.
  for (const char* ran : {"Support/s_a_log.xml", "Support/s_part_log.xml", "Support/s_PART_log.xml",
                          "Support/s_c_log.xml", "Support/s_d_log.xml", "Support/s_e_log.xml",
                          "Support/s_f_log.xml", "P/Support/s_P_log.xml"})
    EXPECT_TRUE(fs::exists(Record(ran))) << ran;
  for (const char* refused : {"Support/s_q\"uote_log.xml", "Support/s_tab\tname_log.xml", "Support/s_s_old_log.xml",
                              "Support/s_x_log.xml", "Support/Support/s_x_log.xml"})
    EXPECT_FALSE(fs::exists(Record(refused))) << refused;
  EXPECT_EQ(RecordValue(ReadRecord(Record("P/Support/s_P_log.xml")), "input"), (w / "P/one.stl").string());
  EXPECT_EQ(finalPercentage_, QStringLiteral("100%"));
}

// Generators that end within one wait step: the window still shows the end
// of the batch, whose inputs and platform share the weight unevenly.
TEST_F(BatchRun, WindowShowsTheFinalPercentage) {
  WriteFile(work_.Path() / "a.stl", "finish 1");
  WriteFile(work_.Path() / "b.stl", "finish 22");
  WriteFile(work_.Path() / "P/c.stl", "finish 333");
  settings_.TreatSubfoldersAsPlatforms = true;
  options_.WaitStep = 10s;
  RunBatch();
  EXPECT_EQ(announcedPercentage_.toStdString(), "100%");
  EXPECT_EQ(announcedProgress_, 100.0f);
}

// The batch log holds each input's lines once that input is done: a front
// end that dies in the middle of a batch leaves them behind.
TEST_F(BatchRun, BatchLogHoldsTheFirstInputBeforeTheSecondEnds) {
  WriteFile(work_.Path() / "Vorpex_batch_info.txt", "the log of an earlier batch");
  WriteFile(work_.Path() / "a.stl", "finish");
  WriteFile(work_.Path() / "b.stl", "sleep");
  BatchInBackground batch(*this);
  ASSERT_FALSE(SleepingGenerator("Support/s_b_log.xml").empty());
  const std::string first =
      "\na.stl\n\nOperation OK\nElapsed time: PT03.456S\n\n" + std::string(99, '-') + "\n\nb.stl";
  EXPECT_EQ(BatchLog(), first);

  BatchCancelRequested().store(1);
  control_.Terminate();
  EXPECT_TRUE(batch.Join(5s));
  const std::string log = BatchLog();
  EXPECT_EQ(log.substr(0, first.size()), first);
  EXPECT_NE(log.find("Operation aborted by user"), std::string::npos);
  EXPECT_NE(log.find("\nEnd time: "), std::string::npos);
  EXPECT_TRUE(testing::FilesStartingWith(work_.Path(), ".Vorpex_batch_info.txt").empty()) << "a working file was left";
}

// Until the first input is done the previous batch log stays whole, and
// nothing is written beside it: a front end killed meanwhile leaves no
// working file of its log behind.
TEST_F(BatchRun, NoWorkingFileOfTheBatchLogWhileTheFirstInputRuns) {
  WriteFile(work_.Path() / "Vorpex_batch_info.txt", "the log of an earlier batch");
  WriteFile(work_.Path() / "a.stl", "sleep");
  BatchInBackground batch(*this);
  ASSERT_FALSE(SleepingGenerator("Support/s_a_log.xml").empty());
  EXPECT_EQ(testing::FilesStartingWith(work_.Path(), ".Vorpex_batch_info.txt"), std::vector<std::string>{});
  EXPECT_EQ(BatchLog(), "the log of an earlier batch");

  BatchCancelRequested().store(1);
  control_.Terminate();
  EXPECT_TRUE(batch.Join(5s));
  EXPECT_EQ(BatchLog().substr(0, CancelledLog().size()), CancelledLog());
}

TEST_F(BatchRun, GeneratorGetsItsArgumentsThroughAPrivateUtf16CommandFile) {
  const fs::path& w = work_.Path();
  WriteFile(w / "part one.stl");
  WriteFile(w / "part one.vorpex_pnts");
  settings_.OutputFormat = static_cast<int32_t>(OutputFormat::SlcAndStl);
  settings_.EnableSupportFolder = false;
  settings_.MaxNumberOfCores = 3;
  settings_.Units = 1;

  RunBatch();

  std::string record = ReadFile(Record("s_part one_log.xml"));
  record = std::regex_replace(record, std::regex("raw\\.[a-z]+=[^\n]*\n"), "");
  std::string expected =
      "argv=VorpexCMD|-cmd_file|@T@/tsgcfXXXXXX\n"
      "commandfile.mode=600\n"
      "commandfile.bom=FFFE\n"
      "commandfile.lineend=no\n"
      "commandfile.evenlength=yes\n"
      "token=/cfg/resin.vorpex_par\n"
      "token=@W@/part one.stl\n"
      "token=@W@/s_part one.stl\n"
      "token=@W@/s_part one.slc\n"
      "token=-ob:@W@/s_part one_baseplate.stl\n"
      "token=-ob:@W@/s_part one_baseplate.slc\n"
      "token=-l:@W@/s_part one_log.xml\n"
      "token=-r:@W@/part one.vorpex_pnts\n"
      "token=-t:@W@/part one.vorpex_pnts\n"
      "token=-mc:3\n"
      "token=-c\n"
      "token=-p\n"
      "token=-i\n"
      "token=-filemap:Local_{GUID}\n"
      "stdin=/dev/null\n"
      "group=own\n"
      "descriptors=none\n"
      "state=0\n"
      "default=/cfg/resin.vorpex_par\n"
      "input=@W@/part one.stl\n"
      "output=@W@/s_part one.stl\n"
      "output=@W@/s_part one.slc\n"
      "baseplate=@W@/s_part one_baseplate.stl\n"
      "baseplate=@W@/s_part one_baseplate.slc\n"
      "reuse=@W@/part one.vorpex_pnts\n"
      "write=@W@/part one.vorpex_pnts\n"
      "log=@W@/s_part one_log.xml\n"
      "mc=3\n"
      "colored=1\n"
      "progress=1\n"
      "millimetres=0\n"
      "filemap=Local_{GUID}\n"
      "cell=opened\n"
      "cell.start=0\n";
  ReplaceAll(expected, "@T@", temp_.Path().string());
  ReplaceAll(expected, "@W@", w.string());
  EXPECT_EQ(record, expected);

  EXPECT_EQ(shownTexts_.back(), QStringLiteral("Processing file: part one.stl"));
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Information");
  EXPECT_EQ(WStringToUtf8(calls[0].Text), "Operation finished\n\tThe batch log is\n\t" + LogPath());
}

TEST_F(BatchRun, CancelEndsTheGeneratorAndItsGrandchildAndSkipsTheRest) {
  const fs::path& w = work_.Path();
  WriteFile(w / "a.stl", "sleep");
  WriteFile(w / "b.stl", "finish");
  WriteFile(w / "P/c.stl", "finish");

  BatchInBackground batch(*this);
  const auto lines = SleepingGenerator("Support/s_a_log.xml");
  ASSERT_FALSE(lines.empty());
  const pid_t child = std::stoi(RecordValue(lines, "raw.pid"));
  const pid_t grandchild = std::stoi(RecordValue(lines, "raw.grandchild"));

  const auto cancelled = std::chrono::steady_clock::now();
  BatchCancelRequested().store(1);
  EXPECT_TRUE(control_.Terminate());
  EXPECT_TRUE(testing::ProcessEventsUntil(
      [&] { return testing::ProcessGone(child) && testing::ProcessGone(grandchild); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
  EXPECT_TRUE(batch.Join(5s));
  EXPECT_FALSE(control_.Running());
  EXPECT_FALSE(control_.Terminate());

  EXPECT_EQ(BatchLog().substr(0, CancelledLog().size()), CancelledLog());
  EXPECT_FALSE(fs::exists(Record("Support/s_b_log.xml")));
  EXPECT_FALSE(fs::exists(Record("P/Support/s_P_log.xml")));
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Information");
  EXPECT_EQ(WStringToUtf8(calls[0].Text), "Operation aborted by user\n\tThe batch log is\n\t" + LogPath());
}

// However the generator ends after a cancel (by SIGTERM itself, by exit 5,
// or by the kill after the grace), whatever its run log then says, the part
// is cancelled: no crash, no fault. A run log of an earlier run, which the
// generator leaves in place when cancelled, stays as it was.
struct CancelRow {
  const char* Label;
  const char* Behaviour;
  bool EarlierRunLog;
};

void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.Label; }

class BatchRunCancelled : public BatchRun, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(BatchRunCancelled, PartIsReportedAsCancelled) {
  const CancelRow& row = GetParam();
  WriteFile(work_.Path() / "a.stl", row.Behaviour);
  const fs::path runLog = work_.Path() / "Support/s_a_log.xml";
  std::string earlier;
  if (row.EarlierRunLog) {
    fs::create_directories(runLog.parent_path());
    Vorpex::VyrVorpexLoggerInfo record;
    record.Status.Finished = true;
    record.Status.OperationInfo = L"Operation OK";
    ASSERT_TRUE(Vorpex::VyrVorpexLoggerInfoFile(record).SaveOnce(Wide(runLog)));
    earlier = ReadFile(runLog);
    ASSERT_FALSE(earlier.empty());
  }
  options_.TerminateGrace = 300ms;
  BatchInBackground batch(*this);
  ASSERT_FALSE(SleepingGenerator("Support/s_a_log.xml").empty());
  BatchCancelRequested().store(1);
  control_.Terminate();
  EXPECT_TRUE(batch.Join(5s));

  EXPECT_EQ(BatchLog().substr(0, CancelledLog().size()), CancelledLog());
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Information");
  EXPECT_EQ(WStringToUtf8(calls[0].Text), "Operation aborted by user\n\tThe batch log is\n\t" + LogPath());
  if (row.EarlierRunLog) {
    EXPECT_EQ(ReadFile(runLog), earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRunCancelled,
                         ::testing::Values(CancelRow{"ended_by_the_signal", "sleep", false},
                                           CancelRow{"exit_5_beside_an_earlier_run_log", "cancellable", true},
                                           CancelRow{"killed_after_the_grace", "stubborn", false}),
                         [](const auto& info) { return std::string(info.param.Label); });

// The generator's own Cancel (its progress window's button, or a SIGTERM that
// is not the batch's) ends its run with exit 5 and keeps the previous
// outputs and run log: the part is cancelled, no crash and no fault. The bar
// keeps the progress the generator reached (the stand-in stores 10 before it
// waits), the batch goes on with the next part, and the final box says how
// many parts were cancelled. The inputs are of one size, so each part weighs
// a third of a batch of three.
struct OwnCancelRow {
  const char* Label;
  std::vector<std::string> Inputs;  // a.stl, b.stl, ... in order: the stand-in's behaviour
  char Cancelled;                   // the input whose generator cancels: 'a', 'b', ...
  bool EarlierRunLog;
  const char* Percentage;  // the window's text at the end
  float Progress;          // the bar at the end
  const char* Box;         // the final box's first line
  const char* Log;         // the batch log up to "Total time: "
};

void PrintTo(const OwnCancelRow& row, std::ostream* os) { *os << row.Label; }

class BatchRunOwnCancel : public BatchRun, public ::testing::WithParamInterface<OwnCancelRow> {};

TEST_P(BatchRunOwnCancel, PartIsCancelledTheBarKeepsItsProgressAndTheBoxSaysSo) {
  const OwnCancelRow& row = GetParam();
  WriteInputsOfOneSize(row.Inputs);
  const std::string name(1, row.Cancelled);
  const fs::path runLog = work_.Path() / ("Support/s_" + name + "_log.xml");
  std::string earlier;
  if (row.EarlierRunLog) {
    Vorpex::VyrVorpexLoggerInfo record;
    record.Status.Finished = true;
    record.Status.OperationInfo = L"Operation OK";
    fs::create_directories(runLog.parent_path());
    ASSERT_TRUE(Vorpex::VyrVorpexLoggerInfoFile(record).SaveOnce(Wide(runLog)));
    earlier = ReadFile(runLog);
  }
  BatchInBackground batch(*this);
  const auto lines = SleepingGenerator("Support/s_" + name + "_log.xml");
  ASSERT_FALSE(lines.empty()) << "the generator of " << name << ".stl did not come to its wait within 10 s";
  ASSERT_EQ(kill(std::stoi(RecordValue(lines, "raw.pid")), SIGTERM), 0);
  ASSERT_TRUE(batch.Join(10s)) << "the batch did not end within 10 s";
  QCoreApplication::processEvents();

  std::string separator = "\n\n" + std::string(99, '-') + "\n\n";
  std::string log = row.Log;
  ReplaceAll(log, "@SEPARATOR@", separator);
  EXPECT_EQ(BatchLog().substr(0, log.size()), log);
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Information");
  EXPECT_EQ(WStringToUtf8(calls[0].Text), row.Box + std::string("\n\tThe batch log is\n\t") + LogPath());
  EXPECT_EQ(batch.Progress().DisplayPercentage().toStdString(), row.Percentage);
  EXPECT_NEAR(batch.Progress().ProgressPercentage(), row.Progress, 0.01);
  EXPECT_EQ(ReadFile(runLog), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchRunOwnCancel,
    ::testing::Values(
        OwnCancelRow{"one_part_without_an_earlier_run_log", {"cancellable"}, 'a', false, "10%", 10.0f,
                     "Operation finished; cancelled by user: 1 of 1 parts",
                     "\na.stl\n\nCancelled by user@SEPARATOR@Total time: "},
        OwnCancelRow{"one_part_beside_an_earlier_run_log", {"cancellable"}, 'a', true, "10%", 10.0f,
                     "Operation finished; cancelled by user: 1 of 1 parts",
                     "\na.stl\n\nCancelled by user@SEPARATOR@Total time: "},
        OwnCancelRow{"first_of_three", {"cancellable", "finish", "finish"}, 'a', false, "70%", 70.0f,
                     "Operation finished; cancelled by user: 1 of 3 parts",
                     "\na.stl\n\nCancelled by user@SEPARATOR@b.stl\n\nOperation OK\nElapsed time: "
                     "PT03.456S@SEPARATOR@c.stl\n\nOperation OK\nElapsed time: PT03.456S@SEPARATOR@Total time: "},
        OwnCancelRow{"second_of_three_beside_an_earlier_run_log", {"finish", "cancellable", "finish"}, 'b', true,
                     "70%", 70.0f, "Operation finished; cancelled by user: 1 of 3 parts",
                     "\na.stl\n\nOperation OK\nElapsed time: PT03.456S@SEPARATOR@b.stl\n\nCancelled by "
                     "user@SEPARATOR@c.stl\n\nOperation OK\nElapsed time: PT03.456S@SEPARATOR@Total time: "}),
    [](const auto& info) { return std::string(info.param.Label); });

// The batch window's percentage while a part runs, as the generator stores
// it (the stand-in stores 10 and waits): the whole batch's, a whole number
// as the generator's window shows its own. In a batch of one part it is the
// generator's figure; in a batch of three parts of one size the first done
// and the second at 10 %, it is 36 % (a third of 110 %).
struct PercentageRow {
  const char* Label;
  std::vector<std::string> Inputs;  // a.stl, b.stl, ... in order: the stand-in's behaviour
  char Waiting;                     // the input whose generator waits
  double Above;                     // the bar passes it once that generator's figure is in
  const char* Percentage;
  float Progress;
};

void PrintTo(const PercentageRow& row, std::ostream* os) { *os << row.Label; }

class BatchRunPercentage : public BatchRun, public ::testing::WithParamInterface<PercentageRow> {};

TEST_P(BatchRunPercentage, IsTheBatchsAsAWholeNumber) {
  const PercentageRow& row = GetParam();
  WriteInputsOfOneSize(row.Inputs);
  BatchInBackground batch(*this);
  const std::string runLog = std::string("Support/s_") + row.Waiting + "_log.xml";
  ASSERT_FALSE(SleepingGenerator(runLog).empty()) << "the generator of " << row.Waiting << ".stl does not wait";
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return batch.Progress().ProgressPercentage() > row.Above; }, 10s))
      << "the window still shows " << batch.Progress().DisplayPercentage().toStdString();
  EXPECT_EQ(batch.Progress().DisplayPercentage().toStdString(), row.Percentage);
  EXPECT_FLOAT_EQ(batch.Progress().ProgressPercentage(), row.Progress);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchRunPercentage,
    ::testing::Values(PercentageRow{"one_part", {"sleep"}, 'a', 0.0, "10%", 10.0f},
                      PercentageRow{"second_of_three", {"finish", "sleep", "finish"}, 'b', 34.0, "36%", 36.0f}),
    [](const auto& info) { return std::string(info.param.Label); });

// A generator that finished its run before the cancel reached it (exit 0)
// has its own verdict: its outputs are this run's.
TEST_F(BatchRun, GeneratorThatFinishesDespiteTheCancelKeepsItsVerdict) {
  WriteFile(work_.Path() / "a.stl", "unstoppable");
  BatchInBackground batch(*this);
  ASSERT_FALSE(SleepingGenerator("Support/s_a_log.xml").empty());
  BatchCancelRequested().store(1);
  control_.Terminate();
  EXPECT_TRUE(batch.Join(5s));
  const std::string expected = "\na.stl\n\nOperation OK\nElapsed time: PT03.456S\n\n" + std::string(99, '-') +
                               "\n\nOperation aborted by user\n\n";
  EXPECT_EQ(BatchLog().substr(0, expected.size()), expected);
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Information");
}

TEST_F(BatchRun, GeneratorIgnoringTerminationIsKilledAfterTheGrace) {
  WriteFile(work_.Path() / "a.stl", "stubborn");
  options_.TerminateGrace = 300ms;
  BatchInBackground batch(*this);
  const auto lines = SleepingGenerator("Support/s_a_log.xml");
  ASSERT_FALSE(lines.empty());
  const pid_t child = std::stoi(RecordValue(lines, "raw.pid"));
  const pid_t grandchild = std::stoi(RecordValue(lines, "raw.grandchild"));

  BatchCancelRequested().store(1);
  control_.Terminate();
  EXPECT_TRUE(testing::ProcessEventsUntil(
      [&] { return testing::ProcessGone(child) && testing::ProcessGone(grandchild); }, 2s));
  EXPECT_TRUE(batch.Join(5s));
}

TEST_F(BatchRun, ProcessLeftInTheGeneratorsGroupEndsWithIt) {
  WriteFile(work_.Path() / "a.stl", "orphan");
  RunBatch();
  const std::string grandchild = RecordValue(ReadRecord(Record("Support/s_a_log.xml")), "raw.grandchild");
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return testing::ProcessGone(std::stoi(grandchild)); }, 2s));
  EXPECT_FALSE(faulted_);
}

TEST_F(BatchRun, GeneratorThatCannotStartIsAFault) {
  WriteFile(work_.Path() / "a.stl");
  const std::string missing = (temp_.Path() / "missing" / "VorpexCMD").string();
  options_.ProgramPath = missing;
  RunBatch();
  const std::string expected = "\na.stl\n\n\t Could not call VorpexCMD\n\n\t Process start failed with error code 2 "
                               "(No such file or directory)\n\n\t Looked for it at:\n\t\t" +
                               missing + "\n\n" + std::string(99, '-') + "\n\nTotal time: ";
  EXPECT_EQ(BatchLog().substr(0, expected.size()), expected);
  ASSERT_EQ(requester_.Calls().size(), 1u);
  EXPECT_EQ(requester_.Calls()[0].Kind, "Warning");
}

// A log's text with the six random letters of every command file's name
// as "XXXXXX".
std::string MaskCommandFileNames(std::string log) {
  const std::string prefix = "/tsgcf";
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + prefix.size()))
    if (at + prefix.size() + 6 <= log.size()) log.replace(at + prefix.size(), 6, "XXXXXX");
  return log;
}

// A command file that cannot be made in the temporary folder: the part is a
// fault whose line names that file and the system's reason, not a start of
// the program, which was found.
struct CommandFileRow {
  const char* Label;
  bool FolderIsAFile;  // else the folder is missing
  const char* Reason;
};

void PrintTo(const CommandFileRow& row, std::ostream* os) { *os << row.Label; }

class BatchRunCommandFileNotMade : public BatchRun, public ::testing::WithParamInterface<CommandFileRow> {};

TEST_P(BatchRunCommandFileNotMade, LineNamesTheFileAndWhy) {
  WriteFile(work_.Path() / "a.stl");
  const fs::path folder = temp_.Path() / "commands";
  if (GetParam().FolderIsAFile) WriteFile(folder, "not a folder");
  options_.TempFolder = folder.string();
  RunBatch();
  const std::string expected = "\na.stl\n\n\t Could not call VorpexCMD\n\n\t Cannot write the command file " +
                               folder.string() + "/tsgcfXXXXXX: " + GetParam().Reason + "\n\n" + std::string(99, '-') +
                               "\n\nTotal time: ";
  EXPECT_EQ(MaskCommandFileNames(BatchLog()).substr(0, expected.size()), expected);
  EXPECT_TRUE(faulted_);
  ASSERT_EQ(requester_.Calls().size(), 1u);
  EXPECT_EQ(requester_.Calls()[0].Kind, "Warning");
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRunCommandFileNotMade,
                         ::testing::Values(CommandFileRow{"folder_missing", false, "No such file or directory"},
                                           CommandFileRow{"folder_is_a_file", true, "Not a directory"}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Without a batch log the runs are still judged: the final warning comes
// for a fault and names the log that could not be made and why; a batch
// without fault says nothing.
struct NoLogRow {
  const char* Label;
  const char* Behaviour;
  bool Warned;
};

class BatchRunWithoutLog : public BatchRun, public ::testing::WithParamInterface<NoLogRow> {};

TEST_P(BatchRunWithoutLog, VerdictsStillCount) {
  WriteFile(work_.Path() / "a.stl", GetParam().Behaviour);
  // A log in a folder that does not exist cannot be opened.
  const fs::path logPath = work_.Path() / "missing" / "Vorpex_batch_info.txt";
  RunBatch(30s, Wide(logPath));
  EXPECT_TRUE(fs::exists(Record("Support/s_a_log.xml")));
  EXPECT_FALSE(fs::exists(work_.Path() / "missing"));
  const auto calls = requester_.Calls();
  if (GetParam().Warned) {
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Kind, "Warning");
    EXPECT_EQ(WStringToUtf8(calls[0].Text),
              "Possible fault(s) occurred\n\tCannot write the batch log " + logPath.string() +
                  ": No such file or directory");
  } else {
    EXPECT_TRUE(calls.empty()) << (calls.empty() ? std::string() : calls[0].Kind + ": " + WStringToUtf8(calls[0].Text));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRunWithoutLog,
                         ::testing::Values(NoLogRow{"failed_run", "fail37", true},
                                           NoLogRow{"non_zero_exit", "exit3", true},
                                           NoLogRow{"finished_run", "finish", false}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A batch log that a file-size limit cuts (SIGXFSZ ignored, as by a shell
// that hands it in so): the final warning names the log and the system's
// reason, not a log to look in that lacks the details. The limit meets the
// log as it takes the place of the earlier one, which then stays, or as
// the end lines are added to the part's lines already in place.
struct LogLimitRow {
  const char* Label;
  bool PartFits;  // the limit lets the part's lines in whole
};

class BatchRunLogUnderALimit : public BatchRun, public ::testing::WithParamInterface<LogLimitRow> {};

TEST_P(BatchRunLogUnderALimit, FinalWarningNamesTheLogAndWhy) {
  WriteFile(work_.Path() / "a.stl");
  const std::string earlier = "the log of an earlier batch\n";
  WriteFile(work_.Path() / "Vorpex_batch_info.txt", earlier);
  const std::string missing = (temp_.Path() / "missing" / "VorpexCMD").string();
  options_.ProgramPath = missing;
  // The lines of the part, a fault, ahead of the batch's end lines: its
  // command file, which holds every path twice over, is cut by the limit.
  const std::string part = "\na.stl\n\n\t Could not call VorpexCMD\n\n\t Cannot write the command file " +
                           temp_.Path().string() + "/tsgcfXXXXXX: File too large\n\n" + std::string(99, '-') + "\n";
  struct Limit {
    explicit Limit(rlim_t bytes) {
      ignore.sa_handler = SIG_IGN;
      set = sigaction(SIGXFSZ, &ignore, &action) == 0 && getrlimit(RLIMIT_FSIZE, &before) == 0;
      rlimit small = before;
      small.rlim_cur = bytes;
      set = set && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &before);
      sigaction(SIGXFSZ, &action, nullptr);
    }
    struct sigaction ignore {}, action {};
    rlimit before{};
    bool set = false;
  };
  {
    Limit limit(GetParam().PartFits ? part.size() : part.size() - 1);
    ASSERT_TRUE(limit.set);
    RunBatch();
  }
  EXPECT_TRUE(faulted_);
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Warning");
  EXPECT_EQ(WStringToUtf8(calls[0].Text),
            "Possible fault(s) occurred\n\tCannot write the batch log " + LogPath() + ": File too large");
  EXPECT_EQ(MaskCommandFileNames(BatchLog()), GetParam().PartFits ? part : earlier);
  EXPECT_TRUE(testing::FilesStartingWith(work_.Path(), ".Vorpex_batch_info").empty()) << "a working file was left";
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRunLogUnderALimit,
                         ::testing::Values(LogLimitRow{"replacing_the_earlier_log", false},
                                           LogLimitRow{"adding_the_end_lines", true}),
                         [](const auto& info) { return std::string(info.param.Label); });

// With overwriting off and Yes to the question, each input or platform that
// existing outputs hold back gets its line in the batch log, naming them;
// the rest runs, and the window reaches the end also when nothing ran.
struct HeldBackRow {
  const char* Label;
  std::vector<std::pair<const char*, const char*>> Files;  // name, content
  OutputFormat Format;
  std::string Log;  // "@W@" stands for the working folder, "@SEP@" for the separator line
  std::vector<const char*> Ran;  // run logs of the generator calls
  const char* LastText;           // the last processing text shown
};

void PrintTo(const HeldBackRow& row, std::ostream* os) { *os << row.Label; }

class BatchRunHeldBack : public BatchRun, public ::testing::WithParamInterface<HeldBackRow> {};

TEST_P(BatchRunHeldBack, EveryHeldBackPartGetsItsLine) {
  const HeldBackRow& row = GetParam();
  WriteFile(work_.Path() / "Vorpex_batch_info.txt", "the log of an earlier batch");
  for (const auto& [name, content] : row.Files) WriteFile(work_.Path() / name, content);
  settings_.OverWriteExistingFiles = false;
  settings_.OutputFormat = static_cast<int32_t>(row.Format);
  requester_.AnswerQuestions({true});

  RunBatch();

  std::string expected = row.Log + "\nTotal time: @TOTAL@\nEnd time: @END@";
  ReplaceAll(expected, "@W@", work_.Path().string());
  ReplaceAll(expected, "@SEP@", std::string(99, '-'));
  EXPECT_EQ(MaskTimes(BatchLog()), expected);
  const auto calls = requester_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Kind, "Question");
  EXPECT_EQ(calls[1].Kind, "Information");
  EXPECT_EQ(WStringToUtf8(calls[1].Text), "Operation finished\n\tThe batch log is\n\t" + LogPath());
  EXPECT_EQ(announcedPercentage_.toStdString(), "100%");
  EXPECT_EQ(announcedProgress_, 100.0f);
  ASSERT_FALSE(shownTexts_.isEmpty());
  EXPECT_EQ(shownTexts_.back().toStdString(), row.LastText);
  std::vector<std::string> ran;
  for (const auto& entry : fs::recursive_directory_iterator(work_.Path()))
    if (entry.path().extension() == ".record")
      ran.push_back(fs::relative(entry.path(), work_.Path()).replace_extension().string());
  EXPECT_EQ(ran, std::vector<std::string>(row.Ran.begin(), row.Ran.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchRunHeldBack,
    ::testing::Values(
        HeldBackRow{"every_part",
                    {{"a.stl", ""},
                     {"Support/s_a.stl", ""},
                     {"b.stl", ""},
                     {"Support/s_b_log.xml", ""},
                     {"P/c.stl", ""},
                     {"P/Support/s_P_log.xml", ""}},
                    OutputFormat::SameAsInputAndStl,
                    "\na.stl\n\n\t Not processed: overwriting is off and these outputs exist\n"
                    "\t\t@W@/Support/s_a.stl\n\n@SEP@\n"
                    "\nb.stl\n\n\t Not processed: overwriting is off and these outputs exist\n"
                    "\t\t@W@/Support/s_b_log.xml\n\n@SEP@\n"
                    "\nP\nFile names:\nc.stl\n\n\t Not processed: overwriting is off and these outputs exist\n"
                    "\t\t@W@/P/Support/s_P_log.xml\n\n@SEP@\n",
                    {},
                    "Skipping platform: P"},
        HeldBackRow{"one_of_two_inputs",
                    {{"a.stl", ""}, {"Support/s_a.stl", ""}, {"Support/s_a_baseplate.stl", ""}, {"b.stl", ""}},
                    OutputFormat::SameAsInputAndStl,
                    "\na.stl\n\n\t Not processed: overwriting is off and these outputs exist\n"
                    "\t\t@W@/Support/s_a.stl\n\t\t@W@/Support/s_a_baseplate.stl\n\n@SEP@\n"
                    "\nb.stl\n\nOperation OK\nElapsed time: PT03.456S\n\n@SEP@\n",
                    {"Support/s_b_log.xml"},
                    "Processing file: b.stl (2 / 2)"},
        // In the same-as-input formats each input of a platform has a slice
        // output of its own: one held back, the other runs.
        HeldBackRow{"one_input_of_a_platform",
                    {{"P/one.sli", ""}, {"P/two.cli", ""}, {"P/Support/s_P.sli", ""}},
                    OutputFormat::SameAsInputAndStl,
                    "\nP\nFile names:\none.sli\ntwo.cli\n\n\t Not processed: one.sli; overwriting is off and these "
                    "outputs exist\n\t\t@W@/P/Support/s_P.sli"
                    "\n\nOperation OK\nElapsed time: PT03.456S\n\n@SEP@\n",
                    {"P/Support/s_P_log.xml"},
                    "Processing platform: P"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(BatchRun, EveryInputRunsWithTheCellAtZero) {
  // Two inputs: the second generator must not see the first one's 100.
  WriteFile(work_.Path() / "a.stl");
  WriteFile(work_.Path() / "b.stl", "fail37");
  RunBatch();
  EXPECT_EQ(RecordValue(ReadRecord(Record("Support/s_b_log.xml")), "cell.start"), "0");
  QStringList texts = shownTexts_.filter(QStringLiteral("Processing file: "));
  texts.removeDuplicates();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Processing file: a.stl (1 / 2)"),
                                QStringLiteral("Processing file: b.stl (2 / 2)")}));
  EXPECT_NE(BatchLog().find("\nb.stl\n\nOperation failed at 37%"), std::string::npos);
}

// A front end killed between two parts leaves its record, with the command
// file and the progress cell it names, in the command-file folder. The next
// batch removes those of a front end that has ended, also one whose id a
// later process took (another start time), when the record proves it ran
// here: in this machine's boot and this process-id namespace. Everything
// else stays: a running front end's files, and those of a front end whose
// processes this one cannot see (another namespace sharing the folder, a
// container; another machine) or whose record does not say where it ran (an
// earlier version's), whether it runs or not.
enum class Owner {
  Ended,
  Running,
  LaterProcessOfItsId,
  RunningInAnotherPidNamespace,
  EndedOnAnotherMachine,
  EndedInAnotherTimeNamespace,
  EndedWithoutPlace,
};

struct LeftoverRow {
  const char* Label;
  Owner Front;
  bool Removed;
};

void PrintTo(const LeftoverRow& row, std::ostream* os) { *os << row.Label; }

// A front end's record, written by the real code in a process of its own
// that then waits until it is ended: in this process-id namespace, or as
// process 1 of a namespace of its own with its own /proc (as in a container
// that shares the temporary folder).
//
// Every process it makes waits for the end of a pipe whose only write end
// this object holds, so End, and an end of the test's process however it
// comes, ends them all: none is left holding the test's output.
class RecordingProcess {
 public:
  RecordingProcess(const fs::path& folder, const std::string& cell, const fs::path& commandFile,
                   bool ownNamespace) {
    int channel[2], stop[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
      failure_ = "no pipe";
      return;
    }
    if (pipe2(stop, O_CLOEXEC) != 0) {
      close(channel[0]);
      close(channel[1]);
      failure_ = "no pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(channel[0]);
      close(stop[1]);
      if (ownNamespace) EnterOwnNamespace(channel[1]);
      WriteRecord(folder, cell, commandFile, channel[1], stop[0]);
    }
    close(channel[1]);
    close(stop[0]);
    stop_ = stop[1];
    if (pid_ < 0) {
      close(channel[0]);
      failure_ = "no process";
      return;
    }
    std::string said;
    char byte = 0;
    ssize_t n = 0;
    while ((n = read(channel[0], &byte, 1)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) said += byte;
    close(channel[0]);
    // "G<pid>\n" for the namespace's first process, then "R" once the
    // record is written; "F<reason>" when the namespace could not be made,
    // anything else when something went wrong after it was.
    if (said.starts_with("G")) {
      inner_ = std::stoi(said.substr(1));
      said = said.substr(said.find('\n') + 1);
    }
    if (said.starts_with("F")) {
      failure_ = said.substr(1);
      unavailable_ = true;
    } else if (said != "R") {
      failure_ = "the record was not written: " + said;
    }
  }
  ~RecordingProcess() { End(); }
  RecordingProcess(const RecordingProcess&) = delete;
  RecordingProcess& operator=(const RecordingProcess&) = delete;

  // Empty when the record was written and its writer waits.
  const std::string& Failure() const { return failure_; }
  // The failure is this machine's: it makes no namespace of the kind asked
  // for (no rights, no user namespaces, no /proc to mount).
  bool Unavailable() const { return unavailable_; }
  // The writer's id in its record's name: 1, the first process of a
  // namespace of its own, or its id here.
  pid_t RecordedId() const { return inner_ > 0 ? 1 : pid_; }
  // Ends the writer, as a kill would (its record stays), and awaits it; in
  // a namespace of its own, its parent here ends only after it. One that
  // does not end with its pipe is a failure, and is killed. Its id is then
  // no process's.
  void End() {
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
    if (pid_ > 0) {
      if (!EndsWithin(pid_, 60s)) {
        ADD_FAILURE() << "the record's writer did not end with its pipe";
        if (inner_ > 0) kill(inner_, SIGKILL);
        kill(pid_, SIGKILL);
      }
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    inner_ = pid_ = 0;
  }

 private:
  static void Say(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (errno != EINTR) return;
    }
  }

  // The child `pid` ends within `bound` (it is left to be awaited).
  static bool EndsWithin(pid_t pid, std::chrono::milliseconds bound) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    pollfd ended{pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int n = 0;
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      n = poll(&ended, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    } while (n < 0 && errno == EINTR);
    close(pidfd);
    return n > 0;
  }

  // Reads `fd` until its end.
  static void AwaitEnd(int fd) {
    char byte = 0;
    for (ssize_t n; (n = read(fd, &byte, 1)) != 0;)
      if (n < 0 && errno != EINTR) return;
  }

  // Runs on as the first process of a new process-id namespace with a
  // /proc of its own; this process waits for it. Needs root, or user
  // namespaces.
  static void EnterOwnNamespace(int channel) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      const uid_t uid = geteuid();
      const gid_t gid = getegid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
        Say(channel, std::string("Fno process-id namespace: ") + std::strerror(errno));
        _exit(0);
      }
      // The user keeps its ids outside, so the record is its own there.
      const bool mapped = WriteProcFile("/proc/self/setgroups", "deny") &&
                          WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                          WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
      if (!mapped) {
        Say(channel, "Fno user id map in a user namespace");
        _exit(0);
      }
    }
    // The first process speaks only once its id here has been said.
    int order[2];
    if (pipe2(order, O_CLOEXEC) != 0) {
      Say(channel, "no pipe in the new namespace");
      _exit(0);
    }
    const pid_t first = fork();
    if (first < 0) {
      Say(channel, "no process in the new namespace");
      _exit(0);
    }
    if (first > 0) {
      close(order[0]);
      Say(channel, "G" + std::to_string(first) + "\n");
      close(channel);
      close(order[1]);
      while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(order[1]);
    AwaitEnd(order[0]);
    close(order[0]);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      Say(channel, std::string("Fno /proc of the new namespace: ") + std::strerror(errno));
      _exit(0);
    }
  }

  static bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
  }

  [[noreturn]] static void WriteRecord(const fs::path& folder, const std::string& cell, const fs::path& commandFile,
                                       int channel, int stop) {
    // Kept: a killed front end leaves its record.
    auto* record = new FrontEndRecord(folder.string());
    record->SetCell(Utf8ToWString(cell));
    record->SetCommandFile(commandFile.string());
    Say(channel, "R");
    close(channel);
    AwaitEnd(stop);
    _exit(0);
  }

  pid_t pid_ = 0;
  pid_t inner_ = 0;
  int stop_ = -1;
  std::string failure_;
  bool unavailable_ = false;
};

// The record `writer` made in `folder`.
fs::path RecordOf(const fs::path& folder, pid_t writer) {
  for (const std::string& name : testing::FilesStartingWith(folder, "vorpex-front-end-" + std::to_string(writer) + "-"))
    if (name.find('.') == std::string::npos) return folder / name;
  return {};
}

class BatchRunLeftovers : public BatchRun, public ::testing::WithParamInterface<LeftoverRow> {};

TEST_P(BatchRunLeftovers, OfEndedFrontEndsGoAtTheNextBatchStart) {
  const LeftoverRow& row = GetParam();
  const std::string cell = WStringToUtf8(Vorpex::Platform::NewProgressCellName());
  const int shm = shm_open(("/" + cell).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(shm, 0) << cell;
  ASSERT_EQ(ftruncate(shm, 2), 0);
  close(shm);
  const fs::path commandFile = temp_.Path() / "tsgcfLeFt07";
  WriteFile(commandFile, "\xFF\xFE");

  RecordingProcess writer(temp_.Path(), cell, commandFile, row.Front == Owner::RunningInAnotherPidNamespace);
  if (!writer.Failure().empty()) {
    shm_unlink(("/" + cell).c_str());
    fs::remove(commandFile);
    if (writer.Unavailable()) GTEST_SKIP() << writer.Failure();
    FAIL() << writer.Failure();
  }
  fs::path record = RecordOf(temp_.Path(), writer.RecordedId());
  ASSERT_FALSE(record.empty()) << "no record of process " << writer.RecordedId();
  const std::string written = ReadFile(record);
  if (row.Front == Owner::LaterProcessOfItsId) {
    const fs::path later = record.string() + "7";
    fs::rename(record, later);
    record = later;
  }
  // The record says it ran elsewhere: the line `key` names another place.
  const auto movedTo = [&](const std::string& key, const std::string& place) {
    std::string content = written;
    const size_t line = content.starts_with(key) ? 0 : content.find("\n" + key);
    ASSERT_NE(line, std::string::npos) << content;
    const size_t begin = (line == 0 ? 0 : line + 1) + key.size();
    ASSERT_NE(content.substr(begin, content.find('\n', begin) - begin), place) << content;
    content.replace(begin, content.find('\n', begin) - begin, place);
    WriteFile(record, content);
  };
  if (row.Front == Owner::EndedOnAnotherMachine) movedTo("boot=", "00000000-1111-2222-3333-444444444444");
  if (row.Front == Owner::EndedInAnotherTimeNamespace) movedTo("timens=", "time:[4026599999]");
  if (row.Front == Owner::EndedWithoutPlace)
    WriteFile(record, "cell=" + cell + "\ncommandfile=" + commandFile.string() + "\n");
  if (row.Front != Owner::Running && row.Front != Owner::RunningInAnotherPidNamespace &&
      row.Front != Owner::LaterProcessOfItsId)
    writer.End();

  WriteFile(work_.Path() / "a.stl", "finish");
  RunBatch();

  const bool cellLeft = fs::exists("/dev/shm/" + cell);
  const bool fileLeft = fs::exists(commandFile);
  const bool recordLeft = fs::exists(record);
  writer.End();
  shm_unlink(("/" + cell).c_str());
  fs::remove(commandFile);
  fs::remove(record);
  EXPECT_EQ(cellLeft, !row.Removed) << "the cell";
  EXPECT_EQ(fileLeft, !row.Removed) << "the command file";
  EXPECT_EQ(recordLeft, !row.Removed) << "the record:\n" << written;
  // The batch's own record went with it.
  EXPECT_EQ(testing::FilesStartingWith(temp_.Path(), "vorpex-front-end-"), std::vector<std::string>{});
  const std::string ran = "\na.stl\n\nOperation OK\n";
  EXPECT_EQ(BatchLog().substr(0, ran.size()), ran);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchRunLeftovers,
    ::testing::Values(LeftoverRow{"of_an_ended_front_end", Owner::Ended, true},
                      LeftoverRow{"of_a_running_front_end", Owner::Running, false},
                      LeftoverRow{"of_an_id_a_later_process_took", Owner::LaterProcessOfItsId, true},
                      LeftoverRow{"of_a_front_end_running_in_another_pid_namespace",
                                  Owner::RunningInAnotherPidNamespace, false},
                      LeftoverRow{"of_a_front_end_of_another_machine", Owner::EndedOnAnotherMachine, false},
                      LeftoverRow{"of_a_front_end_in_another_time_namespace", Owner::EndedInAnotherTimeNamespace,
                                  false},
                      LeftoverRow{"of_an_earlier_version_that_does_not_say_where",
                                  Owner::EndedWithoutPlace, false}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace VorpexGUI
