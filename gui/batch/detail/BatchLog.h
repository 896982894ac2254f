#pragma once

#include <memory>
#include <string>

namespace Vorpex::Platform {
class MFileReplacement;
}

namespace VorpexGUI {

// The batch log as it is written: UTF-8 without byte-order mark, line ends
// LF. The text goes into a working file beside the log until the first
// Flush, which puts it in place of the log; from then on every text is
// appended to the log itself as it is written (no buffer in the process),
// and Close hands it to the disk. So a batch that ends before its first
// input is done leaves the previous log whole, and a front end that dies
// later leaves the lines of every input done so far.
class BatchLog {
 public:
  BatchLog();
  ~BatchLog();
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;

  // False when the working file cannot be made; the batch then runs without
  // a log.
  bool Open(const std::wstring& path);
  bool IsOpen() const;
  // Appends the text; nothing when the log is not open.
  void Write(const std::wstring& text);
  // Makes the text written so far the log's: the first call puts the
  // working file in place of the log. False when the log is not open or
  // that failed; the log is then closed (a failed first Flush leaves the
  // previous log unchanged).
  bool Flush();
  // Flush, flush to disk, then close. True when every write, the flushes
  // and the close of the log succeeded.
  bool Close();

 private:
  void Fail();

  std::unique_ptr<Vorpex::Platform::MFileReplacement> working_;  // until the first Flush
  int fd_ = -1;  // the log itself after it
  bool failed_ = false;
};

}  // namespace VorpexGUI
