/*
 * Builds the texts and codes of the persistence errors and keeps the facts a catcher may need as
 * separate fields. A constructor hands the finished message to its base and then moves its
 * arguments into its own fields. C++ initialises the base first, so a path or reason is read for
 * the message before it is moved away. The zip archive errors keep their detail apart from the
 * message.
 */
#include "documents/SAXErrors.h"

#include <cstring>

namespace VyrSDK::FileIO::MSAXError {

// The separator appears only with a reason: path "a" and reason "b" end the message in "a: b", an
// empty reason leaves just "a".
MFileOpenRead::MFileOpenRead(const std::wstring& path, std::wstring reason)
    : MGenericRead(L"Failed to open file for reading " + path + (reason.empty() ? L"" : L": " + reason), 525),
      Reason(std::move(reason)) {}

MNotAVyrProjectFile::MNotAVyrProjectFile() : MGenericRead(L"Not a valid project file", 527) {}

MParse::MParse(std::wstring detail) : MGenericRead(L"Internal Parsing Error", 528), Detail(std::move(detail)) {}

MDocumentLimit::MDocumentLimit(std::wstring what, uint64_t limit)
    : MGenericRead(L"Document too large to read: " + what + L" exceeds the limit of " + std::to_wstring(limit),
                   533),
      What(std::move(what)),
      Limit(limit) {}

MDeflate::MDeflate(std::wstring detail)
    : MGenericRead(L"Deflating Error", 529), Detail(std::move(detail)) {}

MDecrypt::MDecrypt() : MGenericRead(L"Decryption Error", 530) {}

MDecryptUnknownLevel::MDecryptUnknownLevel() : MGenericRead(L"Unknown Encryption level", 531) {}

MWrongContextForSimpleSAXSave::MWrongContextForSimpleSAXSave()
    : MGenericWrite(L"Incorrect SAX context for simple save", 526) {}

MEncryptOpen::MEncryptOpen(std::wstring fileName)
    : MGenericWrite(L"Couldn't open file for encrypting", 532), FileName(std::move(fileName)) {}

MDocumentTooLarge::MDocumentTooLarge(std::wstring what, uint64_t size, uint64_t limit)
    : MGenericWrite(L"Document too large to save: " + what + L" would reach " + std::to_wstring(size) +
                        L", beyond the limit of " + std::to_wstring(limit) + L" a reader accepts",
                    534),
      What(std::move(what)),
      Size(size),
      Limit(limit) {}

namespace {

// The system's text for an error number in English whatever the locale
// (strerror would follow LC_MESSAGES).
std::wstring SystemErrorText(int32_t error) {
  // Returns null for a number the C library does not know, hence the fallback to the bare number,
  // such as "error 9999".
  const char* text = strerrordesc_np(error);
  if (text == nullptr) return L"error " + std::to_wstring(error);
  // Widens byte by byte, which is enough because the untranslated descriptions are plain ASCII.
  return std::wstring(text, text + std::strlen(text));
}

}  // namespace

// The message copies the path before Path takes it over. The text is looked up once for the
// message and once for Reason, so both agree.
MFileWrite::MFileWrite(std::wstring path, int32_t error)
    : MGenericWrite(L"Couldn't write " + path + L": " + SystemErrorText(error), 535),
      Path(std::move(path)),
      Error(error),
      Reason(SystemErrorText(error)) {}

// Stores the pointer without dereferencing it, so null is accepted here.
MMissingReference::MMissingReference(const VyrSAX::ISAXReference* object)
    : MGenericWrite(L"An object referenced in the file hasn't been resolved. "
                    L"The resulting file is invalid.",
                    536),
      Object(object) {}

MInflate::MInflate(std::wstring filePath, std::wstring entryName)
    : MGenericWrite(L"Inflating Error", 567),
      FilePath(std::move(filePath)),
      EntryName(std::move(entryName)) {}

MInvalidXMLChar::MInvalidXMLChar() : MGenericWrite(L"Invalid XML char in string ", 820) {}

}  // namespace VyrSDK::FileIO::MSAXError

namespace VyrSDK::FileIO::MZipArchiveError {

MFileNotFound::MFileNotFound(std::wstring detail) : MGeneric(L"File not Found", std::move(detail)) {}

MFileNotCreated::MFileNotCreated(std::wstring detail)
    : MGeneric(L"Error while creating file", std::move(detail)) {}

MDeflate::MDeflate(std::wstring detail)
    : MGeneric(L"Error while decompressing", std::move(detail)) {}

MInflate::MInflate(std::wstring detail) : MGeneric(L"Error while compressing", std::move(detail)) {}

}  // namespace VyrSDK::FileIO::MZipArchiveError
