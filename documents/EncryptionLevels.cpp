#include "documents/EncryptionLevels.h"

#include <memory>

#include "documents/SAXErrors.h"
#include "documents/ZipArchive.h"
#include "documents/detail/ZipRecords.h"

namespace VyrSDK::FileIO::Encryption {
namespace {

constexpr int kLevelHeaderMax = 1024;

}  // namespace

ISAXEncryptor* CreateEncryptor(unsigned level) {
  if (level == 0) return new MSAXEncryptorDummy();
  return nullptr;
}

ISAXDecryptor* CreateDecryptor(unsigned level) {
  if (level == 0) return new MSAXDecryptorDummy();
  throw MSAXError::MDecryptUnknownLevel();
}

ISAXDecryptor* ReadLevelHeader(VyrSAX::MZipArchive& archive) {
  VyrSAX::MZipEntryHandle entry;
  try {
    entry = archive.OpenEntry("blob_0000");
  } catch (const MZipArchiveError::MFileNotFound&) {
    return CreateDecryptor(0);
  }
  unsigned char header[kLevelHeaderMax];
  int count = 0;
  for (int n; count < kLevelHeaderMax &&
              (n = archive.ReadFromEntry(entry, header + count, kLevelHeaderMax - count)) > 0;) {
    count += n;
  }
  archive.CloseEntry(entry);
  // Without its four level bytes a header names no level.
  if (count < 4) throw MSAXError::MDecryptUnknownLevel();
  std::unique_ptr<ISAXDecryptor> decryptor(CreateDecryptor(VyrSAX::detail::GetU32(header)));
  decryptor->ReadHeader(header, static_cast<size_t>(count));
  return decryptor.release();
}

}  // namespace VyrSDK::FileIO::Encryption
