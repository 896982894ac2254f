#include "gui/batch/BatchProcessor.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "documents/FileName.h"
#include "gui/batch/BatchCancel.h"
#include "gui/batch/FrontEndRecord.h"
#include "gui/batch/ProgressViewModel.h"
#include "gui/batch/UserActionRequester.h"
#include "gui/batch/detail/BatchLog.h"
#include "platform/Progress.h"
#include "platform/ProgressCell.h"
#include "platform/TextConversion.h"
#include "runlog/DateTime.h"
#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using Vorpex::Platform::Utf8ToWString;
using Vorpex::Platform::WStringToUtf8;

constexpr std::size_t kFileNameCut = 58;
constexpr std::size_t kPlatformNameCut = 54;
constexpr wchar_t kOperationFailed[] = L"Operation failed";
// The generator's exit status of a cancelled run.
constexpr int kGeneratorCancelledExit = 5;
// A cancelled batch in its log and in its final box alike: the words the
// generator's run log has for a cancelled run.
constexpr char kOperationAborted[] = "Operation aborted by user";

fs::path FsPath(const std::wstring& path) { return fs::path(WStringToUtf8(path)); }

// Anything (file, folder, link) is at the path.
bool Exists(const std::wstring& path) {
  struct stat status {};
  return lstat(WStringToUtf8(path).c_str(), &status) == 0;
}

int64_t FileSize(const std::wstring& path) {
  struct stat status {};
  if (stat(WStringToUtf8(path).c_str(), &status) != 0 || status.st_size < 0) return 0;
  return static_cast<int64_t>(status.st_size);
}

// A relative path taken from the current folder; trailing "/" dropped.
std::wstring AbsolutePath(std::wstring path) {
  if (!path.empty() && path.front() != L'/') {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (!ec) path = JoinPath(Utf8ToWString(current.string()), path);
  }
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

struct FolderEntry {
  std::string Bytes;
  std::wstring Name;
  bool NameIsText = true;
  bool IsFile = false;
  bool IsFolder = false;
};

// A name as wide text; a name that is not UTF-8 shows its other bytes as "?".
std::wstring DecodeName(const std::string& bytes, bool& isText) {
  std::wstring name = Utf8ToWString(bytes);
  isText = !name.empty() || bytes.empty();
  if (isText) return name;
  for (unsigned char c : bytes) name += c < 0x80 ? static_cast<wchar_t>(c) : L'?';
  return name;
}

// The folder's entries in byte order of their names; nothing when it cannot
// be listed.
std::vector<FolderEntry> ListFolder(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(FsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    FolderEntry entry;
    entry.Bytes = it->path().filename().string();
    entry.Name = DecodeName(entry.Bytes, entry.NameIsText);
    std::error_code typeError;
    entry.IsFile = it->is_regular_file(typeError);
    entry.IsFolder = it->is_directory(typeError);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.Bytes < b.Bytes; });
  return entries;
}

std::wstring ErrorText(int error) {
  char buffer[256];
  return Utf8ToWString(strerror_r(error, buffer, sizeof buffer));
}

std::wstring Verdict(const std::wstring& line) { return L"\n\n" + CheckLine(line) + L"\n\n" + SeparatorLine() + L"\n"; }

// What tells a file from one written later at its path: the generator writes
// a working file and renames it over its log (another inode); one written in
// place has another time or size.
struct FileStamp {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  timespec Changed{};
};

FileStamp StampOf(const std::wstring& path) {
  struct stat status {};
  if (stat(WStringToUtf8(path).c_str(), &status) != 0) return {};
  return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool SameFile(const FileStamp& a, const FileStamp& b) {
  auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
  return a.Exists && b.Exists && a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         same(a.Modified, b.Modified) && same(a.Changed, b.Changed);
}

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// The note of inputs that existing outputs hold back: `names` of the inputs
// when only some of a platform's are, then each output once.
std::wstring HeldBackNote(const std::wstring& names, const std::vector<const BatchInputFile*>& held) {
  std::wstring text = L"\n\n\t Not processed: " + (names.empty() ? L"" : names + L"; ") +
                      L"overwriting is off and these outputs exist";
  std::vector<std::wstring> paths;
  for (const BatchInputFile* input : held)
    for (const std::wstring& path : input->HeldBy)
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  for (const std::wstring& path : paths) text += L"\n\t\t" + MaskUnsafeCharacters(path);
  return text;
}

}  // namespace

BatchProcessor::BatchProcessor(const GuiSettingsRecord* settings, std::wstring workingFolder,
                               ProgressViewModel* progress, IUserActionRequester* requester,
                               GeneratorProcessControl* control, GeneratorLaunchOptions options)
    : traits_(OutputFormatTraitsOf(settings->OutputFormat)),
      settings_(settings),
      workingFolder_(AbsolutePath(std::move(workingFolder))),
      parameterFile_(AbsolutePath(settings->VorpexParametersFilePath)),
      batchLogPath_(JoinPath(workingFolder_, kBatchLogName)),
      requester_(requester),
      progress_(progress),
      log_(std::make_unique<BatchLog>()),
      control_(control != nullptr ? control : &ownControl_),
      options_(std::move(options)) {}

BatchProcessor::~BatchProcessor() = default;

bool BatchProcessor::Run() {
  std::error_code ec;
  if (!fs::is_directory(FsPath(workingFolder_), ec)) {
    StopClock();
    requester_->Error(QCoreApplication::translate("BatchProcessor", "Working folder does not exist!"));
    return false;
  }

  std::vector<BatchInputFile> inputs;
  std::vector<BatchPlatform> platforms;
  bool complete = ScanFolder(inputs, workingFolder_, false);
  if (settings_->TreatSubfoldersAsPlatforms) complete = ScanPlatforms(platforms, workingFolder_) && complete;
  if (!complete) {
    // The time the question waits for the user is not the batch's: the
    // window's clock stands still meanwhile, and the log's starts after it.
    StopClock();
    if (!requester_->Question(QCoreApplication::translate("BatchProcessor",
                                                          "Some or all files will not be processed because it's not "
                                                          "allowed to overwrite them\n\n Continue Operation?")))
      return false;
    if (progress_ != nullptr) progress_->ResumeClock();
  }

  const bool logOpen = log_->Open(BatchLogPath());
  const auto start = std::chrono::steady_clock::now();

  // What front ends killed during their batches left behind goes; this
  // batch's files are recorded before they are made.
  const std::string commandFolder = CommandFileFolder(options_);
  RemoveLeftoversOfEndedFrontEnds(commandFolder);
  record_ = std::make_unique<FrontEndRecord>(commandFolder);
  cellName_ = Vorpex::Platform::NewProgressCellName();
  record_->SetCell(cellName_);
  cell_ = Vorpex::Platform::MProgressCell::Create(cellName_);
  if (!cell_) cellName_.clear();
  // The cell, the progress tree and the record go when Run is left, also by
  // an exception.
  struct Release {
    BatchProcessor& batch;
    ~Release() {
      batch.cell_.reset();
      batch.root_.reset();
      batch.record_.reset();
    }
  } release{*this};

  if (progress_ != nullptr) {
    progress_->SetBatchTitle();
    progress_->NotifyTextsChanged();
  }

  totalSize_ = 0;
  for (const BatchInputFile& input : inputs) totalSize_ += static_cast<double>(input.Size);
  for (const BatchPlatform& platform : platforms) totalSize_ += static_cast<double>(platform.Size);
  childCount_ = inputs.size() + platforms.size();
  root_ = std::make_unique<Vorpex::QztProgressNode>(childCount_);
  root_->SetDelegate(progress_);
  faulted_ = false;
  abortWritten_ = false;
  partsCancelled_ = 0;

  for (size_t k = 0; k < inputs.size() && !Cancelled(); ++k) {
    if (progress_ != nullptr) {
      progress_->SetProcessingText(ProcessingText(inputs[k].HeldBy.empty() ? L"Processing file: " : L"Skipping file: ",
                                                  inputs[k].Name, kFileNameCut, k + 1, inputs.size()));
      progress_->NotifyTextsChanged();
    }
    ProcessFile(inputs[k], workingFolder_);
    Notify();
  }
  for (size_t k = 0; k < platforms.size() && !Cancelled(); ++k) {
    if (progress_ != nullptr) {
      const bool held = std::all_of(platforms[k].Inputs.begin(), platforms[k].Inputs.end(),
                                    [](const BatchInputFile& input) { return !input.HeldBy.empty(); });
      progress_->SetProcessingText(ProcessingText(held ? L"Skipping platform: " : L"Processing platform: ",
                                                  platforms[k].Name, kPlatformNameCut, k + 1, platforms.size()));
      progress_->NotifyTextsChanged();
    }
    ProcessPlatform(platforms[k]);
    Notify();
  }
  Cancelled();
  // The window shows where the batch ended, and its elapsed time stands
  // still, before the final box comes.
  Notify();
  StopClock();

  cell_.reset();
  record_.reset();

  bool logWritten = false;
  if (logOpen) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log_->Write(L"\nTotal time: " + Vorpex::FormatIsoDuration(static_cast<uint64_t>(elapsed.count())) +
                L"\nEnd time: " + Vorpex::FormatIsoDateTime(Vorpex::LocalSystemTimeNow()));
    logWritten = log_->Close();
  }

  const QString logPath = ToQString(BatchLogPath());
  if (faulted_) {
    // The details are in the log only when it was written: one that was not
    // is named with the system's reason instead.
    const QString where =
        logWritten ? QCoreApplication::translate("BatchProcessor", "\n\tCheck the log file for details\n\t") + logPath
                   : QCoreApplication::translate("BatchProcessor", "\n\tCannot write the batch log %1: %2")
                         .arg(logPath, ToQString(log_->FailureText()));
    requester_->Warning(QCoreApplication::translate("BatchProcessor", "Possible fault(s) occurred") + where);
  } else if (logWritten) {
    QString verdict = QCoreApplication::translate("BatchProcessor", "Operation finished");
    if (abortWritten_) {
      verdict = QCoreApplication::translate("BatchProcessor", kOperationAborted);
    } else if (partsCancelled_ > 0) {
      // The parts after one cancelled in its generator's own window ran:
      // that Cancel stops one part, the batch window's stops the batch.
      verdict = QCoreApplication::translate("BatchProcessor", "Operation finished; cancelled by user: %1 of %2 parts")
                    .arg(partsCancelled_)
                    .arg(childCount_);
    }
    requester_->Information(verdict + QCoreApplication::translate("BatchProcessor", "\n\tThe batch log is\n\t") +
                            logPath);
  }

  return false;
}

bool BatchProcessor::Cancelled() {
  if (BatchCancelRequested().load() == 0) return false;
  if (!abortWritten_) {
    log_->Write(L"\n" + Utf8ToWString(kOperationAborted) + L"\n\n" + SeparatorLine() + L"\n");
    log_->Flush();
    abortWritten_ = true;
  }
  return true;
}

void BatchProcessor::Notify() {
  if (progress_ != nullptr) progress_->NotifyTextsChanged();
}

void BatchProcessor::StopClock() {
  if (progress_ != nullptr) progress_->StopClock();
}

double BatchProcessor::Weight(int64_t size) const {
  // A batch of empty files moves its progress by equal steps.
  if (totalSize_ <= 0) return childCount_ > 0 ? 1.0 / static_cast<double>(childCount_) : 0.0;
  return static_cast<double>(size) / totalSize_;
}

BatchOutputNames BatchProcessor::BuildOutputNames(const std::wstring& folder, const std::wstring& name,
                                                  bool platform) const {
  return VorpexGUI::BuildOutputNames(*settings_, traits_, folder, name, platform);
}

bool BatchProcessor::ScanFolder(std::vector<BatchInputFile>& list, const std::wstring& folder, bool platform) const {
  const GuiSettingsRecord& s = *settings_;
  // Without prefix, postfix and support folder the outputs would replace the
  // inputs.
  if (s.Prefix.empty() && s.Postfix.empty() && !s.EnableSupportFolder) return true;
  const std::vector<FolderEntry> entries = ListFolder(folder);
  bool complete = true;
  for (const std::wstring& extension : InputExtensions(s.IgnoreFormats)) {
    for (const FolderEntry& entry : entries) {
      if (!entry.IsFile || !HasInputExtension(entry.Name, extension)) continue;
      if (IsEarlierOutput(entry.Name, s.Prefix, s.Postfix)) continue;
      const std::wstring sliceExtension =
          traits_.SameAsInput ? SameAsInputExtension(entry.Name) : traits_.SliceExtension;
      const bool wantsSlice = WantsSliceOutput(sliceExtension);
      const bool writesStl = WritesSupportStl(traits_, sliceExtension);
      BatchInputFile input;
      input.Name = entry.Name;
      input.NameIsText = entry.NameIsText;
      input.WriteSliceOutput = wantsSlice;
      input.WriteSupportStl = writesStl;
      if (!s.OverWriteExistingFiles) {
        const BatchOutputNames names = BuildOutputNames(folder, entry.Name, platform);
        auto holds = [&input](const std::wstring& output) {
          if (Exists(output)) input.HeldBy.push_back(output);
        };
        holds(names.RunLog);
        if (wantsSlice) {
          holds(names.SliceOutput);
          holds(names.BaseplateSliceOutput);
        }
        if (writesStl) {
          holds(names.SupportStl);
          holds(names.BaseplateStl);
        }
        if (!input.HeldBy.empty()) complete = false;
      }
      input.Size = FileSize(JoinPath(folder, entry.Name));
      list.push_back(std::move(input));
    }
  }
  return complete;
}

bool BatchProcessor::ScanPlatforms(std::vector<BatchPlatform>& list, const std::wstring& folder) const {
  bool complete = true;
  for (const FolderEntry& entry : ListFolder(folder)) {
    if (!entry.IsFolder || entry.Name.empty() || entry.Name.front() == L'.') continue;
    // The outputs of the working folder's own inputs are no platform.
    if (settings_->EnableSupportFolder && entry.Name == kSupportFolderName) continue;
    BatchPlatform platform;
    platform.Name = entry.Name;
    platform.Path = JoinPath(folder, entry.Name);
    platform.NameIsText = entry.NameIsText;
    if (!platform.NameIsText) {
      // Kept without inputs, so that its refusal shows in the batch log.
      list.push_back(std::move(platform));
      continue;
    }
    platform.Blocked = !ScanFolder(platform.Inputs, platform.Path, true);
    if (platform.Blocked) complete = false;
    for (const BatchInputFile& input : platform.Inputs) platform.Size += input.Size;
    if (!platform.Inputs.empty()) list.push_back(std::move(platform));
  }
  return complete;
}

ArgumentRequest BatchProcessor::BaseRequest(const BatchOutputNames& names) const {
  ArgumentRequest request;
  request.ParameterFile = parameterFile_;
  request.Outputs = names;
  request.ReusePoints = settings_->TryAndReusePointCalculations;
  request.MaxCores = settings_->MaxNumberOfCores;
  request.ColoredStl = settings_->EnableColoredStl;
  request.Inches = settings_->Units == 1;
  request.CellName = cellName_;
  return request;
}

bool BatchProcessor::ProcessFile(const BatchInputFile& input, const std::wstring& folder) {
  Vorpex::MProgressNodeBase child;
  Vorpex::QztProgressNode::AttachChild(root_.get(), &child, Weight(input.Size));
  log_->Write(L"\n" + MaskUnsafeCharacters(input.Name));
  if (!input.HeldBy.empty()) {
    log_->Write(HeldBackNote({}, {&input}) + L"\n\n" + SeparatorLine() + L"\n");
    return EndPart(true, child);
  }
  const bool ok = NamesArePassable({&input}, nullptr) &&
                  RunPart({&input}, folder, BuildOutputNames(folder, input.Name, false), false, child);
  return EndPart(ok, child);
}

bool BatchProcessor::ProcessPlatform(const BatchPlatform& platform) {
  Vorpex::MProgressNodeBase child;
  Vorpex::QztProgressNode::AttachChild(root_.get(), &child, Weight(platform.Size));
  log_->Write(L"\n" + MaskUnsafeCharacters(platform.Name) + L"\nFile names:");
  for (const BatchInputFile& input : platform.Inputs) log_->Write(L"\n" + MaskUnsafeCharacters(input.Name));

  std::vector<const BatchInputFile*> inputs;
  std::vector<const BatchInputFile*> held;
  std::wstring heldNames;
  for (const BatchInputFile& input : platform.Inputs) {
    if (input.HeldBy.empty()) {
      inputs.push_back(&input);
      continue;
    }
    held.push_back(&input);
    heldNames += (heldNames.empty() ? L"" : L", ") + MaskUnsafeCharacters(input.Name);
  }
  if (inputs.empty() && !held.empty()) {
    log_->Write(HeldBackNote({}, held) + L"\n\n" + SeparatorLine() + L"\n");
    return EndPart(true, child);
  }
  if (!held.empty()) log_->Write(HeldBackNote(heldNames, held));
  bool ok = NamesArePassable(inputs, &platform);
  if (ok && !inputs.empty())
    ok = RunPart(inputs, platform.Path, BuildOutputNames(platform.Path, inputs.front()->Name, true), true, child);
  return EndPart(ok, child);
}

bool BatchProcessor::RunPart(const std::vector<const BatchInputFile*>& inputs, const std::wstring& folder,
                             const BatchOutputNames& names, bool platform, Vorpex::MProgressNodeBase& child) {
  if (log_->IsOpen() && !IsLogWritable(names.RunLog)) return false;
  ArgumentRequest request = BaseRequest(names);
  request.Platform = platform;
  // A platform's outputs are asked for as its first input asks for them.
  request.WriteSupportStl = inputs.front()->WriteSupportStl;
  request.WriteSliceOutput = inputs.front()->WriteSliceOutput;
  for (const BatchInputFile* input : inputs) {
    const std::wstring inputPath = JoinPath(folder, input->Name);
    const std::wstring pointFile = PointFilePath(inputPath);
    request.Inputs.push_back({inputPath, pointFile, Exists(pointFile)});
  }
  return LaunchAndCheck(request, names.RunLog, child);
}

bool BatchProcessor::EndPart(bool ok, Vorpex::MProgressNodeBase& child) {
  if (!ok) faulted_ = true;
  log_->Flush();
  // A cancelled part keeps the progress its generator reached.
  if (!partCancelled_) child.Complete();
  partCancelled_ = false;
  return ok;
}

bool BatchProcessor::NamesArePassable(const std::vector<const BatchInputFile*>& inputs,
                                      const BatchPlatform* platform) {
  auto refuse = [this](const std::wstring& name, const wchar_t* reason) {
    log_->Write(L"\n\n" + MaskUnsafeCharacters(name) + L"\n\n\t " + reason + L"\n\n" + SeparatorLine() + L"\n");
    return false;
  };
  const wchar_t* notText = L"Not processed: the name is not UTF-8 text";
  const wchar_t* unsafe = L"Not processed: the name holds a double quote or a control character";
  if (platform != nullptr && !platform->NameIsText) return refuse(platform->Name, notText);
  for (const BatchInputFile* input : inputs)
    if (!input->NameIsText) return refuse(input->Name, notText);

  std::vector<const std::wstring*> names;
  for (const BatchInputFile* input : inputs) names.push_back(&input->Name);
  if (platform != nullptr) names.push_back(&platform->Name);
  for (const std::wstring* name : std::initializer_list<const std::wstring*>{
           &workingFolder_, &parameterFile_, &settings_->Prefix, &settings_->Postfix, &settings_->BaseplatePrefix,
           &settings_->BaseplatePostfix})
    names.push_back(name);
  for (const std::wstring* name : names)
    if (HoldsUnsafeCharacter(*name)) return refuse(*name, unsafe);
  return true;
}

bool BatchProcessor::IsLogWritable(const std::wstring& runLog) {
  std::wstring path = runLog;
  if (VyrSAX::MFileName(path.c_str(), false).IsWritable()) return true;
  log_->Write(L"\n\n" + runLog + L"\n\n\t Cannot write to log file\n\n" + SeparatorLine() + L"\n");
  return false;
}

bool BatchProcessor::LaunchAndCheck(const ArgumentRequest& request, const std::wstring& runLog,
                                    Vorpex::MProgressNodeBase& child) {
  // The log of an earlier run stays until this run replaces it: a run that
  // is cancelled or crashes keeps the earlier outputs, and their log with
  // them. Only a log this run wrote is read.
  const FileStamp earlier = StampOf(runLog);
  const GeneratorResult run = LaunchCommandLineProgram(BuildArgumentText(request), child);
  if (!run.Started) return false;
  // A generator the batch stopped ends as it can (SIGTERM, exit 5, the kill
  // after the grace) and leaves an earlier log or an unfinished one: the
  // part was cancelled, whatever they say. One that finished before the
  // cancel reached it is judged as any other. Exit 5 is a cancelled run
  // whoever cancelled it (the generator's own Cancel too), which changed no
  // output and kept the earlier log, if any: no log of its own is read.
  const bool cancelledRun = run.Started && run.Exited && run.ExitCode == kGeneratorCancelledExit;
  if ((run.Cancelled && !run.Succeeded()) || cancelledRun) {
    log_->Write(L"\n\nCancelled by user\n\n" + SeparatorLine() + L"\n");
    partCancelled_ = true;
    // Not by the batch: by the generator's own Cancel.
    if (!run.Cancelled) ++partsCancelled_;
    return true;
  }
  return CheckLogFile(runLog, run, SameFile(StampOf(runLog), earlier));
}

GeneratorResult BatchProcessor::LaunchCommandLineProgram(const std::wstring& argumentText,
                                                         Vorpex::MProgressNodeBase& child) {
  if (cell_) cell_->Store(0);
  // The window is told only of a move: the cell is looked at often.
  auto followCell = [this, &child] {
    if (cell_ && child.Slot != nullptr && child.Parent != nullptr) {
      const double percent = std::min<uint16_t>(cell_->Load(), 100);
      if (percent > child.Slot->Value.load()) {
        child.Percent = percent;
        child.Slot->Value = percent;
        child.Parent->Update();
        Notify();
      }
    }
  };
  GeneratorLaunchOptions options = options_;
  options.OnCommandFile = [this](const std::string& path) {
    if (record_) record_->SetCommandFile(path);
  };
  const GeneratorResult run = RunGenerator(argumentText, options, *control_, BatchCancelRequested(), followCell);
  // What the generator stored last, also after the last look while it ran.
  if (run.Started) {
    followCell();
    Notify();
  }
  if (!run.Started && !run.UnwrittenFile.empty()) {
    // The program was found: what failed is a file in the temporary folder.
    log_->Write(std::wstring(L"\n\n\t Could not call ") + kGeneratorName + L"\n\n\t Cannot write the command file " +
                Utf8ToWString(run.UnwrittenFile) + L": " + ErrorText(run.StartError) + L"\n\n" + SeparatorLine() +
                L"\n");
  } else if (!run.Started) {
    std::wstring lookedAt;
    for (const std::string& path : run.LookedAt) lookedAt += L"\n\t\t" + Utf8ToWString(path);
    log_->Write(std::wstring(L"\n\n\t Could not call ") + kGeneratorName +
                L"\n\n\t Process start failed with error code " + std::to_wstring(run.StartError) + L" (" +
                ErrorText(run.StartError) + L")" + (lookedAt.empty() ? L"" : L"\n\n\t Looked for it at:" + lookedAt) +
                L"\n\n" + SeparatorLine() + L"\n");
  }
  return run;
}

bool BatchProcessor::CheckLogFile(const std::wstring& runLog, const GeneratorResult& run, bool earlierLog) {
  Vorpex::VyrVorpexLoggerInfo record;
  if (earlierLog || !Vorpex::VyrVorpexLoggerInfoFile(record).Load(runLog)) {
    log_->Write(Verdict(std::wstring(L"Could not read the log file, ") + kGeneratorName + L" crashed?"));
    return false;
  }
  const Vorpex::LogStatusInfo& status = record.Status;
  if (!status.Finished) {
    const std::wstring line =
        status.Progress < 100
            ? L"Operation failed at " + std::to_wstring(status.Progress) + L"%, " + kGeneratorName + L" crashed?"
            : std::wstring(L"Operation failed?, ") + kGeneratorName + L" crashed?";
    log_->Write(Verdict(line));
    return false;
  }
  std::wstring text = L"\n\n" + status.OperationInfo;
  auto messages = [&text](const std::vector<Vorpex::LogMessage>& list, const wchar_t* title) {
    if (list.empty()) return;
    text += L"\n\n\n" + CheckLine(title);
    for (const Vorpex::LogMessage& message : list) {
      text += L"\n\n\t" + message.Description;
      for (const std::wstring& line : message.SubInfo) text += L"\n\t\t" + line;
    }
  };
  messages(record.Warnings, L" Warnings:");
  messages(record.Errors, L" Errors:");
  text += L"\nElapsed time: " + Vorpex::FormatIsoDuration(status.ElapsedTime) + L"\n\n" + SeparatorLine() + L"\n";
  log_->Write(text);
  return run.Succeeded() && record.Errors.empty() && status.OperationInfo != kOperationFailed;
}

}  // namespace VorpexGUI
