/*
 * Formats a run's progress as text and holds the state that job threads write and a display thread
 * reads. SetPercent stores a value and raises the changed mark; Refresh takes the mark, copies the
 * texts under their mutex and returns a view, which FormatConsoleProgressLine can turn into a
 * terminal line. OnCancel marks the texts and raises the process-wide abort flag.
 */
#include "cmd/ProgressDisplay.h"

#include <array>
#include <atomic>

#include "platform/Abort.h"

namespace Vorpex {
namespace {

constexpr std::array<const wchar_t*, kRunStageCount> kStageNames{
    L"Preparing input",      L"Generate reusable info", L"Initiate grid", L"Classify connections",
    L"Generate reinforcements", L"Generate Grid",       L"Convert output"};

constexpr uint64_t kElapsedWrapSeconds = 3600000;  // 1000 hours
constexpr size_t kConsoleBarCells = 20;

}  // namespace

const wchar_t* StageName(uint8_t index) { return index < kStageNames.size() ? kStageNames[index] : L""; }

std::wstring FormatPercentText(int32_t percent) {
  if (percent < 0 || percent >= 100) return L"100%";
  // The digits overwrite blanks from the right, so the width stays four characters: 7 gives "
  // 7%".
  std::wstring text(L"   %");
  text[2] = static_cast<wchar_t>(L'0' + percent % 10);
  if (percent >= 10) text[1] = static_cast<wchar_t>(L'0' + percent / 10);
  return text;
}

std::wstring FormatElapsedTime(uint64_t seconds) {
  // 3,600,005 seconds show as 5s.
  const uint64_t s = seconds % kElapsedWrapSeconds;
  std::wstring text = L"Time elapsed: ";
  if (s >= 3600) text += std::to_wstring(s / 3600) + L"h ";
  const uint64_t rest = s % 3600;
  if (rest >= 60) text += std::to_wstring(rest / 60) + L"m ";
  text += std::to_wstring(rest % 60) + L"s";
  return text;
}

void VorpexCMDProgress::SetText(const std::wstring&) {}

int32_t VorpexCMDProgress::SetPercent(double) { return 0; }

// The qualified name reaches the free function; unqualified, the method would call itself.
const wchar_t* VorpexCMDProgress::StageName(uint8_t index) { return Vorpex::StageName(index); }

// clock_ must stay declared before startNs_, because members are initialized in declaration order
// and startNs_ calls it.
ProgressWindowState::ProgressWindowState(RunClock clock)
    : clock_(std::move(clock)), startNs_(clock_()), stageText_(Vorpex::StageName(0)) {}

void ProgressWindowState::SetTitle(const std::wstring& title) {
  std::lock_guard lock(textLock_);
  title_ = title;
}

void ProgressWindowState::MarkChanged() { changed_.store(true); }

void ProgressWindowState::SetText(const std::wstring& text) {
  std::lock_guard lock(textLock_);
  stageText_ = text;
}

int32_t ProgressWindowState::SetPercent(double percent) {
  // Written so that NaN fails the test; the cast happens only in range.
  const int32_t kept = (percent > -1.0 && percent < 101.0) ? static_cast<int32_t>(percent) : 100;
  // The percent is stored before the mark is set, so a refresh that sees the mark also finds this
  // value or a newer one.
  percent_.store(kept);
  changed_.store(true);
  return kept;
}

ProgressView ProgressWindowState::Refresh() {
  ProgressView view;
  view.Changed = changed_.exchange(false);
  {
    std::lock_guard lock(textLock_);
    view.Title = title_;
    view.StageText = stageText_;
  }
  // A percent set after the mark was taken waits for the next refresh, as
  // the display does.
  if (view.Changed) shownPercent_ = percent_.load();
  view.Percent = shownPercent_;
  view.PercentText = FormatPercentText(view.Percent);
  {
    std::lock_guard lock(cellLock_);
    // Storing under the lock makes ShowInCell wait for a write in progress before it swaps the
    // cell.
    if (cell_ != nullptr) std::atomic_ref<uint16_t>(*cell_).store(static_cast<uint16_t>(view.Percent));
  }
  // Integer division drops the started second: 1,999,999,999 ns show as 1s.
  view.ElapsedText = FormatElapsedTime((clock_() - startNs_) / 1000000000u);
  return view;
}

void ProgressWindowState::ShowInCell(uint16_t* cell) {
  std::lock_guard lock(cellLock_);
  cell_ = cell;
}

void ProgressWindowState::OnCancel() {
  if (AbortRequested().load() != 0) return;
  {
    // This scope must end before the StageText and SetText calls below, which lock the same
    // non-recursive mutex.
    std::lock_guard lock(textLock_);
    title_ += L" - Abort initiated";
  }
  changed_.store(true);
  SetText(StageText() + L" << Cancelling");
  // Raised last, so the cancel texts are in place before the job can see the flag.
  AbortRequested().store(1);
}

std::wstring ProgressWindowState::StageText() const {
  std::lock_guard lock(textLock_);
  return stageText_;
}

std::wstring ProgressWindowState::Title() const {
  std::lock_guard lock(textLock_);
  return title_;
}

std::wstring FormatConsoleProgressLine(const ProgressView& view, size_t width, size_t previousLength) {
  const int32_t percent = view.Percent < 0 ? 0 : (view.Percent > 100 ? 100 : view.Percent);
  // Rounds down: 42 percent fills 8 cells and 99 fills 19, so only 100 fills all 20.
  const size_t done = static_cast<size_t>(percent) * kConsoleBarCells / 100;
  std::wstring line = view.StageText + L" [" + std::wstring(done, L'#') +
                      std::wstring(kConsoleBarCells - done, L'-') + L"] " + view.PercentText + L" " +
                      view.ElapsedText;
  // The last column is left free: some terminals wrap as soon as it is written.
  if (width > 1 && line.size() > width - 1) line.resize(width - 1);
  // After a line of 40 characters, one of 35 gets 5 blanks to wipe the old tail.
  if (line.size() < previousLength) line.append(previousLength - line.size(), L' ');
  return L"\r" + line;
}

}  // namespace Vorpex
