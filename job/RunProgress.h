#pragma once

// How a run reports its progress.
//
// The weighted progress tree (platform/Progress.h) turns the progress of the
// engine's concurrent steps into one percentage. Its root, LoggerProgress,
// writes that percentage into the run log at most once per 10 seconds; its
// delegate, ProgressImpl, hands every change of at least one point to the
// progress bar and to the two-byte progress cell that the front end reads.
// Beside the tree, InternalProgress keeps the seven stages of the pipeline:
// which are active, how long each took, and the text of the active stages
// that goes into the run log's OperationInfo and onto the bar.
//
// Times are nanoseconds of a monotonic clock (steady_clock unless a test
// gives its own); durations and elapsed times are whole milliseconds.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Progress.h"
#include "runlog/DateTime.h"
#include "runlog/Logger.h"

namespace Vorpex {

// The pipeline's stages, in index order.
enum RunStage : uint8_t {
  StagePreparingInput = 0,
  StagePoints = 1,  // point calculation or reuse
  StageInitiateGrid = 2,
  StageClassifyConnections = 3,
  StageReinforcements = 4,
  StageGenerateGrid = 5,
  StageConvertOutput = 6,
};
inline constexpr uint8_t kRunStageCount = 7;

// The console or window progress display of a run. SetText and SetPercent
// are called from any engine thread (SetText under RunMutex, SetPercent
// outside every lock) and must be safe for that.
class IProgressBar {
 public:
  // The names of the active stages, joined by " ¦ ".
  virtual void SetText(const std::wstring& text) = 0;
  // The run's percent (0 to 100; the completion value of platform/Progress.h
  // at the end). Returns the whole percent the bar shows.
  virtual int32_t SetPercent(double percent) = 0;
  // The name of stage index (0 to 6); the text lives as long as the bar.
  virtual const wchar_t* StageName(uint8_t index) = 0;
  virtual ~IProgressBar() = default;
};

// Nanoseconds of a monotonic clock.
using RunClock = std::function<uint64_t()>;
// steady_clock in nanoseconds: the clock of every run.
uint64_t SteadyClockNanoseconds();

// The seven stages of a run. Lives in the job for the length of a run.
//
// Threads: BeginStage, EndStage and UpdateText are called with RunMutex held
// (job/RunLocks.h; builds with invariant checks stop when it is not);
// GetTimeInfo after the stage threads have ended.
class InternalProgress {
 public:
  struct Stage {
    std::wstring Name;    // the bar's name of the stage; empty without a bar
    std::wstring Detail;  // what the stage works on (the output being written); shown after a name
    bool Active = false;
    bool Enabled = true;
    uint64_t StartNs = 0;
    uint64_t DurationMs = 0;
  };

  // logger: the run's logger (not owned). bar and cell may be null (not
  // owned); cell is the front end's two-byte progress cell.
  InternalProgress(VorpexLogger& logger, IProgressBar* bar, uint16_t* cell, RunClock clock = SteadyClockNanoseconds);
  virtual ~InternalProgress() = default;
  InternalProgress(const InternalProgress&) = delete;
  InternalProgress& operator=(const InternalProgress&) = delete;

  // Makes an enabled stage active, shows the text, and starts its clock.
  // Indices beyond 6 and disabled stages are ignored.
  void BeginStage(uint8_t index);
  // Makes an active stage inactive with its duration, and shows the text.
  // Ignored for a stage that is not active.
  void EndStage(uint8_t index);
  // What an active stage works on (the output convert writes: its file
  // name), shown as "name: detail"; an empty detail shows the name alone.
  // Beginning or ending the stage clears it. Ignored for a stage that is not
  // active; otherwise the text is shown again.
  void SetStageDetail(uint8_t index, const std::wstring& detail);
  // The names of the active stages in index order, each with its detail,
  // joined by " ¦ ". When at least one active stage has a name: the run
  // log's OperationInfo := the text, the log is written (5 retries, 1000 ms
  // apart), and the bar shows it. Otherwise (no active stage, or none with
  // a name) nothing changes.
  void UpdateText();
  // "name[ms|fraction]" for the seven stages, ", " between them; the
  // fraction is the stage's share of the total duration, printed with six
  // significant digits whatever the locale (0 for every stage when all
  // durations are 0). Stored as the run log's TimeInfo at the end of a run.
  std::wstring GetTimeInfo() const;

  // When the run started, in the clock's nanoseconds: the run log's
  // ElapsedTime counts from here (LoggerProgress). A program that prepares
  // the job before it runs it sets its own start, so that the time counts
  // its whole run. 0 until set: the progress tree's making.
  void SetRunStart(uint64_t startNs) { runStartNs_ = startNs; }
  uint64_t RunStartNs() const { return runStartNs_; }
  // The local time of that start, which the run log's StartTime shows
  // (RunOperation): set together with SetRunStart, from the same moment, so
  // that StartTime plus ElapsedTime is the run's end. Year 0 until set: the
  // local time when the run operation begins.
  void SetRunStartTime(const SystemTime& time) { runStartTime_ = time; }
  const SystemTime& RunStartTime() const { return runStartTime_; }

  const Stage& StageRecord(uint8_t index) const { return stages_.at(index); }
  VorpexLogger& Logger() const { return logger_; }
  IProgressBar* Bar() const { return bar_; }
  uint16_t* Cell() const { return cell_; }

 private:
  VorpexLogger& logger_;
  IProgressBar* bar_;
  uint16_t* cell_;
  RunClock clock_;
  uint64_t runStartNs_ = 0;
  SystemTime runStartTime_;
  std::array<Stage, kRunStageCount> stages_;
};

// The root of a run's progress tree: writes the run's percent and elapsed
// time into the run log.
class LoggerProgress : public QztProgressNode {
 public:
  static constexpr uint64_t kLogWriteIntervalMs = 10000;

  // logger: the run's logger (not owned); the start time is now.
  LoggerProgress(VorpexLogger& logger, uint64_t childCount, RunClock clock = SteadyClockNanoseconds);
  // The same for a run that started at `startNs` (the clock's nanoseconds;
  // InternalProgress::RunStartNs), before its progress tree was made: the
  // elapsed time counts the work before the tree too (input preparation).
  // 0: now.
  LoggerProgress(VorpexLogger& logger, uint64_t childCount, uint64_t startNs, RunClock clock = SteadyClockNanoseconds);
  // While the logger logs: updates the node once more and records the final
  // ElapsedTime and Progress (percent rounded half up) under RunMutex. The
  // log is not written here; the run's caller writes it at the end.
  ~LoggerProgress() override;

  // While the logger logs, and more than 10000 ms after the last write (or
  // the node's making): under RunMutex, the log's Progress := percent,
  // ElapsedTime := milliseconds since the start, and the log is written (one
  // attempt).
  void OnProgressChanged(int32_t percent) override;

 private:
  VorpexLogger& logger_;
  RunClock clock_;
  uint64_t startNs_;
  uint64_t lastWriteNs_;  // changed inside the node-update lock only; first the node's making
};

// The run's output node: one child per output, which the converters attach
// (job/OutputWriting.h). Its weight in the root (0.0005 of the sum) is far
// below one point, and a node moves only when it moves its parent by a
// whole point: as an ordinary child of the root it would stand still until
// the last output is written. So it has no parent and moves in whole points
// of its own, and a leaf attached to the root with the output weight stands
// for it, taking its percent at every move (from the thread that moved it,
// outside every progress lock).
class OutputProgressNode : public QztProgressNode {
 public:
  explicit OutputProgressNode(uint64_t outputs);
  ~OutputProgressNode() override;
  OutputProgressNode(const OutputProgressNode&) = delete;
  OutputProgressNode& operator=(const OutputProgressNode&) = delete;

  // Attaches the leaf that stands for this node to root, with weight.
  void AttachTo(QztProgressNode& root, double weight);
  // Completes the node and its leaf (a run that succeeded is complete, also
  // where an output wrote nothing).
  void CompleteWithLeaf();

 private:
  class Relay final : public QztProgressDelegate {
   public:
    explicit Relay(MProgressNodeBase& leaf) : leaf_(leaf) {}
    void OnProgress(double percent) override;

   private:
    MProgressNodeBase& leaf_;
  };

  MProgressNodeBase leaf_;
  Relay relay_{leaf_};
};

// The root's delegate: hands the run's percent to the bar and to the progress
// cell (the whole percent, limited to 0..100, written as one 16-bit store).
// Created by the pipeline for a run.
class ProgressImpl : public QztProgressDelegate {
 public:
  explicit ProgressImpl(InternalProgress& progress) : progress_(progress) {}
  void OnProgress(double percent) override;

 private:
  InternalProgress& progress_;
};

}  // namespace Vorpex
