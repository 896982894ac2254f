#include "documents/detail/TemporaryFolder.h"

#include <random>

#include "documents/TemporaryDirectory.h"

namespace VyrSAX::detail {

namespace FS = VyrSDK::FileIO::FileSystem;

const std::wstring& ProcessWorkingFolder() {
  return FS::GetProcessTemporaryDirectory(FS::GetTemporaryRoot())->Path();
}

std::wstring MakeTemporaryPath() { return FS::MakeTemporaryPath(FS::GetTemporaryRoot()); }

std::wstring NewUuidText() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  unsigned char bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t value = generator();
    for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += L'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace VyrSAX::detail
