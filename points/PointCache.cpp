#include "points/PointCache.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "mesh/SharedData.h"
#include "mesh/WideFile.h"

namespace Vorpex {
namespace {

constexpr char kMagic[11] = {'v', 'o', 'r', 'p', 'e', 'x', '_', 'p', 'n', 't', 's'};
constexpr uint64_t kPointsTag = 1;
constexpr uint64_t kStructureTag = 0x8000000000000002ull;
constexpr uint32_t kParameterVersion = 12;
constexpr uint32_t kMarks = ReadyIslands | ReadyPoints | ReadyFinal;

// Flag byte of a point.
enum : uint8_t { kStoredFlags = 0x03, kStateReachable = 0x04, kStateCandidate = 0x08 };

// Width codes of a layer record's values.
enum : uint32_t { kWidth32 = 0, kWidth8 = 1, kWidth16 = 2 };

// Little-endian writes; the first failed write is kept.
class Writer {
 public:
  explicit Writer(std::FILE* file) : file_(file) {}

  void Bytes(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) ok_ = false;
  }
  void Unsigned(uint64_t value, int bytes) {
    uint8_t buffer[8];
    for (int k = 0; k < bytes; ++k) buffer[k] = static_cast<uint8_t>(value >> (8 * k));
    Bytes(buffer, static_cast<size_t>(bytes));
  }
  void U8(uint8_t v) { Unsigned(v, 1); }
  void U32(uint32_t v) { Unsigned(v, 4); }
  void U64(uint64_t v) { Unsigned(v, 8); }
  void I32(int32_t v) { Unsigned(static_cast<uint32_t>(v), 4); }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(bits);
  }
  void Fail() { ok_ = false; }
  bool Ok() const { return ok_; }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

// Little-endian reads that count the bytes left in the file, so that counts
// read from the file can be checked against what it can still hold.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}

  // Measures the file and goes to its start.
  bool Start() {
    if (fseeko(file_, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file_);
    if (end < 0 || fseeko(file_, 0, SEEK_SET) != 0) return false;
    left_ = static_cast<uint64_t>(end);
    return true;
  }
  bool Bytes(void* data, size_t size) {
    const size_t got = std::fread(data, 1, size, file_);
    left_ -= std::min<uint64_t>(left_, got);
    return got == size;
  }
  bool Unsigned(uint64_t& value, int bytes) {
    uint8_t buffer[8];
    if (!Bytes(buffer, static_cast<size_t>(bytes))) return false;
    value = 0;
    for (int k = 0; k < bytes; ++k) value |= uint64_t{buffer[k]} << (8 * k);
    return true;
  }
  bool U8(uint8_t& v) { return Read(v, 1); }
  bool U32(uint32_t& v) { return Read(v, 4); }
  bool U64(uint64_t& v) { return Unsigned(v, 8); }
  bool I32(int32_t& v) {
    uint32_t raw;
    if (!U32(raw)) return false;
    v = static_cast<int32_t>(raw);
    return true;
  }
  bool Magic() {
    char magic[sizeof kMagic];
    return Bytes(magic, sizeof magic) && std::memcmp(magic, kMagic, sizeof magic) == 0;
  }
  // Skips size bytes; false when fewer are left.
  bool Skip(uint64_t size) {
    if (size > left_ || size > uint64_t{INT64_MAX}) return false;
    if (fseeko(file_, static_cast<off_t>(size), SEEK_CUR) != 0) return false;
    left_ -= size;
    return true;
  }
  uint64_t Left() const { return left_; }

 private:
  template <class T>
  bool Read(T& v, int bytes) {
    uint64_t raw;
    if (!Unsigned(raw, bytes)) return false;
    v = static_cast<T>(raw);
    return true;
  }

  std::FILE* file_;
  uint64_t left_ = 0;
};

// The 60-byte block; false when the first word is missing or not 12. The
// caller looks at the stream for errors in the rest.
bool ReadParameterBlock(Reader& in, MPointCacheParameters& parameters) {
  uint32_t version;
  if (!in.U32(version) || version != kParameterVersion) return false;
  parameters.Version = version;
  uint64_t angle = 0;
  in.U32(parameters.LaserBeamDiameter);
  if (in.U64(angle)) std::memcpy(&parameters.MinimumSelfSupportAngle, &angle, 8);
  for (uint32_t* v : {&parameters.PointInfluenceRegion, &parameters.BorderPointInfluenceRegion,
                      &parameters.NoSupportOffset, &parameters.XYOffset, &parameters.WindowLength,
                      &parameters.BorderPointContactWidth, &parameters.InteriorPointContactWidth,
                      &parameters.AnchorContactWidth, &parameters.LayerThickness, &parameters.SlicePosition,
                      &parameters.InputCrc}) {
    in.U32(*v);
  }
  return true;
}

// Magic, tag 1 and a section 1 size of at least 8 that the file can hold.
bool ReadPointsSectionHead(Reader& in, uint64_t& size) {
  uint64_t tag;
  return in.Start() && in.Magic() && in.U64(tag) && tag == kPointsTag && in.U64(size) && size >= 8 &&
         size <= in.Left();
}

uint64_t PointCount(const MSharedData& part) {
  uint64_t n = 0;
  for (const MSharedDataLayer& layer : part.Layers()) {
    for (const MIslandRecord& island : layer.Islands) n += island.Points.Count;
  }
  return n;
}

// Calls f for every point in file order.
template <class F>
void ForEachPoint(const MSharedData& part, F f) {
  for (const MSharedDataLayer& layer : part.Layers()) {
    for (const MIslandRecord& island : layer.Islands) {
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next) f(e->Data);
    }
  }
}

int WidthBytes(uint32_t code) { return code == kWidth8 ? 1 : code == kWidth16 ? 2 : 4; }

void WriteLayerRecord(Writer& out, const MSharedDataLayer& layer) {
  const uint64_t m = layer.ContourMap.size();
  uint64_t largest = m;
  for (const MIslandRecord& island : layer.Islands) {
    for (int32_t link : {island.Below, island.Above}) {
      if (link != -1) largest = std::max<uint64_t>(largest, static_cast<uint32_t>(link));
    }
  }
  if (m > (UINT32_MAX - 3) / 4) return out.Fail();
  const uint32_t code = largest < 255 ? kWidth8 : largest < 65535 ? kWidth16 : kWidth32;
  const int width = WidthBytes(code);
  out.U32(static_cast<uint32_t>(4 * m + code));
  for (int32_t entry : layer.ContourMap) out.Unsigned(static_cast<uint32_t>(entry), width);
  for (const MIslandRecord& island : layer.Islands) {
    out.Unsigned(static_cast<uint32_t>(island.Below), width);
    out.Unsigned(static_cast<uint32_t>(island.Above), width);
    if (island.Points.Count > UINT32_MAX) return out.Fail();
    out.U32(static_cast<uint32_t>(island.Points.Count));
  }
}

// A value of a layer record; the value of all ones in its width is -1.
bool ReadIndex(Reader& in, int width, int32_t& value) {
  uint64_t raw;
  if (!in.Unsigned(raw, width)) return false;
  const uint64_t none = width == 4 ? 0xFFFFFFFFull : (uint64_t{1} << (8 * width)) - 1;
  value = raw == none ? -1 : static_cast<int32_t>(static_cast<uint32_t>(raw));
  return true;
}

void AppendPoint(MSupportPointList& list, const MSupportPoint& point) { list.AppendNew() = point; }

// Section 1 alone: one island per layer, the points up to its z in z order.
void LoadPointsOnly(std::vector<MSupportPoint>& points, MSharedData& part) {
  std::stable_sort(points.begin(), points.end(),
                   [](const MSupportPoint& a, const MSupportPoint& b) { return a.Z < b.Z; });
  size_t next = 0;
  for (MSharedDataLayer& layer : part.Layers()) {
    layer.Islands.clear();
    layer.Islands.resize(1);
    for (; next < points.size() && points[next].Z <= layer.Z; ++next) AppendPoint(layer.Islands[0].Points, points[next]);
  }
}

bool ReadPointFlags(Reader& in, std::vector<MSupportPoint>& points) {
  for (MSupportPoint& p : points) {
    uint8_t flags;
    if (!in.U8(flags)) return false;
    p.Flags = flags & kStoredFlags;
    if (flags & kStateReachable) {
      p.State = MSupportPoint::StateReachableBorder;
      if (!in.I32(p.StateValues[0]) || !in.I32(p.StateValues[1])) return false;
    } else if (flags & kStateCandidate) {
      p.State = MSupportPoint::StateLatticeCandidate;
    }
  }
  return true;
}

// One layer record: contour map, islands with their links and points. Every
// count is checked against the bytes left, the island count against the
// contour map, Below against the island count of the layer below and the
// point counts against the points left.
bool ReadLayerRecord(Reader& in, MSharedDataLayer& layer, int64_t islandsBelow,
                     const std::vector<MSupportPoint>& points, size_t& next) {
  uint32_t header;
  if (!in.U32(header)) return false;
  layer.Islands.clear();
  layer.ContourMap.clear();
  if (header <= 3) return true;
  const uint64_t m = header / 4;
  const int width = WidthBytes(header & 1 ? kWidth8 : header & 2 ? kWidth16 : kWidth32);
  if (m > in.Left() / static_cast<uint64_t>(width)) return false;
  layer.ContourMap.resize(m);
  int64_t largest = -1;
  for (int32_t& entry : layer.ContourMap) {
    if (!ReadIndex(in, width, entry)) return false;
    if (entry < -1 || (entry != -1 && static_cast<uint64_t>(entry) >= m)) return false;
    largest = std::max<int64_t>(largest, entry);
  }
  const uint64_t islands = static_cast<uint64_t>(largest + 1);
  if (islands > in.Left() / (2 * static_cast<uint64_t>(width) + 4)) return false;
  layer.Islands.resize(islands);
  for (MIslandRecord& island : layer.Islands) {
    uint32_t k;
    if (!ReadIndex(in, width, island.Below) || !ReadIndex(in, width, island.Above) || !in.U32(k)) return false;
    if (island.Below < -1 || island.Below >= islandsBelow || island.Above < -1) return false;
    if (k > points.size() - next) return false;
    for (const size_t end = next + k; next < end; ++next) AppendPoint(island.Points, points[next]);
  }
  return true;
}

bool LoadStructure(Reader& in, std::FILE* file, std::vector<MSupportPoint>& points, MSharedData& part,
                   MPointCacheParameters& parameters) {
  uint64_t size;
  if (!in.U64(size)) return false;
  ReadParameterBlock(in, parameters);  // its result is not looked at: the stream's state is
  if (std::ferror(file) || std::feof(file)) return false;
  if (!ReadPointFlags(in, points) || std::ferror(file) || std::feof(file)) return false;
  std::vector<MSharedDataLayer>& layers = part.Layers();
  size_t next = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    const int64_t below = i == 0 ? 0 : static_cast<int64_t>(layers[i - 1].Islands.size());
    if (!ReadLayerRecord(in, layers[i], below, points, next)) return false;
  }
  // Above links can be checked once the layer above is read.
  for (size_t i = 0; i < layers.size(); ++i) {
    const int64_t above = i + 1 < layers.size() ? static_cast<int64_t>(layers[i + 1].Islands.size()) : 0;
    for (const MIslandRecord& island : layers[i].Islands) {
      if (island.Above >= above) return false;
    }
  }
  // The writer stores every point in some island: points left over mean
  // counts that disagree, and would be lost silently.
  return next == points.size();
}

}  // namespace

bool WritePointCacheParameterBlock(std::FILE* file, const MPointCacheParameters& parameters) {
  if (file == nullptr) return false;
  Writer out(file);
  out.U32(kParameterVersion);
  out.U32(parameters.LaserBeamDiameter);
  out.F64(parameters.MinimumSelfSupportAngle);
  for (uint32_t v : {parameters.PointInfluenceRegion, parameters.BorderPointInfluenceRegion, parameters.NoSupportOffset,
                     parameters.XYOffset, parameters.WindowLength, parameters.BorderPointContactWidth,
                     parameters.InteriorPointContactWidth, parameters.AnchorContactWidth, parameters.LayerThickness,
                     parameters.SlicePosition, parameters.InputCrc}) {
    out.U32(v);
  }
  return out.Ok() && std::ferror(file) == 0;
}

bool WritePointCache(const MSharedData& part, const MPointCacheParameters& parameters, std::FILE* file) {
  if (file == nullptr) return false;
  Writer out(file);
  out.Bytes(kMagic, sizeof kMagic);
  const uint64_t n = PointCount(part);
  out.U64(kPointsTag);
  out.U64(8 + 12 * n);
  out.U64(n);
  ForEachPoint(part, [&](const MSupportPoint& p) {
    out.I32(p.X);
    out.I32(p.Y);
    out.I32(p.Z);
  });

  out.U64(kStructureTag);
  const off_t sizeField = ftello(file);
  if (sizeField < 0) out.Fail();
  out.U64(0);
  if (!WritePointCacheParameterBlock(file, parameters)) out.Fail();
  ForEachPoint(part, [&](const MSupportPoint& p) {
    const uint8_t state = p.State == MSupportPoint::StateLatticeCandidate  ? kStateCandidate
                          : p.State == MSupportPoint::StateReachableBorder ? kStateReachable
                                                                           : 0;
    out.U8(static_cast<uint8_t>(state | (p.Flags & kStoredFlags)));
    if (state == kStateReachable) {
      out.I32(p.StateValues[0]);
      out.I32(p.StateValues[1]);
    }
  });
  for (const MSharedDataLayer& layer : part.Layers()) WriteLayerRecord(out, layer);

  const off_t end = ftello(file);
  if (end < 0 || sizeField < 0 || fseeko(file, sizeField, SEEK_SET) != 0) {
    out.Fail();
  } else {
    out.U64(static_cast<uint64_t>(end - sizeField - 8));
  }
  const bool written = out.Ok() && std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

bool ReadPointCacheParameterBlock(std::FILE* file, MPointCacheParameters& parameters) {
  if (file == nullptr) return false;
  Reader in(file);
  return ReadParameterBlock(in, parameters) && std::ferror(file) == 0 && std::feof(file) == 0;
}

bool ReadPointCacheHeader(std::FILE* file, MPointCacheParameters& parameters) {
  if (file == nullptr) return false;
  Reader in(file);
  uint64_t size, tag;
  return ReadPointsSectionHead(in, size) && in.Skip(size) && in.U64(tag) && tag == kStructureTag && in.U64(size) &&
         ReadPointCacheParameterBlock(file, parameters);
}

bool CheckPointCacheSections(std::FILE* file, bool& pointsOnly) {
  if (file == nullptr) return false;
  Reader in(file);
  uint64_t size, tag;
  if (!ReadPointsSectionHead(in, size) || !in.Skip(size)) return false;
  if (in.Left() == 0) {
    pointsOnly = true;
    return true;
  }
  // Section 2 reaches exactly to the end of the file: a size beyond it is a
  // truncated file, one short of it leaves bytes after the section.
  if (!in.U64(tag) || tag != kStructureTag || !in.U64(size) || size != in.Left()) return false;
  pointsOnly = false;
  return true;
}

bool ReadPointCache(const std::wstring& path, MSharedData& part, MPointCacheParameters& parameters) {
  // Later stages wait for these marks; a failed read must not leave them
  // waiting, nor hand them records with links checked only in part: the
  // layers are marked once the whole file is read and checked, and emptied
  // first when it failed.
  bool ok = false;
  struct MarkAll {
    MSharedData& Part;
    const bool& Ok;
    ~MarkAll() {
      if (!Ok) {
        for (MSharedDataLayer& layer : Part.Layers()) {
          layer.Islands.clear();
          layer.ContourMap.clear();
        }
      }
      Part.MarkAllLayersReady(kMarks);
    }
  } markAll{part, ok};

  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return false;
  Reader in(file);
  uint64_t size, n;
  if (ReadPointsSectionHead(in, size) && in.U64(n) && (size - 8) % 12 == 0 && (size - 8) / 12 == n &&
      n <= in.Left() / 12) {
    std::vector<MSupportPoint> points(n);
    ok = true;
    for (MSupportPoint& p : points) ok = ok && in.I32(p.X) && in.I32(p.Y) && in.I32(p.Z);
    if (ok && in.Left() == 0) {
      LoadPointsOnly(points, part);
    } else if (ok) {
      uint64_t tag;
      ok = in.U64(tag) && tag == kStructureTag && LoadStructure(in, file, points, part, parameters);
    }
  }
  ok = ok && std::ferror(file) == 0;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

uint32_t FileCrc32(const std::wstring& path) {
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  unsigned char block[256];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    crc = crc32(crc, block, static_cast<uInt>(got));
  }
  std::fclose(file);
  return static_cast<uint32_t>(crc);
}

}  // namespace Vorpex
