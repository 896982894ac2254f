#pragma once

// The slicing of an STL input into the slice file that the later stages read.

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/MeshSurface.h"
#include "mesh/SliceMeshToSliceFile.h"

namespace Vorpex {

class MStlBase;
class MStlReader;
class VorpexLogger;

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
  // Every layer whose cut held material lost it all to the offset by half
  // the beam: the part is nowhere wider than the beam. False when no cut
  // held material (a mesh without volume).
  bool NarrowerThanTheBeam() const { return layerCounts_.Cut > 0 && layerCounts_.Kept == 0; }
  // A layer would have reached beyond the coordinate limit: its cut points
  // (rounded to float), their union or their offset by half the beam.
  bool BeyondLimit() const { return result_ == SliceMeshBeyondLimit; }
  // True once slicing stopped at the abort flag.
  bool Aborted() const { return result_ == SliceMeshAborted; }
  // The errno of a file that could not be written (a full disk, a file-size
  // limit); 0 when slicing stopped for another reason, or did not.
  int FileError() const { return fileError_; }
  // Where slicing stopped: the layer and, after an open contour, where it
  // ends (internal units).
  const MOpenContourPlace& StopPlace() const { return openAt_; }

  // Finds the mesh's faulty edges (mesh/MeshSurface.h), whatever its
  // placement, the lowest of the layers SliceToFile(zMin, zMax) cuts that
  // crosses one of them (such a layer holds an open contour) and the first
  // of the faulty edges that layer crosses. Switches the mesh's adjacency on.
  void CheckSurface(int32_t zMin, int32_t zMax);
  const MSurfaceFaults& Faults() const { return faults_; }
  // A layer crosses a faulty edge: the mesh cannot be sliced.
  bool FaultsCrossed() const { return crossed_; }
  // The height at which the first layer is cut.
  int32_t FirstLayerZ() const { return firstLayerZ_; }

  // The faults found, in the run's unit, one line per kind (holes, facets
  // facing the wrong way, edges shared by more than two facets) with the
  // count and the first edge, e.g. "3 edges with one facet, holes in the
  // surface; the first from x 0, y 0, z 5 to x 20, y 0, z 5 mm".
  std::vector<std::wstring> FaultLines() const;
  // Why the mesh cannot be sliced, lines separated by line feeds (a
  // failure place): the first layer that crosses a faulty edge and the
  // first edge it crosses, then the fault lines, which name their first
  // edge only where it is another; after an open contour that no found
  // fault explains, where the layer's contour ends.
  std::wstring OpenPlace() const;
  // After BeyondLimit(): the layer where slicing stopped.
  std::wstring BeyondLimitPlace() const;

 private:
  MStlBase& mesh_;
  std::wstring path_;
  int32_t layerThickness_;
  int32_t slicePosition_;
  int32_t halfBeam_;
  bool manifold_ = true;
  int result_ = SliceMeshOk;
  int fileError_ = 0;
  MOpenContourPlace openAt_;
  MSurfaceFaults faults_;
  bool crossed_ = false;
  int32_t crossingZ_ = 0;     // the first layer that crosses a faulty edge
  MMeshEdge crossedEdge_;     // the first faulty edge that layer crosses
  int crossedKind_ = 0;       // its kind: 0 hole, 1 facets facing the wrong way, 2 more than two facets
  int32_t firstLayerZ_ = 0;
  MSliceMeshLayerCounts layerCounts_;
};

// The warning of a mesh with faults that no layer crosses: the file line
// (`fileLine`), the fault lines and what a layer through them would do.
void RecordUncrossedFaults(VorpexLogger& logger, const StlInputSlicer& slicer, const std::wstring& fileLine);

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
