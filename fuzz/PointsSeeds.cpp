// The part the point cache target reads into, and the target's seeds:
// point caches written by the cache's own writer from parts made in code on
// that part's layer grid, so that every seed loads.
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/SliceSeeds.h"
#include "fuzz/detail/Targets.h"
#include "mesh/SharedData.h"
#include "mesh/SliceIO.h"
#include "mesh/WideFile.h"
#include "points/PointCache.h"

namespace Vorpex::Fuzz::detail {
namespace {

// Five layers 0.1 mm apart: two islands, an island with a hole, one island,
// an empty layer, one island.
const std::vector<SeedLayer>& PartLayers() {
  static const std::vector<SeedLayer> layers = {{1000, Content::TwoSquares},
                                                {2000, Content::SquareWithHole},
                                                {3000, Content::Square},
                                                {4000, Content::Empty},
                                                {5000, Content::Square}};
  return layers;
}

const std::filesystem::path& PartSliceFile() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = FreshFolder("point-cache-part") / "part.slc";
    if (!WriteSliceFile(file, kSlc, PartLayers(), I2DSliceIO::MetricUnitScale(), 1)) {
      Finding("cannot write the slice file of the point cache part");
    }
    return file;
  }();
  return path;
}

// Parameters as a job fills them for a part sliced at 0.1 mm.
MPointCacheParameters SampleParameters() {
  MPointCacheParameters p;
  p.LaserBeamDiameter = 800;
  p.MinimumSelfSupportAngle = 42.5;
  p.PointInfluenceRegion = 15000;
  p.BorderPointInfluenceRegion = 12000;
  p.NoSupportOffset = 2000;
  p.XYOffset = 1500;
  p.WindowLength = 3;
  p.BorderPointContactWidth = 4000;
  p.InteriorPointContactWidth = 5000;
  p.AnchorContactWidth = 6000;
  p.LayerThickness = 1000;
  p.SlicePosition = 1;
  p.InputCrc = 0x5EED0123;
  return p;
}

MSupportPoint& AddPoint(MIslandRecord& island, int32_t x, int32_t y, int32_t z, uint8_t flags, uint8_t state = 0) {
  MSupportPoint& p = island.Points.AppendNew();
  p.X = x, p.Y = y, p.Z = z, p.Flags = flags, p.State = state;
  return p;
}

void SetIslands(MSharedDataLayer& layer, std::vector<int32_t> contourMap, std::vector<std::pair<int32_t, int32_t>> links) {
  layer.ContourMap = std::move(contourMap);
  layer.Islands.resize(links.size());
  for (size_t k = 0; k < links.size(); ++k) {
    layer.Islands[k].Below = links[k].first;
    layer.Islands[k].Above = links[k].second;
  }
}

// The islands of the part's slices: the left square of layer 0 carries the
// ring of layer 1, which carries the square of layer 2; layer 4 starts anew.
void FillIslands(MSharedData& part) {
  auto& layers = part.Layers();
  SetIslands(layers[0], {0, 1}, {{-1, 0}, {-1, -1}});
  SetIslands(layers[1], {0, 0}, {{0, 0}});
  SetIslands(layers[2], {0}, {{0, -1}});
  SetIslands(layers[4], {0}, {{-1, -1}});
}

// Points of every state and stored flag, some flags the cache drops, and an
// island without points.
void FillPoints(MSharedData& part) {
  auto& layers = part.Layers();
  AddPoint(layers[0].Islands[0], 12000, 11000, 1000, MSupportPoint::BorderPoint | MSupportPoint::LoneIsland);
  MSupportPoint& reachable = AddPoint(layers[0].Islands[0], 15000, 15000, 1000, MSupportPoint::Anchor,
                                      MSupportPoint::StateReachableBorder);
  reachable.StateValues[0] = 7;
  reachable.StateValues[1] = -8;
  AddPoint(layers[0].Islands[1], 35000, 15000, 1000, MSupportPoint::BorderPoint | MSupportPoint::Anchor,
           MSupportPoint::StateLatticeCandidate);
  AddPoint(layers[1].Islands[0], 25000, 38000, 2000, MSupportPoint::BorderPoint);
  MSupportPoint& top = AddPoint(layers[4].Islands[0], 14000, 16000, 5000, 0, MSupportPoint::StateReachableBorder);
  top.StateValues[0] = -3;
  top.StateValues[1] = 12;
}

uint64_t PointCount(const MSharedData& part) {
  uint64_t n = 0;
  for (const MSharedDataLayer& layer : part.Layers()) {
    for (const MIslandRecord& island : layer.Islands) n += island.Points.Count;
  }
  return n;
}

// Writes the part's cache as the seed name; pointsOnly keeps section 1
// alone, as a file that holds points without their islands.
void AddCacheSeed(std::vector<Seed>& seeds, const std::string& name, const MSharedData& part, bool pointsOnly) {
  const std::filesystem::path path = WorkFolder() / "seeds-point-cache" / name;
  const bool ok = WritePointCache(part, SampleParameters(), OpenFile(path.wstring(), "wb"));
  AddSeed(seeds, name, path, ok);
  if (pointsOnly) seeds.back().Bytes.resize(35 + 12 * PointCount(part));
}

}  // namespace

std::unique_ptr<MSharedData> CachePart() {
  auto part = std::make_unique<MSharedData>();
  const MSliceFile* file = part->OpenSliceFile(PartSliceFile().wstring(), kSlc, INT_MAX);
  Check(file != nullptr && file->IsValid() && part->LayerCount() == PartLayers().size(),
        "the slice file of the point cache part does not open as its layers");
  return part;
}

std::vector<Seed> PointCacheSeeds() {
  FreshFolder("seeds-point-cache");
  std::vector<Seed> seeds;
  {
    const std::unique_ptr<MSharedData> part = CachePart();
    FillIslands(*part);
    FillPoints(*part);
    AddCacheSeed(seeds, "islands_and_points", *part, false);
    AddCacheSeed(seeds, "points_only", *part, true);
    // Points-only files place points by z alone: one below the first layer,
    // one between layers, one above the top layer (dropped).
    AddPoint(part->Layers()[2].Islands[0], 20000, 20000, 2500, 0);
    AddPoint(part->Layers()[4].Islands[0], 20000, 20000, 9000, 0);
    AddPoint(part->Layers()[4].Islands[0], 20000, 20000, -400, 0);
    AddCacheSeed(seeds, "points_only_off_the_layers", *part, true);
  }
  {
    const std::unique_ptr<MSharedData> part = CachePart();
    FillIslands(*part);
    AddCacheSeed(seeds, "islands_without_points", *part, false);
  }
  {
    const std::unique_ptr<MSharedData> part = CachePart();
    AddCacheSeed(seeds, "no_islands", *part, false);
  }
  {
    // 300 contours in layer 0 and a link to its island 299: values of 16 bits.
    const std::unique_ptr<MSharedData> part = CachePart();
    std::vector<int32_t> contours;
    std::vector<std::pair<int32_t, int32_t>> links(300, {-1, -1});
    for (int32_t k = 0; k < 300; ++k) contours.push_back(k);
    links[299].second = 0;
    SetIslands(part->Layers()[0], contours, links);
    SetIslands(part->Layers()[1], {0, -1}, {{299, -1}});
    AddPoint(part->Layers()[0].Islands[299], 30000, 30000, 1000, MSupportPoint::BorderPoint);
    AddPoint(part->Layers()[1].Islands[0], 30000, 30000, 2000, 0, MSupportPoint::StateLatticeCandidate);
    AddCacheSeed(seeds, "wide_indices", *part, false);
  }
  return seeds;
}

}  // namespace Vorpex::Fuzz::detail
