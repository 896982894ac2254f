#pragma once

// The pipeline of engine stages that carries one run through the engine.
//
// Input preparation reads every input (an STL input is sliced into a private
// temporary SLC file first), opens its layers and checks it; the point stage
// then computes every part's support points (island classification, point
// generation and contact window on three threads per part), or loads them
// from a point cache file, and writes the point cache files asked for. A job
// without outputs ends there: its product is the point cache files.
//
// Every stage reports through the run's ResultCode (job/ResultCodes.h) and
// stops at AbortRequested() (platform/Abort.h); a code that comes with a
// detail text is written together with the text under OutputMutex.

#include <atomic>
#include <cstdint>
#include <string>

#include "job/RunProgress.h"
#include "job/RunRecords.h"
#include "parameters/Parameters.h"
#include "platform/Progress.h"
#include "runlog/Logger.h"

namespace Vorpex {

// The run's shared record, one per run, passed to every stage and thread.
struct MProcessingInfo {
  // Result code 0 is stored into the run; every pointer below refers to it.
  MProcessingInfo(MGenerationRun& run, InternalProgress& progress);
  MProcessingInfo(const MProcessingInfo&) = delete;
  MProcessingInfo& operator=(const MProcessingInfo&) = delete;

  InternalProgress& Progress;
  std::atomic<int32_t>* ResultCode;
  // Cleared by PrepareInputs when the run has no outputs: only point cache
  // files are produced.
  bool GridWanted = true;
  // Parts whose points are computed (not reused); set by PrepareInputs.
  uint64_t ComputingParts = 0;
  // Written by the input stage, read by the outputs: a CLI or SLI input
  // fixes the resolution of CLI and SLI outputs.
  std::atomic<uint16_t> InputSliResolution{0xFFFF};  // steps per unit of the last SLI input opened
  std::atomic<float> InputCliUnit{-1.0f};            // 1 / resolution of the last CLI input opened
  std::atomic<int32_t> InputCliForm{1};              // its reader's long-form flag
  // Set by the reinforcement analysis of any part.
  std::atomic<bool> InputNoise{false};
  std::atomic<bool> InsufficientPoints{false};
  // The run's detail texts.
  std::wstring* InputFileText;   // codes 5 and 6
  std::wstring* PointFileText;   // code 15
  std::wstring* PartText;        // codes 16 and 17
  std::wstring* TrimmedPartText; // code 20
  std::wstring* OutputFileText;  // code 8
  bool* PreviousOutputKept;      // code 8 of an output whose previous file was kept
  std::vector<std::wstring>* RemovedOutputs;  // under OutputMutex
  std::wstring* FailurePlaceText;  // where the failure lies, for the code below
  int32_t* FailurePlaceCode;

  // Stage changes of InternalProgress, under RunMutex.
  void BeginStage(uint8_t index);
  void EndStage(uint8_t index);
  // Names the output being written (its file name) in the text of stage
  // "Convert output".
  void ShowOutput(const std::wstring& path);
  std::wstring GetTimeInfo() const;

  int32_t Code() const { return ResultCode->load(); }
  bool Ok() const { return Code() == 0; }
  // Stores a failure code (0 is ignored: a code once set stays). The abort
  // code 18 is stored only while the code is 0, so that the failure that
  // raised the abort flag is the one reported; every other code replaces
  // the current one.
  void SetCode(int32_t code);
  // Stores code together with its detail text, under OutputMutex; the
  // run's failure place is emptied.
  void SetCode(int32_t code, std::wstring* detail, const std::wstring& text);
  // The same with the place of the failure (detail may be null for a code
  // without a detail text of its own).
  void SetCode(int32_t code, std::wstring* detail, const std::wstring& text, const std::wstring& place);
  // SetCode(18) when AbortRequested() is raised; returns whether it is.
  bool CheckAbort();
  // Notes earlier outputs' files removed after a failure.
  void NoteRemoved(const std::vector<std::wstring>& paths);
};

// The number of hardware threads the stages' worker pools count on: the
// processors this process may run on (its CPU affinity, which the
// command-line program's core limit narrows), at least 1.
uint32_t HardwareThreads();

// Makes HardwareThreads() return `threads` (at least 1) for a scope, for
// tests and benchmarks. Not for use while a run is going on.
class ScopedHardwareThreads {
 public:
  explicit ScopedHardwareThreads(uint32_t threads);
  ~ScopedHardwareThreads();
  ScopedHardwareThreads(const ScopedHardwareThreads&) = delete;
  ScopedHardwareThreads& operator=(const ScopedHardwareThreads&) = delete;

 private:
  uint32_t previous_;
};

// Runs the run through the engine stages (the pipeline runner of
// RunOperation, job/RunOperation.h). True when the run's ResultCode is 0 at
// the end. Every thread it starts has ended when it returns; the temporary
// slice files of STL inputs are removed whatever the outcome.
bool RunPipeline(MGenerationRun& run, TechnologyMask mask, VorpexLogger& logger, InternalProgress& progress);

// Stage 0: reads, slices and checks every part on min(parts, hardware
// threads) workers, decides for every part whether its points are computed
// or reused from its point cache file, and fills the parts' log records.
// hasOutputs false: every part must have a point cache destination (else
// code 7, before any file is read) and GridWanted is cleared.
// Codes: 2, 3, 5, 6, 7, 8 (no private temporary file for an STL input), 9,
// 11, 14, 16, 18. True when ResultCode is 0.
bool PrepareInputs(MInput& input, MProcessingInfo& info, VorpexLogger& logger, bool hasOutputs);

// Stage 1: computes or loads every part's points on min(parts, hardware
// threads) workers; a part's progress item is attached to pointsNode (which
// has one child per computing part). Writes the point cache files of the
// parts that have a destination - the computed points, or a copy of the
// reused file when the destination is another file - into a temporary file
// beside the target and held in the part's PointCache; it goes in place
// with the run's outputs (RunPipeline), and a failure or a cancel before
// that keeps the previous file. A file that cannot be written sets its
// part's PointCacheFailed and fails nothing here: RunPipeline reports it
// (code 8 with the path) once the outputs are in place. Codes: 6, 14, 15, 18, 21. On abort every layer of every part gets
// its islands, points and final marks. True when ResultCode is 0.
bool CalculatePointsStage(MInput& input, MProcessingInfo& info, QztProgressNode& pointsNode);

}  // namespace Vorpex
