#include "cmd/JobSetUp.h"

#include <sys/stat.h>

#include <array>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <new>

#include "cmd/detail/ParametersEvent.h"
#include "cmd/detail/PartParameters.h"
#include "cmd/detail/PathChecks.h"
#include "documents/TemporaryDirectory.h"
#include "mesh/WideFile.h"
#include "parameters/ParameterFile.h"
#include "platform/DestinationLock.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

using detail::ExtensionOf;
using detail::LowerAscii;
using detail::PathExists;

constexpr wchar_t kNotLoaded[] = L"File does not exist or is not valid";
constexpr wchar_t kOutOfDate[] = L"The parameter file is out of date";
constexpr wchar_t kTooRecent[] =
    L"The parameter file is more recent than the one used in this application";
constexpr wchar_t kNoInput[] = L"No input selected";
constexpr wchar_t kMissingFile[] = L"File does not exist";
constexpr wchar_t kNotAFile[] = L"Not a file the job can read: a pipe, a device or a socket";
// As the input reader words it.
constexpr wchar_t kInvalidInput[] = L"Invalid or corrupt input file";
constexpr wchar_t kInputFolder[] = L"cannot be opened: it is a folder";
constexpr wchar_t kNoOutputs[] = L"No output(s) selected to accompany input";
constexpr wchar_t kPointsNotWritable[] = L"Directory can not be created or file is not writable";
constexpr wchar_t kZoneType[] =
    L"Only cli, slc, sli and stl files are accepted for no-support zones";
constexpr wchar_t kZoneDeprecated[] = L"No-support zones in cli, slc and sli files are deprecated";
constexpr wchar_t kZonesEnabled[] =
    L"No support zone(s) enabled. Unsupported surfaces will lead to deformed surfaces and possible "
    L"build "
    L"failures";
constexpr wchar_t kOutputType[] =
    L"Only stl, slc, sli, cli, nes, slc.zip, sli.zip and cli.zip are supported as output file types";
constexpr wchar_t kBaseplateType[] = L"Only stl, slc, sli, and cli are supported as output file types";
constexpr wchar_t kNotWritten[] = L"Failed to write file";
constexpr wchar_t kNoTemporaryRoot[] = L"Failed to detect temporary directory path";
constexpr wchar_t kNoTemporaryFolder[] = L"Failed to create temporary directory";
constexpr wchar_t kParameterFileLine[] = L"Parameter file: ";
constexpr wchar_t kRefusedValues[] = L"Invalid value in the parameter file";
constexpr wchar_t kLimitedValue[] = L"Parameter value outside its range, limited to it";
constexpr wchar_t kIgnoredChoice[] = L"Unknown parameter choice, ignored";

template <size_t N>
bool OneOf(const std::wstring& extension, const std::array<const wchar_t*, N>& accepted) {
  for (const wchar_t* e : accepted) {
    if (extension == e) return true;
  }
  return false;
}

constexpr std::array<const wchar_t*, 4> kSliceTypes{L".cli", L".slc", L".sli", L".stl"};
constexpr std::array<const wchar_t*, 3> kZippedTypes{L".cli", L".slc", L".sli"};
constexpr std::array<const wchar_t*, 5> kOutputTypes{L".cli", L".slc", L".sli", L".stl", L".nes"};

// Every warning and error of a check into the log; true when there was no error.
bool ReportChecks(const MessageList& warnings, const MessageList& errors, VorpexLogger& logger,
                  const std::wstring* subLine) {
  for (const std::wstring& w : warnings) {
    subLine ? logger.AddWarning(w, *subLine) : logger.AddWarning(w);
  }
  for (const std::wstring& e : errors) {
    subLine ? logger.AddError(e, *subLine) : logger.AddError(e);
  }
  return errors.empty();
}

// A sequence has a parameter file of its own when it names one other than
// the default. Naming the default again changes nothing, which is also how
// the rebuilt command line writes it (without "-ps:").
bool HasOwnParameterFile(const CommandLineSettings& settings, const InputSequence& sequence) {
  return !sequence.ParameterFile.empty() && sequence.ParameterFile != settings.DefaultParameterFile;
}

struct PartPaths {
  std::wstring Reuse, Write, Zone;
};

// Refuses a file to read that is a pipe, a device or a socket: never opened.
bool RefuseSpecialFile(const std::wstring& path, VorpexLogger& logger) {
  if (!detail::IsSpecialFile(path)) return false;
  logger.AddError(kNotAFile, path);
  return true;
}

// Why the outputs of the run could not go in place at `path`, which may
// be written, for want of the lock of its folder that they go in place
// under (platform DestinationLock.h): found now, not once the run is done.
// Empty when the lock can be had, and for a device or a pipe, which is
// written into where it is.
std::wstring WhyNotLockable(const std::wstring& path) {
  const std::filesystem::path target = Platform::ReplacedFile(Platform::ToFileSystemPath(path));
  if (Platform::IsStreamTarget(target)) return {};
  const int error = Platform::DestinationLockRefusal(target);
  return error != 0 ? Platform::UnlockableFolderReason(error) : std::wstring();
}

bool CheckPointFiles(const InputSequence& sequence, PartPaths& paths, VorpexLogger& logger) {
  if (sequence.ReusePoints) {
    // A point file that is missing is no error: the run computes the points
    // and says so, as for one that does not fit.
    paths.Reuse = sequence.ReusePointsPath.empty() ? PointFileName(sequence.InputPath)
                                                   : sequence.ReusePointsPath;
    if (RefuseSpecialFile(paths.Reuse, logger)) return false;
  }
  if (sequence.WritePoints) {
    paths.Write = sequence.WritePointsPath.empty() ? PointFileName(sequence.InputPath)
                                                   : sequence.WritePointsPath;
    // Only the access is checked: a run that fails later leaves no file.
    std::wstring reason;
    if (detail::PrepareWritableFile(paths.Write, &reason)) reason = WhyNotLockable(paths.Write);
    if (!reason.empty()) {
      logger.AddError(kPointsNotWritable, paths.Write);
      logger.AddErrorSubInfo(reason);
      return false;
    }
  }
  return true;
}

// Refuses a file to read that the path does not name: missing, or a path
// that cannot be followed (a loop of links, a folder without access), whose
// file may well exist.
bool RefuseUnreachableFile(const std::wstring& path, VorpexLogger& logger) {
  const int error = detail::PathError(path);
  if (error == 0) return false;
  if (error == ENOENT || error == ENOTDIR) {
    logger.AddError(kMissingFile, path);
  } else {
    logger.AddError(kInvalidInput, path);
    logger.AddErrorSubInfo(L"cannot be opened: " + Platform::ErrorText(error));
  }
  return true;
}

bool CheckNoSupportZone(const InputSequence& sequence, PartPaths& paths, VorpexLogger& logger) {
  if (!sequence.UseNoSupportZone) return true;
  paths.Zone = sequence.NoSupportZonePath;
  const std::wstring extension = LowerAscii(ExtensionOf(paths.Zone));
  if (!OneOf(extension, kSliceTypes)) {
    logger.AddError(kZoneType, paths.Zone);
    return false;
  }
  if (extension != L".stl") logger.AddWarning(kZoneDeprecated, paths.Zone);
  if (RefuseUnreachableFile(paths.Zone, logger)) return false;
  return !RefuseSpecialFile(paths.Zone, logger);
}

bool SetUpPart(VorpexJob& job, TechnologyMask mask, const CommandLineSettings& settings,
               const InputSequence& sequence, const VyrVorpexParameters& defaults,
               VorpexLogger& logger, ApplicationInsightsTelemetry* telemetry,
               std::vector<LogMessage>* adjustments) {
  if (RefuseUnreachableFile(sequence.InputPath, logger)) return false;
  if (RefuseSpecialFile(sequence.InputPath, logger)) return false;
  // A folder is refused unread, whatever its name: the reader would find
  // nothing, and a name without an input type would not even get the reason.
  if (detail::IsFolder(sequence.InputPath)) {
    logger.AddError(kInvalidInput, sequence.InputPath);
    logger.AddErrorSubInfo(kInputFolder);
    return false;
  }
  if (settings.InputSequences.front().Outputs.empty() && !sequence.WritePoints) {
    logger.AddError(kNoOutputs, sequence.InputPath);
    return false;
  }

  const bool ownFile = HasOwnParameterFile(settings, sequence);
  VyrVorpexParameters part;
  // The default file's adjusted values were reported when it was loaded first.
  if (!CheckParameterFileVersion(part, ownFile ? sequence.ParameterFile : settings.DefaultParameterFile,
                                 mask, logger, ownFile ? adjustments : nullptr)) {
    return false;
  }
  detail::TakeSharedRecords(part, defaults);
  if (ownFile) {
    detail::SendParametersEvent(telemetry, part);
    MessageList warnings, errors;
    part.ValidatePointDistribution(warnings, errors);
    const std::wstring subLine = kParameterFileLine + sequence.ParameterFile;
    if (!ReportChecks(warnings, errors, logger, &subLine)) return false;
  }

  PartPaths paths;
  if (!CheckPointFiles(sequence, paths, logger) || !CheckNoSupportZone(sequence, paths, logger))
    return false;
  job.AddPart(sequence.InputPath.c_str(), &part,
              sequence.ReusePoints ? paths.Reuse.c_str() : nullptr,
              sequence.WritePoints ? paths.Write.c_str() : nullptr,
              sequence.UseNoSupportZone ? paths.Zone.c_str() : nullptr);
  return true;
}

// A new folder of the private temporary root named by a UUID, and below it
// `folder`: the folder named like the zip's inner file.
bool MakeZipFolder(const std::wstring& innerName, std::wstring& folder, VorpexLogger& logger) {
  std::wstring root;
  try {
    root = VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder();
  } catch (const VyrSDK::FileIO::FileSystem::TemporaryFolderError& error) {
    // A folder that was found but cannot be made or used (a full disk):
    // which one, and why. One that cannot be found has no sub-line.
    if (error.Folder().empty()) {
      logger.AddError(kNoTemporaryRoot);
    } else {
      logger.AddError(kNoTemporaryFolder, error.Folder());
      // Why the folder it would be made in made none.
      const std::filesystem::path folder = Platform::ToFileSystemPath(error.Folder()).parent_path();
      if (error.Error() != 0) logger.AddErrorSubInfo(Platform::NewEntryErrorText(folder, error.Error()));
    }
    return false;
  } catch (const std::bad_alloc&) {
    throw;  // memory that ran out says nothing of the folder
  } catch (const std::exception&) {
    logger.AddError(kNoTemporaryRoot);
    return false;
  }
  boost::uuids::random_generator generator;
  std::string narrow;
  for (;;) {
    const std::wstring unique = root + L"/" + boost::uuids::to_wstring(generator());
    folder = unique + L"/" + innerName;
    if (!NarrowPath(unique, narrow)) break;
    if (::mkdir(narrow.c_str(), 0700) == 0) {
      if (NarrowPath(folder, narrow) && ::mkdir(narrow.c_str(), 0700) == 0) return true;
      break;
    }
    if (errno != EEXIST) break;  // a UUID in use is drawn again
  }
  logger.AddError(kNoTemporaryFolder, folder);
  return false;
}

// A destination's folder made and the file checked (detail
// PrepareWritableFile, then the lock of its folder); a refusal names the
// path and the reason.
bool PrepareDestinationFile(const std::wstring& path, VorpexLogger& logger) {
  std::wstring reason;
  if (detail::PrepareWritableFile(path, &reason)) reason = WhyNotLockable(path);
  if (reason.empty()) return true;
  logger.AddError(kNotWritten, path);
  logger.AddErrorSubInfo(reason);
  return false;
}

}  // namespace

std::wstring DerivedFileName(const std::wstring& path, std::wstring_view suffix) {
  const std::wstring extension = ExtensionOf(path);
  return path.substr(0, path.size() - extension.size()) + std::wstring(suffix);
}

std::wstring PointFileName(const std::wstring& inputPath) {
  return DerivedFileName(inputPath, L".vorpex_pnts");
}

bool CheckParameterFileVersion(VyrVorpexParameters& set, const std::wstring& path,
                               TechnologyMask mask, VorpexLogger& logger,
                               std::vector<LogMessage>* adjustments) {
  set.SetDefaults(mask);
  if (RefuseSpecialFile(path, logger)) return false;
  ParameterFileReport report;
  if (!LoadParameterFile(path, set, &report)) {
    // Memory that ran out says nothing of the file: the program ends the
    // run as out of memory, with no word of the file.
    if (report.OutOfMemory) throw std::bad_alloc();
    logger.AddError(kNotLoaded, path);
    // The description says it all for a missing file; for one that is there,
    // what the reader found wrong.
    if (PathExists(path) && !report.Reason.empty()) logger.AddErrorSubInfo(report.Reason);
    return false;
  }
  if (!report.RejectedTexts.empty()) {
    logger.AddError(kRefusedValues, path);
    for (const std::wstring& line : report.RejectedTexts) logger.AddErrorSubInfo(line);
    return false;
  }
  if (set.Version < CurrentParameterFileVersion) {
    logger.AddError(kOutOfDate, path);
    return false;
  }
  if (set.Version > CurrentParameterFileVersion) {
    logger.AddError(kTooRecent, path);
    return false;
  }
  if (adjustments == nullptr) return true;
  const auto warn = [&](const wchar_t* description, const MessageList& lines) {
    for (const std::wstring& line : lines) {
      logger.AddWarning(description, path);
      logger.AddWarningSubInfo(line);
      adjustments->push_back({description, {path, line}});
    }
  };
  warn(kLimitedValue, report.LimitedValues);
  warn(kIgnoredChoice, report.IgnoredChoices);
  return true;
}

bool SetUpJobs(VorpexJob& job, TechnologyMask mask, const CommandLineSettings& settings,
               VorpexLogger& logger, ApplicationInsightsTelemetry* telemetry,
               std::vector<LogMessage>* adjustments) {
  std::vector<LogMessage> unused;
  if (adjustments == nullptr) adjustments = &unused;
  job.Reset();
  job.ProgressBar = nullptr;
  job.ProgressCell = nullptr;
  job.Parameters.SetDefaults(job.Mask);
  job.InputUnits = 0;
  job.ColoredStl = 0;

  VyrVorpexParameters defaults;
  if (!CheckParameterFileVersion(defaults, settings.DefaultParameterFile, mask, logger, adjustments))
    return false;
  detail::SendParametersEvent(telemetry, defaults);
  MessageList warnings, errors;
  defaults.Validate(warnings, errors);
  if (!ReportChecks(warnings, errors, logger, nullptr)) return false;
  job.Parameters.CopyUnlockedFrom(defaults);

  if (settings.InputSequences.empty()) {
    logger.AddError(kNoInput);
    return false;
  }
  bool anyZone = false;
  for (const InputSequence& sequence : settings.InputSequences) {
    if (!SetUpPart(job, mask, settings, sequence, defaults, logger, telemetry, adjustments)) return false;
    anyZone = anyZone || sequence.UseNoSupportZone;
  }
  if (anyZone) logger.AddWarning(kZonesEnabled);
  return true;
}

bool PrepareOutputDestination(OutputDestination& destination, const std::wstring& path,
                              VorpexLogger& logger) {
  const std::wstring extension = LowerAscii(ExtensionOf(path));
  destination.Zip = extension == L".zip" ? 1 : 0;
  if (destination.Zip == 0) {
    if (!OneOf(extension, kOutputTypes)) {
      logger.AddError(kOutputType, path);
      return false;
    }
    if (!PrepareDestinationFile(path, logger)) return false;
    destination.Path = path;
    return true;
  }

  // The inner type is compared as written: "parts.SLC.zip" is refused.
  const std::wstring inner = path.substr(0, path.size() - extension.size());
  if (!OneOf(ExtensionOf(inner), kZippedTypes)) {
    logger.AddError(kOutputType, path);
    return false;
  }
  // The zip file itself is written after the run: check it before anything
  // is made for it.
  if (!PrepareDestinationFile(path, logger)) return false;
  std::wstring folder;
  if (!MakeZipFolder(detail::FileNameOfPath(inner), folder, logger)) return false;
  destination.Path = folder;
  return true;
}

bool PrepareBaseplateDestination(const std::wstring& path, VorpexLogger& logger) {
  const std::wstring extension = LowerAscii(ExtensionOf(path));
  if (!OneOf(extension, kSliceTypes)) {
    logger.AddError(kBaseplateType, path);
    return false;
  }
  return PrepareDestinationFile(path, logger);
}

}  // namespace Vorpex
