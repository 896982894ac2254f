/*
 * Recorders that keep what a run reports for later checks, and a clock that moves only when read.
 */
#include "job/tests/support/JobTestSupport.h"

#include "platform/Abort.h"

namespace Vorpex::testing {

void RecordingLogger::WriteLog(uint64_t retries, uint32_t delayMs) {
  Writes.push_back(Write{retries, delayMs, Status, General.StartTime});
}

// Returns the old count, then advances it: from 0 with a step of 5, readings are 0, 5, 10. Clocks
// from one ManualClock share its count.
RunClock ManualClock::Clock(uint64_t stepNs) const {
  auto ns = ns_;
  return [ns, stepNs] { return ns->fetch_add(stepNs); };
}

const wchar_t* const kStageNames[kRunStageCount] = {
    L"Preparing input",         L"Generate reusable info", L"Initiate grid", L"Classify connections",
    L"Generate reinforcements", L"Generate Grid",          L"Convert output",
};

void RecordingBar::SetText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(lock_);
  texts_.push_back(text);
}

int32_t RecordingBar::SetPercent(double percent) {
  std::lock_guard<std::mutex> lock(lock_);
  percents_.push_back(percent);
  return static_cast<int32_t>(percent);
}

// Copies under the lock, so a test may read while another thread reports.
std::vector<std::wstring> RecordingBar::Texts() const {
  std::lock_guard<std::mutex> lock(lock_);
  return texts_;
}

std::vector<double> RecordingBar::Percents() const {
  std::lock_guard<std::mutex> lock(lock_);
  return percents_;
}

// Takes the figures before requesting the abort; the request isn't cleared here.
void FiguresAtTheLattice::LatticeInitiated(MInput& input, MDiamondGrid& grid, MReinforcementData& /*data*/) {
  Figures = LatticeFigures(input, grid);
  Called = true;
  AbortRequested().store(1);
}

}  // namespace Vorpex::testing
