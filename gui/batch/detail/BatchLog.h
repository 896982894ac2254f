#pragma once

#include <memory>
#include <string>

namespace Vorpex::Platform {
class MFileReplacement;
}

namespace VorpexGUI {

// The batch log as it is written: UTF-8 without byte-order mark, line ends
// LF. The text goes into a working file beside the log, which replaces the
// log when the batch closes it; a batch that never gets there leaves the
// previous log whole.
class BatchLog {
 public:
  BatchLog();
  ~BatchLog();
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;

  // False when the working file cannot be made; the batch then runs without
  // a log.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends the text; nothing when the log is not open.
  void Write(const std::wstring& text);
  // Puts the text written in place of the log; false when that failed (the
  // previous log is then unchanged). The log is closed either way.
  bool Close();

 private:
  std::unique_ptr<Vorpex::Platform::MFileReplacement> file_;
};

}  // namespace VorpexGUI
