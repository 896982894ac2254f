#pragma once

#include "documents/Encryption.h"

namespace VyrSAX {
class MZipArchive;
}

namespace VyrSDK::FileIO::Encryption {

// The decryptor named by the entry "blob_0000" of a zip container open for
// reading (level 0 when the entry is absent); see the template in Encryption.h.
ISAXDecryptor* ReadLevelHeader(VyrSAX::MZipArchive& archive);

}  // namespace VyrSDK::FileIO::Encryption
