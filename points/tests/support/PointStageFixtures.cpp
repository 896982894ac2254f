/*
 * Builds test parts by way of a real slice file and flattens their points for comparison.
 * StackPart writes the stack, opens it again and classifies it if asked; the readers then walk
 * layers, islands and points in stored order, so a changed order shows as a difference too.
 */
#include "points/tests/support/PointStageFixtures.h"

#include <fstream>

#include "points/IslandClassifier.h"

namespace Vorpex::testing {

StackPart::StackPart(const std::vector<StackLayer>& layers, bool classify, const std::vector<int32_t>& zs) {
  const std::wstring path = Dir.WideFile("part.slc");
  // A failed write leaves Part null, just as a file without layers does, so tests must check Part
  // before using it.
  if (!WriteStack(path, layers, 4, zs)) return;
  Part = OpenPart(path, 4);
  if (Part && classify) MIslandClassifier::Classify(*Part, 500, 2);
}

std::vector<FinalPoint> FinalPointsOf(const MSharedData& part) {
  std::vector<FinalPoint> out;
  for (uint64_t k = 0; k < part.LayerCount(); ++k) {
    const MSharedDataLayer& layer = part.Layers()[k];
    for (std::size_t i = 0; i < layer.Islands.size(); ++i) {
      for (const auto* e = layer.Islands[i].Points.First; e; e = e->Next) {
        const MSupportPoint& p = e->Data;
        out.push_back({k, i, p.X, p.Y, p.Z, p.Flags, p.ContactWidth});
      }
    }
  }
  return out;
}

std::vector<std::size_t> PointCounts(const MSharedData& part) {
  std::vector<std::size_t> counts;
  for (const MSharedDataLayer& layer : part.Layers()) {
    std::size_t n = 0;
    for (const MIslandRecord& island : layer.Islands) n += island.Points.Count;
    counts.push_back(n);
  }
  return counts;
}

bool AllLayersReady(const MSharedData& part, uint32_t mask) {
  for (const MSharedDataLayer& layer : part.Layers()) {
    if (!layer.IsReady(mask)) return false;
  }
  return true;
}

std::wstring WriteStl(const TempFolder& dir, const std::string& name, const std::string& bytes) {
  // Binary mode keeps the bytes unchanged. The stream closes when the function returns, so the
  // caller can open the file at once.
  std::ofstream out(dir.Path() / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return dir.WideFile(name);
}

}  // namespace Vorpex::testing
