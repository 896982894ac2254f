/*
 * Implements the reader interface as a thin front over one core object. Parsing, handlers and the
 * context go to the core itself; the current element, its text, attributes and blobs, and the
 * decryptor go to the core's container; ids and objects awaiting resolution go to its registry. No
 * state of the parse is kept here, so a change in behaviour belongs in one of those three.
 */
#include "documents/SAXReader.h"

namespace VyrSAX {

SAXReader::SAXReader() {
  // The core receives this reader's address and takes ownership of a new registry. One registry
  // therefore serves the reader for as long as the core lives, whichever method reaches it.
  m_Core = std::make_unique<SAXReaderBase>(this, std::make_unique<SAXObjectRegistry>());
}

// Destroys the core in the body, while the reader it was given a pointer to still has its other
// parts.
SAXReader::~SAXReader() { m_Core.reset(); }

void SAXReader::CallAfterLoad() { m_Core->GetContainer().CallAfterLoad(); }
void SAXReader::SetContext(std::shared_ptr<ISAXContext> context) {
  m_Core->SetContext(std::move(context));
}
void SAXReader::Read(const std::wstring& path, ISAXPersistBase* root) { m_Core->Read(path, root); }
void SAXReader::ReadStream(std::istream& stream, ISAXPersistBase* root) {
  m_Core->ReadStream(stream, root);
}
void SAXReader::SetHandler(ISAXPersistBase* handler) { m_Core->SetHandler(handler); }
void SAXReader::SetOwnedHandler(ISAXPersistBase* handler) { m_Core->SetOwnedHandler(handler); }
void SAXReader::RegisterForResolve(ISAXPersistBase* object) {
  m_Core->GetRegistry().RegisterForResolve(object);
}
void SAXReader::RegisterId(uint32_t id, ISAXReference* object) {
  m_Core->GetRegistry().RegisterId(id, object);
}
bool SAXReader::OpenBlob(ISAXBlobRead*& blob) { return m_Core->GetContainer().OpenBlob(blob); }
bool SAXReader::GetText(std::wstring& text) {
  // Copies the text, so the caller's string stays as it is when the parse moves on; CurrentText
  // hands out a reference instead. An empty text also gives true.
  text = m_Core->GetContainer().CurrentText();
  return true;
}
const SAXAttributes& SAXReader::GetAttributes() { return m_Core->GetContainer().GetAttributes(); }
std::wstring& SAXReader::GetAncestorName(std::wstring& name, int level) {
  m_Core->GetContainer().GetAncestorName(name, level);
  // Hands back the caller's own string, so the call can be used directly inside an expression.
  return name;
}
size_t SAXReader::GetDepth() { return m_Core->GetContainer().GetDepth(); }
int SAXReader::GetDecryptionLevel() { return m_Core->GetContainer().GetDecryptionLevel(); }
bool SAXReader::GetLevelName(std::wstring& name) { return m_Core->GetLevelName(name); }
std::shared_ptr<ISAXDecryptor> SAXReader::GetDecryptor() {
  return m_Core->GetContainer().GetDecryptor();
}
void SAXReader::SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) {
  m_Core->GetContainer().SetDecryptor(std::move(decryptor));
}
void SAXReader::GetFilePath(std::wstring& path) { m_Core->GetContainer().GetFilePath(path); }
int64_t SAXReader::GetParsePosition() { return m_Core->GetContainer().GetParsePosition(); }
const std::wstring& SAXReader::CurrentText() { return m_Core->GetContainer().CurrentText(); }
void SAXReader::GetAttribute(std::wstring& value, const std::wstring& name) {
  m_Core->GetContainer().GetAttribute(value, name);
}
bool SAXReader::SetObjectForId(uint32_t id, ISAXReference* object) {
  return m_Core->GetRegistry().SetObjectForId(id, object);
}
bool SAXReader::GetObjectForId(ISAXReference*& object, uint32_t id) {
  return m_Core->GetRegistry().GetObjectForId(object, id);
}
bool SAXReader::ResolveId(ISAXReference*& object) {
  return m_Core->GetRegistry().ResolveId(object);
}

}  // namespace VyrSAX
