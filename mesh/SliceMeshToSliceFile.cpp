#include "mesh/SliceMeshToSliceFile.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "geometry/Offsetter.h"
#include "mesh/MeshSlicer.h"
#include "mesh/Slice.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/StlMesh.h"
#include "platform/Abort.h"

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

// Twice the material area of the contours, exact: rings running clockwise
// (x right, y up; outer boundaries as the slicer walks them) add, counter-
// clockwise ones (holes) subtract.
template <class Layer>
__int128 TwiceMaterialArea(const Layer& layer) {
  __int128 twice = 0;
  for (const auto* c = layer.FirstContour; c != nullptr; c = c->Next) {
    const auto* p = c->FirstPoint;
    if (p == nullptr) continue;
    do {
      twice -= __int128{int64_t{p->X} * p->Next->Y} - __int128{int64_t{p->Next->X} * p->Y};
      p = p->Next;
    } while (p != c->FirstPoint);
  }
  return twice;
}

// Whether a closed contour passes one point twice (its closing repetition
// of the first point aside): the walk went on through a vertex that two
// shells share.
bool PassesAPointTwice(const M2DSliceContour& c, std::vector<std::pair<int32_t, int32_t>>& points) {
  points.clear();
  const M2DSliceContourPoint* p = c.FirstPoint;
  for (uint32_t i = 0; i + 1 < c.PointCount; ++i, p = p->Next) points.emplace_back(p->X, p->Y);
  std::sort(points.begin(), points.end());
  return std::adjacent_find(points.begin(), points.end()) != points.end();
}

// Whether the mesh falls into more than one piece, vertices joined through
// the triangles that share them. The vertices' Link fields serve as the
// union-find parents and are cleared again.
bool HasSeveralPieces(MStlBase& mesh) {
  const auto root = [](MStlPoint* v) {
    while (v->Link != v) {
      v->Link = v->Link->Link;
      v = v->Link;
    }
    return v;
  };
  for (auto* v = mesh.Points().First; v != nullptr; v = v->Next) v->Data.Link = &v->Data;
  for (const auto* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    MStlPoint* const* c = t->Data.Corner;
    root(c[1])->Link = root(c[0]);
    root(c[2])->Link = root(c[0]);
  }
  uint64_t pieces = 0;
  for (auto* v = mesh.Points().First; v != nullptr; v = v->Next) pieces += v->Data.Link == &v->Data ? 1 : 0;
  for (auto* v = mesh.Points().First; v != nullptr; v = v->Next) v->Data.Link = nullptr;
  return pieces > 1;
}

// Material is wherever any closed shell encloses it. The slicer cuts every
// shell of an assembly on its own, so where shells overlap or touch their
// contours overlap or share sides, or one contour runs on through a vertex
// that two shells share; they are replaced by their union (the regions of
// positive winding). A layer whose contours already bound disjoint regions
// is kept as the slicer made it: no contour passes a point twice, and, for
// a mesh of several pieces, the union has as many contours and the same
// area. The contours of one piece overlap only where it is not a proper
// shell, and then through a shared vertex. False, the slice unchanged,
// when the union would pass the coordinate limit.
bool UniteShells(M2DSlice& slice, bool severalPieces, Border& scratch,
                 std::vector<std::pair<int32_t, int32_t>>& points) {
  bool sharedVertex = false;
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c != nullptr && !sharedVertex; c = c->Next) {
    sharedVertex = PassesAPointTwice(*c, points);
  }
  if (!sharedVertex && (!severalPieces || slice.Contours.ContourCount < 2)) return true;
  CopyContoursToBorder(slice.Contours, scratch);
  // Unsimplified, so that the union of disjoint regions keeps their points
  // and their area exactly.
  const BorderBooleanOptions exact{};
  if (!scratch.Unify(&exact)) return false;
  if (!sharedVertex && scratch.ContourCount == slice.Contours.ContourCount &&
      TwiceMaterialArea(scratch) == TwiceMaterialArea(slice.Contours)) {
    return true;
  }
  CopyContoursFromBorder(scratch, slice.Contours);
  return true;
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

int32_t MMeshLayerGrid::CutHeight(int64_t i) const {
  M2DSliceLayerHeight height;
  height.PositionMode = 2;
  height.ReportMode = SlicePosition;
  height.Thickness = Thickness;
  height.Z = static_cast<int32_t>(FirstBase + i * Thickness);
  height.Update();
  return height.ReportedZ;
}

int64_t MMeshLayerGrid::FirstCutIn(int64_t low, int64_t high) const {
  if (Count <= 0 || low >= high) return -1;
  // The heights rise by t from layer to layer: start from the estimate and
  // step to the first one at or above low.
  int64_t i = std::clamp<int64_t>(FloorDivide(low - CutHeight(0), Thickness), 0, Count - 1);
  while (i > 0 && CutHeight(i - 1) >= low) --i;
  while (i < Count && CutHeight(i) < low) ++i;
  return i < Count && CutHeight(i) < high ? i : -1;
}

MMeshLayerGrid MeshLayerGrid(int32_t t, int32_t slicePosition, int32_t zMin, int32_t zMax) {
  MMeshLayerGrid grid;
  grid.Thickness = t;
  grid.SlicePosition = slicePosition;
  if (t <= 0) return grid;
  grid.FirstBase = FloorDivide(zMin, t) * t;
  grid.Count = zMax >= grid.FirstBase ? (int64_t{zMax} - grid.FirstBase) / t : 0;
  return grid;
}

int SliceMeshToSliceFile(MStlBase& mesh, int32_t t, int32_t slicePosition, int32_t halfBeam, int32_t zMin,
                         int32_t zMax, const std::wstring& path, bool* manifold, MOpenContourPlace* openAt,
                         MSliceMeshLayerCounts* counts, int* fileError) {
  if (manifold != nullptr) *manifold = true;
  if (fileError != nullptr) *fileError = 0;
  MSliceMeshLayerCounts layerCounts;
  M2DSliceIO_slc io;
  io.File().SetBufferSize(kSliceFileBuffer);
  MSliceLayerKind kind;
  const MSliceLayerKinds kinds{&kind};
  if (t <= 0 || !io.Open(path, 1) || !io.WriteHeader(kinds, I2DSliceIO::MetricUnitScale(), 1)) {
    if (fileError != nullptr) *fileError = io.File().SystemError();
    return SliceMeshFileError;
  }
  if (!mesh.Adjacency()) mesh.SetAdjacency(true);
  const bool severalPieces = HasSeveralPieces(mesh);

  const MMeshLayerGrid grid = MeshLayerGrid(t, slicePosition, zMin, zMax);
  const int64_t firstBase = grid.FirstBase;
  const int64_t layers = grid.Count;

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
    std::vector<std::pair<int32_t, int32_t>> points;

    for (int64_t i = 0; i < layers && result == SliceMeshOk; ++i) {
      if (AbortRequested().load() != 0) {
        result = SliceMeshAborted;
        break;
      }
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
      // The union first, so that the beam comes off the outline of the
      // material, not off every shell: touching shells stay joined.
      const bool material = slice.Contours.ContourCount != 0;
      if (!UniteShells(slice, severalPieces, scratch, points) ||
          (halfBeam != 0 && slice.Contours.ContourCount != 0 && !OffsetContours(offsetter, slice, scratch, halfBeam))) {
        if (openAt != nullptr) *openAt = {cut, 0, 0};
        result = SliceMeshBeyondLimit;
        break;
      }
      if (material) ++layerCounts.Cut;
      if (material && slice.Contours.ContourCount != 0) ++layerCounts.Kept;

      slice.Height.PositionMode = 2;
      slice.Height.ReportMode = 2;
      slice.Height.Z = cut;
      slice.Height.Update();
      if (!io.WriteLayer(kinds, {&slice})) result = SliceMeshFileError;
    }
  }

  if (counts != nullptr) *counts = layerCounts;
  const bool ended = io.DoWriteEnd();
  io.File().Close();
  const bool finalized = io.DoFinalize();
  if (result == SliceMeshOk && (!ended || !finalized || io.File().GetError() != 0)) result = SliceMeshFileError;
  if (result == SliceMeshFileError && fileError != nullptr) *fileError = io.File().SystemError();
  return result;
}

}  // namespace Vorpex
