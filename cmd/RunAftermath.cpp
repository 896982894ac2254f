#include "cmd/RunAftermath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "cmd/detail/PathChecks.h"
#include "documents/TemporaryDirectory.h"
#include "documents/ZipArchive.h"
#include "job/ResultCodes.h"
#include "mesh/WideFile.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"
#include "platform/FolderEntries.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr wchar_t kNotWritten[] = L"Failed to write file";
constexpr int kDefaultCompression = -1;  // zlib's default level

bool InFolder(const std::wstring& name, const std::wstring& folder) {
  return name == folder || (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
                            name[folder.size()] == L'/');
}

// The regular files directly in the folder (links followed), by name in
// byte order; false when the folder cannot be listed. Memory that runs out
// as they are listed throws, as anywhere in the run: std::filesystem's
// directory iterators would end the process instead.
bool ListComponentFiles(const std::string& folder, std::vector<std::string>& names) {
  const bool listed = Platform::VisitFolderEntries(folder, [&](const char* entry) {
    std::string name = entry;
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(std::move(name));
  });
  if (!listed) return false;
  std::sort(names.begin(), names.end());
  return true;
}

// Entry names are texts: a byte of a file name that is no part of UTF-8
// shows as U+FFFD there.
std::wstring EntryText(const std::wstring& name) {
  std::wstring text = name;
  for (wchar_t& c : text) {
    if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;
  }
  return text;
}

bool WriteArchive(const std::wstring& folder, const std::vector<std::string>& names,
                  const std::filesystem::path& working) {
  const std::wstring inner = detail::FileNameOfPath(folder);
  VyrSAX::MZipArchive archive;
  if (!archive.OpenWrite(Platform::FromFileSystemPath(working).c_str())) return false;
  bool ok = true;
  for (const std::string& name : names) {
    const std::wstring wide = Platform::PathBytesToWString(name);
    const std::wstring entry = EntryText(inner + L"/" + wide);
    if (!archive.AddFile((folder + L"/" + wide).c_str(), entry.c_str(), kDefaultCompression)) {
      ok = false;
      break;
    }
  }
  return archive.Close() && ok;
}

// A failure found after the run: one more error, and the verdict.
void FailRun(VyrVorpexLoggerInfo& record, LogMessage error) {
  record.Errors.push_back(std::move(error));
  record.Status.OperationInfo = kOperationFailed;
  record.Status.Finished = true;
}

// "Failed to write file" with the path, why (`reason`, else the errno's
// text; none when unknown) and whether the file at the path is still the
// previous one.
LogMessage WriteFailure(const std::wstring& path, int error, const std::wstring& reason = {}) {
  LogMessage failure{kNotWritten, {path}};
  if (!reason.empty()) {
    failure.SubInfo.push_back(reason);
  } else if (error != 0) {
    failure.SubInfo.push_back(Platform::ErrorText(error));
  }
  std::string narrow;
  struct stat info {};
  if (NarrowPath(path, narrow) && ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    failure.SubInfo.emplace_back(L"The previous file was kept");
  }
  return failure;
}

bool RegularFileAt(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  return NarrowPath(path, narrow) && ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

RunOutcome ClassifyRun(bool succeeded, const VyrVorpexLoggerInfo& record, size_t errorsBefore) {
  if (succeeded) return RunOutcome::Succeeded;
  if (record.Errors.size() > errorsBefore &&
      record.Errors.back().Description == ResultCodeDescription(ResultAborted)) {
    return RunOutcome::Cancelled;
  }
  return RunOutcome::Failed;
}

ExitStatus ExitStatusOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Succeeded:
      return ExitStatus::Success;
    case RunOutcome::Cancelled:
      return ExitStatus::RunCancelled;
    case RunOutcome::Failed:
      break;
  }
  return ExitStatus::RunFailed;
}

bool PackZipDestination(const std::wstring& folder, const std::wstring& zipPath, MOutputSet& outputs, int* error) {
  int unused = 0;
  int& why = error != nullptr ? *error : unused;
  why = EINVAL;
  std::string narrowFolder;
  if (!NarrowPath(folder, narrowFolder)) return false;
  std::error_code ec;
  why = ENOENT;
  if (!std::filesystem::is_directory(narrowFolder, ec)) return false;
  std::vector<std::string> names;
  if (!ListComponentFiles(narrowFolder, names)) return false;

  Platform::MFileReplacement* working = outputs.Add(zipPath, &why);
  if (working == nullptr) return false;
  bool written = false;
  errno = 0;
  try {
    written = working->CloseDescriptor() && WriteArchive(folder, names, working->WorkingPath());
  } catch (...) {
    // The zip writer raises on a failed write of an entry.
    written = false;
  }
  why = written ? 0 : errno;
  if (!written) outputs.DropLast();
  return written;
}

void RemoveZipFolder(const std::wstring& folder) {
  VyrSDK::FileIO::FileSystem::RemoveFolderTree(detail::FolderOfPath(folder));
}

void NameZipOutput(LogSupportInfo& support, const std::wstring& folder, const std::wstring& zipPath) {
  std::vector<std::wstring>& names = support.OutputFileName;
  bool named = false;
  std::vector<std::wstring> kept;
  for (const std::wstring& name : names) {
    if (!InFolder(name, folder)) {
      kept.push_back(name);
    } else if (!named) {
      kept.push_back(zipPath);
      named = true;
    }
  }
  if (!named) kept.push_back(zipPath);
  names = std::move(kept);
}

void DropZipOutput(LogSupportInfo& support, const std::wstring& folder) {
  std::vector<std::wstring>& names = support.OutputFileName;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::wstring& name) { return InFolder(name, folder); }),
              names.end());
}

RunOutcome FinishRunOutputs(const std::vector<ZipDestination>& destinations, RunOutcome outcome,
                            bool outputsWritten, MOutputSet& outputs, VyrVorpexLoggerInfo& record,
                            const std::wstring& runLog, bool* placed) {
  if (placed != nullptr) *placed = false;
  bool place = outcome == RunOutcome::Succeeded || (outcome == RunOutcome::Failed && outputsWritten);
  bool packingFailed = false;
  // Zip destinations a failed run did not pack whose previous files stay;
  // the job names its own destinations.
  std::vector<std::wstring> unpacked;
  for (const ZipDestination& destination : destinations) {
    const bool pack = place && !packingFailed;
    int error = 0;
    if (pack && PackZipDestination(destination.Folder, destination.ZipPath, outputs, &error)) {
      NameZipOutput(record.Platform.Support, destination.Folder, destination.ZipPath);
    } else {
      DropZipOutput(record.Platform.Support, destination.Folder);
      if (pack) {
        FailRun(record, WriteFailure(destination.ZipPath, error));
        packingFailed = true;
      } else if ((packingFailed || outcome == RunOutcome::Failed) && RegularFileAt(destination.ZipPath)) {
        unpacked.push_back(destination.ZipPath);
      }
    }
    RemoveZipFolder(destination.Folder);
  }
  if (packingFailed) {
    // Every output held, written before the zip that failed, keeps its
    // previous file too.
    RecordKeptOutputs(record, outputs.PreviousFiles());
    outcome = RunOutcome::Failed;
    place = false;
  }
  RecordKeptOutputs(record, unpacked);
  if (place && AbortRequested().load() != 0) {
    if (outcome == RunOutcome::Succeeded) {
      FailRun(record, {ResultCodeDescription(ResultAborted), {}});
      outcome = RunOutcome::Cancelled;
    }
    place = false;
  }
  if (!place) {
    outputs.Abandon();
    return outcome;
  }
  if (!runLog.empty() && Platform::IsStreamTarget(Platform::ToFileSystemPath(runLog))) {
    outputs.AddLaterStream(runLog);
  }
  MOutputSetFailure failure;
  if (!outputs.Commit(failure)) {
    if (failure.FailedPath.empty()) {
      // A cancel while a pipe's reader was awaited (the run log's too):
      // nothing changed.
      if (outcome == RunOutcome::Succeeded) FailRun(record, {ResultCodeDescription(ResultAborted), {}});
      return outcome == RunOutcome::Succeeded ? RunOutcome::Cancelled : outcome;
    }
    RecordKeptOutputs(record, failure.KeptPaths);
    FailRun(record, WriteFailure(failure.FailedPath, failure.Error, failure.Reason));
    return RunOutcome::Failed;
  }
  if (placed != nullptr) *placed = true;
  return outcome;
}

}  // namespace Vorpex
