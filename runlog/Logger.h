#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"
#include "runlog/SystemInfo.h"

namespace Vorpex {

// The abstract logger of a run. It is the run log record itself: whoever
// holds a logger reads and writes the record's members directly (the job's
// stages append to the lists that way too, whether or not it logs).
class VorpexLogger : public VyrVorpexLoggerInfo {
 public:
  VorpexLogger() = default;
  virtual ~VorpexLogger() = default;
  VorpexLogger(const VorpexLogger&) = delete;
  VorpexLogger& operator=(const VorpexLogger&) = delete;

  // Whether the Add operations record anything and the log is written.
  virtual bool IsLogging() const = 0;
  // Writes the record wherever this logger writes it: one attempt and up to
  // `retries` more, delayMs apart. Failures are not reported.
  virtual void WriteLog(uint64_t retries, uint32_t delayMs) = 0;

  // While IsLogging: appends an error with this description (and the
  // sub-line) and sets Status.Finished. Otherwise nothing.
  void AddError(const std::wstring& text);
  void AddError(const std::wstring& text, const std::wstring& subLine);
  // While IsLogging: a sub-line of the last error (nothing when there is none).
  void AddErrorSubInfo(const std::wstring& text);
  // As AddError on the warnings; Finished is left as it is.
  void AddWarning(const std::wstring& text);
  void AddWarning(const std::wstring& text, const std::wstring& subLine);
  void AddWarningSubInfo(const std::wstring& text);

  // Fills System.OperatingSystem, System.Processor and System.Ram (MiB,
  // rounded down) from the running machine, or from the given facts; the
  // core counts are left to the caller. Works whether or not it logs.
  void CollectSystemInfo();
  void CollectSystemInfo(const SystemFacts& facts);

 protected:
  // Called by AddError (with its sub-line) and AddErrorSubInfo in place of
  // recording while the logger does not log, so that a program without a run
  // log can still show the error; the same for warnings. Nothing by default.
  virtual void OnErrorNotRecorded(const std::wstring& text) { (void)text; }
  virtual void OnErrorSubInfoNotRecorded(const std::wstring& text) { (void)text; }
  virtual void OnWarningNotRecorded(const std::wstring& text) { (void)text; }
  virtual void OnWarningSubInfoNotRecorded(const std::wstring& text) { (void)text; }
};

// The command-line program's logger: writes the run log file once one is
// attached. Not thread-safe; its callers serialise writes with the record's changes.
//
// A log file that is new is written as the run goes (every WriteLog), so
// that it shows the run's stage and progress, also after a crash. Where a
// file is there already (a previous run's log, or a device or pipe that is
// written into where it is), the log is written once, by the last save:
// until then the previous log stays as it was, and a run that keeps it
// (KeepPreviousLog, a cancel) leaves it so.
class VorpexCMDLogger : public VorpexLogger {
 public:
  // The delay between save attempts (tests pass one that does not sleep).
  explicit VorpexCMDLogger(SaveDelay delay = SleepMilliseconds);
  // A last save (as SaveFinal's) when a file is attached and SaveFinal has
  // not been called.
  ~VorpexCMDLogger() override;

  // From now on the log is written to this path (the wide path's bytes,
  // platform/TextConversion.h).
  void AttachLogFile(const std::wstring& path);
  const std::wstring& LogFilePath() const { return m_Path; }
  // The file at LogFilePath() holds the record as of the latest WriteLog: a
  // log written as the run goes.
  bool WritesAsItGoes() const { return m_Writer != nullptr && !m_WrittenAtTheEnd; }
  // The run changed none of its outputs: the last save leaves a previous log
  // file as it was (a log that is new, or a device or pipe, is still written).
  void KeepPreviousLog() { m_KeepPrevious = true; }

  bool IsLogging() const override;
  // While the latest write failed, one attempt without retries: a log that
  // cannot be written is not waited for again until the final save (the
  // run's writes hold the run lock). Nothing for a log written at the end.
  void WriteLog(uint64_t retries, uint32_t delayMs) override;
  // False when the latest write to an attached file failed after all its
  // attempts; true before any write and after a write that succeeded.
  bool LastWriteSucceeded() const { return m_LastWriteSucceeded; }
  // The last save, in place of the destructor's: one attempt and up to 10
  // retries, 1000 ms apart (none after an attempt that memory ran out in).
  // True when it succeeded, no file is attached or a previous log is kept.
  bool SaveFinal();
  // Why the latest write to the attached file failed, as an errno
  // (VyrVorpexLoggerInfoFile::LastError); 0 while it succeeded.
  int LastWriteError() const { return m_LastWriteSucceeded || !m_Writer ? 0 : m_Writer->LastError(); }

 private:
  bool SaveLast();

  SaveDelay m_Delay;
  std::unique_ptr<VyrVorpexLoggerInfoFile> m_Writer;
  std::wstring m_Path;
  bool m_LastWriteSucceeded = true;
  bool m_FinalSaveDone = false;
  bool m_WrittenAtTheEnd = false;  // a file was at the path when it was attached
  bool m_StreamTarget = false;     // that file is a device or a pipe
  bool m_KeepPrevious = false;
};

// The logger of a job whose caller gave none: records nothing, writes nothing.
class VorpexLoggerStub : public VorpexLogger {
 public:
  bool IsLogging() const override { return false; }
  void WriteLog(uint64_t, uint32_t) override {}
};

}  // namespace Vorpex
