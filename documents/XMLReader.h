#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "documents/SAXPersist.h"

namespace VyrSAX {

// Event reader over expat. The start of an element is delivered late: when
// its first child starts or, for a leaf, when it ends (then with its whole
// text). A refused element's subtree is skipped. The open elements, the current
// text and the pending element's attributes can be queried during delivery.
//
// Failures are raised: malformed or incomplete XML as MSAXError::MParse (code
// 528); an element text or a token of markup (a tag with its attributes, a
// comment, ...) longer than the setting of DocumentLimits.h allows as
// MSAXError::MDocumentLimit (533); memory that runs out, in expat too, as
// std::bad_alloc; an exception from a handler passes through unchanged (an
// MStopParsing gets the innermost open element as its ElementName). The
// parser exists only during Parse and is released on every way out.
class MXMLExpat {
 public:
  MXMLExpat();
  virtual ~MXMLExpat();
  MXMLExpat(const MXMLExpat&) = delete;
  MXMLExpat& operator=(const MXMLExpat&) = delete;

  // Start of Parse: a new parser, and a clean element stack, text, pending
  // element and attributes; skip depth 0. Overrides must call the base first.
  virtual void ResetParser();
  // Deferred start of an element during normal delivery; false refuses it.
  virtual bool OnStartElement(const std::wstring& name);
  // Each attribute of a delivered element, in name order; the result is ignored.
  virtual bool OnAttribute(const std::wstring& name, const std::wstring& value);
  // At every end tag, skipped elements included.
  virtual void OnEndElement(const std::wstring& name);
  // Instead of OnStartElement for an element inside a skipped subtree.
  virtual void OnSkippedElement(const std::wstring& name);
  virtual void OnBeforeStartElement();
  virtual void OnAfterEndElement();

  // Parses the whole stream (UTF-8 or UTF-16, recognised by byte-order mark
  // and declaration); true when it ends normally.
  bool Parse(std::istream& input);

  // Copies the current text; always true.
  bool GetText(std::wstring& text) const;
  // 0 = the innermost open element; an empty name when out of range.
  const std::wstring& GetAncestor(int level) const;
  // The pending element's attribute value, empty when absent.
  std::wstring GetAttribute(const std::wstring& name) const;
  // The current text as a decimal number. False, and the value untouched, when
  // the text is empty or holds no number in range (for GetTextUInt also when negative).
  bool GetTextInt(int32_t& value) const;
  bool GetTextUInt(uint32_t& value) const;

 protected:
  // Runs an event body for expat; an exception is kept and the parser stopped,
  // so it never unwinds through the C library. Events after that are ignored.
  template <class Body>
  static void Guarded(void* userData, Body&& body);
  void InstallElementHandlers(XML_StartElementHandler start, XML_EndElementHandler end);
  static std::wstring NameOf(const XML_Char* name);

  SAXAttributes m_Attributes;
  std::vector<std::wstring> m_OpenElements;  // outermost first
  XML_Parser m_Parser = nullptr;
  std::wstring m_PendingElement;  // empty when none
  std::wstring m_Text;
  uint64_t m_MaxText = 0;   // characters; taken from the setting when a parse starts
  uint64_t m_MaxToken = 0;  // bytes; likewise
  size_t m_SkipDepth = 0;
  size_t m_IdleSkipValue = 0;  // delivery is normal while m_SkipDepth equals it

  // The expat callbacks of normal delivery, for readers that intercept some
  // elements and hand the rest on.
  static void StartTag(void* userData, const XML_Char* name, const XML_Char** attributes);
  static void EndTag(void* userData, const XML_Char* name);
  static void CharacterData(void* userData, const XML_Char* text, int length);

 private:
  void HandleStartTag(std::wstring name, const XML_Char** attributes);
  void HandleEndTag(const std::wstring& name);
  void DeliverPendingAttributes();
  void ReleaseParser();
  size_t NextBlockSize(uint64_t fed) const;

  std::exception_ptr m_HandlerError;
};

template <class Body>
void MXMLExpat::Guarded(void* userData, Body&& body) {
  auto* self = static_cast<MXMLExpat*>(userData);
  if (self->m_HandlerError) return;
  try {
    body();
  } catch (...) {
    self->m_HandlerError = std::current_exception();
    XML_StopParser(self->m_Parser, XML_FALSE);
  }
}

// Delivers elements with their attributes as a list (name, value, name,
// value, in document order); skipped elements are not delivered at all.
class MXMLExpatEx : public MXMLExpat {
 public:
  void ResetParser() override;
  // Deferred start of an element; false skips its subtree.
  virtual bool OnElement(const std::wstring& name, const std::vector<std::wstring>& attributes);

 protected:
  std::vector<std::wstring> m_AttributeList;

 private:
  static void StartTag(void* userData, const XML_Char* name, const XML_Char** attributes);
  static void EndTag(void* userData, const XML_Char* name);
  void HandleStartTag(std::wstring name, const XML_Char** attributes);
  void HandleEndTag(const std::wstring& name);
};

class MXMLReader;

// A handler of MXMLReader's stack.
class IXMLReader {
 public:
  virtual ~IXMLReader() = default;
  // An element whose parent's content this handler handles; false skips its subtree.
  virtual bool OnElement(const std::wstring& name, MXMLReader& reader) = 0;
  // The element this handler was pushed for has ended; the handler is deleted next.
  virtual void OnEndElement() {}
};

// Dispatches elements to the handler on top of a stack. The caller pushes the
// root handler before Parse (depth 0: never removed or deleted by the reader).
// A handler pushed during delivery of element E receives E's descendants, is
// owned by the reader, and is notified and deleted when E ends. Handlers left
// on the stack by a parse that raised are deleted once: when the error leaves
// Parse (or, parsed through the base class, at the next parse or with the reader).
class MXMLReader : public MXMLExpatEx {
 public:
  MXMLReader();
  ~MXMLReader() override;

  // As MXMLExpat::Parse; when the parse raises, the handlers it pushed are
  // released before the error continues.
  bool Parse(std::istream& input);
  void ResetParser() override;
  bool OnElement(const std::wstring& name, const std::vector<std::wstring>& attributes) override;
  void OnEndElement(const std::wstring& name) override;
  // Depth is the number of open elements now (0 outside a parse).
  void PushHandler(IXMLReader* handler);

 private:
  void ReleaseOwnedHandlers();

  std::deque<std::pair<IXMLReader*, size_t>> m_Handlers;
};

}  // namespace VyrSAX
