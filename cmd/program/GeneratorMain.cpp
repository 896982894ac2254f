#include "cmd/program/GeneratorMain.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"
#include "cmd/ErrorReport.h"
#include "cmd/JobSetUp.h"
#include "cmd/Periphery.h"
#include "cmd/ProcessorCores.h"
#include "cmd/RunAftermath.h"
#include "cmd/SameFileCheck.h"
#include "cmd/StartUp.h"
#include "cmd/Telemetry.h"
#include "cmd/UnusedRequests.h"
#include "cmd/Usage.h"
#include "cmd/program/AbortSignals.h"
#include "cmd/program/FrontEndFiles.h"
#include "cmd/program/ImmediateEnd.h"
#include "cmd/program/LimitedCores.h"
#include "cmd/program/RunDisplay.h"
#include "documents/TemporaryDirectory.h"
#include "geometry/MemoryPool.h"
#include "job/MemoryShortage.h"
#include "job/ResultCodes.h"
#include "job/RunProgress.h"
#include "parameters/ParameterFile.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"
#include "platform/FrontEndLink.h"
#include "platform/ProgressCell.h"
#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"
#include "runlog/DateTime.h"
#include "runlog/LoggerInfoFile.h"
#include "runlog/VersionInfo.h"

namespace Vorpex {
namespace {

constexpr uint64_t kLogRetries = 5;
constexpr uint32_t kLogRetryDelayMs = 1000;
constexpr wchar_t kReplicaArchiveName[] = L"JobReplica.vjr";
constexpr wchar_t kReplicaCreated[] = L"JobReplica Created";
constexpr wchar_t kConfidential[] = L"CONFIDENTIAL";
constexpr wchar_t kOutOfMemory[] = L"Out of memory";
constexpr wchar_t kOutOfMemoryAfterOutputs[] = L"Out of memory once the outputs were in place";
constexpr wchar_t kOutOfMemoryAfterOutputsDetail[] =
    L"the outputs are whole; what came after them (the run log's last save, the run history, telemetry) may be missing";
// The same warning where not even its text can be made.
constexpr std::string_view kOutOfMemoryAfterOutputsReport =
    "VorpexCMD: warning: Out of memory once the outputs were in place\n"
    "  the outputs are whole; what came after them (the run log's last save, the run history, telemetry) may be "
    "missing\n";

LogMessage OutOfMemory() { return {kOutOfMemory, {L"the run needed more memory than it could get"}}; }

void WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

LogMessage CommandFileProblem(const CommandFileResult& result) {
  switch (result.Status) {
    case CommandFileStatus::Unreadable:
      return {L"Command file cannot be read", {result.Path}};
    case CommandFileStatus::Cycle:
      return {L"Command files name each other in a cycle", {result.Path}};
    case CommandFileStatus::TooDeep:
      return {L"Command files are nested more than " + std::to_wstring(kMaxCommandFiles) + L" deep",
              {result.Path}};
    case CommandFileStatus::Read:
      break;
  }
  return {};
}

// The logical processors the machine reports (0 when none could be read).
uint32_t DetectedLogicalProcessors() {
  const std::vector<LogicalProcessorRecord> records = ReadLogicalProcessorRecords();
  return CountProcessorCores(records.data(), records.size() * sizeof(LogicalProcessorRecord)).LogicalProcessors;
}

struct JobDeleter {
  void operator()(VorpexJob* job) const { DestroyVorpexJob(job); }
};

// The run log record as it is now in a private file "tsglf..." of the
// process's temporary folder, for a reader of files (the run history, a
// replica) when no run log on disk holds it; removed when the object goes.
class RecordFile {
 public:
  explicit RecordFile(VyrVorpexLoggerInfo& record) {
    try {
      name_ = Platform::ToFileSystemPath(VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder()).native() +
              "/tsglfXXXXXX";
    } catch (const std::exception&) {
      return;
    }
    const int fd = mkstemp(name_.data());
    if (fd < 0) {
      name_.clear();
      return;
    }
    close(fd);
    path_ = Platform::PathBytesToWString(name_);
    VyrVorpexLoggerInfoFile(record).Save(path_, kLogRetries, kLogRetryDelayMs);
  }
  ~RecordFile() {
    if (!name_.empty()) unlink(name_.c_str());
  }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // Empty when no file could be made.
  const std::wstring& Path() const { return path_; }

 private:
  std::string name_;
  std::wstring path_;
};

// One run of the generator. Members are destroyed in reverse order: the
// job, then the telemetry client, then the logger, whose destructor writes
// the run log a last time.
class HiddenNames;

class Generator {
 public:
  ~Generator();
  ExitStatus Run(int argc, char** argv);
  // An error that ended the program outside the steps (resource exhaustion).
  void Note(const LogMessage& error) { notes_.push_back(error); }
  // The run's warnings and errors on standard error, whether or not a run
  // log holds them too; the warnings told before the run are not told again.
  void ReportMessages() const;
  // Whether the run's record or the notes tell a shortage already: "Out
  // of memory", or the memory check's refusal.
  bool RanOutOfMemory() const;
  // The progress cell the command line names; empty when none.
  const std::wstring& CellName() const { return parser_.Settings.FileMapName; }
  // The front end's files of this run; none unless a front end is linked.
  const FrontEndFiles& FilesOfTheFrontEnd() const { return frontEndFiles_; }
  // Whether the run's outputs went in place: from then on a shortage costs
  // only what comes after, and the run ends as it did, with a warning.
  bool OutputsInPlace() const { return outputsInPlace_; }

 private:
  ExitStatus RunSteps(int argc, char** argv);
  bool ParseCommandLine(int argc, char** argv);
  ExitStatus SwitchTelemetry();
  ExitStatus OpenRunLog();
  void CollectMachine();
  ExitStatus RecordReplica();
  void ApplyCoreLimit();
  ExitStatus SetUpJob();
  void TellWarningsSoFar();
  bool RunJob();
  // Steps 23 to 26, once the outputs are settled.
  void EndTheRun(RunOutcome outcome);
  void RecordElapsedTime();
  // With outputsInPlace, memory that runs out as the entry is made costs
  // the entry only, as any other failure to record it does: the run has
  // put its outputs in place and ends as it did.
  void AppendHistory(bool outputsInPlace);
  void AppendHistoryEntry(HiddenNames& hidden);

  // The program's start: the run log's elapsed time counts from here, and
  // its start time is the local time of the same moment.
  const uint64_t startNs_ = SteadyClockNanoseconds();
  const SystemTime startTime_ = LocalSystemTimeNow();
  CommandLineParser parser_;
  DevConfiguration configuration_;
  FrontEndFiles frontEndFiles_;
  std::vector<LogMessage> notes_;  // errors that belong to no run log
  std::vector<LogMessage> shownWarnings_;  // warnings for standard error only
  // How many of each list of warnings were told before the run.
  size_t toldShown_ = 0;
  size_t toldUnrecorded_ = 0;
  size_t toldRecorded_ = 0;
  std::unique_ptr<ProgramLogger> logger_;
  std::wstring historyPath_;
  RegistryStart registry_;
  uint32_t detectedCores_ = 0;
  TelemetryClient telemetry_;
  std::vector<ZipDestination> zips_;
  std::unique_ptr<Platform::MProgressCell> cell_;
  std::unique_ptr<VorpexJob, JobDeleter> job_;
  bool outputsInPlace_ = false;
  bool lateShortage_ = false;
};

Generator::~Generator() {
  // Zip folders of a program that ended before its aftermath. They are in
  // the process's working folder, which goes with it when memory runs out
  // here.
  try {
    for (const ZipDestination& zip : zips_) RemoveZipFolder(zip.Folder);
  } catch (const std::exception&) {
  }
}

// Steps 3 to 6: configuration, replica replay, arguments, command files and
// the file-name check. False when a replica archive was refused.
bool Generator::ParseCommandLine(int argc, char** argv) {
  parser_ = CommandLineParser{};
  ResetCommandLineSettings(parser_.Settings);
  LoadConfigurationFile(ConfigurationFilePath(), configuration_);
  if (configuration_.Loaded && configuration_.JobReplicaInputFilePath.size() >= 2 &&
      configuration_.JobReplicaExtractionFolder.size() >= 2) {
    LogMessage refusal;
    if (!ReplayJobReplica(configuration_, parser_, refusal)) {
      notes_.push_back(refusal);
      return false;
    }
  }
  ParseArguments(parser_, argc, argv);
  const CommandFileResult files = ReadCommandFiles(parser_);
  if (files.Status != CommandFileStatus::Read) notes_.push_back(CommandFileProblem(files));
  if (parser_.State == ParseState::ExpectDestinations && ValidateFileNames(parser_.Settings)) {
    parser_.State = ParseState::BadFileNames;
  }
  return true;
}

// Step 8.
ExitStatus Generator::SwitchTelemetry() {
  // The switch is stored whether or not the event can be recorded.
  TelemetryClient client = CreateTelemetryClient();
  InitializeTelemetry(client.get(), kProductVersionText);
  std::wstring failure;
  const bool done = parser_.State == ParseState::DisableTelemetry ? SetTelemetryOptOut(client.get(), &failure)
                                                                 : SetTelemetryOptIn(client.get(), &failure);
  client.reset();
  if (done) return ExitStatus::Success;
  notes_.push_back({L"The telemetry setting could not be stored", {kProgramRegistryKey, failure}});
  return ExitStatus::Refused;
}

// Step 10. Refused when a log was asked for and cannot be written; a log
// that would be written over another file of the job is rejected before
// its first write.
ExitStatus Generator::OpenRunLog() {
  const RunLogChoice log = ChooseRunLog(parser_.Settings);
  if (log.Result == RunLogChoice::None) return ExitStatus::Success;
  if (log.Result == RunLogChoice::NoName) {
    notes_.push_back({L"No input to name the run log after", {}});
    return ExitStatus::Refused;
  }
  if (const auto clash = FindSameFileClash(parser_.Settings, log.Path); clash && clash->RunLogInvolved) {
    notes_.push_back(clash->Error);
    return ExitStatus::DestinationRejected;
  }
  if (log.Result == RunLogChoice::NotWritable) {
    notes_.push_back({L"Failed to write file", {log.Path, log.Reason}});
    return ExitStatus::Refused;
  }
  parser_.Settings.LogPath = log.Path;
  logger_->AttachLogFile(log.Path);
  logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
  return ExitStatus::Success;
}

// Step 13.
void Generator::CollectMachine() {
  logger_->CollectSystemInfo();
  const std::vector<LogicalProcessorRecord> records = ReadLogicalProcessorRecords();
  if (records.empty()) return;
  const ProcessorCoreCount count =
      CountProcessorCores(records.data(), records.size() * sizeof(LogicalProcessorRecord));
  logger_->System.NumPhysicalCores = count.Cores;
  logger_->System.NumLogicalCores = count.LogicalProcessors;
  detectedCores_ = count.LogicalProcessors;
}

// Step 14, when the configuration names a replica output folder.
ExitStatus Generator::RecordReplica() {
  logger_->General.StartTime = FormatIsoDateTime(LocalSystemTimeNow());
  logger_->Status.OperationInfo = kReplicaCreated;
  logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
  const std::wstring archive = configuration_.JobReplicaOutputFolderPath + L"/" + kReplicaArchiveName;
  // A log written at the end (over a previous one) is not on disk yet.
  std::optional<RecordFile> copy;
  if (logger_->IsLogging() && !logger_->WritesAsItGoes()) copy.emplace(*logger_);
  int error = 0;
  if (WriteJobReplica(parser_, archive, copy ? copy->Path() : logger_->LogFilePath(), &error)) {
    return ExitStatus::Success;
  }
  // The log must not go on saying the replica was made.
  logger_->Status.OperationInfo = kOperationFailed;
  logger_->AddError(L"Failed to write file", archive);
  // Why, in the words an output's failure gives.
  if (error != 0) logger_->AddErrorSubInfo(Platform::ErrorText(error));
  logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
  return ExitStatus::Refused;
}

// Step 16.
void Generator::ApplyCoreLimit() {
  const uint32_t limit = CoreLimit(detectedCores_, parser_.Settings.MaxCores);
  if (limit == 0) return;
  // The processors the run uses: fewer than the limit under a narrower
  // affinity (taskset).
  const uint32_t kept = LimitProcessorCores(limit);
  logger_->General.NumCoresLimit = kept != 0 ? kept : limit;
}

// Steps 17 to 19. Files the run would write over are found before
// anything is made or computed.
ExitStatus Generator::SetUpJob() {
  const std::wstring logPath = parser_.Settings.LogRequested ? parser_.Settings.LogPath : std::wstring();
  if (const auto clash = FindSameFileClash(parser_.Settings, logPath)) {
    logger_->AddError(clash->Error.Description);
    for (const std::wstring& line : clash->Error.SubInfo) logger_->AddErrorSubInfo(line);
    return ExitStatus::DestinationRejected;
  }
  job_.reset(CreateVorpexJob(kSystemTechnologyMask));
  // The warnings of adjusted parameter values go through the logger and
  // are printed with the run's others.
  if (!job_ || !SetUpJobs(*job_, kSystemTechnologyMask, parser_.Settings, *logger_, telemetry_.get())) {
    logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
    job_.reset();
    return ExitStatus::Refused;
  }
  UnusedRequests unused = FindUnusedRequests(parser_.Settings, job_->Parameters);
  for (const LogMessage& warning : unused.Logged) {
    logger_->AddWarning(warning.Description);
    for (const std::wstring& line : warning.SubInfo) logger_->AddWarningSubInfo(line);
  }
  shownWarnings_ = std::move(unused.ShownOnly);
  job_->StartNs = startNs_;
  job_->StartTime = startTime_;
  // Only the first sequence's destinations are the job's.
  const InputSequence& first = parser_.Settings.InputSequences.front();
  for (const std::wstring& path : first.Outputs) {
    OutputDestination destination;
    if (!PrepareOutputDestination(destination, path, *logger_)) return ExitStatus::DestinationRejected;
    job_->AddOutput(destination.Path, destination.Zip);
    if (destination.Zip != 0) zips_.push_back({path, destination.Path});
  }
  for (const std::wstring& path : first.BaseplateOutputs) {
    if (!PrepareBaseplateDestination(path, *logger_)) return ExitStatus::DestinationRejected;
    job_->AddBaseplateOutput(path);
  }
  // The zip destinations join the job's outputs after the run, and all go
  // in place together (cmd/RunAftermath.h, FinishRunOutputs).
  job_->HoldOutputs = true;
  job_->InputUnits = parser_.Settings.Millimetres ? 0 : 1;
  job_->ColoredStl = parser_.Settings.ColoredStl ? 1 : 0;
  if (!parser_.Settings.FileMapName.empty()) {
    // A cell that cannot be opened is no error: the run shows no progress there.
    cell_ = Platform::MProgressCell::OpenExisting(parser_.Settings.FileMapName);
    if (cell_) job_->ProgressCell = cell_->Cell();
  }
  return ExitStatus::Success;
}

// What set-up found (a parameter value limited to its range, an unknown
// choice, an unused request) is told before the run's work, which such a
// value may make long: on standard error at once, and in a run log written
// as the run goes. The report at the end tells only what came after.
void Generator::TellWarningsSoFar() {
  std::vector<LogMessage> warnings = shownWarnings_;
  const std::vector<LogMessage> unrecorded = logger_->UnrecordedWarnings();
  warnings.insert(warnings.end(), unrecorded.begin(), unrecorded.end());
  warnings.insert(warnings.end(), logger_->Warnings.begin(), logger_->Warnings.end());
  toldShown_ = shownWarnings_.size();
  toldUnrecorded_ = unrecorded.size();
  toldRecorded_ = logger_->Warnings.size();
  if (warnings.empty()) return;
  WriteAll(STDERR_FILENO, FormatWarningReport(warnings));
  if (logger_->IsLogging()) logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
}

// Steps 20 to 22.
bool Generator::RunJob() {
  StopForTest("job");
  // Job set-up clears the abort flag; a signal that came before still stops the run.
  if (AbortSignalReceived()) AbortRequested().store(1);
  const bool result =
      RunJobWithDisplay(*job_, *logger_, ChooseProgressDisplay(parser_.Settings.ShowProgressWindow));
  job_->ProgressCell = nullptr;
  cell_.reset();
  return result;
}

// The run's elapsed time covers the whole run: from the program's start
// (reading the command line, setting the job up, preparing the input) to its
// outputs in place. Telemetry and the history tell the same figure.
void Generator::RecordElapsedTime() {
  const uint64_t now = SteadyClockNanoseconds();
  logger_->Status.ElapsedTime = now > startNs_ ? (now - startNs_) / 1000000u : 0;
}

// Step 24: the history entry shows placeholders for the file names, the
// run log on disk ends with the real ones.
class HiddenNames {
 public:
  // Nothing is hidden when memory runs out here.
  explicit HiddenNames(std::vector<LogPartInfo>& parts) : parts_(parts), names_(2 * parts.size(), kConfidential) {
    for (size_t i = 0; i < parts_.size(); ++i) {
      parts_[i].InputFileName.swap(names_[2 * i]);
      parts_[i].ParameterFileName.swap(names_[2 * i + 1]);
    }
  }
  ~HiddenNames() { Restore(); }
  HiddenNames(const HiddenNames&) = delete;
  HiddenNames& operator=(const HiddenNames&) = delete;

  void Restore() noexcept {
    if (restored_) return;
    restored_ = true;
    for (size_t i = 0; i < parts_.size(); ++i) {
      parts_[i].InputFileName.swap(names_[2 * i]);
      parts_[i].ParameterFileName.swap(names_[2 * i + 1]);
    }
  }

 private:
  std::vector<LogPartInfo>& parts_;
  std::vector<std::wstring> names_;
  bool restored_ = false;
};

void Generator::AppendHistory(bool outputsInPlace) {
  try {
    HiddenNames hidden(logger_->Platform.Parts);
    AppendHistoryEntry(hidden);
  } catch (const std::bad_alloc&) {
    if (!outputsInPlace) throw;
  }
}

void Generator::AppendHistoryEntry(HiddenNames& hidden) {
  const auto restore = [&] { hidden.Restore(); };
  VyrVorpexParameters defaults;
  defaults.SetDefaults(kSystemTechnologyMask);
  const std::wstring& defaultFile = parser_.Settings.DefaultParameterFile;
  if (!LoadParameterFile(defaultFile, defaults)) {
    restore();
    if (logger_->IsLogging()) logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
    return;
  }
  if (logger_->WritesAsItGoes()) {
    logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
    AppendRunHistory(logger_->LogFilePath(), defaultFile, historyPath_, registry_.BuildCounter);
    restore();
    logger_->WriteLog(kLogRetries, kLogRetryDelayMs);
    return;
  }
  // Without a run log on disk the record goes through a private temporary file.
  {
    const RecordFile copy(*logger_);
    if (!copy.Path().empty()) AppendRunHistory(copy.Path(), defaultFile, historyPath_, registry_.BuildCounter);
  }
  restore();
}

ExitStatus Generator::Run(int argc, char** argv) {
  const ExitStatus status = RunSteps(argc, argv);
  // Callers read the outcome back from the run log: when its final save
  // fails, the run is no success, whatever it did.
  if (logger_ && logger_->IsLogging() && !logger_->SaveFinal()) {
    // A last save that memory running out kept from the disk once the
    // outputs were in place (a shortage that a save before them swallowed
    // may have begun earlier) is lost as the history entry is: the run
    // ends as it did, with the warning.
    if (outputsInPlace_ && MemoryRanOut()) {
      lateShortage_ = true;
      return status;
    }
    const ExitStatus unsaved = status == ExitStatus::Success ? ExitStatus::Refused : status;
    try {
      // A cancelled run's log into a pipe: the cancel ended the wait for its
      // reader, as asked; nothing failed.
      const bool cancelledWait = status == ExitStatus::RunCancelled && AbortRequested().load() != 0 &&
                                 Platform::IsStreamTarget(Platform::ToFileSystemPath(logger_->LogFilePath()));
      if (!cancelledWait) {
        // Why, in the words an output's failure gives ("No space left on
        // device", "File too large").
        LogMessage failure{L"Failed to write file", {logger_->LogFilePath()}};
        if (const int error = logger_->LastWriteError(); error != 0) failure.SubInfo.push_back(Platform::ErrorText(error));
        notes_.push_back(std::move(failure));
      }
    } catch (const std::bad_alloc&) {
      if (!outputsInPlace_) throw;
      lateShortage_ = true;
    }
    return unsaved;
  }
  return status;
}

ExitStatus Generator::RunSteps(int argc, char** argv) {
  // Signals are held from the program's start (main.cpp); one that came
  // since is handled as soon as the handlers are in.
  HoldAbortSignals();
  StopForTest("start");
  InstallAbortSignals();
  std::optional<CommandLineSettings> handedOver = TakeHandedOverSettings();
  const bool startedAnew = handedOver.has_value();
  // The files are judged while the environment is still the front end's.
  if (Platform::TakeFrontEndLink(startedAnew).Process != 0) frontEndFiles_ = FindFrontEndFiles(argc, argv);
  Platform::TerminateWithFrontEnd();
  StopForTest("linked");
  RaiseOpenFileLimit();  // step 2
  Platform::IgnoreUnusableTemporaryFolders();
  if (startedAnew) {
    // Started anew on its own processors: the command line the first start read.
    parser_.State = ParseState::ExpectDestinations;
    parser_.Settings = std::move(*handedOver);
  } else if (!ParseCommandLine(argc, argv)) {  // steps 3 to 6
    return ExitStatus::Refused;
  }
  if (parser_.State == ParseState::Help) {  // step 7
    WriteAll(STDOUT_FILENO, Platform::WStringToUtf8(PrintUsage(parser_)));
    return ExitStatus::Success;
  }
  if (parser_.State == ParseState::EnableTelemetry || parser_.State == ParseState::DisableTelemetry) {
    return SwitchTelemetry();  // step 8
  }

  const bool runnable = parser_.State == ParseState::ExpectDestinations;
  const bool recordsReplica = configuration_.JobReplicaOutputFolderPath.size() >= 2;
  if (runnable && !recordsReplica && !startedAnew) {
    StartOnLimitedCores(CoreLimit(DetectedLogicalProcessors(), parser_.Settings.MaxCores), parser_.Settings, argv);
  }

  logger_ = std::make_unique<ProgramLogger>();  // step 9
  MVersionInfo version;
  version.Load();
  logger_->Version.ApplicationVersion = FormatVersionText(version);
  // A command line that cannot be run writes no file and makes no folder
  // (the settings store, the user data folder, a run log): its error goes
  // to standard error only (step 15). A replica is recorded whatever the
  // command line holds (step 14).
  if (!runnable && !recordsReplica) {
    AddCommandLineError(*logger_, parser_);
    return ExitStatus::CommandLineError;
  }
  historyPath_ = PrepareHistoryPath(logger_->Version.ApplicationVersion);
  if (runnable) {
    if (const ExitStatus log = OpenRunLog(); log != ExitStatus::Success) return log;  // step 10
  }

  registry_ = CountBuildInRegistry();  // step 11
  telemetry_ = CreateTelemetryClient();  // step 12
  // Only a stored 1 lets the module record; the event of a missing or
  // invalid switch is handed to the module, which drops it.
  if (registry_.TelemetryState == 1) InitializeTelemetry(telemetry_.get(), kProductVersionText);
  if (registry_.TelemetryState == -1) {
    SendTelemetryEvent(telemetry_.get(), TelemetrySwitchEvent::InvalidTelemetryRegValue);
  }
  CollectMachine();  // step 13
  if (recordsReplica) return RecordReplica();  // step 14
  ApplyCoreLimit();  // step 16
  const ExitStatus setUp = SetUpJob();  // steps 17 to 19
  if (setUp != ExitStatus::Success) return setUp;

  TellWarningsSoFar();
  const size_t errorsBefore = logger_->Errors.size();
  const bool succeeded = RunJob();  // steps 20 to 22
  // Step 25 comes first: telemetry and the history tell how the outputs
  // ended, zip destinations included.
  const RunOutcome outcome =
      FinishRunOutputs(zips_, ClassifyRun(succeeded, *logger_, errorsBefore), job_->OutputsWritten,
                       job_->HeldOutputs, *logger_, logger_->LogFilePath(), &outputsInPlace_);
  try {
    EndTheRun(outcome);
  } catch (const std::bad_alloc&) {
    // Outputs in place are the run's end: a shortage after them is not.
    if (!outputsInPlace_) throw;
    lateShortage_ = true;
  }
  return ExitStatusOf(outcome);
}

void Generator::EndTheRun(RunOutcome outcome) {
  // A cancelled run changed no output: the log of the outputs that stay
  // stays with them.
  if (outcome == RunOutcome::Cancelled) logger_->KeepPreviousLog();
  StopForTest("placed");
  RecordElapsedTime();
  SendRunTelemetry(telemetry_.get(), *logger_, HandledPaths(parser_.Settings, zips_, *logger_));  // step 23
  AppendHistory(outputsInPlace_);  // step 24
  zips_.clear();
  job_.reset();  // step 26
}

bool Generator::RanOutOfMemory() const {
  const auto said = [](const std::vector<LogMessage>& errors) {
    for (const LogMessage& error : errors) {
      if (error.Description == kOutOfMemory || error.Description == kNotEnoughMemoryForTheRun) return true;
    }
    return false;
  };
  return said(notes_) || (logger_ && said(logger_->Errors));
}

void Generator::ReportMessages() const {
  // The warnings after those told before the run.
  const auto after = [](const std::vector<LogMessage>& list, size_t told) {
    return std::vector<LogMessage>(list.begin() + static_cast<std::ptrdiff_t>(std::min(told, list.size())), list.end());
  };
  std::vector<LogMessage> warnings = after(shownWarnings_, toldShown_);
  if (lateShortage_) warnings.push_back({kOutOfMemoryAfterOutputs, {kOutOfMemoryAfterOutputsDetail}});
  std::vector<LogMessage> errors = notes_;
  if (logger_) {
    // A message is either recorded or kept aside, never both.
    const std::vector<LogMessage> unrecorded = after(logger_->UnrecordedWarnings(), toldUnrecorded_);
    const std::vector<LogMessage> recorded = after(logger_->Warnings, toldRecorded_);
    warnings.insert(warnings.end(), unrecorded.begin(), unrecorded.end());
    warnings.insert(warnings.end(), recorded.begin(), recorded.end());
    const std::vector<LogMessage> unrecordedErrors = logger_->UnrecordedErrors();
    errors.insert(errors.end(), unrecordedErrors.begin(), unrecordedErrors.end());
    errors.insert(errors.end(), logger_->Errors.begin(), logger_->Errors.end());
  }
  const std::string text = FormatWarningReport(warnings) + FormatErrorReport(errors);
  if (!text.empty()) WriteAll(STDERR_FILENO, text);
}

int RunGeneratorOnce(int argc, char** argv) {
  WatchForMemoryShortage();
  // One run, then the process ends: its pool blocks go back with the process.
  LeaveSharedBlocksToTheProcessEnd();
  Generator generator;
  ExitStatus status = ExitStatus::Refused;
  bool reported = false;
  try {
    status = generator.Run(argc, argv);
    // Memory that ran out before the run, or in a step that answered
    // otherwise (a file that reads as not valid), ends the program as a
    // run that ran out of memory; a run whose outputs went in place ends as
    // it did.
    if (MemoryRanOut() && status != ExitStatus::Success && status != ExitStatus::RunCancelled &&
        !generator.OutputsInPlace() && !generator.RanOutOfMemory()) {
      generator.Note(OutOfMemory());
      status = ExitStatus::RunFailed;
    }
  } catch (const std::exception& error) {
    status = ExitStatus::Refused;
    try {
      if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr || MemoryRanOut()) {
        status = ExitStatus::RunFailed;
        // A shortage is told once (a run the memory check refused went on
        // to its history when memory ran out).
        if (!generator.RanOutOfMemory()) generator.Note(OutOfMemory());
      } else {
        generator.Note({L"The generator stopped: " + Platform::Utf8ToWString(error.what()), {}});
      }
    } catch (const std::exception&) {
      WriteAll(STDERR_FILENO, kOutOfMemoryReport);
      reported = true;
    }
  }
  try {
    if (!reported) generator.ReportMessages();
  } catch (const std::exception&) {
    if (generator.OutputsInPlace()) {
      WriteAll(STDERR_FILENO, kOutOfMemoryAfterOutputsReport);
    } else {
      WriteAll(STDERR_FILENO, kOutOfMemoryReport);
      if (status == ExitStatus::Success) status = ExitStatus::RunFailed;
    }
  }
  // What a killed front end can no longer remove; only when the link held.
  if (Platform::FrontEndGone()) RemoveFrontEndFiles(generator.FilesOfTheFrontEnd(), generator.CellName());
  return static_cast<int>(status);
}

}  // namespace

int RunGenerator(int argc, char** argv) {
  const int status = RunGeneratorOnce(argc, argv);
  // The clean-up at exit would destroy Qt's objects under a window left on
  // a display that stopped answering, or lost with its display; all is
  // written by now.
  if (ProgressWindowLeftBehind()) EndAtOnce({}, status);
  return status;
}

}  // namespace Vorpex
