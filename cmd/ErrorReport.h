#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runlog/Logger.h"

// A run's warnings and errors on standard error. A logger records them only
// while a log file is attached; the generator prints them in any case, so
// neither a failure nor a warning goes unseen.
namespace Vorpex {

// The generator's logger. While no log file is attached it keeps the errors
// and warnings that it does not record (with their sub-lines), in order.
// Any thread may add them.
class ProgramLogger : public VorpexCMDLogger {
 public:
  using VorpexCMDLogger::VorpexCMDLogger;

  std::vector<LogMessage> UnrecordedErrors() const;
  std::vector<LogMessage> UnrecordedWarnings() const;

 protected:
  void OnErrorNotRecorded(const std::wstring& text) override;
  void OnErrorSubInfoNotRecorded(const std::wstring& text) override;
  void OnWarningNotRecorded(const std::wstring& text) override;
  void OnWarningSubInfoNotRecorded(const std::wstring& text) override;

 private:
  // A message, or a sub-line of the last one, appended under the lock.
  void Keep(std::vector<LogMessage>& list, const std::wstring& text, bool subLine);

  mutable std::mutex lock_;
  std::vector<LogMessage> unrecordedErrors_;
  std::vector<LogMessage> unrecordedWarnings_;
};

// Both reports are UTF-8 text: a byte of a file name that is no part of
// UTF-8 shows as "\xNN" (two lower-case hexadecimal digits), a character
// that has no UTF-8 form as "?".
//
// The errors as the generator prints them, UTF-8: for each error
// "VorpexCMD: error: <description>" and one line "  <sub-line>" per
// sub-line, each ended by a line feed. A description of several lines (the
// usage text of a command line that cannot be run) is given by its last
// line that is not empty.
std::string FormatErrorReport(const std::vector<LogMessage>& errors);

// The warnings as the generator prints them, UTF-8: for each warning
// "VorpexCMD: warning: " and the first line of its description, then each
// further line of the description (without its leading blanks and tabs)
// and each sub-line as "  <line>", each ended by a line feed.
std::string FormatWarningReport(const std::vector<LogMessage>& warnings);

}  // namespace Vorpex
