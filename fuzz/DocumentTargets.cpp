// Targets over the documents library's readers: the zip archive, the three
// document containers (at whatever level their level header names), level
// headers with the content they decrypt, and the plain XML reader.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "documents/AesEncryption.h"
#include "documents/DocumentLimits.h"
#include "documents/Encryption.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SQLiteConnection.h"
#include "documents/XMLReader.h"
#include "documents/ZipArchive.h"
#include "fuzz/detail/FuzzDocument.h"
#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/Targets.h"

namespace Vorpex::Fuzz::detail {
namespace {

namespace SAXError = VyrSDK::FileIO::MSAXError;
namespace ZipError = VyrSDK::FileIO::MZipArchiveError;
namespace Encryption = VyrSDK::FileIO::Encryption;
using VyrSDK::FileIO::SQLite::SQLiteError;

enum class Container { Zip, Xml, SQLite };

// The container SAXReader::Read chooses for these first bytes.
Container ContainerOf(const uint8_t* data, size_t size) {
  if (size >= 2 && ((data[0] == 'P' && data[1] == 'K') || (data[0] == 'Q' && data[1] == 'Z'))) return Container::Zip;
  static const char kSQLite[16] = "SQLite format 3";
  if (size >= 16 && std::memcmp(data, kSQLite, 16) == 0) return Container::SQLite;
  return Container::Xml;
}

// Loads the file into the document model; every failure the library
// documents for a document it cannot read is an answer, not a finding.
int LoadDocument(Container container, const uint8_t* data, size_t size) {
  if (ContainerOf(data, size) != container) return -1;
  const std::wstring path = InputFile(data, size, "input.document");
  DocumentRoot root;
  try {
    VyrSAX::SAXReader reader;
    reader.Read(path, &root);
    reader.CallAfterLoad();
  } catch (const SAXError::MGeneric&) {
  } catch (const ZipError::MGeneric&) {
  } catch (const SQLiteError&) {
  }
  return 0;
}

// Hands elements on to a handler of their own by a rule the input controls:
// a name of even length gets one, "Skip" is refused with its subtree.
class XmlProbe : public VyrSAX::IXMLReader {
 public:
  bool OnElement(const std::wstring& name, VyrSAX::MXMLReader& reader) override {
    std::wstring text;
    reader.GetText(text);
    int32_t signedValue = 0;
    uint32_t unsignedValue = 0;
    reader.GetTextInt(signedValue);
    reader.GetTextUInt(unsignedValue);
    reader.GetAttribute(L"id");
    reader.GetAncestor(0);
    reader.GetAncestor(2);
    if (name == L"Skip") return false;
    if (name.size() % 2 == 0) reader.PushHandler(new XmlProbe);
    return true;
  }
};

}  // namespace

// Opens the archive, lists it, and reads every entry whole.
int RunZipArchive(const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.zip");
  VyrSAX::MZipArchive archive;
  if (!archive.OpenRead(path.c_str())) return 0;
  VyrSAX::MZipEntryInfo info;
  archive.GetCurrentEntryInfo(info);
  archive.LocateEntry("header.xml");
  if (archive.LoadEntryList()) {
    const std::vector<VyrSAX::MZipEntryInfo> entries = *archive.GetEntryList();
    std::vector<char> buffer(65536);
    for (const VyrSAX::MZipEntryInfo& entry : entries) {
      try {
        VyrSAX::MZipEntryHandle handle = archive.OpenEntry(entry.Name.c_str());
        while (archive.ReadFromEntry(handle, buffer.data(), static_cast<int>(buffer.size())) > 0) {
        }
        archive.AtEntryEnd(handle);
        archive.CloseEntry(handle);
      } catch (const ZipError::MGeneric&) {
      }
    }
  }
  archive.Close();
  return 0;
}

int RunZipDocument(const uint8_t* data, size_t size) { return LoadDocument(Container::Zip, data, size); }
int RunXmlDocument(const uint8_t* data, size_t size) { return LoadDocument(Container::Xml, data, size); }
int RunSQLiteDocument(const uint8_t* data, size_t size) { return LoadDocument(Container::SQLite, data, size); }

// Input: the level header's length (byte 0), the level header, then content
// stored under "header.xml". The decryptor the header names decrypts the
// content whole and in place; at level 7, whose records a mutation cannot
// authenticate, the content is also inflated as the compressed record it
// would hold.
int RunLevelHeader(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 < data[0]) return -1;
  const size_t headerLength = data[0];
  const std::string content(reinterpret_cast<const char*>(data) + 1 + headerLength, size - 1 - headerLength);
  try {
    std::unique_ptr<Encryption::ISAXDecryptor> decryptor(
        Encryption::DecryptorFromLevelHeader(data + 1, headerLength));
    std::string text;
    decryptor->TransformEntry(text, content, "header.xml", VyrSAX::GetDocumentLimits().MaxHeaderEntry);
    std::string inPlace = content;
    decryptor->DecryptInPlace(inPlace.data(), inPlace.size());
    if (decryptor->GetLevel() == 7) VyrSDK::FileIO::Crypto::InflateWithLength(text, content);
  } catch (const SAXError::MGeneric&) {
  }
  return 0;
}

int RunXmlReader(const uint8_t* data, size_t size) {
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  VyrSAX::MXMLReader reader;
  XmlProbe root;
  reader.PushHandler(&root);
  try {
    reader.Parse(input);
  } catch (const SAXError::MGeneric&) {
  }
  return 0;
}

}  // namespace Vorpex::Fuzz::detail
