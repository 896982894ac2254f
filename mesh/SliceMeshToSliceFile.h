#pragma once

// Slicing a closed triangle mesh into an SLC file, as the job turns an STL
// part into the slice file that every later stage reads.

#include <cstdint>
#include <string>

namespace Vorpex {

class MStlBase;

// Result codes of SliceMeshToSliceFile.
enum : int {
  SliceMeshOk = 0,
  SliceMeshFileError = 5,  // the file could not be written, or the layer thickness is not positive
  SliceMeshOpenContour = 6,  // a layer holds an open contour: the mesh is not closed along it
  SliceMeshBeyondLimit = 7,  // a layer's offset would reach beyond the coordinate limit
  SliceMeshAborted = 18,     // the run's abort flag (platform/Abort.h) was raised: no later layer was cut
};

// Cuts mesh into layers of thickness t and writes them to path as a
// millimetre SLC file (resolution 1, SLC type 2), through a 1 MiB buffer.
// Lengths are internal units (10000 per mm).
//
// Layers: the first layer's base is b0 = floor(zMin / t) * t (floor also
// for negative z); there are (zMax - b0) / t layers, truncated. A layer with
// base b is cut at, and written at, its reported height: b + t for
// slicePosition 0 (top), b for 2 (bottom), (2b + t) / 2 truncated for 1
// (middle) and any other value. zMin and zMax are the lowest and highest z
// of the mesh's vertices.
//
// Material is wherever any closed shell of the mesh encloses it: where the
// contours of a layer overlap or touch (the shells of an assembly), they
// are replaced by their union (positive winding); a layer of disjoint
// regions is written as the slicer cut it. When halfBeam is not 0 every
// layer's contours are then offset by it (a positive value shrinks the
// material: the laser's spot adds half its width on every side) with round
// joins of arc tolerance 1000 units, and the offset contours are written
// instead.
//
// The caller makes the file (a private temporary file); it is truncated and
// written whatever the result, and finished (end record, header patched)
// also after an open contour or an abort. The abort flag is read before
// every layer. The mesh's working fields are used (one thread at a time);
// adjacency is switched on when it is off.
//
// Where slicing stopped, internal units: the layer's cutting height, and
// after an open contour the contour's first point, which lies on a free
// edge of the mesh (0, 0 after a layer beyond the coordinate limit).
struct MOpenContourPlace {
  int32_t Z = 0;
  int32_t X = 0, Y = 0;
};

// The layers SliceMeshToSliceFile cuts a mesh into (internal units).
struct MMeshLayerGrid {
  int64_t FirstBase = 0;  // floor(zMin / t) * t
  int64_t Count = 0;      // (zMax - FirstBase) / t, truncated; 0 when zMax lies below FirstBase or t <= 0
  int32_t Thickness = 0;
  int32_t SlicePosition = 1;

  // The height at which layer i (from 0) is cut and written.
  int32_t CutHeight(int64_t i) const;
  // The lowest layer cut at a height in [low, high): the one that crosses an
  // edge from z low to z high (a corner on the plane counts as below it).
  // -1 when no layer is.
  int64_t FirstCutIn(int64_t low, int64_t high) const;
};

// The layers of a mesh from zMin to zMax in layers of thickness t, cut at
// slicePosition (as SliceMeshToSliceFile takes them).
MMeshLayerGrid MeshLayerGrid(int32_t t, int32_t slicePosition, int32_t zMin, int32_t zMax);

// How many layers the mesh's cuts gave material, and how many of them kept
// a contour once offset by half the beam (all of them without a beam).
struct MSliceMeshLayerCounts {
  int64_t Cut = 0;
  int64_t Kept = 0;
};

// Returns SliceMeshOk, SliceMeshFileError, SliceMeshOpenContour,
// SliceMeshBeyondLimit or SliceMeshAborted, the first that happened.
// manifold (may be null) is cleared exactly when a layer held an open
// contour, and set otherwise; openAt (may be null) receives where, after an
// open contour or a layer beyond the coordinate limit; counts (may be null)
// receives the layer counts of the layers written; fileError (may be null)
// the errno of a file that could not be opened or written (ENOSPC on a
// full disk, EFBIG past a file-size limit), 0 when there was none.
int SliceMeshToSliceFile(MStlBase& mesh, int32_t t, int32_t slicePosition, int32_t halfBeam, int32_t zMin,
                         int32_t zMax, const std::wstring& path, bool* manifold = nullptr,
                         MOpenContourPlace* openAt = nullptr, MSliceMeshLayerCounts* counts = nullptr,
                         int* fileError = nullptr);

}  // namespace Vorpex
