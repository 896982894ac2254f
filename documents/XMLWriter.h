#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <vector>

#include "documents/DocumentLimits.h"
#include "documents/Encryption.h"

namespace VyrSAX {

// Writes compact XML (no indentation, no line breaks, never a self-closed
// element) piece by piece in document order, as UTF-16LE with byte-order mark
// or as UTF-8, through an encryptor. Element and attribute names are written as
// given; texts, attribute values and comments are escaped.
//
// Results are true on success. A character XML does not allow raises
// MSAXError::MInvalidXMLChar (code 820) when no replacement character is set;
// nothing of that text is written then.
//
// What is written is held to the limits a reader holds it to
// (DocumentLimits.h, the setting when the writer was made): an element text
// longer than MaxElementText characters as the reader counts them (a line
// break "\r\n" and a surrogate pair are one character each), a tag with its
// attributes, an end tag, a comment or the declaration longer than MaxToken
// bytes, and the text of a container entry (SetEntryName) longer than
// MaxHeaderEntry bytes raise MSAXError::MDocumentTooLarge (534), naming the
// limit as the reader's MDocumentLimit names it, at the call that would
// pass the limit (an element text or a token before any of it is written).
class MXMLWriterBase {
 public:
  static constexpr int32_t kUtf16 = 1;
  static constexpr int32_t kUtf8 = 0;

  // Uses a new level-0 (pass-through) encryptor; so does a null `encryptor` below.
  explicit MXMLWriterBase(int32_t textEncoding);
  MXMLWriterBase(std::shared_ptr<VyrSDK::FileIO::Encryption::ISAXEncryptor> encryptor,
                 int32_t textEncoding);
  virtual ~MXMLWriterBase();
  MXMLWriterBase(const MXMLWriterBase&) = delete;
  MXMLWriterBase& operator=(const MXMLWriterBase&) = delete;

  // The byte sink.
  virtual bool WriteBytes(const void* bytes, size_t count) = 0;

  // Encodes the text and emits it without escaping. False for an unknown text
  // encoding and for a non-empty text that has no form in the encoding.
  bool WriteText(const std::wstring& text);
  // Escapes the text; with closeStartTag a ">" goes in front.
  bool WriteEscaped(const std::wstring& text, bool closeStartTag);
  // Only a character XML allows (tab, line feed, carriage return, U+0020..U+D7FF,
  // U+E000..U+FFFD) is accepted; any other raises MInvalidXMLChar and keeps the setting.
  void SetReplacementChar(wchar_t replacement);

  // Byte-order mark (UTF-16 only), then the declaration.
  bool StartDocument();
  bool WriteDeclaration();
  bool StartElement(const std::wstring& name);
  // Must follow StartElement and precede any content.
  bool WriteAttribute(const std::wstring& name, const std::wstring& value);
  // Element content: closes an open start tag; drops one trailing blank when asked.
  bool WriteContent(const std::wstring& text, bool dropTrailingBlank);
  bool EndElement(const std::wstring& name);
  bool WriteComment(const std::wstring& text);
  bool WriteElement(const std::wstring& name, const std::wstring& text);
  // Hands text held back for a whole-text encryptor to it and writes the
  // result, then lets the sink write out what it buffers; false when any of
  // that fails. Text that a reader would refuse for its size (the held text
  // beyond DocumentLimits::MaxHeaderEntry, the result beyond
  // StoredHeaderEntryLimit for a whole-text level) is not written: throws
  // MSAXError::MDocumentTooLarge, naming the entry.
  bool Flush();
  // The entry or blob name the text is stored under, which a whole-text
  // encryptor binds the text to (ISAXEncryptor::TransformEntry); empty by
  // default. A text stored as an entry is held to MaxHeaderEntry; a plain
  // XML document (no entry name) is not.
  void SetEntryName(std::string name) { m_EntryName = std::move(name); }
  // Elements of this name hold blob data that a reader does not take as
  // element text (the plain-XML container's base64): their text is not held
  // to MaxElementText, and it runs on with the text around them.
  void SetBlobDataElement(std::wstring name) { m_BlobDataElement = std::move(name); }

 protected:
  // Called by Flush after the encryptor's output was written; a sink that
  // buffers writes it out here and reports whether that succeeded.
  virtual bool FlushBytes() { return true; }

 private:
  bool Emit(const void* bytes, size_t count);
  std::wstring Escape(const std::wstring& text, bool closeStartTag) const;
  // The bytes of a text in the writer's encoding; false when it has none there.
  bool Encode(const std::wstring& text, std::string& bytes) const;
  uint64_t EncodedSize(const std::wstring& text) const;
  // MDocumentTooLarge when one token of `bytes` would pass MaxToken.
  void CheckToken(uint64_t bytes) const;
  // Counts element text as the reader will hold it; MDocumentTooLarge when
  // the element's text would pass MaxElementText.
  void CountText(const std::wstring& text);
  // A tag or comment ends the element's text run; a comment only breaks a line break apart.
  void EndTextRun() {
    m_TextCharacters = 0;
    m_TextEndsInReturn = false;
  }

  std::shared_ptr<VyrSDK::FileIO::Encryption::ISAXEncryptor> m_Encryptor;
  int32_t m_StartTagOpen = 0;
  int32_t m_TextEncoding;
  wchar_t m_ReplacementChar = 0;  // 0 = none
  std::string m_OutputBuffer;
  std::string m_EntryName;
  DocumentLimits m_Limits;
  std::wstring m_BlobDataElement;
  std::vector<std::wstring> m_OpenElements;  // outermost first
  uint64_t m_TagBytes = 0;         // the open start tag so far, without its closing ">"
  uint64_t m_TextCharacters = 0;   // the current element text run, as the reader counts it
  bool m_TextEndsInReturn = false;  // its last character was "\r"
  bool m_InBlobData = false;
  uint64_t m_EntryBytes = 0;  // emitted so far
};

// MXMLWriterBase over a file. Open writes the byte-order mark and declaration;
// the destructor of an open writer flushes and closes the file. Writing while
// no file is open fails.
class MXMLWriter : public MXMLWriterBase {
 public:
  explicit MXMLWriter(int32_t textEncoding);
  MXMLWriter(std::shared_ptr<VyrSDK::FileIO::Encryption::ISAXEncryptor> encryptor,
             int32_t textEncoding);
  ~MXMLWriter() override;

  // Creates or truncates the file; false (and still closed) when it cannot be
  // opened, or already open; otherwise the result of StartDocument.
  bool Open(const std::wstring& path);
  bool WriteBytes(const void* bytes, size_t count) override;
  // The system's error number of the first write or flush that failed (a
  // full disk: ENOSPC); 0 while none did.
  int SystemError() const { return m_SystemError; }

 protected:
  bool FlushBytes() override;

 private:
  bool Noted(bool good);

  std::ofstream m_File;
  std::ofstream* m_OpenFile = nullptr;
  int m_SystemError = 0;
};

}  // namespace VyrSAX
