/*
 * Turns XML bytes into element events by feeding them to expat in blocks. Parse first calls the
 * virtual ResetParser, so the most derived class installs its own callbacks. These run inside
 * Guarded and lead to HandleStartTag and HandleEndTag, which hold a start back in m_PendingElement
 * until the next tag shows whether the element has children. m_OpenElements gives the current
 * depth, against which both m_SkipDepth and the handler stack of MXMLReader are compared. An
 * exception from a handler is stored and rethrown by Parse once expat has returned.
 */
#include "documents/XMLReader.h"

#include <algorithm>
#include <climits>
#include <istream>
#include <memory>
#include <new>

#include "documents/DocumentLimits.h"
#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/ValueText.h"

namespace VyrSAX {
namespace {

using VyrSDK::FileIO::MSAXError::MDocumentLimit;
using VyrSDK::FileIO::MSAXError::MParse;
using VyrSDK::FileIO::MSAXError::MStopParsing;

constexpr uint64_t kChunkSize = 4096;

const std::wstring& EmptyName() {
  static const std::wstring empty;
  return empty;
}

// True when the first non-blank character is a minus sign: stream extraction
// of an unsigned number would wrap it around instead of failing.
bool StartsNegative(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c == L'-') return true;
    if (c != L' ' && c != L'\t' && c != L'\n' && c != L'\r' && c != L'\v' && c != L'\f') {
      return false;
    }
  }
  return false;
}

template <class T>
bool ReadInteger(const std::wstring& text, T& value) {
  if (text.empty()) return false;
  MStreamTextIn in(text);
  // Extraction goes to a local, so the caller's value is unchanged when the text does not convert.
  T read{};
  if (!(in >> read)) return false;
  value = read;
  return true;
}

}  // namespace

MXMLExpat::MXMLExpat() = default;

MXMLExpat::~MXMLExpat() { ReleaseParser(); }

void MXMLExpat::ReleaseParser() {
  if (m_Parser != nullptr) XML_ParserFree(m_Parser);
  m_Parser = nullptr;
}

std::wstring MXMLExpat::NameOf(const XML_Char* name) {
  return Utf8ToWString(name, kUpToTerminator);
}

void MXMLExpat::ResetParser() {
  ReleaseParser();
  m_Attributes.clear();
  m_OpenElements.clear();
  m_PendingElement.clear();
  m_Text.clear();
  const DocumentLimits limits = GetDocumentLimits();
  m_MaxText = limits.MaxElementText;
  m_MaxToken = limits.MaxToken;
  m_HandlerError = nullptr;
  // No fixed encoding: expat recognises UTF-16 and UTF-8 and hands us UTF-8.
  m_Parser = XML_ParserCreate(nullptr);
  if (m_Parser == nullptr) throw std::bad_alloc();
  // The callbacks get this pointer back as void*. It is stored as an MXMLExpat*, so a derived
  // class's callback must cast to that type before casting down.
  XML_SetUserData(m_Parser, this);
  XML_SetCharacterDataHandler(m_Parser, &MXMLExpat::CharacterData);
  InstallElementHandlers(&MXMLExpat::StartTag, &MXMLExpat::EndTag);
  m_SkipDepth = 0;
}

void MXMLExpat::InstallElementHandlers(XML_StartElementHandler start, XML_EndElementHandler end) {
  XML_SetElementHandler(m_Parser, start, end);
}

bool MXMLExpat::OnStartElement(const std::wstring&) { return false; }
bool MXMLExpat::OnAttribute(const std::wstring&, const std::wstring&) { return false; }
void MXMLExpat::OnEndElement(const std::wstring&) {}
void MXMLExpat::OnSkippedElement(const std::wstring&) {}
void MXMLExpat::OnBeforeStartElement() {}
void MXMLExpat::OnAfterEndElement() {}

// expat (before 2.6) scans an unfinished token again from its start whenever
// it is fed more, so a long token fed in fixed blocks costs the square of its
// length. A block as long as what is pending keeps the cost linear. A block
// never takes an unfinished token beyond the limit: a token still unfinished
// when it holds as many bytes as the limit allows is longer than the limit,
// and one that fits it ends within the blocks the limit allows.
size_t MXMLExpat::NextBlockSize(uint64_t fed) const {
  const XML_Index index = XML_GetCurrentByteIndex(m_Parser);
  // expat gives a negative index when it has no position, which counts as nothing consumed. The
  // cap at fed keeps the subtraction below from wrapping.
  const uint64_t consumed = index > 0 ? std::min(static_cast<uint64_t>(index), fed) : 0;
  const uint64_t pending = fed - consumed;
  if (pending > 0 && pending >= m_MaxToken) {
    throw MDocumentLimit(L"a single tag, comment, processing instruction or declaration", m_MaxToken);
  }
  // With a limit of 10000 and a token that does not end, pending goes 0, 4096, 8192 and the blocks
  // are 4096, 4096 and 1808; at 10000 the next call throws. The minimum of 1 matters for a limit
  // of 0, where an empty read would pass for the end of the input.
  const uint64_t room = std::max<uint64_t>(m_MaxToken - pending, 1);
  const uint64_t block = std::min(std::max(kChunkSize, pending), room);
  return static_cast<size_t>(std::min<uint64_t>(block, INT_MAX / 2));
}

bool MXMLExpat::Parse(std::istream& input) {
  ResetParser();
  try {
    uint64_t fed = 0;
    for (bool final = false; !final;) {
      const size_t block = NextBlockSize(fed);
      void* buffer = XML_GetBuffer(m_Parser, static_cast<int>(block));
      if (buffer == nullptr) throw std::bad_alloc();
      input.read(static_cast<char*>(buffer), static_cast<std::streamsize>(block));
      const auto count = static_cast<int>(input.gcount());
      fed += static_cast<uint64_t>(count);
      // A stream that ends exactly on a block boundary is still good after its last byte; the next
      // read then gives 0 bytes and closes the document. An empty stream takes the same way out
      // and fails for want of a root element.
      final = !input.good() || count == 0;
      const XML_Status status = XML_ParseBuffer(m_Parser, count, final ? XML_TRUE : XML_FALSE);
      // Checked before the status, because stopping the parser makes expat return an error too,
      // and that would hide the handler's exception behind an MParse.
      if (m_HandlerError) std::rethrow_exception(m_HandlerError);
      // Memory that runs out inside the parser is no fault of the document.
      if (status != XML_STATUS_OK && XML_GetErrorCode(m_Parser) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
      if (status != XML_STATUS_OK) throw MParse();
    }
  } catch (MStopParsing& stop) {
    // Caught by reference and rethrown with a bare throw, so the name set here travels on with the
    // exception.
    stop.ElementName = m_OpenElements.empty() ? std::wstring() : m_OpenElements.back();
    ReleaseParser();
    throw;
  } catch (...) {
    ReleaseParser();
    throw;
  }
  ReleaseParser();
  return true;
}

void MXMLExpat::StartTag(void* userData, const XML_Char* name, const XML_Char** attributes) {
  Guarded(userData, [&] {
    static_cast<MXMLExpat*>(userData)->HandleStartTag(NameOf(name), attributes);
  });
}

void MXMLExpat::EndTag(void* userData, const XML_Char* name) {
  Guarded(userData, [&] { static_cast<MXMLExpat*>(userData)->HandleEndTag(NameOf(name)); });
}

void MXMLExpat::CharacterData(void* userData, const XML_Char* text, int length) {
  // expat hands over whole characters, so each piece converts on its own.
  Guarded(userData, [&] {
    auto* self = static_cast<MXMLExpat*>(userData);
    const std::wstring piece = Utf8ToWString(text, static_cast<size_t>(length));
    // expat may split one text over several calls, so the sum is checked before each append. Text
    // inside a skipped subtree counts too.
    if (self->m_Text.size() + piece.size() > self->m_MaxText) {
      const std::wstring element = self->m_OpenElements.empty() ? std::wstring() : self->m_OpenElements.back();
      throw MDocumentLimit(L"the text of element " + element, self->m_MaxText);
    }
    self->m_Text += piece;
  });
}

void MXMLExpat::DeliverPendingAttributes() {
  for (const auto& [name, value] : m_Attributes) OnAttribute(name, value);
  m_Attributes.clear();
}

// Delivers the element held back so far, then makes the new one pending. As the text is cleared
// first, an element with children is delivered with empty text, and text between its children is
// dropped.
void MXMLExpat::HandleStartTag(std::wstring name, const XML_Char** attributes) {
  m_Text.clear();
  if (!m_PendingElement.empty() && !m_OpenElements.empty()) {
    if (m_SkipDepth == m_IdleSkipValue) {
      if (OnStartElement(m_PendingElement)) {
        DeliverPendingAttributes();
      } else {
        m_Attributes.clear();
        // The refused element is still the innermost one, so this is its own depth. If it sits at
        // depth 2, a child at depth 3 goes to OnSkippedElement, and the end tag that finds size 2
        // restores delivery.
        m_SkipDepth = m_OpenElements.size();
      }
    } else {
      OnSkippedElement(m_PendingElement);
    }
  }
  OnBeforeStartElement();
  m_Attributes.clear();
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    m_Attributes[NameOf(a[0])] = NameOf(a[1]);
  }
  m_PendingElement = name;
  m_OpenElements.push_back(std::move(name));
}

void MXMLExpat::HandleEndTag(const std::wstring& name) {
  // Still pending at its end tag means that the element has no child elements and its text is
  // complete. The result of OnStartElement is ignored, as no subtree is left to skip.
  if (!m_PendingElement.empty()) {
    if (m_SkipDepth == m_IdleSkipValue) {
      OnStartElement(name);
      DeliverPendingAttributes();
    } else {
      OnSkippedElement(name);
    }
    m_PendingElement.clear();
  }
  m_Text.clear();
  // Must come before the pop, since the stored depth includes the ending element. OnEndElement
  // needs the same size: MXMLReader compares its handler's depth with it.
  if (m_OpenElements.size() == m_SkipDepth) m_SkipDepth = m_IdleSkipValue;
  OnEndElement(name);
  m_OpenElements.pop_back();
  OnAfterEndElement();
}

bool MXMLExpat::GetText(std::wstring& text) const {
  text = m_Text;
  return true;
}

const std::wstring& MXMLExpat::GetAncestor(int level) const {
  if (level < 0 || static_cast<size_t>(level) >= m_OpenElements.size()) return EmptyName();
  return m_OpenElements[m_OpenElements.size() - 1 - static_cast<size_t>(level)];
}

std::wstring MXMLExpat::GetAttribute(const std::wstring& name) const {
  const auto found = m_Attributes.find(name);
  return found == m_Attributes.end() ? std::wstring() : found->second;
}

bool MXMLExpat::GetTextInt(int32_t& value) const { return ReadInteger(m_Text, value); }

bool MXMLExpat::GetTextUInt(uint32_t& value) const {
  return !StartsNegative(m_Text) && ReadInteger(m_Text, value);
}

void MXMLExpatEx::ResetParser() {
  MXMLExpat::ResetParser();
  m_AttributeList.clear();
  // Replaces the element callbacks the base has just set; character data still goes to the base
  // and fills m_Text.
  InstallElementHandlers(&MXMLExpatEx::StartTag, &MXMLExpatEx::EndTag);
}

bool MXMLExpatEx::OnElement(const std::wstring&, const std::vector<std::wstring>&) {
  return false;
}

void MXMLExpatEx::StartTag(void* userData, const XML_Char* name, const XML_Char** attributes) {
  Guarded(userData, [&] {
    static_cast<MXMLExpatEx*>(static_cast<MXMLExpat*>(userData))
        ->HandleStartTag(NameOf(name), attributes);
  });
}

void MXMLExpatEx::EndTag(void* userData, const XML_Char* name) {
  Guarded(userData, [&] {
    static_cast<MXMLExpatEx*>(static_cast<MXMLExpat*>(userData))->HandleEndTag(NameOf(name));
  });
}

void MXMLExpatEx::HandleStartTag(std::wstring name, const XML_Char** attributes) {
  m_Text.clear();
  if (!m_PendingElement.empty() && !m_OpenElements.empty() && m_SkipDepth == m_IdleSkipValue) {
    if (!OnElement(m_PendingElement, m_AttributeList)) m_SkipDepth = m_OpenElements.size();
  }
  // The map is kept beside the list so that GetAttribute answers here too.
  m_AttributeList.clear();
  m_Attributes.clear();
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    m_AttributeList.push_back(NameOf(a[0]));
    m_AttributeList.push_back(NameOf(a[1]));
    m_Attributes[m_AttributeList[m_AttributeList.size() - 2]] = m_AttributeList.back();
  }
  m_PendingElement = name;
  m_OpenElements.push_back(std::move(name));
}

void MXMLExpatEx::HandleEndTag(const std::wstring& name) {
  if (!m_PendingElement.empty() && m_SkipDepth == m_IdleSkipValue) {
    OnElement(name, m_AttributeList);
  }
  // Cleared while skipping as well; otherwise a skipped leaf would stay pending and be delivered
  // at the first tag after the skip ends.
  m_PendingElement.clear();
  m_Text.clear();
  if (m_OpenElements.size() == m_SkipDepth) m_SkipDepth = m_IdleSkipValue;
  OnEndElement(name);
  m_OpenElements.pop_back();
}

MXMLReader::MXMLReader() = default;

MXMLReader::~MXMLReader() { ReleaseOwnedHandlers(); }

void MXMLReader::ReleaseOwnedHandlers() {
  for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
    // Depth 0 marks a handler that belongs to the caller. An owned one is erased from the stack
    // before its destructor runs at the end of the pass.
    if (it->second == 0) {
      ++it;
      continue;
    }
    std::unique_ptr<IXMLReader> owned(it->first);
    it = m_Handlers.erase(it);
  }
}

bool MXMLReader::Parse(std::istream& input) {
  try {
    return MXMLExpatEx::Parse(input);
  } catch (...) {
    ReleaseOwnedHandlers();
    throw;
  }
}

void MXMLReader::ResetParser() {
  ReleaseOwnedHandlers();
  MXMLExpatEx::ResetParser();
}

void MXMLReader::PushHandler(IXMLReader* handler) {
  // During OnElement the delivered element is still the innermost, so this stores its own depth. A
  // handler pushed at depth 2 ignores end tags at size 3 and goes at the one that finds size 2.
  // Depth 0 matches no end tag, as the size there is at least 1.
  m_Handlers.emplace_back(handler, m_Parser != nullptr ? m_OpenElements.size() : 0);
}

bool MXMLReader::OnElement(const std::wstring& name, const std::vector<std::wstring>&) {
  if (m_Handlers.empty()) return false;
  return m_Handlers.back().first->OnElement(name, *this);
}

void MXMLReader::OnEndElement(const std::wstring&) {
  if (m_Handlers.empty() || m_Handlers.back().second != m_OpenElements.size()) return;
  // Off the stack before it is notified, so it is deleted once even if it throws.
  std::unique_ptr<IXMLReader> ended(m_Handlers.back().first);
  m_Handlers.pop_back();
  ended->OnEndElement();
}

}  // namespace VyrSAX
