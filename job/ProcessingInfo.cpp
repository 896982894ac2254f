/*
 * Collects how a run ends and keeps it in the caller's MGenerationRun, while stage changes go to
 * the shared progress. Workers report through the SetCode overloads, the longest of which writes
 * the texts and the code together under OutputMutex. The functions for exceptions, refused folders
 * and a vanished temporary folder work out the wording first and then go through that same
 * overload. Progress is changed under RunMutex, a separate lock.
 */
#include "job/ProcessingInfo.h"

#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "documents/TemporaryDirectory.h"
#include "job/MemoryShortage.h"
#include "job/ResultCodes.h"
#include "job/RunLocks.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"
#include "platform/TaskLimits.h"
#include "platform/TextConversion.h"

namespace Vorpex {

// The pointers are borrowed, so the run must outlive this object. Constructing another one for the
// same run would reset a code already stored.
MProcessingInfo::MProcessingInfo(MGenerationRun& run, InternalProgress& progress)
    : Progress(progress),
      ResultCode(&run.ResultCode),
      InputFileText(&run.InputFileText),
      PointFileText(&run.PointFileText),
      PartText(&run.PartText),
      TrimmedPartText(&run.TrimmedPartText),
      OutputFileText(&run.OutputFileText),
      PreviousOutputKept(&run.PreviousOutputKept),
      OutputError(&run.OutputError),
      FailurePlaceText(&run.FailurePlaceText),
      FailurePlaceCode(&run.FailurePlaceCode),
      FailureDescription(&run.FailureDescription) {
  ResultCode->store(ResultOk);
}

void MProcessingInfo::BeginStage(uint8_t index) {
  std::lock_guard<MRunMutex> lock(RunMutex());
  Progress.BeginStage(index);
}

void MProcessingInfo::EndStage(uint8_t index) {
  std::lock_guard<MRunMutex> lock(RunMutex());
  Progress.EndStage(index);
}

// Only '/' separates folders: "out/a.cli" shows "a.cli", and a path without a slash is shown
// whole.
void MProcessingInfo::ShowOutput(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  std::lock_guard<MRunMutex> lock(RunMutex());
  Progress.SetStageDetail(StageConvertOutput, name);
}

std::wstring MProcessingInfo::GetTimeInfo() const { return Progress.GetTimeInfo(); }

void MProcessingInfo::SetCode(int32_t code) {
  if (code == ResultOk) return;
  if (code == ResultAborted) {
    // A failure that raised the abort flag keeps its own code.
    int32_t expected = ResultOk;
    // One atomic step, so a failure stored by another worker at the same moment is not
    // overwritten: 0 becomes 18, while 6 stays 6.
    ResultCode->compare_exchange_strong(expected, code);
    return;
  }
  ResultCode->store(code);
}

void MProcessingInfo::SetCode(int32_t code, std::wstring* detail, const std::wstring& text) {
  // A place written before for another failure must not stand under this one.
  SetCode(code, detail, text, std::wstring());
}

void MProcessingInfo::SetCode(int32_t code, std::wstring* detail, const std::wstring& text,
                              const std::wstring& place, const std::wstring& description) {
  // Not recursive: a caller that already holds OutputMutex would deadlock here.
  std::lock_guard<std::mutex> lock(OutputMutex());
  // The texts come before the code, so a copy that runs out of memory throws with the result code
  // still unchanged.
  if (detail != nullptr) *detail = text;
  *FailurePlaceText = place;
  *FailurePlaceCode = code;
  *FailureDescription = description;
  SetCode(code);
}

// Call only from within a catch block, since the bare rethrow ends the program when no exception
// is active. Branches that find another cause return; whatever leaves the try block counts as
// memory shortage.
void MProcessingInfo::SetCodeOfException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::resource_unavailable_try_again && !MemoryRanOut()) {
      // A thread that could not be started: for want of its stack, or for
      // a limit of tasks.
      try {
        const Platform::ThreadStartRefusal refusal = Platform::WhyNoThreadStarts(Platform::DefaultThreadStack());
        if (!refusal.ForWantOfMemory) {
          AbortRequested().store(1);
          SetCode(ResultUnknown, nullptr, {}, refusal.Reason, kThreadNotStarted);
          return;
        }
      } catch (const std::bad_alloc&) {
      }
    } else if (!MemoryRanOut()) {
      SetCode(ResultUnknown);
      return;
    }
  } catch (...) {
    // Whatever a failed allocation was turned into on its way here.
    if (!MemoryRanOut()) {
      SetCode(ResultUnknown);
      return;
    }
  }
  SetOutOfMemory();
}

// Building the texts allocates and may throw again, hence the fallback to the overload that
// allocates nothing.
void MProcessingInfo::SetOutOfMemory() {
  AbortRequested().store(1);
  try {
    SetCode(ResultUnknown, nullptr, {}, L"the run needed more memory than it could get", L"Out of memory");
  } catch (const std::bad_alloc&) {
    // Not even the message fits: the code alone.
    SetCode(ResultUnknown);
  }
}

void MProcessingInfo::SetFolderRefused(const std::wstring& folder, int error) {
  const std::wstring why =
      error != 0 ? Platform::NewEntryErrorText(Platform::ToFileSystemPath(folder), error) : std::wstring();
  // Wording that differs from the plain errno text goes into the failure place and OutputError
  // becomes 0; otherwise the number alone is kept.
  const bool ownWords = !why.empty() && why != Platform::ErrorText(error);
  {
    // The block releases the mutex before SetCode locks it again.
    std::lock_guard<std::mutex> lock(OutputMutex());
    *OutputError = ownWords ? 0 : error;
  }
  SetCode(ResultWriteFailed, OutputFileText, folder, ownWords ? why : std::wstring());
}

// Rewords a failure already recorded; FailOnVanishedWorkingFolder instead turns a run still at
// code 0 into a failure.
bool MProcessingInfo::TellVanishedWorkingFolder() {
  const int32_t code = Code();
  if (code == ResultOk || code == ResultAborted || MemoryRanOut()) return false;
  return SetVanishedWorkingFolder();
}

bool MProcessingInfo::FailOnVanishedWorkingFolder() {
  if (!Ok()) return false;
  return SetVanishedWorkingFolder();
}

bool MProcessingInfo::SetVanishedWorkingFolder() {
  try {
    const std::optional<VyrSDK::FileIO::FileSystem::VanishedFolder> vanished =
        VyrSDK::FileIO::FileSystem::VanishedProcessTemporaryFolder();
    if (!vanished) return false;
    const std::wstring why = vanished->Error != 0 ? Platform::ErrorText(vanished->Error)
                                                  : std::wstring(L"another folder or file stands in its place");
    SetCode(ResultUnknown, nullptr, {}, vanished->Path + L": " + why, kWorkingFolderVanished);
    return true;
  } catch (const std::bad_alloc&) {
    // No memory for the texts: the failure stays as it was told.
    return false;
  }
}

// Returns true even when an earlier failure keeps its code, so callers stop either way.
bool MProcessingInfo::CheckAbort() {
  if (AbortRequested().load() == 0) return false;
  SetCode(ResultAborted);
  return true;
}

}  // namespace Vorpex
