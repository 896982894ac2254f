/*
 * Moves whole files to and from byte vectors and builds expected file images, lowest byte first,
 * through calls that return the builder for chaining.
 */
#include "mesh/tests/support/SliceTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Vorpex::testing {

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAllBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAllBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ByteImage& ByteImage::Text(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

ByteImage& ByteImage::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

// 0x1234 is stored as 34 12.
ByteImage& ByteImage::U16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

ByteImage& ByteImage::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

ByteImage& ByteImage::F32(float v) {
  uint32_t bits = 0;
  // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, stored as 00
  // 00 80 3F.
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

ByteImage& ByteImage::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

}  // namespace Vorpex::testing
