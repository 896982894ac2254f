#include "mesh/SliceMeshToSliceFile.h"

#include "geometry/Offsetter.h"
#include "mesh/MeshSlicer.h"
#include "mesh/Slice.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

namespace {

constexpr int64_t kSliceFileBuffer = int64_t{1} << 20;

int64_t FloorDivide(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The first open contour of the slice; null when all are closed.
const M2DSliceContour* FirstOpenContour(const M2DSlice& slice) {
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    if (!c->Closed) return c;
  }
  return nullptr;
}

// Replaces the slice's contours by their offset by distance; false, the
// slice unchanged, when the offset would pass the coordinate limit.
bool OffsetContours(M2dOffsetter& offsetter, M2DSlice& slice, Border& scratch, int32_t distance) {
  CopyContoursToBorder(slice.Contours, scratch);
  offsetter.SetInput(scratch);
  if (!offsetter.Offset(distance)) return false;
  CopyContoursFromBorder(*offsetter.Output, slice.Contours);
  return true;
}

}  // namespace

int SliceMeshToSliceFile(MStlBase& mesh, int32_t t, int32_t slicePosition, int32_t halfBeam, int32_t zMin,
                         int32_t zMax, const std::wstring& path, bool* manifold, MOpenContourPlace* openAt) {
  if (manifold != nullptr) *manifold = true;
  M2DSliceIO_slc io;
  io.File().SetBufferSize(kSliceFileBuffer);
  MSliceLayerKind kind;
  const MSliceLayerKinds kinds{&kind};
  if (t <= 0 || !io.Open(path, 1) || !io.WriteHeader(kinds, I2DSliceIO::MetricUnitScale(), 1)) {
    return SliceMeshFileError;
  }
  if (!mesh.Adjacency()) mesh.SetAdjacency(true);

  const int64_t firstBase = FloorDivide(zMin, t) * t;
  const int64_t layers = zMax >= firstBase ? (int64_t{zMax} - firstBase) / t : 0;

  int result = SliceMeshOk;
  {
    MTriangleZSweep sweep(&mesh);
    M2DSlice slice;
    MMeshPlaneSlicer slicer(sweep, slice);
    int32_t cut = 0;
    slicer.SetCuttingHeight(cut);
    // One offsetter for every layer, as its pools persist between calls.
    M2dOffsetter offsetter;
    offsetter.ArcTolerance = 1000;
    offsetter.RoundJoins = 1;
    Border scratch;

    for (int64_t i = 0; i < layers && result == SliceMeshOk; ++i) {
      slice.Clear();
      // The height record says what the layer is: its base, its thickness
      // and which height of it the file reports; that height is where the
      // plane cuts and where the layer is written.
      slice.Height.PositionMode = 2;
      slice.Height.ReportMode = slicePosition;
      slice.Height.Thickness = t;
      slice.Height.Z = static_cast<int32_t>(firstBase + i * t);
      slice.Height.Update();
      cut = slice.Height.ReportedZ;

      sweep.MoveTo(cut, cut);
      slicer.SliceAll();
      if (const M2DSliceContour* open = FirstOpenContour(slice)) {
        if (manifold != nullptr) *manifold = false;
        if (openAt != nullptr) {
          const M2DSliceContourPoint* first = open->FirstPoint;
          *openAt = {cut, first != nullptr ? first->X : 0, first != nullptr ? first->Y : 0};
        }
        result = SliceMeshOpenContour;
        break;
      }
      if (halfBeam != 0 && slice.Contours.ContourCount != 0 && !OffsetContours(offsetter, slice, scratch, halfBeam)) {
        result = SliceMeshBeyondLimit;
        break;
      }

      slice.Height.PositionMode = 2;
      slice.Height.ReportMode = 2;
      slice.Height.Z = cut;
      slice.Height.Update();
      if (!io.WriteLayer(kinds, {&slice})) result = SliceMeshFileError;
    }
  }

  const bool ended = io.DoWriteEnd();
  io.File().Close();
  const bool finalized = io.DoFinalize();
  if (result == SliceMeshOk && (!ended || !finalized || io.File().GetError() != 0)) result = SliceMeshFileError;
  return result;
}

}  // namespace Vorpex
