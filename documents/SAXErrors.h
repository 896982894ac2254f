#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace VyrSAX {
class ISAXReference;
}

// Errors of the persistence library. They are plain structs thrown by value and
// caught by reference; nothing in the library catches them except where a
// reader must release its parser first (and then throws them on).
namespace VyrSDK::FileIO::MSAXError {

// Root of the family: a caller may catch MGeneric for every error below.
// MGeneric, MGenericRead and MGenericWrite are never raised themselves.
struct MGeneric {
  std::wstring Message;
  int32_t Code = 0;
  virtual ~MGeneric() = default;

 protected:
  MGeneric(std::wstring message, int32_t code) : Message(std::move(message)), Code(code) {}
};

struct MGenericRead : MGeneric {
 protected:
  using MGeneric::MGeneric;
};

struct MGenericWrite : MGeneric {
 protected:
  using MGeneric::MGeneric;
};

// 525: a document or blob file cannot be opened for reading. The message
// ends with the path, followed by ": " and the reason when one is known
// (Reason, e.g. an archive holding two entries of one name).
struct MFileOpenRead : MGenericRead {
  std::wstring Reason;
  explicit MFileOpenRead(const std::wstring& path, std::wstring reason = {});
};

// 527: a zip container without the entry "header.xml".
struct MNotAVyrProjectFile : MGenericRead {
  MNotAVyrProjectFile();
};

// 528: the XML parser reported an error (malformed or incomplete document),
// or the store under the document is damaged; Detail, when not empty, says
// what was found.
struct MParse : MGenericRead {
  std::wstring Detail;
  explicit MParse(std::wstring detail = {});
};

// 529: reading or inflating a document entry failed; Detail says what.
struct MDeflate : MGenericRead {
  std::wstring Detail;
  explicit MDeflate(std::wstring detail = {});
};

// 530: a decryptor rejected the document or a blob.
struct MDecrypt : MGenericRead {
  MDecrypt();
};

// 531: the level stored in a container has no decryptor.
struct MDecryptUnknownLevel : MGenericRead {
  MDecryptUnknownLevel();
};

// 533: a document goes beyond a limit of DocumentLimits.h. What names the
// limit (the text of one element, the document entry); Limit is its value.
// The message ends with both.
struct MDocumentLimit : MGenericRead {
  std::wstring What;
  uint64_t Limit = 0;
  MDocumentLimit(std::wstring what, uint64_t limit);
};

// 526: a simple save was prepared with an incremental database context.
struct MWrongContextForSimpleSAXSave : MGenericWrite {
  MWrongContextForSimpleSAXSave();
};

// 532: the zip writer cannot open a file it needs; FileName names it.
struct MEncryptOpen : MGenericWrite {
  std::wstring FileName;
  explicit MEncryptOpen(std::wstring fileName = {});
};

// 534: a document that a reader would refuse for its size
// (DocumentLimits.h) is not saved. What names the limit as the reader's
// MDocumentLimit names it (the text of an element, a single tag, an entry),
// Size what the part would reach (at least: a save is refused as soon as a
// part passes its limit), Limit the limit; the message holds all three.
struct MDocumentTooLarge : MGenericWrite {
  std::wstring What;
  uint64_t Size = 0;
  uint64_t Limit = 0;
  MDocumentTooLarge(std::wstring what, uint64_t size, uint64_t limit);
};

// 535: a file of a document could not be written for a reason the system
// gives, such as a full disk or a file size limit, in any container. Path
// names the file; Error is the system's error number and Reason its text,
// the same in every locale ("No space left on device"). The message holds
// both.
struct MFileWrite : MGenericWrite {
  std::wstring Path;
  int32_t Error = 0;
  std::wstring Reason;
  MFileWrite(std::wstring path, int32_t error);
};

// 536: a document was closed in which a referenced object was never written.
// Object is the unwritten object (not owned).
struct MMissingReference : MGenericWrite {
  const VyrSAX::ISAXReference* Object = nullptr;
  explicit MMissingReference(const VyrSAX::ISAXReference* object = nullptr);
};

// 567: writing or compressing a zip container entry failed.
struct MInflate : MGenericWrite {
  std::wstring FilePath;
  std::wstring EntryName;
  MInflate(std::wstring filePath = {}, std::wstring entryName = {});
};

// 820: a character XML does not allow was written with no replacement set, or
// an invalid replacement character was set. The message ends with a blank.
struct MInvalidXMLChar : MGenericWrite {
  MInvalidXMLChar();
};

// Raised by an event handler (never by the library) to end a parse early. The
// reader that catches it fills ElementName with the innermost open element,
// releases its parser and throws it on. Not part of the MGeneric family.
struct MStopParsing {
  std::wstring Message;
  int32_t Code = 0;
  std::wstring ElementName;
};

}  // namespace VyrSDK::FileIO::MSAXError

// Errors of the zip archive: a wide message and a wide detail (the file or
// entry name), no code.
namespace VyrSDK::FileIO::MZipArchiveError {

struct MGeneric {
  std::wstring Message;
  std::wstring Detail;
  virtual ~MGeneric() = default;

 protected:
  MGeneric(std::wstring message, std::wstring detail)
      : Message(std::move(message)), Detail(std::move(detail)) {}
};

struct MFileNotFound : MGeneric {
  explicit MFileNotFound(std::wstring detail = {});
};

struct MFileNotCreated : MGeneric {
  explicit MFileNotCreated(std::wstring detail = {});
};

// Raised when reading an entry fails.
struct MDeflate : MGeneric {
  explicit MDeflate(std::wstring detail = {});
};

// Raised when writing an entry fails.
struct MInflate : MGeneric {
  explicit MInflate(std::wstring detail = {});
};

}  // namespace VyrSDK::FileIO::MZipArchiveError
