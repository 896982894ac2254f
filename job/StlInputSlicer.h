#pragma once

// The slicing of an STL input into the slice file that the later stages read.

#include <cstdint>
#include <string>

#include "mesh/SliceMeshToSliceFile.h"

namespace Vorpex {

class MStlBase;
class MStlReader;

// Slices one mesh into a millimetre SLC file (resolution 1, 1 MiB buffer).
// Lengths are internal units (10000 per mm).
class StlInputSlicer {
 public:
  // mesh: the part's mesh (used by one thread at a time; not owned); path:
  // the file to write (made by the caller, truncated here); layerThickness
  // t; slicePosition 0 top, 1 middle (and any other value), 2 bottom;
  // halfBeam: every layer's contours are offset by it when it is not 0.
  StlInputSlicer(MStlBase& mesh, std::wstring path, int32_t layerThickness, int32_t slicePosition,
                 int32_t halfBeam);

  // Cuts the mesh from its lowest z to its highest: the first layer's base
  // is b = floor(zMin / t) × t (floor also below 0), there are
  // (zMax − b) / t layers (truncated), and a layer with base b is cut and
  // written at b + t (top), b (bottom) or (2b + t) / 2 truncated (middle).
  // True when every layer was cut and written and every contour was closed.
  // False for t <= 0, a file that cannot be written, an open contour, which
  // also clears Manifold(), or the run's abort flag, seen before a layer,
  // which sets Aborted().
  bool SliceToFile(int32_t zMin, int32_t zMax);

  // False once a cut layer held an open contour (the mesh is not closed).
  bool Manifold() const { return manifold_; }
  // True once slicing stopped at the abort flag.
  bool Aborted() const { return aborted_; }
  // After an open contour: where the mesh is open, in the run's unit, e.g.
  // "6 open edges; the first open layer is at z 10.25 mm, where an open
  // contour ends at x 12.5, y 0 mm". Counts the mesh's open edges.
  std::wstring OpenPlace() const;

 private:
  MStlBase& mesh_;
  std::wstring path_;
  int32_t layerThickness_;
  int32_t slicePosition_;
  int32_t halfBeam_;
  bool manifold_ = true;
  bool aborted_ = false;
  MOpenContourPlace openAt_;
};

// Why an STL file gave no mesh to slice, for the error of code 5: the
// reader's cause (the facet or byte, or that the file cannot be opened), or
// that it holds no facets.
std::wstring StlReadPlace(const MStlReader& reader);

// Whether the mesh encloses a negative volume: a closed mesh whose facets
// face inwards (run clockwise seen from outside) is inside out.
bool FacesInwards(const MStlBase& mesh);

// The line shown for an inside-out mesh.
inline constexpr wchar_t kFacesInwardsPlace[] = L"its facets face inwards: the mesh is inside out";

}  // namespace Vorpex
