#pragma once

#include <cstdint>

// The little-endian 32-bit integers of stored formats, read and written
// bytewise: any alignment, any host byte order.
namespace VyrSDK::FileIO::detail {

inline uint32_t LoadLE32(const void* bytes) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void StoreLE32(void* bytes, uint32_t value) {
  auto* p = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace VyrSDK::FileIO::detail
