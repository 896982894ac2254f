#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Vorpex::testing {

// A private scratch folder (0700) removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Wide path of a file inside the folder, as the file object takes it.
  std::wstring File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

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
