/*
 * Forwards MZipArchive to the reading template, whose explicit argument keeps this overload from
 * calling itself.
 */
#include "documents/EncryptionLevels.h"

#include "documents/ZipArchive.h"

namespace VyrSDK::FileIO::Encryption {

ISAXDecryptor* ReadLevelHeader(VyrSAX::MZipArchive& archive) {
  return ReadLevelHeader<VyrSAX::MZipArchive>(archive);
}

}  // namespace VyrSDK::FileIO::Encryption
