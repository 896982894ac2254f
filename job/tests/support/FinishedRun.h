#pragma once

// What a finished run wrote, read back for the checks of the checker of
// finished runs (bench/check.cpp) and the whole-run tests: the part sliced
// as the job slices an STL input, the support points of its point file,
// and the contact tips of its NES file.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "job/EngineSettings.h"
#include "job/InputMeasures.h"
#include "job/StlInputSlicer.h"
#include "job/tests/support/SupportGeometry.h"
#include "mesh/SharedData.h"
#include "mesh/StlMesh.h"
#include "points/PointCache.h"
#include "platform/TextConversion.h"

namespace Vorpex::testing {

// The measures' settings of a run's engine settings.
inline MGeometrySettings GeometrySettingsOf(const MEngineSettings& settings) {
  MGeometrySettings s;
  s.LayerThickness = settings.StlInput.LayerThickness;
  s.MarginToPart = settings.Grid.MarginToPart;
  s.Penetration = settings.TopConnection.Penetration;
  s.TopConnectionWidth = settings.TopConnection.Width;
  s.BottomPenetration = settings.BottomConnection.Penetration;
  s.BottomContactWidth = settings.BottomConnection.ContactWidth;
  s.InteriorRadius = settings.PointDistribution.PointInfluenceRegion;
  s.BorderRadius = settings.PointDistribution.BorderPointInfluenceRegion;
  s.SelfSupportAngle = settings.PointDistribution.MinimumSelfSupportAngle;
  return s;
}

// Slices the STL part (millimetres) as the job slices an STL input into
// the SLC file at slicePath (made by the caller); false with a message.
inline bool SliceAsTheJob(const std::filesystem::path& part, const MEngineSettings& settings,
                          const std::string& slicePath, std::string& error) {
  MStlBase mesh;
  if (!LoadStlMesh(part, mesh, error)) return false;
  const MMeshBounds box = GetMeshBounds(mesh);
  StlInputSlicer slicer(mesh, Platform::Utf8ToWString(slicePath), settings.StlInput.LayerThickness,
                        settings.StlInput.SlicePosition, settings.HalfBeamDiameter);
  if (slicer.SliceToFile(box.MinZ, box.MaxZ)) return true;
  error = part.string() + " does not slice";
  return false;
}

// The support points of a point file, read onto the part's layers (an SLC
// file), by ascending z; false when the file does not load onto them.
inline bool ReadSupportPoints(const std::filesystem::path& points, const std::filesystem::path& layers,
                              std::vector<MPointAt>& out) {
  MSharedData part;
  const MSliceFile* file = part.OpenSliceFile(layers.wstring(), 4, INT32_MAX);
  MPointCacheParameters stored;
  const bool read = file != nullptr && file->IsValid() && ReadPointCache(points.wstring(), part, stored);
  if (read) {
    for (const MSharedDataLayer& layer : part.Layers())
      for (const MIslandRecord& island : layer.Islands)
        for (const auto* e = island.Points.First; e != nullptr; e = e->Next)
          out.push_back({e->Data.X, e->Data.Y, e->Data.Z});
  }
  part.ReleaseFiles();
  if (!read) return false;
  std::stable_sort(out.begin(), out.end(), [](const MPointAt& a, const MPointAt& b) { return a.Z < b.Z; });
  return true;
}

// Little-endian values of a NES file, read in order; Ok() false once one
// would run past the end.
class NesBytes {
 public:
  explicit NesBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  // An unsigned value of sizeof(T) bytes.
  template <class T>
  T Next() {
    if (!ok_ || at_ + sizeof(T) > bytes_.size()) {
      ok_ = false;
      return 0;
    }
    T value = 0;
    for (size_t k = 0; k < sizeof(T); ++k) value |= T(uint8_t(bytes_[at_ + k])) << (8 * k);
    at_ += sizeof(T);
    return value;
  }
  void Skip(uint64_t count) {
    ok_ = ok_ && count <= bytes_.size() - at_;
    at_ = ok_ ? at_ + count : bytes_.size();
  }
  bool Ok() const { return ok_; }

 private:
  std::string bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The contact tips of the connections a NES file lists (lattice/output/
// NesWriter.h; a lattice rotated about z is not turned back): the upper end
// of every upward connection, the lower end of every part-to-part and
// downward one. False when the file does not read to its end.
inline bool ReadNesTips(const std::filesystem::path& file, MContactTips& tips) {
  std::ifstream stream(file, std::ios::binary);
  NesBytes in{std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>())};
  in.Skip(3);
  const uint64_t columns = in.Next<uint64_t>(), rows = in.Next<uint64_t>(), levels = in.Next<uint64_t>();
  in.Skip(9 * 4 + 1 + 8 + 3 * 4);
  const uint64_t cells = columns * rows;
  in.Skip((cells + 1) / 2);
  for (uint64_t level = 0; level < levels && in.Ok(); ++level) {
    for (uint64_t covered = 0; covered < cells && in.Ok();) {
      const uint16_t word = in.Next<uint16_t>();
      covered += (word & 0x8000) != 0 ? 3 : word;
    }
  }
  // Grid-, gusset- and foundation-to-part, part-to-part, downward.
  for (int list = 0; list < 5 && in.Ok(); ++list) {
    const uint64_t count = in.Next<uint64_t>();
    for (uint64_t k = 0; k < count && in.Ok(); ++k) {
      const uint8_t points = in.Next<uint8_t>();
      std::vector<MPointAt> path;
      for (uint8_t p = 0; p < points && in.Ok(); ++p) {
        const auto x = int32_t(in.Next<uint32_t>()), y = int32_t(in.Next<uint32_t>()), z = int32_t(in.Next<uint32_t>());
        path.push_back({x, y, z});
      }
      in.Skip(1 + (list == 4 ? 2 : 3 + (list == 2 ? 5 : list == 3 ? 1 : 0)) * 4);
      if (path.empty()) continue;
      if (list < 4) tips.Top.push_back(path.front());
      if (list >= 3) tips.Bottom.push_back(path.back());
    }
  }
  return in.Ok();
}

}  // namespace Vorpex::testing
