/*
 * Writes the parameter editor's log as an XML file. WriteXml turns the log info into elements,
 * TrySave collects them in memory and then replaces the target file in one go, and Save repeats
 * TrySave when the file could not be written. Attempt separates failures worth repeating from
 * those that would recur with the same data.
 */
#include "gui/editor/EditorLog.h"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "gui/common/ProgramIdentity.h"
#include "parameters/SAXValue.h"
#include "platform/FileReplacement.h"

namespace VorpexGUI {

namespace {

// Widens char by char without decoding, so it suits plain ASCII names only.
std::wstring Wide(const char* latin1) {
  return std::wstring(latin1, latin1 + std::char_traits<char>::length(latin1));
}

// The log's bytes, gathered in memory and written in one piece.
class MemoryXMLWriter : public VyrSAX::MXMLWriterBase {
 public:
  MemoryXMLWriter() : MXMLWriterBase(kUtf16) {}
  bool WriteBytes(const void* bytes, size_t count) override {
    // Appends by count, not up to a terminator, since UTF-16 text is full of zero bytes.
    m_Bytes.append(static_cast<const char*>(bytes), count);
    return true;
  }
  const std::string& Bytes() const { return m_Bytes; }

 private:
  std::string m_Bytes;
};

bool WriteLeaf(VyrSAX::MXMLWriterBase& writer, const std::wstring& name, const std::wstring& text) {
  const bool started = writer.StartElement(name);
  const bool content = writer.WriteContent(text, false);
  // EndElement comes first in the expression so that it runs even when an earlier write failed.
  return writer.EndElement(name) && started && content;
}

bool WriteList(VyrSAX::MXMLWriterBase& writer, const wchar_t* list, const wchar_t* item,
               const Vorpex::MessageList& texts) {
  // An empty list leaves no element at all in the log, and that counts as success.
  if (texts.empty()) return true;
  bool ok = writer.StartElement(list);
  for (const std::wstring& text : texts) ok = WriteLeaf(writer, item, text) && ok;
  return writer.EndElement(list) && ok;
}

}  // namespace

void ParameterEditorLogInfo::Reset() { *this = ParameterEditorLogInfo(); }

ParameterEditorLoggerInfoFile::ParameterEditorLoggerInfoFile(const ParameterEditorLogInfo& info,
                                                             SleepFunction sleep)
    : m_Info(info), m_Sleep(std::move(sleep)) {
  // An empty function would throw when Save calls it, so the real sleep takes its place. A caller
  // can pass its own to avoid the waiting.
  if (!m_Sleep) {
    m_Sleep = [](int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
  }
}

ParameterEditorLoggerInfoFile::~ParameterEditorLoggerInfoFile() = default;

bool ParameterEditorLoggerInfoFile::OnElement(const std::wstring&, VyrSAX::MXMLReader&) { return false; }

bool ParameterEditorLoggerInfoFile::WriteXml(VyrSAX::MXMLWriterBase& writer) {
  const std::wstring program = Wide(kProgramName);
  const std::wstring product = Wide(kProductName);
  const std::wstring validationComments[] = {
      L"ValidationInfo = 0, the parameter file path does not exist or is not a valid " + product +
          L" parameter file",
      L"ValidationInfo = 1, the version of the parameter file is older than the one used in " + product,
      L"ValidationInfo = 2, the version of the parameter file equals the one used in " + product,
      L"ValidationInfo = 3, the version of the parameter file is newer than the one used in " + product,
  };

  bool ok = true;
  // The write is the argument, so it has already run when step is entered: later elements are
  // still written after a failure, and ok stays false once any step has failed. Exceptions are not
  // caught here but in TrySave.
  const auto step = [&ok](bool done) { ok = done && ok; };
  step(writer.StartElement(L"VorpexParameterEditorLogInfo"));
  step(writer.StartElement(L"Version"));
  step(WriteLeaf(writer, L"LogFileVersion", Vorpex::ValueText(m_Info.LogFileVersion)));
  step(WriteLeaf(writer, L"ApplicationVersion", m_Info.ApplicationVersion));
  step(writer.EndElement(L"Version"));

  step(writer.StartElement(L"Feedback"));
  step(writer.WriteComment(L"ParameterFilePath contains the file path whereto " + program +
                           L" saved the parameters"));
  step(WriteLeaf(writer, L"ParameterFilePath", m_Info.ParameterFilePath));
  for (const std::wstring& comment : validationComments) step(writer.WriteComment(comment));
  step(WriteLeaf(writer, L"ValidationInfo", Vorpex::ValueText(m_Info.ValidationInfo)));
  step(writer.EndElement(L"Feedback"));

  step(WriteList(writer, L"Warnings", L"Warning", m_Info.Warnings));
  step(WriteList(writer, L"Errors", L"Error", m_Info.Errors));
  step(writer.EndElement(L"VorpexParameterEditorLogInfo"));
  return ok;
}

// Hopeless means that the path is empty or the document could not be produced; Failed means that
// only the file replacement went wrong.
ParameterEditorLoggerInfoFile::Attempt ParameterEditorLoggerInfoFile::TrySave(const std::wstring& path) {
  // Cleared for each attempt, so after Save it belongs to the last attempt, and it stays 0 when
  // that attempt never reached the file.
  m_LastError = 0;
  if (path.empty()) return Attempt::Hopeless;
  MemoryXMLWriter writer;
  try {
    // The whole document is built before the target is touched, so a failure here leaves an
    // existing log as it was.
    if (!writer.StartDocument() || !WriteXml(writer) || !writer.Flush()) return Attempt::Hopeless;
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric&) {
    // A character XML cannot hold: no later attempt can write it either.
    return Attempt::Hopeless;
  }
  const std::filesystem::path target(VyrSAX::WStringToUtf8(path));
  return Vorpex::Platform::ReplaceFileContents(target, writer.Bytes(), 0666, &m_LastError) ? Attempt::Written
                                                                                          : Attempt::Failed;
}

bool ParameterEditorLoggerInfoFile::SaveOnce(const std::wstring& path) {
  return TrySave(path) == Attempt::Written;
}

bool ParameterEditorLoggerInfoFile::Save(const std::wstring& path) {
  Attempt attempt = TrySave(path);
  // Makes at most kRetries + 1 attempts, with a pause before each repeat and none after the last.
  // With a count of 2 that is try, sleep, try, sleep, try. Written and Hopeless both end the loop
  // at once.
  for (int retry = 0; retry < kRetries && attempt == Attempt::Failed; ++retry) {
    m_Sleep(kRetryDelayMilliseconds);
    attempt = TrySave(path);
  }
  return attempt == Attempt::Written;
}

}  // namespace VorpexGUI
