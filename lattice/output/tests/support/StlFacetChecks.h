#pragma once

// What build processors, repair tools and viewers object to in a support or
// baseplate STL, read from the written binary file: facets without area
// (collinear corners, or the normal (0, 0, 0) the writer gives them) and
// facets on the lowest plane whose corners wind upward - coplanar with the
// downward bottom faces there, they show as plates without thickness.
// Standard library only: the tests and the checker of finished runs
// (bench/check.cpp) share it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace Vorpex::testing {

struct StlFacetFigures {
  bool Readable = false;  // a binary STL whose size matches its facet count
  uint32_t Facets = 0;
  uint32_t ZeroArea = 0;
  uint32_t UpOnLowestPlane = 0;
  double UpOnLowestPlaneArea = 0.0;  // file units²
  float LowestZ = 0.0f;

  bool Clean() const { return Readable && ZeroArea == 0 && UpOnLowestPlane == 0; }
  std::string Text() const {
    std::ostringstream s;
    if (!Readable) return "not a binary STL of its facet count";
    s << Facets << " facets, " << ZeroArea << " without area, " << UpOnLowestPlane << " facing up on the lowest plane z "
      << LowestZ << " (area " << UpOnLowestPlaneArea << ")";
    return s.str();
  }
};

inline StlFacetFigures StlFacetFiguresOfBytes(const std::string& bytes) {
  StlFacetFigures f;
  if (bytes.size() < 84) return f;
  std::memcpy(&f.Facets, bytes.data() + 80, 4);
  if (bytes.size() != 84 + 50 * uint64_t{f.Facets}) return f;
  f.Readable = true;
  const auto facet = [&](uint32_t k, float (&v)[12]) { std::memcpy(v, bytes.data() + 84 + 50 * uint64_t{k}, 48); };
  float v[12];
  for (uint32_t k = 0; k < f.Facets; ++k) {
    facet(k, v);
    const float low = std::min({v[5], v[8], v[11]});
    f.LowestZ = k == 0 ? low : std::min(f.LowestZ, low);
  }
  for (uint32_t k = 0; k < f.Facets; ++k) {
    facet(k, v);
    const double u[3] = {double(v[6]) - v[3], double(v[7]) - v[4], double(v[8]) - v[5]};
    const double w[3] = {double(v[9]) - v[3], double(v[10]) - v[4], double(v[11]) - v[5]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
    if (area == 0.0 || (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f)) ++f.ZeroArea;
    if (v[5] == f.LowestZ && v[8] == f.LowestZ && v[11] == f.LowestZ && n[2] > 0.0) {
      ++f.UpOnLowestPlane;
      f.UpOnLowestPlaneArea += area;
    }
  }
  return f;
}

inline StlFacetFigures StlFacetFiguresOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return StlFacetFiguresOfBytes(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace Vorpex::testing
