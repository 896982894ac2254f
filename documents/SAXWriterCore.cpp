/*
 * Creates the container for a save, frames its content with the root element and numbers the
 * objects that references point to. Each open resets the id table, makes the container and writes
 * the root start; Close ends the root, closes the container and then checks that every object
 * given an id was also written. The root name, prefix and namespace are read again at the end, so
 * they must not change between open and close.
 */
#include "documents/SAXWriterCore.h"

#include <limits>
#include <stdexcept>

#include "documents/EncryptionLevels.h"
#include "documents/SAXContexts.h"
#include "documents/SAXErrors.h"
#include "documents/SQLiteContainer.h"
#include "documents/ValueText.h"
#include "documents/XMLContainer.h"
#include "documents/ZipContainer.h"

namespace VyrSAX {

void SAXObjectIdTable::Reset() {
  m_Ids.clear();
  m_Written.clear();
  m_FreeIds.clear();
  // Null counts as id 0 and, through m_Written below, as already written, so a null reference is
  // never reported missing.
  m_Ids[nullptr] = 0;
  m_HighestId = 0;
  m_Written.insert(nullptr);
}

// An object keeps its first id until the next Reset. New objects use up the gaps left by PresetIds
// before the numbering goes on above the highest id.
uint32_t SAXObjectIdTable::GetOrAssignId(const ISAXReference* object) {
  const auto found = m_Ids.find(object);
  if (found != m_Ids.end()) return found->second;
  uint32_t id = 0;
  if (!m_FreeIds.empty()) {
    id = *m_FreeIds.begin();
    m_FreeIds.erase(m_FreeIds.begin());
  } else {
    id = m_HighestId + 1;
  }
  m_Ids[object] = id;
  m_HighestId = std::max(m_HighestId, id);
  return id;
}

void SAXObjectIdTable::MarkWritten(const ISAXReference* object) { m_Written.insert(object); }

// Takes over ids fixed beforehand. With 0, 1 and 3 preset, 2 becomes free and the highest id is 3,
// so the next two new objects get 2 and 4.
void SAXObjectIdTable::PresetIds(const SAXPresetIds& ids) {
  if (ids.empty()) return;
  const uint32_t largest = ids.rbegin()->first;
  // The counter has 64 bits because a 32-bit one would wrap to 0 after the largest possible id and
  // never end the loop.
  for (uint64_t i = 0; i <= largest; ++i) {
    const auto id = static_cast<uint32_t>(i);
    const auto found = ids.find(id);
    if (found == ids.end()) {
      m_FreeIds.insert(id);
      continue;
    }
    // emplace keeps an existing entry, so an object listed under two ids keeps the lower one.
    m_Ids.emplace(found->second, id);
    m_HighestId = std::max(m_HighestId, id);
    // Preset objects count as written, so Close does not demand them in this save.
    m_Written.insert(found->second);
  }
}

// The map is ordered by address, which can differ from run to run; choosing the smallest id makes
// the reported object depend on the document instead. Of unwritten ids 7, 4 and 9 it returns 4. On
// false both outputs are unchanged.
bool SAXObjectIdTable::FindUnwritten(const ISAXReference*& object, uint32_t& id) const {
  bool found = false;
  for (const auto& [candidate, candidateId] : m_Ids) {
    if (m_Written.count(candidate) != 0 || (found && candidateId >= id)) continue;
    object = candidate;
    id = candidateId;
    found = true;
  }
  return found;
}

SAXWriterBase::SAXWriterBase(std::shared_ptr<ISAXContext> context)
    : m_IdTable(std::make_unique<SAXObjectIdTable>()), m_Context(std::move(context)) {}

SAXWriterBase::~SAXWriterBase() = default;

bool SAXWriterBase::Open(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor,
                         int compression, bool alternativeSignatures,
                         const SAXPresetIds* presetIds) {
  m_IdTable->Reset();
  if (encryptor == nullptr) return false;
  // Data that the encryptor already compresses is not compressed a second time.
  if (encryptor->IsOutputCompressed()) compression = 0;
  auto database = std::dynamic_pointer_cast<SAXContexts::ISAXDatabaseContext>(m_Context);
  if (database != nullptr) {
    // Has to follow the Reset above, which would wipe the presets. They apply to a database
    // container only.
    if (presetIds != nullptr) m_IdTable->PresetIds(*presetIds);
    return Attach(std::make_unique<Database::MSAXWriterDBImp>(std::move(encryptor), compression,
                                                              m_TextEncoding, std::move(database)),
                  path);
  }
  return Attach(std::make_unique<MSAXWriterImp>(std::move(encryptor), compression, m_TextEncoding,
                                                alternativeSignatures),
                path);
}

bool SAXWriterBase::OpenWithLevel(const std::wstring& path, int level, int compression,
                                  bool alternativeSignatures, const SAXPresetIds* presetIds) {
  // Tested before the cast to unsigned, which would turn -1 into a huge level.
  if (level < 0) return false;
  std::shared_ptr<ISAXEncryptor> encryptor(
      VyrSDK::FileIO::Encryption::CreateEncryptor(static_cast<unsigned>(level)));
  // A level without an encryptor cannot be written.
  if (encryptor == nullptr) return false;
  return Open(path, std::move(encryptor), compression, alternativeSignatures, presetIds);
}

void SAXWriterBase::SetContext(std::shared_ptr<ISAXContext> context) {
  m_Context = std::move(context);
}

std::shared_ptr<ISAXContext> SAXWriterBase::GetContext() { return m_Context; }

bool SAXWriterBase::Attach(std::unique_ptr<ISAXWriterImp> container, const std::wstring& path) {
  // Stored before it is opened, so m_Container is set even when Open fails, and SAXWriter's
  // settings are then locked as well.
  m_Container = std::move(container);
  if (!m_Container->Open(path)) return false;
  // Passes on a character chosen before the container existed, ahead of the root element; 0 means
  // none was set.
  if (m_ReplacementChar != 0) m_Container->SetReplacementChar(static_cast<wchar_t>(m_ReplacementChar));
  WriteRootStart();
  return true;
}

bool SAXWriterBase::OpenXml(const std::wstring& path) {
  m_IdTable->Reset();
  return Attach(std::make_unique<MSAXWriterXMLImp>(m_TextEncoding), path);
}

bool SAXWriterBase::OpenXmlStream(std::ostream* stream) {
  m_IdTable->Reset();
  auto container = std::make_unique<MSAXWriterXMLImp>(m_TextEncoding);
  MSAXWriterXMLImp* xml = container.get();
  m_Container = std::move(container);
  if (stream == nullptr || !xml->OpenStream(*stream)) return false;
  if (m_ReplacementChar != 0) m_Container->SetReplacementChar(static_cast<wchar_t>(m_ReplacementChar));
  WriteRootStart();
  return true;
}

bool SAXWriterBase::Close() {
  if (m_Container == nullptr) return false;
  // Both steps run whatever the first returns, so the container is closed even when the root could
  // not be ended.
  const bool rootEnded = WriteRootEnd();
  const bool closed = m_Container->Close();
  const ISAXReference* missing = nullptr;
  uint32_t id = 0;
  // Comes last, so the container is already closed when the exception leaves, and a missing object
  // takes precedence over a false result.
  if (m_IdTable->FindUnwritten(missing, id)) {
    throw VyrSDK::FileIO::MSAXError::MMissingReference(missing);
  }
  return rootEnded && closed;
}

bool SAXWriterBase::StartElement(const std::wstring& name) {
  return m_Container != nullptr && m_Container->StartElement(name);
}

bool SAXWriterBase::EndElement(const std::wstring& name) {
  return m_Container != nullptr && m_Container->EndElement(name);
}

std::wstring SAXWriterBase::RootElementName() const {
  // A prefix without a namespace URI would be undeclared, so it is dropped: prefix "v" and root
  // "Doc" give "v:Doc" with a URI and "Doc" without.
  if (m_NamespaceURI.empty() || m_Prefix.empty()) return m_RootName;
  return m_Prefix + L":" + m_RootName;
}

void SAXWriterBase::WriteRootStart() {
  if (m_RootName.empty() || m_Container == nullptr) return;
  m_Container->StartElement(RootElementName());
  if (m_NamespaceURI.empty()) return;
  // Must directly follow the start of the root, before any content. Without a prefix it declares
  // the default namespace.
  m_Container->WriteAttribute(m_Prefix.empty() ? L"xmlns" : L"xmlns:" + m_Prefix, m_NamespaceURI);
}

bool SAXWriterBase::WriteRootEnd() {
  // Without a root name no root was started, so there is nothing to end and Close must not fail
  // for it.
  if (m_RootName.empty()) return true;
  if (m_Container == nullptr) return false;
  return m_Container->EndElement(RootElementName());
}

std::shared_ptr<ISAXEncryptor> SAXWriterBase::GetEncryptor() {
  return m_Container != nullptr ? m_Container->GetEncryptor() : nullptr;
}

bool SAXWriterBase::WriteFloat(float value, int precision, bool fixed) {
  return WriteDouble(static_cast<double>(value), precision, fixed);
}

bool SAXWriterBase::WriteDouble(double value, int precision, bool fixed) {
  if (m_Container == nullptr) return false;
  // The trailing space separates values written one after another into the same element; without
  // it 1 and 2 would read as 12.
  m_Container->WriteValueText(FormatValueText(value, precision, fixed) + L" ", true);
  return true;
}

bool SAXWriterBase::WriteIdElement(const std::wstring& name, uint32_t id) {
  if (m_Container == nullptr) return false;
  StartElement(name);
  m_Container->WriteValueText(FormatValueText(id) + L" ", true);
  EndElement(name);
  return true;
}

void SAXWriterBase::SetReplacementChar(wchar_t replacement) {
  if (m_Container != nullptr) m_Container->SetReplacementChar(replacement);
  // Kept for containers opened later, since each new one has to be told again.
  m_ReplacementChar = static_cast<uint32_t>(replacement);
}

}  // namespace VyrSAX
