#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/batch/BatchRules.h"
#include "gui/batch/GeneratorProcess.h"
#include "gui/common/GuiSettingsProfile.h"

namespace Vorpex {
class MProgressNodeBase;
class QztProgressNode;
namespace Platform {
class MProgressCell;
}
}  // namespace Vorpex

namespace VorpexGUI {

class BatchLog;
class FrontEndRecord;
class IUserActionRequester;
class ProgressViewModel;

// One queued input of a batch.
struct BatchInputFile {
  std::wstring Name;  // without folder
  int64_t Size = 0;   // bytes; 0 when the size cannot be read
  bool WriteSupportStl = false;
  bool WriteSliceOutput = false;
  // False when the name's bytes are not UTF-8; Name then shows each byte
  // that is not ASCII as "?", and the input is refused.
  bool NameIsText = true;
  // With overwriting off: the existing outputs that hold the input back. An
  // input held back is listed, so the batch log names it, but not run.
  std::vector<std::wstring> HeldBy;
};

// A subfolder of the working folder taken as one build platform: all its
// inputs go to one generator call and share the outputs named after it.
struct BatchPlatform {
  std::vector<BatchInputFile> Inputs;  // in scan order
  int64_t Size = 0;                    // of all inputs
  std::wstring Path;                   // working folder + "/" + Name
  std::wstring Name;
  bool Blocked = false;  // existing outputs hold inputs back (HeldBy)
  bool NameIsText = true;
};

// The working half of Go: runs the generator over the inputs of a working
// folder and of its platforms and writes the batch log
// "Vorpex_batch_info.txt" there.
//
// Runs on one worker thread. It meets the GUI thread through the requester
// (each box blocks the worker until it is answered), the batch cancel flag
// (BatchCancelRequested(), read before and after every input and platform),
// the process control (through which the GUI thread ends the running
// generator) and the progress view model (whose copy of the texts it sets).
//
// An input or platform is a fault, which the final warning reports, when its
// names cannot be passed, its run log cannot be written, the generator cannot
// be started, or the generator did not exit with 0 or its run log does not
// say it finished without errors. One whose generator the batch cancelled, or
// whose generator ended with exit 5 (a run cancelled also by its own Cancel),
// is no fault: it is reported as cancelled and keeps the progress its
// generator reached. A part cancelled by its generator's own Cancel stops
// that part only: the batch goes on, and its final box counts such parts.
class BatchProcessor {
 public:
  // `settings`, `progress`, `requester` and `control` are not owned and must
  // outlive the object; `progress` and `control` may be null (no progress
  // window; a control of its own). A relative working folder or parameter
  // file is taken from the current folder.
  BatchProcessor(const GuiSettingsRecord* settings, std::wstring workingFolder, ProgressViewModel* progress,
                 IUserActionRequester* requester, GeneratorProcessControl* control = nullptr,
                 GeneratorLaunchOptions options = {});
  ~BatchProcessor();
  BatchProcessor(const BatchProcessor&) = delete;
  BatchProcessor& operator=(const BatchProcessor&) = delete;

  // The whole batch: scan, the question when existing outputs hold inputs
  // back (No ends the batch with nothing written), the inputs, then the
  // platforms, the batch log and the final box. Always false (nobody uses the
  // result).
  bool Run();

  // The inputs of a folder in scan order: every extension the profile does
  // not ignore, then the names of each in byte order; those that existing
  // outputs hold back with HeldBy. True when no input was held back.
  bool ScanFolder(std::vector<BatchInputFile>& list, const std::wstring& folder, bool platform) const;
  // The platforms of a folder in byte order of their names: every subfolder
  // whose name does not begin with "." (and, with a support folder, other
  // than "Support") that holds inputs, also inputs held back. True when no
  // platform held inputs back.
  bool ScanPlatforms(std::vector<BatchPlatform>& list, const std::wstring& folder) const;
  BatchOutputNames BuildOutputNames(const std::wstring& folder, const std::wstring& name, bool platform) const;

  const std::wstring& WorkingFolder() const { return workingFolder_; }
  // The working folder's "Vorpex_batch_info.txt" unless set otherwise (tests).
  const std::wstring& BatchLogPath() const { return batchLogPath_; }
  void SetBatchLogPath(std::wstring path) { batchLogPath_ = std::move(path); }
  // The progress cell of the last Run ("Local_{...}"); empty when it had none.
  const std::wstring& ProgressCellName() const { return cellName_; }
  // Some input or platform of the last Run was a fault.
  bool Faulted() const { return faulted_; }

 private:
  bool ProcessFile(const BatchInputFile& input, const std::wstring& folder);
  bool ProcessPlatform(const BatchPlatform& platform);
  // Writes the refusal and returns false when some name of the call cannot
  // be passed to the generator.
  bool NamesArePassable(const std::vector<const BatchInputFile*>& inputs, const BatchPlatform* platform);
  // One generator call over the inputs of a file (one) or a platform, all in
  // `folder`, after the run log's writability (tested when the batch log is
  // open); false for a fault.
  bool RunPart(const std::vector<const BatchInputFile*>& inputs, const std::wstring& folder,
               const BatchOutputNames& names, bool platform, Vorpex::MProgressNodeBase& child);
  // A part is done: a fault raises the batch's fault flag; the batch log is
  // flushed and the progress child completed. Returns ok.
  bool EndPart(bool ok, Vorpex::MProgressNodeBase& child);
  bool IsLogWritable(const std::wstring& runLog);
  // The generator call and its verdict: a cancelled call's, else its run
  // log's; false for a fault.
  bool LaunchAndCheck(const ArgumentRequest& request, const std::wstring& runLog, Vorpex::MProgressNodeBase& child);
  GeneratorResult LaunchCommandLineProgram(const std::wstring& argumentText, Vorpex::MProgressNodeBase& child);
  // `earlierLog`: the log at the path is still the one an earlier run left,
  // which is not read.
  bool CheckLogFile(const std::wstring& runLog, const GeneratorResult& run, bool earlierLog);
  ArgumentRequest BaseRequest(const BatchOutputNames& names) const;
  double Weight(int64_t size) const;
  // Writes the abort lines once when the cancel flag is raised; true then.
  bool Cancelled();
  void Notify();
  // The batch's work is over: the progress window's elapsed time stops.
  void StopClock();

  OutputFormatTraits traits_;
  const GuiSettingsRecord* settings_;
  std::wstring workingFolder_;
  std::wstring parameterFile_;
  std::wstring batchLogPath_;
  bool faulted_ = false;
  IUserActionRequester* requester_;
  ProgressViewModel* progress_;
  std::unique_ptr<Vorpex::QztProgressNode> root_;
  std::size_t childCount_ = 0;
  double totalSize_ = 0;
  std::wstring cellName_;
  std::unique_ptr<Vorpex::Platform::MProgressCell> cell_;
  std::unique_ptr<BatchLog> log_;
  bool abortWritten_ = false;
  // The part being run was cancelled (by the batch or in its generator).
  bool partCancelled_ = false;
  // Parts cancelled in their generator, not by the batch.
  int partsCancelled_ = 0;
  std::unique_ptr<FrontEndRecord> record_;
  GeneratorProcessControl ownControl_;
  GeneratorProcessControl* control_;
  GeneratorLaunchOptions options_;
};

}  // namespace VorpexGUI
