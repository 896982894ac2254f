/*
 * Carries a run's progress from the engine's steps to the run log, the progress bar and the front
 * end's cell. InternalProgress keeps the stage records, and its methods that change them expect
 * the caller to hold RunMutex. Separately, the progress tree reports percentages: the root node
 * writes them to the log at intervals, and its delegate passes them to the bar and cell.
 * OutputProgressNode stands outside that tree and relays its own percent into a leaf attached to
 * the root.
 */
#include "job/RunProgress.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>

#include "geometry/Invariant.h"
#include "job/RunLocks.h"

namespace Vorpex {

namespace {

constexpr uint64_t kNsPerMs = 1000000;
constexpr const wchar_t* kStageSeparator = L" \u00A6 ";

// Gives 0 instead of a huge unsigned difference when the end lies before the start.
uint64_t ElapsedMs(uint64_t fromNs, uint64_t toNs) { return toNs > fromNs ? (toNs - fromNs) / kNsPerMs : 0; }

// The whole percent the cell shows: truncated, 0 to 100.
uint16_t CellValue(double percent) {
  // The negated comparison also catches NaN, which must not reach the integer cast. A percent of
  // 99.9 is cut to 99, so 100 appears only at completion.
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<uint16_t>(percent);
}

// A double as the C++ streams print it by default (%g, six significant
// digits), independent of the locale.
std::wstring SixDigits(double value) {
  char buffer[32];
  // to_chars writes no terminating null, so the string is built up to result.ptr. One third
  // becomes 0.333333.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::wstring(buffer, result.ptr);
}

// The front end's cell lives in memory shared with another process: both
// sides read and write it as one whole 16-bit value.
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);

}  // namespace

uint64_t SteadyClockNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

InternalProgress::InternalProgress(VorpexLogger& logger, IProgressBar* bar, uint16_t* cell, RunClock clock)
    : logger_(logger), bar_(bar), cell_(cell), clock_(std::move(clock)) {
  // Without a bar the stage names stay empty, and UpdateText then leaves the log's text alone.
  if (bar_ == nullptr) return;
  for (uint8_t i = 0; i < kRunStageCount; ++i) {
    const wchar_t* name = bar_->StageName(i);
    if (name != nullptr) stages_[i].Name = name;
  }
}

void InternalProgress::BeginStage(uint8_t index) {
  VORPEX_INVARIANT(RunMutexHeldHere());
  if (index >= kRunStageCount || !stages_[index].Enabled) return;
  stages_[index].Active = true;
  stages_[index].Detail.clear();
  UpdateText();
  // The clock starts after the text is shown, so that a slow log write is not counted as time of
  // this stage.
  stages_[index].StartNs = clock_();
}

void InternalProgress::EndStage(uint8_t index) {
  VORPEX_INVARIANT(RunMutexHeldHere());
  if (index >= kRunStageCount || !stages_[index].Active) return;
  // Read before UpdateText for the same reason: the log write stays out of the duration, which
  // replaces that of an earlier pass.
  const uint64_t now = clock_();
  stages_[index].Active = false;
  stages_[index].Detail.clear();
  stages_[index].DurationMs = ElapsedMs(stages_[index].StartNs, now);
  UpdateText();
}

void InternalProgress::SetStageDetail(uint8_t index, const std::wstring& detail) {
  VORPEX_INVARIANT(RunMutexHeldHere());
  if (index >= kRunStageCount || !stages_[index].Active) return;
  stages_[index].Detail = detail;
  UpdateText();
}

void InternalProgress::UpdateText() {
  VORPEX_INVARIANT(RunMutexHeldHere());
  std::wstring text;
  size_t active = 0;
  for (const Stage& stage : stages_) {
    if (!stage.Active) continue;
    // The count also serves the check below. Two active stages without names give one separator of
    // 3 characters, and (2 - 1) * 3 is 3, so nothing is shown.
    if (active++ > 0) text += kStageSeparator;
    text += stage.Name;
    if (!stage.Name.empty() && !stage.Detail.empty()) text += L": " + stage.Detail;
  }
  // Only separators: no active stage has a name.
  if (active == 0 || text.size() <= (active - 1) * 3) return;
  logger_.Status.OperationInfo = text;
  logger_.WriteLog(5, 1000);
  if (bar_ != nullptr) bar_->SetText(text);
}

std::wstring InternalProgress::GetTimeInfo() const {
  uint64_t total = 0;
  for (const Stage& stage : stages_) total += stage.DurationMs;
  std::wstring text;
  for (uint8_t i = 0; i < kRunStageCount; ++i) {
    const Stage& stage = stages_[i];
    if (i > 0) text += L", ";
    // All durations 0: every share is printed as 0, not as 0 / 0.
    const double share = total == 0 ? 0.0 : static_cast<double>(stage.DurationMs) / static_cast<double>(total);
    // A stage of 250 ms in a total of 1000 ms is printed as name[250|0.25].
    text += stage.Name + L"[" + std::to_wstring(stage.DurationMs) + L"|" + SixDigits(share) + L"]";
  }
  return text;
}

LoggerProgress::LoggerProgress(VorpexLogger& logger, uint64_t childCount, RunClock clock)
    : QztProgressNode(childCount), logger_(logger), clock_(std::move(clock)) {
  startNs_ = clock_();
  lastWriteNs_ = startNs_;
}

LoggerProgress::LoggerProgress(VorpexLogger& logger, uint64_t childCount, uint64_t startNs, RunClock clock)
    : QztProgressNode(childCount), logger_(logger), clock_(std::move(clock)) {
  lastWriteNs_ = clock_();
  // Only the elapsed time counts from the given start; the write interval counts from the node's
  // making.
  startNs_ = startNs != 0 ? startNs : lastWriteNs_;
}

LoggerProgress::~LoggerProgress() {
  if (!logger_.IsLogging()) return;
  // Must come before RunMutex is taken: an update may reach OnProgressChanged, which locks the
  // same non-recursive mutex.
  Update();
  const uint64_t now = clock_();
  const double percent = Percent.load();
  std::lock_guard<MRunMutex> lock(RunMutex());
  logger_.Status.ElapsedTime = ElapsedMs(startNs_, now);
  // Adding 0.5 before the cast rounds half up: 99.5 is recorded as 100.
  logger_.Status.Progress = percent > 0.0 ? static_cast<uint64_t>(percent + 0.5) : 0;
}

void LoggerProgress::OnProgressChanged(int32_t percent) {
  const uint64_t now = clock_();
  if (!logger_.IsLogging() || ElapsedMs(lastWriteNs_, now) <= kLogWriteIntervalMs) return;
  std::lock_guard<MRunMutex> lock(RunMutex());
  logger_.Status.Progress = percent > 0 ? static_cast<uint64_t>(percent) : 0;
  logger_.Status.ElapsedTime = ElapsedMs(startNs_, now);
  logger_.WriteLog(0, 1000);
  lastWriteNs_ = now;
}

OutputProgressNode::OutputProgressNode(uint64_t outputs) : QztProgressNode(outputs) { SetDelegate(&relay_); }

// The relay goes before the node's own destructor, which would hand an
// incomplete percent to it; the leaf holds every move already.
OutputProgressNode::~OutputProgressNode() { SetDelegate(nullptr); }

void OutputProgressNode::AttachTo(QztProgressNode& root, double weight) {
  QztProgressNode::AttachChild(&root, &leaf_, weight);
}

void OutputProgressNode::CompleteWithLeaf() {
  Complete();
  leaf_.Complete();
}

void OutputProgressNode::Relay::OnProgress(double percent) {
  // Until AttachTo has run, the leaf has no parent or slot, and a move is dropped.
  if (leaf_.Parent == nullptr || leaf_.Slot == nullptr) return;
  if (!(percent < 100.0)) {
    leaf_.Complete();
    return;
  }
  leaf_.Percent.store(percent);
  // The value is stored before the parent is updated, so that the update can take the new percent
  // into account.
  leaf_.Slot->Value.store(percent);
  leaf_.Parent->Update();
}

void ProgressImpl::OnProgress(double percent) {
  if (IProgressBar* bar = progress_.Bar()) bar->SetPercent(percent);
  if (uint16_t* cell = progress_.Cell()) std::atomic_ref<uint16_t>(*cell).store(CellValue(percent));
}

}  // namespace Vorpex
