#pragma once

// The run's shared record: the result code and detail texts every stage
// reports into, the figures one stage hands to a later one, and the stage
// changes of the run's progress.
//
// A code that comes with a detail text is written together with the text
// under OutputMutex (job/RunLocks.h); stage changes go under RunMutex.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "job/RunProgress.h"
#include "job/RunRecords.h"

namespace Vorpex {

// The description of a failure to start a thread for a limit of tasks
// (platform/TaskLimits.h), which names the limit in its place.
inline constexpr wchar_t kThreadNotStarted[] = L"A thread could not be started";

// The description of a run that failed once its private working folder
// (documents/TemporaryDirectory.h) was gone: another process removed it
// with the files the run kept there. The place names the folder and why.
inline constexpr wchar_t kWorkingFolderVanished[] = L"The run's working folder was removed while the run used it";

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
  int* OutputError;              // code 8: the errno of the failure, 0 when unknown
  std::wstring* FailurePlaceText;  // where the failure lies, for the code below
  int32_t* FailurePlaceCode;
  std::wstring* FailureDescription;  // what the failure is, for the same code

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
  // run's failure place and description are emptied.
  void SetCode(int32_t code, std::wstring* detail, const std::wstring& text);
  // The same with the place of the failure (detail may be null for a code
  // without a detail text of its own; lines separated by line feeds) and,
  // when not empty, a description shown instead of the code's.
  void SetCode(int32_t code, std::wstring* detail, const std::wstring& text, const std::wstring& place,
               const std::wstring& description = {});
  // In a catch block: the failure of a stage by the exception it caught.
  // Memory that runs out (std::bad_alloc, or a thread whose stack cannot be
  // had), or any exception once memory has run out (job/MemoryShortage.h),
  // raises the abort flag, so that every stage stops and gives its memory
  // back, and gives code 21 with the description "Out of memory". A thread
  // refused for a limit of tasks (platform/TaskLimits.h) raises it too, and
  // gives 21 with kThreadNotStarted and the limit as the place; any other
  // exception gives 21.
  void SetCodeOfException();
  // The same without an exception: memory ran out where the failure was
  // caught and answered otherwise.
  void SetOutOfMemory();
  // Code 8 for a working file that could not be made in the folder
  // `folder` (errno `error`; 0: unknown): the folder, and why, in words of
  // its own for a folder that exists but takes no new files (/proc).
  void SetFolderRefused(const std::wstring& folder, int error);
  // A failed run whose working folder has vanished (removed by another
  // process, with the files the run kept there) failed for that: 21 with
  // kWorkingFolderVanished, the folder and why as its place. A cancel, a
  // shortage of memory and a run that has not failed stay as they are.
  // True when it told the folder.
  bool TellVanishedWorkingFolder();
  // A run that has not failed, checked before its outputs go in place: a
  // stage that found a file of its vanished working folder gone read it as
  // empty, and the run would put other supports in place, so the run fails
  // telling the folder as above. True when it did.
  bool FailOnVanishedWorkingFolder();
  // SetCode(18) when AbortRequested() is raised; returns whether it is.
  bool CheckAbort();

 private:
  // 21 with kWorkingFolderVanished when the working folder has vanished.
  bool SetVanishedWorkingFolder();
};

}  // namespace Vorpex
