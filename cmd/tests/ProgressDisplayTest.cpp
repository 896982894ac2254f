// The progress display without widgets: stage names, percent and elapsed
// texts, what a refresh shows and when, Cancel, and the terminal line.

#include "cmd/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Abort.h"

namespace Vorpex {
namespace {

// A monotonic clock that moves only when the test sets it.
struct TestClock {
  // The clock starts at 5 s, not zero, so a display that showed the raw reading instead of the
  // time since its start would fail the "0s" check. The shared pointer lets the test move the
  // counter after the clock has been handed over.
  std::shared_ptr<std::atomic<uint64_t>> Ns = std::make_shared<std::atomic<uint64_t>>(5000000000u);
  RunClock Clock() const {
    // A local copy, so that the lambda captures the shared pointer and not this; the clock it
    // returns keeps the counter alive even after the TestClock is gone.
    auto ns = Ns;
    return [ns] { return ns->load(); };
  }
  void AdvanceMs(uint64_t ms) { Ns->fetch_add(ms * 1000000u); }
};

TEST(StageNames, SevenStagesThenNothing) {
  const std::vector<std::wstring> expected{L"Preparing input",      L"Generate reusable info",
                                           L"Initiate grid",        L"Classify connections",
                                           L"Generate reinforcements", L"Generate Grid",
                                           L"Convert output"};
  VorpexCMDProgress silent;
  for (uint8_t i = 0; i < expected.size(); ++i) {
    // The cast makes a failure print the index as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(StageName(i), expected[i]) << int(i);
    EXPECT_EQ(silent.StageName(i), expected[i]) << int(i);
  }
  // Index 7 is the first one past the table and 255 the largest a uint8_t holds; both give an
  // empty text.
  EXPECT_EQ(std::wstring(StageName(7)), L"");
  EXPECT_EQ(std::wstring(StageName(255)), L"");
}

// One figure followed through the state: what goes into SetPercent, the whole number it returns
// and keeps, and the text a refresh then shows.
struct PercentRow {
  const char* Name;
  double Given;
  int32_t Kept;
  const wchar_t* Text;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const PercentRow& row, std::ostream* os) { *os << row.Name; }

class PercentTexts : public ::testing::TestWithParam<PercentRow> {};

TEST_P(PercentTexts, KeptAndShown) {
  const PercentRow& row = GetParam();
  ProgressWindowState state;
  EXPECT_EQ(state.SetPercent(row.Given), row.Kept);
  const ProgressView view = state.Refresh();
  EXPECT_TRUE(view.Changed);
  EXPECT_EQ(view.Percent, row.Kept);
  EXPECT_EQ(view.PercentText, row.Text);
  EXPECT_EQ(FormatPercentText(row.Kept), row.Text);
}

// The fraction is cut off before the range counts, so -0.5 becomes 0 while -3 falls outside and
// becomes 100. The texts are padded to four characters, which keeps the width the same from "  0%"
// to "100%".
INSTANTIATE_TEST_SUITE_P(
    Rows, PercentTexts,
    ::testing::Values(PercentRow{"Zero", 0, 0, L"  0%"}, PercentRow{"Five", 5, 5, L"  5%"},
                      PercentRow{"TruncatedNotRounded", 37.99, 37, L" 37%"},
                      PercentRow{"Ten", 10, 10, L" 10%"}, PercentRow{"Hundred", 100, 100, L"100%"},
                      PercentRow{"JustBelowZeroTruncatesToZero", -0.5, 0, L"  0%"},
                      PercentRow{"NegativeShowsHundred", -3, 100, L"100%"},
                      PercentRow{"AboveHundredShowsHundred", 250, 100, L"100%"},
                      PercentRow{"NaNShowsHundred", std::nan(""), 100, L"100%"},
                      PercentRow{"InfinityShowsHundred", std::numeric_limits<double>::infinity(), 100,
                                 L"100%"}),
    [](const ::testing::TestParamInfo<PercentRow>& info) { return info.param.Name; });

// The rows above are registered under "Rows/PercentTexts", so this plain test can use the
// fixture's name without clashing with them. It calls the formatter directly, which has to hold
// the range without SetPercent in front of it.
TEST(PercentTexts, ValuesOutsideTheRangeFormatAsHundred) {
  EXPECT_EQ(FormatPercentText(-3), L"100%");
  EXPECT_EQ(FormatPercentText(250), L"100%");
  EXPECT_EQ(FormatPercentText(99), L" 99%");
}

struct ElapsedRow {
  uint64_t Seconds;
  const wchar_t* Text;
};

class ElapsedTimes : public ::testing::TestWithParam<ElapsedRow> {};

TEST_P(ElapsedTimes, Formatted) {
  EXPECT_EQ(FormatElapsedTime(GetParam().Seconds), GetParam().Text) << GetParam().Seconds;
}

// Zero minutes are left out (3600 s is "1h 0s"), but the seconds are shown even at zero. The hours
// start again after 999: 3600005 s is 1000 h and 5 s and shows as "5s".
INSTANTIATE_TEST_SUITE_P(Rows, ElapsedTimes,
                         ::testing::Values(ElapsedRow{0, L"Time elapsed: 0s"}, ElapsedRow{45, L"Time elapsed: 45s"},
                                           ElapsedRow{60, L"Time elapsed: 1m 0s"},
                                           ElapsedRow{3599, L"Time elapsed: 59m 59s"},
                                           ElapsedRow{3600, L"Time elapsed: 1h 0s"},
                                           ElapsedRow{3605, L"Time elapsed: 1h 5s"},
                                           ElapsedRow{3723, L"Time elapsed: 1h 2m 3s"},
                                           ElapsedRow{3599999, L"Time elapsed: 999h 59m 59s"},
                                           ElapsedRow{3600005, L"Time elapsed: 5s"}));

TEST(ProgressWindowState, ElapsedTextFollowsTheStopwatchInWholeSeconds) {
  TestClock clock;
  ProgressWindowState state(clock.Clock());
  EXPECT_EQ(state.Refresh().ElapsedText, L"Time elapsed: 0s");
  // 3723.999 s on the stopwatch: the last 999 ms are dropped, not rounded up, which leaves 3723 s
  // = 1 h 2 m 3 s.
  clock.AdvanceMs(3723999);
  EXPECT_EQ(state.Refresh().ElapsedText, L"Time elapsed: 1h 2m 3s");
}

TEST(ProgressWindowState, StageTextWaitsForTheNextPercent) {
  ProgressWindowState state;
  state.SetTitle(kProgressWindowTitle);
  // A title alone is not relied on to mark a change; the mark is set here so that the first
  // refresh reports one.
  state.MarkChanged();
  ProgressView view = state.Refresh();
  EXPECT_TRUE(view.Changed);
  EXPECT_EQ(view.Title, L"Vorpex Progress");
  EXPECT_EQ(view.StageText, L"Preparing input");
  EXPECT_EQ(view.PercentText, L"  0%");

  // A new text does not set the changed mark, so the refresh below reports nothing; the percent
  // that follows brings the text along.
  state.SetText(L"Preparing input \u00A6 Generate reusable info");
  EXPECT_FALSE(state.Changed());
  EXPECT_FALSE(state.Refresh().Changed);

  state.SetPercent(12.5);
  view = state.Refresh();
  EXPECT_TRUE(view.Changed);
  EXPECT_EQ(view.StageText, L"Preparing input \u00A6 Generate reusable info");
  EXPECT_EQ(view.Percent, 12);
  EXPECT_FALSE(state.Refresh().Changed);  // a refresh clears the mark
}

TEST(ProgressWindowState, CancelActsOnce) {
  // OnCancel raises a request that lives outside the state object. The guard is declared first and
  // so destroyed last, after the state.
  ScopedAbortRequest clearAtEnd(false);
  ProgressWindowState state;
  state.SetTitle(kProgressWindowTitle);
  state.SetText(L"Initiate grid");
  // Uses up any pending change, so that the one seen after the cancel comes from OnCancel.
  state.Refresh();

  state.OnCancel();
  EXPECT_NE(AbortRequested().load(), 0);
  ProgressView view = state.Refresh();
  EXPECT_TRUE(view.Changed);
  EXPECT_EQ(view.Title, L"Vorpex Progress - Abort initiated");
  EXPECT_EQ(view.StageText, L"Initiate grid << Cancelling");

  // A second cancel must neither mark a change nor append "Abort initiated" or "<< Cancelling"
  // again.
  state.OnCancel();
  view = state.Refresh();
  EXPECT_FALSE(view.Changed);
  EXPECT_EQ(view.Title, L"Vorpex Progress - Abort initiated");
  EXPECT_EQ(view.StageText, L"Initiate grid << Cancelling");
}

TEST(ProgressWindowState, CancelAfterAnAbortFromElsewhereDoesNothing) {
  ScopedAbortRequest raised;  // a signal got there first
  ProgressWindowState state;
  state.SetTitle(kProgressWindowTitle);
  state.Refresh();
  // With the request already raised, OnCancel leaves title and stage text without their cancel
  // suffixes.
  state.OnCancel();
  const ProgressView view = state.Refresh();
  EXPECT_FALSE(view.Changed);
  EXPECT_EQ(view.Title, L"Vorpex Progress");
  EXPECT_EQ(view.StageText, L"Preparing input");
}

// The front end's progress cell holds the figure the display shows, as each
// refresh leaves it, never one the job reached since: a front end's batch
// window that follows the cell shows the figures of the generator's window,
// in a batch of one part the same ones. A percent set between a refresh's
// look at the changed mark and its look at the percent waits for the next
// refresh in the display and in the cell alike.
TEST(ProgressWindowState, CellHoldsTheFigureTheDisplayShows) {
  // The state writes through a pointer to this cell, so the cell is declared first and outlives
  // it.
  uint16_t cell = 0;
  ProgressWindowState state;
  state.MarkChanged();
  state.ShowInCell(&cell);
  state.SetPercent(26.9);
  EXPECT_EQ(cell, 0) << "ahead of the display";
  ProgressView view = state.Refresh();
  EXPECT_EQ(view.PercentText, L" 26%");
  EXPECT_EQ(cell, 26);

  // Two percents between refreshes: 44 is overwritten before a refresh sees it, and display and
  // cell go from 26 straight to 65.
  state.SetPercent(44.2);
  state.SetPercent(65.0);
  EXPECT_EQ(cell, 26) << "ahead of the display";
  view = state.Refresh();
  EXPECT_EQ(view.PercentText, L" 65%");
  EXPECT_EQ(cell, 65);

  // A refresh without a change shows the same figure.
  view = state.Refresh();
  EXPECT_FALSE(view.Changed);
  EXPECT_EQ(view.PercentText, L" 65%");
  EXPECT_EQ(cell, 65);

  // Without a cell, the display goes on as before.
  state.ShowInCell(nullptr);
  // The display moves on to 100 while the detached cell keeps 65, the last figure written to it.
  state.SetPercent(100);
  EXPECT_EQ(state.Refresh().PercentText, L"100%");
  EXPECT_EQ(cell, 65);
}

// Job threads write text and percent while the display thread refreshes;
// ThreadSanitizer builds check the hand-over.
TEST(ProgressWindowState, JobThreadsAndRefreshMeet) {
  ProgressWindowState state;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&state, &stop, t] {
      for (int i = 0; !stop.load(); ++i) {
        // The offset t makes the writers set different stages at the same step. The remainder
        // stays within 0 to 6, where names are not empty, which the stage text check below relies
        // on.
        state.SetText(std::wstring(StageName(static_cast<uint8_t>((i + t) % 7))));
        // Runs through 0 to 100, both ends included.
        state.SetPercent(i % 101);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const ProgressView view = state.Refresh();
    ASSERT_GE(view.Percent, 0);
    ASSERT_LE(view.Percent, 100);
    ASSERT_FALSE(view.StageText.empty());
  }
  // The writers loop until they see this flag, so it must be set before the joins, or those would
  // not return. The joins in turn must come before state and stop, captured by reference, go out
  // of scope.
  stop.store(true);
  for (std::thread& writer : writers) writer.join();
}

// Width is the terminal's column count, where 0 means no cut; Previous is the length of the line
// to be covered, without its carriage return.
struct LineRow {
  const char* Name;
  int32_t Percent;
  size_t Width;
  size_t Previous;
  const wchar_t* Expected;
};
void PrintTo(const LineRow& row, std::ostream* os) { *os << row.Name; }

class ConsoleLines : public ::testing::TestWithParam<LineRow> {};

TEST_P(ConsoleLines, Formatted) {
  const LineRow& row = GetParam();
  // The view is filled by hand, so the formatter is tested without a state or a clock. The bar
  // follows Percent and the label PercentText, two separate fields.
  ProgressView view;
  view.StageText = L"Initiate grid";
  view.Percent = row.Percent;
  view.PercentText = FormatPercentText(row.Percent);
  view.ElapsedText = L"Time elapsed: 1m 5s";
  EXPECT_EQ(FormatConsoleProgressLine(view, row.Width, row.Previous), row.Expected);
}

// Each of the bar's 20 places stands for 5 percent, so 5 gives one "#" and 50 gives ten. A width
// of 21 leaves 20 characters after the carriage return, keeping the last column free. The full
// line here has 61 characters, so covering one of 66 takes five trailing spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleLines,
    ::testing::Values(
        LineRow{"Start", 0, 0, 0, L"\rInitiate grid [--------------------]   0% Time elapsed: 1m 5s"},
        LineRow{"Half", 50, 80, 0, L"\rInitiate grid [##########----------]  50% Time elapsed: 1m 5s"},
        LineRow{"Done", 100, 80, 0, L"\rInitiate grid [####################] 100% Time elapsed: 1m 5s"},
        LineRow{"CutBeforeTheLastColumn", 5, 21, 0, L"\rInitiate grid [#----"},
        LineRow{"CoversALongerLineBefore", 5, 0, 66,
                L"\rInitiate grid [#-------------------]   5% Time elapsed: 1m 5s     "}),
    [](const ::testing::TestParamInfo<LineRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
