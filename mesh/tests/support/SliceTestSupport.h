#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/TempFolder.h"

namespace Vorpex::testing {

using Platform::testing::TempFolder;

std::vector<uint8_t> ReadAllBytes(const std::filesystem::path& path);
void WriteAllBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Little-endian byte builder for expected file images.
class ByteImage {
 public:
  ByteImage& Text(const std::string& text);
  ByteImage& U8(uint8_t v);
  ByteImage& U16(uint16_t v);
  ByteImage& U32(uint32_t v);
  ByteImage& F32(float v);
  ByteImage& Zeros(size_t count);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

using XY = std::pair<int32_t, int32_t>;

// Appends a contour with the given points (ring order) to a border or a slice
// contour layer and returns it.
template <class Layer>
auto* AddRing(Layer& layer, const std::vector<XY>& points, bool closed = true) {
  auto* c = layer.AddContour();
  for (const XY& p : points) c->AppendPoint(p.first, p.second, nullptr);
  c->Closed = closed ? 1 : 0;
  return c;
}

// Points of a contour in ring order from its first point.
template <class Contour>
std::vector<XY> RingOf(const Contour& c) {
  std::vector<XY> out;
  if (const auto* p = c.FirstPoint) {
    do {
      out.emplace_back(p->X, p->Y);
      p = p->Next;
    } while (p != c.FirstPoint);
  }
  return out;
}

}  // namespace Vorpex::testing
