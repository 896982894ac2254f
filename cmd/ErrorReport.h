#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runlog/Logger.h"

// Errors of a run without a run log. A logger records errors only while a
// log file is attached; without one, the generator prints them on standard
// error, so a failure always leaves a trace.
namespace Vorpex {

// The generator's logger. While no log file is attached it keeps the errors
// that it does not record (with their sub-lines), in order. Any thread may
// add errors.
class ProgramLogger : public VorpexCMDLogger {
 public:
  using VorpexCMDLogger::VorpexCMDLogger;

  std::vector<LogMessage> UnrecordedErrors() const;

 protected:
  void OnErrorNotRecorded(const std::wstring& text) override;
  void OnErrorSubInfoNotRecorded(const std::wstring& text) override;

 private:
  mutable std::mutex lock_;
  std::vector<LogMessage> unrecorded_;
};

// The errors as the generator prints them, UTF-8: for each error
// "VorpexCMD: error: <description>" and one line "  <sub-line>" per
// sub-line, each ended by a line feed. A description of several lines (the
// usage text of a command line that cannot be run) is given by its last
// line that is not empty.
std::string FormatErrorReport(const std::vector<LogMessage>& errors);
// The same for warnings, each "VorpexCMD: warning: <description>".
std::string FormatWarningReport(const std::vector<LogMessage>& warnings);

}  // namespace Vorpex
