#pragma once

#include "documents/Encryption.h"

namespace VyrSAX {
class MZipArchive;
}

// Encryptors and decryptors by level number, and the level header of a zip
// container (entry "blob_0000": little-endian int32 level, then level data).
// Only level 0 exists so far; the other levels plug in here.
namespace VyrSDK::FileIO::Encryption {

// A new encryptor the caller owns; null for a level that has none.
ISAXEncryptor* CreateEncryptor(unsigned level);
// A new decryptor the caller owns; MSAXError::MDecryptUnknownLevel for a
// level that has none.
ISAXDecryptor* CreateDecryptor(unsigned level);
// The decryptor named by the entry "blob_0000" of an archive open for
// reading (level 0 when the entry is absent). MDecryptUnknownLevel for an
// unknown level or a header shorter than its level field;
// MZipArchiveError::MDeflate when the entry cannot be read.
ISAXDecryptor* ReadLevelHeader(VyrSAX::MZipArchive& archive);

}  // namespace VyrSDK::FileIO::Encryption
