// Target over the point cache reader: the section check and the parameter
// header the job tests a file with, then the load into the layer records of
// a part opened from a slice file.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/Targets.h"
#include "mesh/SharedData.h"
#include "mesh/WideFile.h"
#include "points/PointCache.h"

namespace Vorpex::Fuzz::detail {
namespace {

constexpr uint32_t kMarks = ReadyIslands | ReadyPoints | ReadyFinal;
constexpr size_t kPointsAt = 35;  // magic, tag, size and count of section 1

// The cache part `which` (0 or 1), opened once, with new layer records: no
// islands, no contour maps, no marks.
MSharedData& EmptyPart(int which) {
  static const std::unique_ptr<MSharedData> parts[2] = {CachePart(), CachePart()};
  MSharedData& part = *parts[which];
  const uint64_t count = part.LayerCount();
  part.SetLayerGrid(part.FirstZ(), part.LayerStep(), 0);
  part.SetLayerGrid(part.FirstZ(), part.LayerStep(), count);
  return part;
}

uint64_t LittleEndian(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int k = 0; k < bytes; ++k) value |= uint64_t{at[k]} << (8 * k);
  return value;
}

// Field by field, the angle by its bits (a stored NaN reads back as itself).
bool SameParameters(MPointCacheParameters a, MPointCacheParameters b) {
  if (std::memcmp(&a.MinimumSelfSupportAngle, &b.MinimumSelfSupportAngle, sizeof(double)) != 0) return false;
  a.MinimumSelfSupportAngle = b.MinimumSelfSupportAngle = 0;
  return a == b;
}

// The layer records as values, to compare two loads.
struct PointPrint {
  int32_t X, Y, Z;
  uint8_t Flags, State;
  int32_t V0, V1;
  bool operator==(const PointPrint&) const = default;
};
struct IslandPrint {
  int32_t Below, Above;
  std::vector<PointPrint> Points;
  bool operator==(const IslandPrint&) const = default;
};
struct LayerPrint {
  std::vector<int32_t> ContourMap;
  std::vector<IslandPrint> Islands;
  bool operator==(const LayerPrint&) const = default;
};

std::vector<LayerPrint> PrintOf(const MSharedData& part) {
  std::vector<LayerPrint> prints;
  for (const MSharedDataLayer& layer : part.Layers()) {
    LayerPrint& print = prints.emplace_back();
    print.ContourMap = layer.ContourMap;
    for (const MIslandRecord& island : layer.Islands) {
      IslandPrint& ip = print.Islands.emplace_back(IslandPrint{island.Below, island.Above, {}});
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
        const MSupportPoint& p = e->Data;
        ip.Points.push_back({p.X, p.Y, p.Z, p.Flags, p.State, p.StateValues[0], p.StateValues[1]});
      }
    }
  }
  return prints;
}

uint64_t PointCount(const MSharedData& part) {
  uint64_t n = 0;
  for (const MSharedDataLayer& layer : part.Layers()) {
    for (const MIslandRecord& island : layer.Islands) n += island.Points.Count;
  }
  return n;
}

// Later stages follow links into the neighbouring layers and contour map
// entries into the layer's islands without checking them.
void CheckIndices(const MSharedData& part) {
  const auto& layers = part.Layers();
  for (size_t i = 0; i < layers.size(); ++i) {
    const int64_t here = static_cast<int64_t>(layers[i].Islands.size());
    const int64_t below = i == 0 ? 0 : static_cast<int64_t>(layers[i - 1].Islands.size());
    const int64_t above = i + 1 == layers.size() ? 0 : static_cast<int64_t>(layers[i + 1].Islands.size());
    for (int32_t entry : layers[i].ContourMap) {
      Check(entry >= -1 && entry < here, "a loaded contour map names an island the layer does not have");
    }
    for (const MIslandRecord& island : layers[i].Islands) {
      Check(island.Below >= -1 && island.Below < below, "a loaded island links to a missing island below");
      Check(island.Above >= -1 && island.Above < above, "a loaded island links to a missing island above");
    }
  }
}

// Section 1 alone: one island per layer without links, each point in the
// lowest layer at or above its z, the points above the top layer dropped.
void CheckPointsOnly(const MSharedData& part, const uint8_t* points, uint64_t n) {
  const auto& layers = part.Layers();
  uint64_t kept = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const int32_t z = static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(points + 12 * k + 8, 4)));
    kept += !layers.empty() && z <= layers.back().Z ? 1 : 0;
  }
  int64_t below = INT64_MIN;
  for (const MSharedDataLayer& layer : layers) {
    Check(layer.ContourMap.empty() && layer.Islands.size() == 1, "a points-only layer is not one island");
    Check(layer.Islands[0].Below == -1 && layer.Islands[0].Above == -1, "a points-only island has links");
    for (const auto* e = layer.Islands[0].Points.First; e != nullptr; e = e->Next) {
      Check(e->Data.Z <= layer.Z && e->Data.Z > below, "a point of a points-only file is in the wrong layer");
    }
    below = layer.Z;
  }
  Check(PointCount(part) == kept, "a points-only file loads other than its points up to the top layer");
}

// Whatever loads writes again and loads as the same records and parameters.
void CheckRoundTrip(const MSharedData& part, const MPointCacheParameters& parameters) {
  const std::wstring again = (WorkFolder() / "again.vorpex_pnts").wstring();
  Check(WritePointCache(part, parameters, OpenFile(again, "wb")), "a loaded part does not write");
  MSharedData& copy = EmptyPart(1);
  MPointCacheParameters reread;
  Check(ReadPointCache(again, copy, reread), "a loaded part, written again, does not load");
  Check(PrintOf(copy) == PrintOf(part), "a loaded part, written again, loads other records");
  Check(SameParameters(reread, parameters), "a loaded part, written again, loads other parameters");
}

}  // namespace

// The input is the cache file. Tested as the job tests it (section layout,
// parameter header), then loaded: every layer must be marked after any
// result; a failed load leaves no records, a load gives indices that stay
// within the layers, every point of section 1 (points-only files: those up
// to the top layer), the header's parameters, and records that write again
// and load the same.
int RunPointCache(const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.vorpex_pnts");
  bool checked = false, pointsOnly = false, headed = false;
  MPointCacheParameters header;
  {
    std::FILE* file = OpenFile(path, "rb");
    Check(file != nullptr, "the point cache input does not open");
    checked = CheckPointCacheSections(file, pointsOnly);
    headed = ReadPointCacheHeader(file, header);
    std::fclose(file);
  }

  MSharedData& part = EmptyPart(0);
  MPointCacheParameters parameters;
  const bool loaded = ReadPointCache(path, part, parameters);
  for (const MSharedDataLayer& layer : part.Layers()) {
    Check(layer.IsReady(kMarks), "a layer is left unmarked after a point cache load");
  }
  if (!loaded) {
    for (const MSharedDataLayer& layer : part.Layers()) {
      Check(layer.Islands.empty() && layer.ContourMap.empty(), "a failed point cache load leaves records");
    }
    return 0;
  }
  Check(size >= kPointsAt, "a point cache shorter than its first section loads");
  const uint64_t n = LittleEndian(data + 27, 8);
  Check(n <= (size - kPointsAt) / 12, "a point cache loads more points than it holds");
  CheckIndices(part);
  if (size - kPointsAt == 12 * n) {
    Check(checked && pointsOnly, "a file that loads as points only fails the section check");
    CheckPointsOnly(part, data + kPointsAt, n);
    return 0;
  }
  Check(!checked || !pointsOnly, "a file the section check finds points-only loads with islands");
  Check(PointCount(part) == n, "a point cache loads other than the points of its first section");
  if (headed) Check(SameParameters(header, parameters), "the header and the load read different parameters");
  CheckRoundTrip(part, parameters);
  return 0;
}

}  // namespace Vorpex::Fuzz::detail
