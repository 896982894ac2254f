#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "documents/XMLReader.h"
#include "documents/XMLWriter.h"
#include "parameters/Parameters.h"

// The editor log: a small UTF-16 XML file that tells a program driving the
// front end from the command line which parameter file the editor saved,
// how the file's version compares with this program's, and the parameter
// check's warnings and errors. Nothing in the system reads it back.
namespace VorpexGUI {

// One record per application, filled by the command-line modes and the
// editor before each write.
struct ParameterEditorLogInfo {
  uint32_t LogFileVersion = 0;
  std::wstring ApplicationVersion = L"X.X.X.X";
  std::wstring ParameterFilePath;
  // -1 none yet; 0 no such file or not a parameter file; 1 the file's
  // version is older than this program's, 2 equal, 3 newer.
  int32_t ValidationInfo = -1;
  Vorpex::MessageList Warnings;
  Vorpex::MessageList Errors;

  // Back to the values above.
  void Reset();
};

// Writes one record (not owned; it must outlive the object).
class ParameterEditorLoggerInfoFile : public VyrSAX::IXMLReader {
 public:
  // Called between attempts with the time to wait in milliseconds.
  using SleepFunction = std::function<void(int milliseconds)>;

  // Retries after a failed first attempt, each after kRetryDelayMilliseconds.
  static constexpr int kRetries = 5;
  static constexpr int kRetryDelayMilliseconds = 1000;

  // An empty `sleep` sleeps the thread.
  explicit ParameterEditorLoggerInfoFile(const ParameterEditorLogInfo& info, SleepFunction sleep = {});
  ~ParameterEditorLoggerInfoFile() override;

  // SaveOnce, and while it fails with a cause that may pass (the folder or
  // file cannot be written), up to kRetries more attempts: at most six
  // attempts and five seconds of waiting. An empty path, or a text that XML
  // cannot hold, fails at once. The result of the last attempt.
  bool Save(const std::wstring& path);
  // One attempt: the whole file goes to a working file beside the target and
  // replaces it only when completely written; false when any step fails, and
  // the previous file then stays as it was.
  bool SaveOnce(const std::wstring& path);
  // Why the last attempt failed, as an errno (ENOSPC, EFBIG, EIO, ...): the
  // reason the program gives with its failure; 0 after a written one, and
  // for an empty path or a text XML cannot hold.
  int LastError() const { return m_LastError; }

  // The element tree of the log; the writer's document must be started.
  // True when every piece was written. Raises MSAXError::MInvalidXMLChar for
  // a text with a character XML does not allow.
  virtual bool WriteXml(VyrSAX::MXMLWriterBase& writer);

  // Nothing reads an editor log: every element is refused.
  bool OnElement(const std::wstring& name, VyrSAX::MXMLReader& reader) override;

 private:
  enum class Attempt { Written, Failed, Hopeless };
  Attempt TrySave(const std::wstring& path);

  const ParameterEditorLogInfo& m_Info;
  SleepFunction m_Sleep;
  int m_LastError = 0;
};

}  // namespace VorpexGUI
