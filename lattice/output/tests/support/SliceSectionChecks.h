#pragma once

// Whether the slice files of a run hold what its solid STL holds: every
// layer of the slice files (their contours as stored, read by the format
// readers; a split output's files together) against the STL cut at that
// height by the test's own cut (SolidSections.h), as areas. Shared by the
// whole-run tests and the checker of finished runs (bench/check.cpp).

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lattice/output/tests/support/SolidSections.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"

namespace Vorpex::testing {

using PlanarRings = std::vector<std::vector<std::pair<double, double>>>;

// The reader's format id of a slice file by its extension (CLI for any
// other).
inline uint16_t SliceFormatIdOf(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".slc" ? 4 : ext == ".sli" ? 3 : 0;
}

// The closed contours of one layer as stored, in mm, and the step of the
// format's coordinates (0 for those stored as floating point numbers).
struct SliceLayerRings {
  PlanarRings Rings;
  double Quantum = 0;
};

// Adds the closed contours of every layer of the slice file, as stored, to
// layers (by height in internal units); false when the file does not open
// or a layer does not read.
inline bool AddSliceContours(const std::filesystem::path& file, std::map<int32_t, SliceLayerRings>& layers) {
  const uint16_t format = SliceFormatIdOf(file);
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(format);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) return false;
  // SLI stores whole steps of 1 / resolution of its unit (mm here).
  const double quantum = format == 3 && io->Resolution() > 0 ? 1.0 / io->Resolution() : 0.0;
  M2DSlice slice;
  while (!io->AtEnd()) {
    slice.Clear();
    if (!io->DoReadLayer(slice, false)) return false;
    SliceLayerRings& layer = layers[slice.Height.Z];
    layer.Quantum = std::max(layer.Quantum, quantum);
    for (const M2DSliceContour* c = slice.Contours.FirstContour; c != nullptr; c = c->Next) {
      const M2DSliceContourPoint* p = c->FirstPoint;
      if (p == nullptr || !c->Closed) continue;
      auto& ring = layer.Rings.emplace_back();
      do {
        ring.emplace_back(p->X / 1e4, p->Y / 1e4);
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
  return true;
}

inline double PerimeterOf(const PlanarRings& rings) {
  double length = 0;
  for (const auto& ring : rings) {
    for (size_t k = 0; k < ring.size(); ++k) {
      const auto& a = ring[k];
      const auto& b = ring[(k + 1) % ring.size()];
      length += std::hypot(b.first - a.first, b.second - a.second);
    }
  }
  return length;
}

struct SectionComparison {
  bool Read = false;     // the STL and every slice file read
  size_t Layers = 0;     // heights compared
  size_t Differing = 0;  // layers whose areas differ beyond the tolerance
  double StlArea = 0;    // over all heights, mm²
  double SliceArea = 0;  // over all heights, mm²
  double Worst = 0;      // the largest |STL section - slice layer| of one layer, mm²
  double WorstZ = 0;     // its height, mm
  double WorstStl = 0, WorstSlice = 0;

  bool Matches() const { return Read && Layers > 0 && Differing == 0; }
  std::string Text() const {
    if (!Read) return "the STL or a slice file does not read";
    std::ostringstream s;
    s << Layers << " layers, " << Differing << " differing: STL sections " << StlArea << " mm2, slice layers "
      << SliceArea << " mm2; worst layer difference " << Worst << " mm2 at z " << WorstZ << " (STL " << WorstStl
      << ", slices " << WorstSlice << ")";
    return s.str();
  }
};

// Every height of the slice files (one output: a file, or a split's files
// together), the STL's section against the union of the files' layers. A
// layer cut at h holds the facets a little above h (the solid slice output
// lowers every corner off the platform by one internal unit), so the STL
// is cut half a unit above h. A layer's areas may differ by 0.05 mm² and
// 0.1 % (the STL's nearly flat fans are simplified, slice points rounded to
// internal units), and by its perimeter times the format's step.
inline SectionComparison CompareSlicesWithStl(const std::string& stlBytes,
                                              const std::vector<std::filesystem::path>& sliceFiles) {
  SectionComparison r;
  const std::vector<StlTriangle> tris = StlTrianglesOfBytes(stlBytes);
  if (tris.empty()) return r;
  std::vector<std::map<int32_t, SliceLayerRings>> files(sliceFiles.size());
  std::vector<int32_t> heights;
  for (size_t k = 0; k < sliceFiles.size(); ++k) {
    if (!AddSliceContours(sliceFiles[k], files[k])) return r;
    for (const auto& [z, layer] : files[k]) heights.push_back(z);
  }
  r.Read = true;
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  for (const int32_t z : heights) {
    const double stl = UnionArea({StlSectionAt(tris, (z + 0.5) / 1e4)});
    std::vector<PlanarRegion> regions;
    double rounding = 0;
    for (const auto& file : files) {
      const auto it = file.find(z);
      if (it == file.end()) continue;
      regions.push_back(RegionOfRings(it->second.Rings, FillRule::EvenOdd));
      rounding += it->second.Quantum * PerimeterOf(it->second.Rings);
    }
    const double slices = UnionArea(regions);
    const double difference = std::abs(stl - slices);
    ++r.Layers;
    r.StlArea += stl;
    r.SliceArea += slices;
    if (difference > 0.05 + 1e-3 * std::max(stl, slices) + rounding) ++r.Differing;
    if (difference > r.Worst) {
      r.Worst = difference;
      r.WorstZ = z / 1e4;
      r.WorstStl = stl;
      r.WorstSlice = slices;
    }
  }
  return r;
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Vorpex::testing
