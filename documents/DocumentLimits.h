#pragma once

#include <cstdint>

// How much reading one document may take, as one setting: far above any
// real parameter file, run log or project header, so that only a damaged or
// hostile file meets it. A small file must not make a reader allocate
// gigabytes or run for minutes (deflated data expand up to about 1032:1).
// Readers take the setting when a read starts, writers when a save opens;
// a program may replace it at start-up with SetDocumentLimits.
//
// A document over a limit is refused with MSAXError::MDocumentLimit (533).
// Writers hold what they save to the same limits, so that every document
// saved reads back: a save that would pass a limit is refused with
// MSAXError::MDocumentTooLarge (534) as soon as it passes it.
namespace VyrSAX {

struct DocumentLimits {
  // Characters of the text of one element (between two tags), as the
  // reader holds them (wide characters). Blob data of plain-XML documents
  // are not element text and do not count.
  uint64_t MaxElementText = uint64_t{16} << 20;
  // Bytes of one token of markup as the document stores it: a tag with its
  // attributes, a comment, a processing instruction, a declaration. The
  // parser holds a token whole before it reports it.
  uint64_t MaxToken = uint64_t{16} << 20;
  // Bytes of a document's text entry ("header.xml" of a zip or SQLite
  // container) as stored and once inflated and decrypted.
  uint64_t MaxHeaderEntry = uint64_t{256} << 20;
  // Bytes of the text entry, as stored and as the container inflates it, at
  // a level that reads the entry whole and can authenticate it only after
  // inflating all of it (level 7). The text it decrypts to is held to
  // MaxHeaderEntry.
  uint64_t MaxEncryptedHeaderEntry = uint64_t{8} << 20;
  // Bytes of one blob entry of a zip container at a level that reads the
  // entry whole (level 7), and of one stored blob of an SQLite container
  // (read piece by piece, yet whole as the writer holds it, at every level),
  // once inflated and decrypted; a level-7
  // entry may hold a record's overhead more (Crypto::AesRecordBound) as
  // stored. By default what a blob reference can reach (kMaxBlobReference).
  uint64_t MaxBlobEntry = (uint64_t{1} << 32) - 1;
};

// What a blob reference can address: its offset and size are unsigned
// 32-bit numbers, so the bytes of one blob entry (zip) or stored blob
// (SQLite) stay below 4 GiB at every level, whatever the setting. A save
// that would pass it is refused with MSAXError::MDocumentTooLarge.
inline constexpr uint64_t kMaxBlobReference = (uint64_t{1} << 32) - 1;

// What one blob entry or stored blob may hold when it is saved at a level
// that the reader reads whole (wholeText): MaxBlobEntry, and never more than
// kMaxBlobReference.
uint64_t SavedBlobLimit(const DocumentLimits& limits, bool wholeText);

// What a text entry may hold as stored: MaxHeaderEntry, and at a level that
// reads the entry whole (ISAXDecryptor::NeedsWholeText) no more than
// MaxEncryptedHeaderEntry either.
uint64_t StoredHeaderEntryLimit(const DocumentLimits& limits, bool wholeText);

// The current setting (a copy). Safe to call from any thread.
DocumentLimits GetDocumentLimits();
void SetDocumentLimits(const DocumentLimits& limits);

// Replaces the setting for its lifetime and restores the previous one (tests).
class ScopedDocumentLimits {
 public:
  explicit ScopedDocumentLimits(const DocumentLimits& limits);
  ~ScopedDocumentLimits();
  ScopedDocumentLimits(const ScopedDocumentLimits&) = delete;
  ScopedDocumentLimits& operator=(const ScopedDocumentLimits&) = delete;

 private:
  DocumentLimits m_Previous;
};

}  // namespace VyrSAX
