/*
 * Saves a document through a working file and passes the element, text and blob calls on to the
 * writer core. An open call first prepares the working file and then gives the core that path
 * instead of the target's; FinishSimpleSave closes the core and commits the replacement.
 * m_Replacement stands for the pending file and m_Finished tells the destructor whether it still
 * has to be discarded. A stream save uses the same calls with no replacement at all.
 */
#include "documents/SAXWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>

#include "documents/SAXContexts.h"
#include "documents/SAXErrors.h"
#include "documents/detail/NativePath.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;

// Opens an existing file for appending and closes it again: the file is not changed.
bool CanAppend(const fs::path& path) {
  // Without O_CREAT a missing file fails instead of being created. The probe matters because a
  // rename needs write permission on the folder only, so a write-protected target would otherwise
  // be replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

SAXWriter::SAXWriter(std::shared_ptr<ISAXContext> context) {
  m_Core = std::make_unique<SAXWriterBase>(std::move(context));
}

SAXWriter::~SAXWriter() {
  // The container goes first so that its file is closed before it is removed.
  m_Core.reset();
  if (!m_Finished) DiscardWorkingFile();
}

// This and the next three setters are silently ignored once an open has made a container. By then
// the container has been given the encoding and the root element may be written, and its end must
// carry the same name.
void SAXWriter::SetTextEncoding(int mode) {
  if (Settable()) m_Core->SetTextEncoding(mode);
}
void SAXWriter::SetRootElementName(const std::wstring& name) {
  if (Settable()) m_Core->SetRootElementName(name);
}
void SAXWriter::SetNamespacePrefix(const std::wstring& prefix) {
  if (Settable()) m_Core->SetNamespacePrefix(prefix);
}
void SAXWriter::SetNamespaceURI(const std::wstring& uri) {
  if (Settable()) m_Core->SetNamespaceURI(uri);
}

// Changes the writer's state only after the new working file exists, so a refused path leaves an
// earlier save's paths and file as they were.
bool SAXWriter::PrepareWorkingPath(const std::wstring& path) {
  try {
    const fs::path target = detail::ToNativePath(path);
    if (target.empty()) return false;
    // symlink_status looks at the link itself, so a link to a missing file counts as existing;
    // CanAppend then follows it, fails, and the path is refused.
    if (fs::exists(fs::symlink_status(target)) && !CanAppend(target)) return false;
    // Always a working file beside the target: the target is replaced only
    // by a complete document.
    auto replacement = std::make_unique<Vorpex::Platform::MFileReplacement>(target);
    // The descriptor is closed because the container opens the working file itself, by path.
    if (!replacement->Open() || !replacement->CloseDescriptor()) return false;
    DiscardWorkingFile();
    m_Replacement = std::move(replacement);
    m_TargetPath = path;
    m_WorkingPath = Utf8ToWString(m_Replacement->WorkingPath().string());
    m_Finished = false;
    return true;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

bool SAXWriter::PrepareSimpleSave(const std::wstring& path) {
  // Checked before any file is touched. OpenXml goes straight to PrepareWorkingPath, since plain
  // XML does not use the context.
  if (std::dynamic_pointer_cast<SAXContexts::ISAXIncrementalDatabaseContext>(m_Core->GetContext())) {
    throw VyrSDK::FileIO::MSAXError::MWrongContextForSimpleSAXSave();
  }
  return PrepareWorkingPath(path);
}

bool SAXWriter::Open(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor,
                     int compression, bool alternativeSignatures) {
  if (!PrepareSimpleSave(path)) return false;
  // When this fails the working file stays until the next open or the destructor discards it.
  return m_Core->Open(m_WorkingPath, std::move(encryptor), compression, alternativeSignatures,
                      nullptr);
}

bool SAXWriter::OpenWithLevel(const std::wstring& path, uint32_t encryptionLevel, int compression,
                              bool alternativeSignatures) {
  // The range is tested before the cast to int, which could turn a level such as 2147483648
  // negative, and before a working file is made.
  if (encryptionLevel > INT_MAX || !PrepareSimpleSave(path)) return false;
  return m_Core->OpenWithLevel(m_WorkingPath, static_cast<int>(encryptionLevel), compression,
                               alternativeSignatures, nullptr);
}

void SAXWriter::SetContext(std::shared_ptr<ISAXContext> context) {
  m_Core->SetContext(std::move(context));
}

std::shared_ptr<ISAXContext> SAXWriter::GetContext() { return m_Core->GetContext(); }

bool SAXWriter::OpenXml(const std::wstring& path) {
  if (!PrepareWorkingPath(path)) return false;
  return m_Core->OpenXml(m_WorkingPath);
}

bool SAXWriter::OpenXmlStream(std::ostream* stream) {
  // With no replacement left, FinishSimpleSave closes the container and has nothing to move. The
  // cleared target path makes GetFileName return an empty name.
  DiscardWorkingFile();
  m_TargetPath.clear();
  m_WorkingPath.clear();
  m_Finished = false;
  return m_Core->OpenXmlStream(stream);
}

bool SAXWriter::FinishSimpleSave() {
  bool closed = false;
  try {
    // Can raise MMissingReference even though the container closed well, so the working file has
    // to be discarded on that path too.
    closed = m_Core->Close();
  } catch (...) {
    DiscardWorkingFile();
    throw;
  }
  if (!closed) {
    DiscardWorkingFile();
    return false;
  }
  // Flushed, renamed over the target and the folder flushed; a failure
  // removes the working file and leaves the target as it was. The document
  // is complete by now: what failed is the system's, and says why.
  if (m_Replacement != nullptr && !m_Replacement->Commit()) {
    throw VyrSDK::FileIO::MSAXError::MFileWrite(m_TargetPath, m_Replacement->Error());
  }
  // Reached only after a successful commit or for a stream; until then the destructor treats the
  // save as abandoned.
  m_Finished = true;
  return true;
}

bool SAXWriter::StartElement(const std::wstring& name) {
  return Container() != nullptr && m_Core->StartElement(name);
}
bool SAXWriter::EndElement(const std::wstring& name) {
  return Container() != nullptr && m_Core->EndElement(name);
}

// The object may be written later: its first mention assigns the id and a later WriteId finds the
// same one. If references to A and B take ids 1 and 2 and only A gets a WriteId, closing raises
// MMissingReference for B.
bool SAXWriter::WriteReference(const std::wstring& name, const ISAXReference* object) {
  m_Core->WriteIdElement(name, m_Core->GetIdTable().GetOrAssignId(object));
  return true;
}

bool SAXWriter::WriteId(const ISAXReference* object) {
  SAXObjectIdTable& ids = m_Core->GetIdTable();
  ids.MarkWritten(object);
  m_Core->WriteIdElement(L"id", ids.GetOrAssignId(object));
  return true;
}

// Asking for an id also assigns one, so an object asked about here must be written before the save
// is finished, or closing reports it as missing.
void SAXWriter::GetId(const ISAXReference* object, uint32_t& id) {
  id = m_Core->GetIdTable().GetOrAssignId(object);
}

ISAXBlobWrite* SAXWriter::CreateBlob(const std::string& name) {
  return Container() != nullptr ? Container()->CreateBlob(name) : nullptr;
}
ISAXBlobWrite* SAXWriter::CreateBlob() {
  return Container() != nullptr ? Container()->CreateBlob() : nullptr;
}
bool SAXWriter::HasSeparateBlobStore() {
  return Container() != nullptr && Container()->HasSeparateBlobStore();
}
std::shared_ptr<ISAXEncryptor> SAXWriter::GetEncryptor() { return m_Core->GetEncryptor(); }
void SAXWriter::SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) {
  // Raised because the function has no result through which to report the failure.
  if (Container() == nullptr) throw std::logic_error("No container is open");
  Container()->SetEncryptor(std::move(encryptor));
}
bool SAXWriter::WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) {
  if (Container() != nullptr) return Container()->WriteBlobElement(name, blob);
  // Without a container the blob is still taken over: it is deleted and the caller's pointer set
  // to null, so the caller must not free it again.
  delete blob;
  blob = nullptr;
  return false;
}

bool SAXWriter::WriteTextElement(const std::wstring& name, const std::wstring& text) {
  ISAXWriterImp* container = Container();
  if (container == nullptr) return false;
  // The three calls are kept apart from the && below, which would skip EndElement after a failed
  // text and leave the element open.
  const bool started = container->StartElement(name);
  const bool written = container->WriteText(text);
  const bool ended = container->EndElement(name);
  return started && written && ended;
}

bool SAXWriter::WriteDouble(double value, int precision, bool fixed) {
  return m_Core->WriteDouble(value, precision, fixed);
}
bool SAXWriter::WriteFloat(float value, int precision, bool fixed) {
  return m_Core->WriteFloat(value, precision, fixed);
}
bool SAXWriter::WriteText(const std::wstring& text) {
  return Container() != nullptr && Container()->WriteText(text);
}
bool SAXWriter::WriteAttribute(const std::wstring& name, const std::wstring& value) {
  return Container() != nullptr && Container()->WriteAttribute(name, value);
}
// Works before an open as well as during a save, unlike the settings guarded by Settable.
void SAXWriter::SetReplacementChar(wchar_t replacement) { m_Core->SetReplacementChar(replacement); }
bool SAXWriter::WriteValueText(const std::wstring& text) {
  return Container() != nullptr && Container()->WriteValueText(text, true);
}

// An open writes the root start and Close writes its end, so a simple save calls neither of these
// two; doing so would nest a second root element.
void SAXWriter::WriteRootStart() { m_Core->WriteRootStart(); }
bool SAXWriter::WriteRootEnd() { return m_Core->WriteRootEnd(); }

}  // namespace VyrSAX
