#pragma once

#include <string>

namespace VorpexGUI {

// The batch log as it is written: UTF-8 without byte-order mark, line ends
// LF. The text is held in memory until the first Flush, which puts it in
// place of the log through a working file beside it (a whole replacement);
// from then on every text is appended to the log itself as it is written (no
// buffer in the process), and Close hands it to the disk. So a batch that
// ends before its first input is done leaves the previous log whole, a front
// end that dies later leaves the lines of every input done so far, and one
// that dies at any time leaves no working file beside the log.
class BatchLog {
 public:
  BatchLog();
  ~BatchLog();
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;

  // False when no working file can be made beside the log (one is made and
  // removed at once); the batch then runs without a log.
  bool Open(const std::wstring& path);
  bool IsOpen() const;
  // Appends the text; nothing when the log is not open.
  void Write(const std::wstring& text);
  // Makes the text written so far the log's: the first call puts it in place
  // of the log. False when the log is not open or that failed; the log is
  // then closed (a failed first Flush leaves the previous log unchanged).
  bool Flush();
  // Flush, flush to disk, then close. True when every write, the flushes
  // and the close of the log succeeded.
  bool Close();
  // Why the log was not made or not written whole: the system's words for
  // its first failure ("No space left on device"); empty while none failed.
  std::wstring FailureText() const;

 private:
  // Records the first failure's errno; allocates nothing.
  void Fail(int error);

  std::string target_;   // the log's path
  bool holding_ = false;  // open, until the first Flush
  std::string held_;      // the text until then
  int fd_ = -1;           // the log itself after it
  bool failed_ = false;
  int error_ = 0;  // errno of the first failure
};

}  // namespace VorpexGUI
