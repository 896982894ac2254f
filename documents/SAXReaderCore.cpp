/*
 * Turns a stored document into calls on persistable objects. SAXReaderBase looks at the first
 * bytes, picks a container reader and hands it the root object; the parser events then arrive in
 * MSAXReaderImpBase, which keeps a stack of handlers in step with the open elements. Ids met on
 * the way go into the SAXObjectRegistry, which SAXReaderBase owns and the container reader uses
 * through a raw pointer. PrepareParse has to run before a parse, since it puts the root on the
 * handler stack and empties the registry.
 */
#include "documents/SAXReaderCore.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "documents/SAXErrors.h"
#include "documents/SQLiteContainer.h"
#include "documents/XMLContainer.h"
#include "documents/ZipContainer.h"
#include "documents/detail/NativePath.h"

namespace VyrSAX {
namespace {

using VyrSDK::FileIO::MSAXError::MFileOpenRead;
using VyrSDK::FileIO::MSAXError::MStopParsing;

const wchar_t kIdElement[] = L"id";

}  // namespace

void SAXObjectRegistry::Reset() {
  m_Ids.clear();
  // With this entry a null reference is found like any other id and yields null, instead of
  // counting as unknown.
  m_Ids[0] = nullptr;
  m_ToResolve.clear();
  m_Registered.clear();
}

// A later registration of the same id replaces the earlier one and an unknown id is added, unlike
// SetObjectForId, which only changes ids already present.
void SAXObjectRegistry::RegisterId(uint32_t id, ISAXReference* object) { m_Ids[id] = object; }

void SAXObjectRegistry::RegisterForResolve(ISAXPersistBase* object) {
  // The set only detects duplicates; the vector keeps the order, which an unordered set would
  // lose.
  if (m_Registered.insert(object).second) m_ToResolve.push_back(object);
}

bool SAXObjectRegistry::SetObjectForId(uint32_t id, ISAXReference* object) {
  const auto found = m_Ids.find(id);
  if (found == m_Ids.end()) return false;
  found->second = object;
  return true;
}

// On false `object` keeps its value, which ResolveId relies on.
bool SAXObjectRegistry::GetObjectForId(ISAXReference*& object, uint32_t id) const {
  const auto found = m_Ids.find(id);
  if (found == m_Ids.end()) return false;
  object = found->second;
  return true;
}

// Until it is resolved, a reference carries the id in place of an address: a pointer value of 7
// looks up id 7 and is overwritten with the object registered for it. When the id is unknown the
// result is false and the pointer still holds the number, so it must not be dereferenced.
bool SAXObjectRegistry::ResolveId(ISAXReference*& object) const {
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
  return GetObjectForId(object, id);
}

void SAXObjectRegistry::ResolveReferences(ISAXReader& reader) {
  // By index: an object may register further objects while it resolves.
  for (size_t i = 0; i < m_ToResolve.size(); ++i) m_ToResolve[i]->ResolveReferences(reader);
}

MSAXReaderImpBase::MSAXReaderImpBase(ISAXReader* owner, SAXObjectRegistry* registry)
    : m_Owner(owner), m_Registry(registry) {
  // A handler declining the document element must not start a skip.
  m_SkipDepth = 1;
  // ResetParser copies this into m_SkipDepth, so a further document starts from the same state as
  // the first.
  m_IdleSkipValue = 1;
}

MSAXReaderImpBase::~MSAXReaderImpBase() = default;

void MSAXReaderImpBase::ResetParser() {
  MXMLExpat::ResetParser();
  // Set after the base class has reset itself, so that this value is the one that stands.
  m_SkipDepth = m_IdleSkipValue;
}

void MSAXReaderImpBase::PrepareParse(ISAXPersistBase* root) {
  m_CurrentBlob.reset();
  m_OwnedHandlers.clear();
  m_Handlers.clear();
  m_Handlers.push_back(root);
  m_Registry->Reset();
  m_ElementCounter = 0;
  m_ElementNumbers.clear();
}

// After a normal end nothing is resolved here; that is left to the caller. Errors other than
// MStopParsing pass through with the references unresolved.
void MSAXReaderImpBase::ParseDocument(std::istream& input) {
  try {
    Parse(input);
  } catch (MStopParsing&) {
    m_Registry->ResolveReferences(*m_Owner);
    throw;
  }
}

void MSAXReaderImpBase::ReadBuffer(const std::vector<uint8_t>& bytes, ISAXPersistBase* root) {
  PrepareParse(root);
  std::istringstream input(std::string(bytes.begin(), bytes.end()));
  ParseDocument(input);
}

// On false `id` is left untouched.
bool MSAXReaderImpBase::TakeId(uint32_t& id) const {
  // Id 0 is the null object and a text that is no number names no object:
  // neither may re-map an id.
  uint32_t value = 0;
  if (!GetTextUInt(value) || value == 0) return false;
  id = value;
  return true;
}

bool MSAXReaderImpBase::OnStartElement(const std::wstring& name) {
  // The element starts with its parent's handler. SetHandler called from within StartElement
  // overwrites only this copy, so the parent is in charge again once the entry is popped.
  m_Handlers.push_back(m_Handlers.back());
  if (m_CountStarts) ++m_ElementCounter;
  if (m_IdHandling != 0 && name == kIdElement) {
    uint32_t id = 0;
    if (TakeId(id)) {
      // The top entry is still the copy of the enclosing element's handler, so the id goes to the
      // object that contains the "id" element.
      ISAXPersistBase* handler = m_Handlers.back();
      handler->OnId(id);
      m_Registry->RegisterId(id, handler->AsReference());
    }
    return true;
  }
  return m_Handlers.back()->StartElement(name, *m_Owner);
}

bool MSAXReaderImpBase::OnAttribute(const std::wstring&, const std::wstring&) { return true; }

void MSAXReaderImpBase::OnEndElement(const std::wstring& name) {
  // Runs before the blob is released, so the hook can still use it.
  if (m_EndOfElementHook) m_EndOfElementHook();
  m_CurrentBlob.reset();
  // The stack holds the root plus one entry for each delivered element: with two open elements 3
  // == 2 + 1 and one is popped. Any other size means there is no entry to take off for this
  // element, and no handler is told.
  if (m_Handlers.size() != m_OpenElements.size() + 1) return;
  m_Handlers.pop_back();
  if (m_IdHandling != 0 && name == kIdElement) return;
  // After the pop this is the handler that received StartElement for the element, not one that was
  // set for its content.
  m_Handlers.back()->EndElement(name);
}

void MSAXReaderImpBase::OnSkippedElement(const std::wstring& name) {
  if (m_IdHandling == 0 || name != kIdElement || !m_PlaceholdersForSkippedIds) return;
  uint32_t id = 0;
  if (!TakeId(id)) return;
  // References to an object whose handler declined it still resolve, to a stand-in.
  m_Placeholders.push_back(std::make_unique<ISAXPersist>());
  ISAXPersist* placeholder = m_Placeholders.back().get();
  placeholder->OnId(id);
  m_Registry->RegisterId(id, placeholder->AsReference());
}

// Counting before storing makes the first number 1, which leaves 0 free for GetElementNumber to
// report a level out of range.
void MSAXReaderImpBase::OnBeforeStartElement() { m_ElementNumbers.push_back(++m_ElementCounter); }

void MSAXReaderImpBase::OnAfterEndElement() {
  if (!m_ElementNumbers.empty()) m_ElementNumbers.pop_back();
}

void MSAXReaderImpBase::CallAfterLoad() {
  // The size is read again on each round, so the list may grow while an AfterLoad runs.
  for (size_t i = 0; i < m_OwnedHandlers.size(); ++i) m_OwnedHandlers[i]->AfterLoad();
}

// Needs an entry on the stack to replace, so it belongs inside a prepared parse.
void MSAXReaderImpBase::SetHandler(ISAXPersistBase* handler) {
  handler->OnBecomeHandler();
  m_Handlers.back() = handler;
}

void MSAXReaderImpBase::SetOwnedHandler(ISAXPersistBase* handler) {
  // Owned until the next PrepareParse or the end of this reader. Pass an object only once, as a
  // second entry would delete it twice.
  m_OwnedHandlers.emplace_back(handler);
  SetHandler(handler);
}

uint64_t MSAXReaderImpBase::GetElementNumber(int level) {
  if (level < 0 || static_cast<size_t>(level) >= m_ElementNumbers.size()) return 0;
  // With the numbers 1, 2, 5 on the stack, level 0 gives 5 and level 2 gives index 3 - 1 - 2 = 0,
  // the outermost element's 1.
  return m_ElementNumbers[m_ElementNumbers.size() - 1 - static_cast<size_t>(level)];
}

int64_t MSAXReaderImpBase::GetParsePosition() {
  return m_Parser != nullptr ? static_cast<int64_t>(XML_GetCurrentByteIndex(m_Parser)) : -1;
}

void MSAXReaderImpBase::GetAttribute(std::wstring& value, const std::wstring& name) {
  value = MXMLExpat::GetAttribute(name);
}

void MSAXReaderImpBase::GetAncestorName(std::wstring& name, int level) {
  name = GetAncestor(level);
}

size_t MSAXReaderImpBase::GetDepth() {
  // The current element is not counted: three open elements give depth 2, and the document element
  // alone gives 0, as does no open element.
  return m_OpenElements.empty() ? 0 : m_OpenElements.size() - 1;
}

SAXReaderBase::SAXReaderBase(ISAXReader* owner, std::unique_ptr<SAXObjectRegistry> registry)
    : m_Registry(std::move(registry)), m_Owner(owner) {
  m_Container = std::make_unique<MSAXReaderImp>(m_Owner, m_Registry.get(), nullptr);
}

// The container reader points into m_Registry, so it goes while the registry still exists.
SAXReaderBase::~SAXReaderBase() { m_Container.reset(); }

void SAXReaderBase::SetHandler(ISAXPersistBase* handler) { m_Container->SetHandler(handler); }

void SAXReaderBase::SetOwnedHandler(ISAXPersistBase* handler) {
  m_Container->SetOwnedHandler(handler);
}

bool SAXReaderBase::GetLevelName(std::wstring& name) { return m_Container->GetLevelName(name); }

void SAXReaderBase::Read(const std::wstring& path, ISAXPersistBase* root) {
  char head[16] = {};
  {
    std::ifstream file(detail::ToNativePath(path), std::ios::binary);
    if (!file.is_open()) throw MFileOpenRead(path);
    file.read(head, sizeof head);  // bytes beyond a short file stay zero
  }
  // An existing zip reader is used again, while the other two branches replace the reader and with
  // it the handlers it owned. An empty file leaves `head` all zero and so ends up as plain XML.
  if ((head[0] == 'P' && head[1] == 'K') || (head[0] == 'Q' && head[1] == 'Z')) {
    // A reader left from a plain-XML document must not read a zip container.
    if (dynamic_cast<MSAXReaderImp*>(m_Container.get()) == nullptr) {
      m_Container = std::make_unique<MSAXReaderImp>(m_Owner, m_Registry.get(), nullptr);
    }
  } else if (std::memcmp(head, "SQLite format 3", 16) == 0) {
    // The signature literal has 15 characters, so comparing 16 bytes includes its terminating
    // zero.
    m_Container = std::make_unique<Database::MSAXReaderDBImp>(m_Owner, m_Registry.get(), m_Context,
                                                              m_SQLiteDecryptor);
  } else {
    m_Container = std::make_unique<MSAXReaderXMLImp>(m_Owner, m_Registry.get());
  }
  // Repeated for each read because a newly made container reader starts with its own default.
  m_Container->SetIdHandling(m_IdHandling != 0);
  m_Container->Read(path, root);
}

void SAXReaderBase::ReadStream(std::istream& stream, ISAXPersistBase* root) {
  auto reader = std::make_unique<MSAXReaderXMLImp>(m_Owner, m_Registry.get());
  MSAXReaderXMLImp* xml = reader.get();
  // The reader has to be in place before parsing starts, because a SetHandler call made during the
  // parse is forwarded to m_Container.
  m_Container = std::move(reader);
  m_Container->SetIdHandling(m_IdHandling != 0);
  xml->ReadStream(stream, root);
}

}  // namespace VyrSAX
