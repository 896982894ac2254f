/*
 * Builds XML piece by piece and passes it, encoded, to a byte sink. Sizes are checked with
 * CheckToken and CountText, then WriteText encodes the piece and hands it to Emit, which either
 * sends it straight to WriteBytes or holds it in m_OutputBuffer until Flush has the encryptor
 * transform the whole. A start tag is left without its closing bracket, and m_StartTagOpen tells
 * the next content, tag or comment to write it first. MXMLWriter supplies a file as the sink and
 * must be opened before anything is written.
 */
#include "documents/XMLWriter.h"

#include <algorithm>
#include <cerrno>

#include "documents/DocumentLimits.h"
#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/detail/NativePath.h"

namespace VyrSAX {
namespace {

using VyrSDK::FileIO::MSAXError::MDocumentTooLarge;
using VyrSDK::FileIO::MSAXError::MInvalidXMLChar;

// The reader's name for the token limit (XMLReader.cpp).
const wchar_t kTokenLimit[] = L"a single tag, comment, processing instruction or declaration";

uint32_t CodeOf(wchar_t c) { return static_cast<uint32_t>(c); }

// Characters that pass unchanged (besides the five that are replaced by entities).
bool IsAllowedSingle(uint32_t c) {
  // Surrogates are left out on purpose. Where wchar_t has 16 bits, the last range is never reached
  // and characters above U+FFFF arrive as pairs, which Escape checks separately.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

const wchar_t* EntityFor(wchar_t c) {
  switch (c) {
    case L'"': return L"&quot;";
    case L'&': return L"&amp;";
    case L'\'': return L"&apos;";
    case L'<': return L"&lt;";
    case L'>': return L"&gt;";
    default: return nullptr;
  }
}

std::string Utf16LEBytes(const std::u16string& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, whatever the byte order of the machine: U+20AC becomes AC 20.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

}  // namespace

MXMLWriterBase::MXMLWriterBase(int32_t textEncoding)
    : MXMLWriterBase(std::make_shared<VyrSDK::FileIO::Encryption::MSAXEncryptorDummy>(),
                     textEncoding) {}

MXMLWriterBase::MXMLWriterBase(
    std::shared_ptr<VyrSDK::FileIO::Encryption::ISAXEncryptor> encryptor, int32_t textEncoding)
    : m_Encryptor(std::move(encryptor)), m_TextEncoding(textEncoding), m_Limits(GetDocumentLimits()) {
  // The other methods use m_Encryptor without a check, so it must not stay null.
  if (!m_Encryptor) {
    m_Encryptor = std::make_shared<VyrSDK::FileIO::Encryption::MSAXEncryptorDummy>();
  }
}

MXMLWriterBase::~MXMLWriterBase() = default;

bool MXMLWriterBase::Emit(const void* bytes, size_t count) {
  // An entry is refused as soon as it passes the limit, not once it is
  // written whole.
  if (!m_EntryName.empty()) {
    // Compares with the room left, so no sum can overflow, and the min keeps the subtraction from
    // wrapping. With a limit of 100 and 90 bytes emitted, 10 more pass and 11 throw. Bytes emitted
    // before an entry name is set are not counted.
    if (count > m_Limits.MaxHeaderEntry - std::min(m_EntryBytes, m_Limits.MaxHeaderEntry)) {
      throw MDocumentTooLarge(L"entry " + Utf8ToWString(m_EntryName), m_EntryBytes + count, m_Limits.MaxHeaderEntry);
    }
    m_EntryBytes += count;
  }
  if (m_Encryptor->NeedsWholeText()) {
    m_OutputBuffer.append(static_cast<const char*>(bytes), count);
    return true;
  }
  return WriteBytes(bytes, count);
}

bool MXMLWriterBase::Encode(const std::wstring& text, std::string& bytes) const {
  if (m_TextEncoding == kUtf8) {
    bytes = WStringToUtf8(text);
  } else if (m_TextEncoding == kUtf16) {
    bytes = Utf16LEBytes(WStringToUtf16(text));
  } else {
    bytes.clear();
    return false;
  }
  // A text with no form in the encoding would silently vanish from the file.
  return !bytes.empty() || text.empty();
}

uint64_t MXMLWriterBase::EncodedSize(const std::wstring& text) const {
  std::string bytes;
  // The result is ignored: an unknown encoding gives size 0, the limit check passes, and the write
  // that follows returns false.
  Encode(text, bytes);
  return bytes.size();
}

void MXMLWriterBase::CheckToken(uint64_t bytes) const {
  if (bytes > m_Limits.MaxToken) throw MDocumentTooLarge(kTokenLimit, bytes, m_Limits.MaxToken);
}

// The reader counts characters as expat hands them over: a line break
// "\r\n" (also across two calls) as the one "\n" it becomes, a surrogate
// pair as the one character it joins into.
void MXMLWriterBase::CountText(const std::wstring& text) {
  if (m_InBlobData) return;
  // Works on copies, so a refused text leaves the run's count as it was. The letter a, a return, a
  // line feed and b count as 3: the line feed is joined to the return before it. A second line
  // feed would count again, because afterReturn is false by then.
  uint64_t count = m_TextCharacters;
  bool afterReturn = m_TextEndsInReturn;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = CodeOf(text[i]);
    const bool joined = c == 0xA && afterReturn;
    afterReturn = c == 0xD;
    if (joined) continue;
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(CodeOf(text[i + 1]))) ++i;
    ++count;
  }
  if (count > m_Limits.MaxElementText) {
    const std::wstring element = m_OpenElements.empty() ? std::wstring() : m_OpenElements.back();
    throw MDocumentTooLarge(L"the text of element " + element, count, m_Limits.MaxElementText);
  }
  m_TextCharacters = count;
  m_TextEndsInReturn = afterReturn;
}

bool MXMLWriterBase::WriteText(const std::wstring& text) {
  if (text.empty()) return true;
  std::string bytes;
  if (!Encode(text, bytes)) return false;
  return Emit(bytes.data(), bytes.size());
}

std::wstring MXMLWriterBase::Escape(const std::wstring& text, bool closeStartTag) const {
  std::wstring out;
  out.reserve(text.size() + 1);
  if (closeStartTag) out += L'>';
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (const wchar_t* entity = EntityFor(c)) {
      out += entity;
    } else if (IsAllowedSingle(CodeOf(c))) {
      out += c;
    } else if (IsHighSurrogate(CodeOf(c)) && i + 1 < text.size() &&
               IsLowSurrogate(CodeOf(text[i + 1]))) {
      out += c;
      out += text[++i];
    } else if (m_ReplacementChar != 0) {
      // Reached by a forbidden control character or a lone surrogate. Just this one unit is
      // replaced, and the next is examined on its own.
      out += m_ReplacementChar;
    } else {
      throw MInvalidXMLChar();
    }
  }
  return out;
}

bool MXMLWriterBase::WriteEscaped(const std::wstring& text, bool closeStartTag) {
  // Both this and CountText can throw, so both come before the first byte is written. The
  // unescaped text is counted, because a reader sees an ampersand as one character, not as its
  // five-character entity.
  const std::wstring escaped = Escape(text, closeStartTag);
  CountText(text);
  return WriteText(escaped);
}

void MXMLWriterBase::SetReplacementChar(wchar_t replacement) {
  const uint32_t c = CodeOf(replacement);
  if (c > 0xFFFF || !IsAllowedSingle(c)) throw MInvalidXMLChar();
  m_ReplacementChar = replacement;
}

bool MXMLWriterBase::StartDocument() {
  if (m_TextEncoding != kUtf8) {
    static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
    if (!Emit(kByteOrderMark, sizeof kByteOrderMark)) return false;
  }
  return WriteDeclaration();
}

bool MXMLWriterBase::WriteDeclaration() {
  const wchar_t* declaration = m_TextEncoding == kUtf8 ? L"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
                                                       : L"<?xml version=\"1.0\" encoding=\"UTF-16\" ?>";
  CheckToken(EncodedSize(declaration));
  return WriteText(declaration);
}

// A start tag is one token up to its ">", which the next write puts out;
// its end tag is known now too.
bool MXMLWriterBase::StartElement(const std::wstring& name) {
  // In UTF-8 the name item gives 5 bytes here, 6 with the closing bracket, and 7 for the end tag.
  // With a limit of 6 the element is refused now, before it is opened, rather than when it has to
  // be closed. The bracket that may close the parent's tag belongs to the parent's token and is
  // not counted.
  const uint64_t open = EncodedSize(L"<" + name);
  CheckToken(open + EncodedSize(L">"));
  CheckToken(EncodedSize(L"</" + name + L">"));
  const bool ok = WriteText((m_StartTagOpen ? L"><" : L"<") + name);
  m_StartTagOpen = 1;
  m_TagBytes = open;
  m_OpenElements.push_back(name);
  if (!m_BlobDataElement.empty() && name == m_BlobDataElement) {
    m_InBlobData = true;
  } else {
    EndTextRun();
  }
  return ok;
}

bool MXMLWriterBase::WriteAttribute(const std::wstring& name, const std::wstring& value) {
  const std::wstring escaped = Escape(value, false);
  const std::wstring head = L" " + name + L"=\"";
  // In UTF-8, id with the value 7 adds 5 + 1 + 1 = 7 bytes. After a 5-byte start that makes 12,
  // and 13 with the closing bracket is what the limit is checked against.
  const uint64_t added = EncodedSize(head) + EncodedSize(escaped) + EncodedSize(L"\"");
  CheckToken(m_TagBytes + added + EncodedSize(L">"));
  m_TagBytes += added;
  const bool headWritten = WriteText(head);
  const bool body = WriteText(escaped);
  const bool tail = WriteText(L"\"");
  return headWritten && body && tail;
}

bool MXMLWriterBase::WriteContent(const std::wstring& text, bool dropTrailingBlank) {
  std::wstring content = text;
  if (dropTrailingBlank && !content.empty() && content.back() == L' ') content.pop_back();
  // Empty content still writes the bracket of an open start tag. The flag is cleared afterwards,
  // so a text that throws leaves the tag open and able to take other content.
  const bool ok = WriteEscaped(content, m_StartTagOpen != 0);
  m_StartTagOpen = 0;
  return ok;
}

bool MXMLWriterBase::EndElement(const std::wstring& name) {
  CheckToken(EncodedSize(L"</" + name + L">"));
  const bool ok = WriteText((m_StartTagOpen ? L"></" : L"</") + name + L">");
  m_StartTagOpen = 0;
  // The stack serves the error messages; the end tag is written with the name passed in, which is
  // not compared with the stack.
  if (!m_OpenElements.empty()) m_OpenElements.pop_back();
  if (m_InBlobData && name == m_BlobDataElement) {
    m_InBlobData = false;
  } else {
    EndTextRun();
  }
  return ok;
}

bool MXMLWriterBase::WriteComment(const std::wstring& text) {
  const std::wstring escaped = Escape(text, false);
  CheckToken(EncodedSize(L"<!--") + EncodedSize(escaped) + EncodedSize(L"-->"));
  const bool ok = WriteText(m_StartTagOpen ? L"><!--" : L"<!--");
  m_StartTagOpen = 0;
  // The text around a comment is one run, but a "\r" before it and a "\n"
  // after it are two line breaks.
  m_TextEndsInReturn = false;
  return ok && WriteText(escaped) && WriteText(L"-->");
}

bool MXMLWriterBase::WriteElement(const std::wstring& name, const std::wstring& text) {
  // Escaped before the start tag, so a forbidden character raises with nothing written. CountText
  // has to wait until StartElement has begun a new run and pushed the name its message uses.
  const std::wstring escaped = Escape(text, true);
  if (!StartElement(name)) return false;
  CountText(text);
  const bool ok = WriteText(escaped);
  m_StartTagOpen = 0;
  return ok && EndElement(name);
}

bool MXMLWriterBase::Flush() {
  bool ok = true;
  // Only held-back text is transformed: a second Flush (the destructor's after
  // the caller's) must not append a transform of nothing.
  if (m_Encryptor->NeedsWholeText() && !m_OutputBuffer.empty()) {
    std::string text;
    // Empties the buffer before anything can fail, so text that was refused or not transformed is
    // not tried again by the destructor's Flush.
    text.swap(m_OutputBuffer);
    // A reader takes such an entry whole, and only up to its limits: what
    // it would refuse is not saved.
    const DocumentLimits& limits = m_Limits;
    const std::wstring entry = L"entry " + Utf8ToWString(m_EntryName);
    // Emit counts bytes only when an entry name is set; this check also covers held-back text
    // without one.
    if (text.size() > limits.MaxHeaderEntry) {
      throw VyrSDK::FileIO::MSAXError::MDocumentTooLarge(entry, text.size(), limits.MaxHeaderEntry);
    }
    std::string transformed;
    ok = m_Encryptor->TransformEntry(transformed, text, m_EntryName);
    const uint64_t stored = StoredHeaderEntryLimit(limits, true);
    if (ok && transformed.size() > stored) {
      throw VyrSDK::FileIO::MSAXError::MDocumentTooLarge(entry, transformed.size(), stored);
    }
    if (ok) ok = WriteBytes(transformed.data(), transformed.size());
  }
  return FlushBytes() && ok;
}

MXMLWriter::MXMLWriter(int32_t textEncoding) : MXMLWriterBase(textEncoding) {}

MXMLWriter::MXMLWriter(std::shared_ptr<VyrSDK::FileIO::Encryption::ISAXEncryptor> encryptor,
                       int32_t textEncoding)
    : MXMLWriterBase(std::move(encryptor), textEncoding) {}

MXMLWriter::~MXMLWriter() {
  if (m_OpenFile == nullptr) return;
  try {
    // Has to happen here and not in the base destructor, where the overrides of WriteBytes and
    // FlushBytes would no longer be reachable.
    Flush();
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric&) {
    // A destructor throws nothing: text too large to save is dropped.
  }
  m_File.close();
}

bool MXMLWriter::Open(const std::wstring& path) {
  if (m_OpenFile != nullptr) return false;
  const std::filesystem::path native = detail::ToNativePath(path);
  if (native.empty()) return false;
  m_File.open(native, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!m_File.is_open()) return false;
  // Set before StartDocument, which already writes through WriteBytes. If that write fails, Open
  // returns false but the file stays open.
  m_OpenFile = &m_File;
  return StartDocument();
}

// The stream keeps no error number: the one the failing write left is taken
// at once.
bool MXMLWriter::Noted(bool good) {
  if (!good && m_SystemError == 0) m_SystemError = errno;
  return good;
}

bool MXMLWriter::WriteBytes(const void* bytes, size_t count) {
  if (m_OpenFile == nullptr) return false;
  if (!m_OpenFile->good()) return false;
  // Cleared so that Noted can't record an error left by some earlier call. Once the stream has
  // failed, the test above returns first and the first error number is kept.
  errno = 0;
  m_OpenFile->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  return Noted(m_OpenFile->good());
}

bool MXMLWriter::FlushBytes() {
  if (m_OpenFile == nullptr) return false;
  if (!m_OpenFile->good()) return false;
  errno = 0;
  // The stream buffers its output, so a full disk may show up only at this point, after earlier
  // writes returned true.
  m_OpenFile->flush();
  return Noted(m_OpenFile->good());
}

}  // namespace VyrSAX
