#pragma once

// Test doubles of the job's tests: a logger that records its writes, a clock
// the test sets, and a progress bar that records what it was shown.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/MemoryEstimate.h"
#include "job/RunObserver.h"
#include "job/RunProgress.h"
#include "runlog/Logger.h"

namespace Vorpex::testing {

// A logger that keeps a copy of the status and start time at every write.
class RecordingLogger : public VorpexLogger {
 public:
  struct Write {
    uint64_t Retries = 0;
    uint32_t DelayMs = 0;
    LogStatusInfo Status;
    std::wstring StartTime;
  };

  explicit RecordingLogger(bool logging = true) : logging_(logging) {}
  bool IsLogging() const override { return logging_; }
  void WriteLog(uint64_t retries, uint32_t delayMs) override;

  std::vector<Write> Writes;

 private:
  bool logging_;
};

// A monotonic clock that moves only when the test sets it.
class ManualClock {
 public:
  void SetMs(uint64_t ms) { ns_->store(ms * 1000000); }
  // Each call of the clock returned here moves it on by stepNs afterwards.
  RunClock Clock(uint64_t stepNs = 0) const;

 private:
  std::shared_ptr<std::atomic<uint64_t>> ns_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// The stage names of the generator's bars.
extern const wchar_t* const kStageNames[kRunStageCount];

// A bar that returns the generator's stage names and records texts and
// percents (thread-safe).
class RecordingBar : public IProgressBar {
 public:
  void SetText(const std::wstring& text) override;
  int32_t SetPercent(double percent) override;
  const wchar_t* StageName(uint8_t index) override { return index < kRunStageCount ? kStageNames[index] : L""; }

  std::vector<std::wstring> Texts() const;
  std::vector<double> Percents() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::wstring> texts_;
  std::vector<double> percents_;
};

// Takes the figures a run's memory estimate is made from once the run's
// lattice is initiated, then asks the run to stop: nothing more is needed
// of it.
class FiguresAtTheLattice final : public MRunObserver {
 public:
  bool Called = false;
  MRunMemoryFigures Figures;
  void LatticeInitiated(MInput& input, MDiamondGrid& grid, MReinforcementData& data) override;
};

}  // namespace Vorpex::testing
