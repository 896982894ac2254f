/*
 * Collects wall triangles per output, cuts them with rising horizontal planes and writes the line
 * segments of each plane as a layer. SetVertex fills three slots, AddTriangle copies them into the
 * list chosen by the last Begin call, and FlushLayersUpTo walks the cut heights, passing the cuts
 * of the lists through one shared optimizer into a slice output. SetTransform and then
 * SetUpOptimizer have to run before the first flush, because without an optimizer a flush only
 * moves NextCutHeight. Refused writes are gathered in one flag and do not stop the run.
 */
#include "lattice/output/FaceSliceFormats.h"

#include <algorithm>
#include <cmath>

#include "mesh/SliceVectorTarget.h"

namespace Vorpex {
namespace {

// Half away from zero for positive values, as the cut has always rounded:
// add 0.5, truncate toward zero.
int32_t RoundCut(double v) { return static_cast<int32_t>(v + 0.5); }

// The comparison is exact, so a matrix that differs from the identity by one rounding step counts
// as a real transform.
bool IsIdentity(const double t[6]) {
  return t[0] == 1.0 && t[1] == 0.0 && t[2] == 0.0 && t[3] == 0.0 && t[4] == 1.0 && t[5] == 0.0;
}

// Triangle area as half the length of the cross product of two edges. Coordinates become double
// before the subtraction, so far-apart corners cannot overflow. Corners (0,0,0), (4,0,0), (0,0,3)
// give the cross product (0,-12,0) and the area 6.
double HalfCrossLength(const int32_t x[3], const int32_t y[3], const int32_t z[3]) {
  const double ax = double(x[1]) - x[0], ay = double(y[1]) - y[0], az = double(z[1]) - z[0];
  const double bx = double(x[2]) - x[0], by = double(y[2]) - y[0], bz = double(z[2]) - z[0];
  const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

}  // namespace

// Walks the three edges in corner order; the rising edge supplies the end point and the falling
// edge the start, so the corner order decides the direction of the segment. With h at a horizontal
// bottom edge, that edge is skipped and its two corners come in through its neighbours, which
// yields the whole edge. With h at a single lowest or highest corner, both points are that corner
// and the segment has length 0.
bool CutSliceTriangle(const MSliceTriangle& t, int32_t h, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  x1 = y1 = x2 = y2 = 0;
  bool start = false, end = false;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    // Taken in 64 bits, since the difference of two int32_t heights can exceed 32 bits.
    const int64_t dz = int64_t{t.Z[j]} - t.Z[i];
    if (dz > 0 && t.Z[i] <= h && h <= t.Z[j]) {
      if (h == t.Z[i]) {
        x2 = t.X[i], y2 = t.Y[i];
      } else if (h == t.Z[j]) {
        x2 = t.X[j], y2 = t.Y[j];
      } else {
        const double f = double(int64_t{h} - t.Z[i]) / double(dz);
        x2 = t.X[i] + RoundCut((double(t.X[j]) - t.X[i]) * f);
        y2 = t.Y[i] + RoundCut((double(t.Y[j]) - t.Y[i]) * f);
      }
      end = true;
    } else if (dz < 0 && t.Z[j] <= h && h <= t.Z[i]) {
      if (h == t.Z[i]) {
        x1 = t.X[i], y1 = t.Y[i];
      } else if (h == t.Z[j]) {
        x1 = t.X[j], y1 = t.Y[j];
      } else {
        // Both branches interpolate from the lower corner, so two triangles that share an edge get
        // the same rounded point and their segments join. An edge from x 0 at z 0 to x 10 at z 4,
        // cut at h = 1, gives 2.5 rounded to 3 either way; here f is -0.25 and the x difference
        // -10.
        const double f = double(int64_t{h} - t.Z[j]) / double(dz);
        x1 = t.X[j] + RoundCut((double(t.X[j]) - t.X[i]) * f);
        y1 = t.Y[j] + RoundCut((double(t.Y[j]) - t.Y[i]) * f);
      }
      start = true;
    }
  }
  return start && end;
}

// ---- The common base ----

MDiamondGridConverterFaceOutputSliceFormat::MDiamondGridConverterFaceOutputSliceFormat(int32_t layerThickness,
                                                                                       int32_t resolution)
    : LayerThickness(layerThickness), Resolution(resolution) {}

MDiamondGridConverterFaceOutputSliceFormat::~MDiamondGridConverterFaceOutputSliceFormat() = default;

void MDiamondGridConverterFaceOutputSliceFormat::SetTransform(const double transform[6]) {
  std::copy(transform, transform + 6, Transform);
  TransformNeeded = IsIdentity(Transform) ? 0 : 1;
}

void MDiamondGridConverterFaceOutputSliceFormat::SetUpOptimizer(int32_t minX, int32_t maxX, int32_t minY,
                                                                 int32_t maxY, int32_t firstCutHeight,
                                                                 int32_t cellSize) {
  // Face outputs write their vectors as one block of type 0 without label.
  optimizer_ = std::make_unique<MVectorLayerOptimizer>(minX, minY, maxX, maxY, Transform, cellSize, 0, -1);
  // Cutting starts at this height; MinZ is fixed here and not by the layers that are written
  // later.
  NextCutHeight = firstCutHeight;
  MinZ = firstCutHeight;
}

void MDiamondGridConverterFaceOutputSliceFormat::BeginConnectionOutput(uint8_t category, uint8_t kind) {
  // Computed as unsigned, so the product cannot wrap in 8 bits. Category 2 with kind 4 gives 14,
  // the last valid index.
  const unsigned index = unsigned{category} * 5 + kind;
  // An index beyond the table has no output of its own; it is cut with the grid.
  current_ = &lists_[index < 15 ? kSliceOutputConnections + index : kSliceOutputGrid];
}

void MDiamondGridConverterFaceOutputSliceFormat::SetVertex(int slot, int32_t x, int32_t y, int32_t z) {
  if (slot < 0 || slot > 2) return;
  slotX_[slot] = x;
  slotY_[slot] = y;
  slotZ_[slot] = z;
}

// Copies the slots, so they can be overwritten for the next strip vertex at once. Triangles
// dropped as horizontal count neither in TriangleCounter nor in AreaSum.
void MDiamondGridConverterFaceOutputSliceFormat::AddTriangle(int a, int b, int c) {
  if (a < 0 || a > 2 || b < 0 || b > 2 || c < 0 || c > 2) return;
  MSliceTriangle t;
  const int slots[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    t.X[i] = slotX_[slots[i]];
    t.Y[i] = slotY_[slots[i]];
    t.Z[i] = slotZ_[slots[i]];
  }
  if (t.Z[0] == t.Z[1] && t.Z[1] == t.Z[2]) return;  // horizontal: never cut
  t.HighestZ = std::max({t.Z[0], t.Z[1], t.Z[2]});
  t.LowestZ = std::min({t.Z[0], t.Z[1], t.Z[2]});
  current_->push_back(t);
  ++TriangleCounter;
  AreaSum += HalfCrossLength(t.X, t.Y, t.Z);
}

std::size_t MDiamondGridConverterFaceOutputSliceFormat::HeldTriangles() const {
  std::size_t n = 0;
  for (const auto& list : lists_) n += list.size();
  return n;
}

// Cuts and compacts the list in one pass: survivors move down over dropped triangles and keep
// their order. Dropping is final, so the heights passed in must rise from call to call. A triangle
// whose top is exactly h is still cut here and goes at the next higher cut.
void MDiamondGridConverterFaceOutputSliceFormat::CutList(int index, int32_t h) {
  std::vector<MSliceTriangle>& list = lists_[index];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const MSliceTriangle& t = list[i];
    if (t.HighestZ < h) continue;  // below every later cut
    if (t.LowestZ <= h) {
      int32_t x1, y1, x2, y2;
      if (CutSliceTriangle(t, h, x1, y1, x2, y2)) {
        // The last argument marks a segment cut at the very top of its triangle, where the
        // triangle above the same wall edge can deliver the same segment from its bottom.
        optimizer_->AddVector(x1, y1, x2, y2, h == t.HighestZ ? 1 : 0);
      }
    }
    if (kept != i) list[kept] = t;
    ++kept;
  }
  list.resize(kept);
}

// The length and the box grow only after the test for an empty slice, so an output without a cut
// at h leaves the totals untouched.
void MDiamondGridConverterFaceOutputSliceFormat::WriteOptimizedLayer(MSliceOutput& output, int32_t h) {
  MSliceVectorTarget target(output.Slice);
  VectorLayerBox box;
  double length = 0.0;
  optimizer_->WriteLayer(target, box, length, h);
  if (output.Slice.IsEmpty()) return;  // no wall cut: no layer record
  LengthSum += length;
  MinX = std::min(MinX, box.MinX);
  MaxX = std::max(MaxX, box.MaxX);
  MinY = std::min(MinY, box.MinY);
  MaxY = std::max(MaxY, box.MaxY);
  // Plain assignment is enough because cut heights rise within a run.
  MaxZ = h;
  Check(output.WriteLayer());
}

// ---- Single file ----

MDiamondGridConverterFaceOutputSingleSliceFormat::MDiamondGridConverterFaceOutputSingleSliceFormat(
    I2DSliceIO* writer, int32_t layerThickness, int32_t resolution)
    : MDiamondGridConverterFaceOutputSliceFormat(layerThickness, resolution), Output(writer) {}

bool MDiamondGridConverterFaceOutputSingleSliceFormat::WriteHeaders() {
  const bool ok = Output.WriteHeader(Resolution);
  Check(ok);
  return ok;
}

void MDiamondGridConverterFaceOutputSingleSliceFormat::FlushLayersUpTo(int32_t z) {
  // Without an optimizer (no set-up) or a positive thickness nothing is cut.
  if (optimizer_ && LayerThickness > 0) {
    // The 64-bit counter lets the last step pass the int32_t range without wrapping. A cut at
    // exactly z is left to the next flush, when the triangles that start at z have arrived as
    // well.
    for (int64_t h = NextCutHeight; h < z && !LayersAbandoned(); h += LayerThickness) {
      for (int list = 0; list < kLists; ++list) CutList(list, static_cast<int32_t>(h));
      WriteOptimizedLayer(Output, static_cast<int32_t>(h));
      ReportLayerWritten(static_cast<int32_t>(h));
    }
  }
  // The next series starts at z itself, not at the next multiple. From 0 with thickness 300 and z
  // = 1000 the cuts are 0, 300, 600 and 900, and then 1000 instead of 1200.
  NextCutHeight = z;
}

void MDiamondGridConverterFaceOutputSingleSliceFormat::Finish(int32_t z) {
  FlushLayersUpTo(z);
  Check(Output.WriteEnd());
}

// ---- 17 files ----

MDiamondGridConverterFaceOutputMultipleSliceFormat::MDiamondGridConverterFaceOutputMultipleSliceFormat(
    I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter, I2DSliceIO* const connectionWriters[15],
    int32_t layerThickness, int32_t resolution)
    : MDiamondGridConverterFaceOutputSliceFormat(layerThickness, resolution) {
  Outputs[kSliceOutputGrid] = std::make_unique<MSliceOutput>(gridWriter);
  Outputs[kSliceOutputFoundation] = std::make_unique<MSliceOutput>(foundationWriter);
  for (int i = 0; i < 15; ++i) {
    // Every entry gets an object even when its writer is null, so the loops below can dereference
    // Outputs without a test.
    Outputs[kSliceOutputConnections + i] = std::make_unique<MSliceOutput>(connectionWriters ? connectionWriters[i]
                                                                                           : nullptr);
  }
}

bool MDiamondGridConverterFaceOutputMultipleSliceFormat::WriteHeaders() {
  bool ok = true;
  // The call stands left of the && so that an earlier refusal does not skip the headers of the
  // remaining files.
  for (auto& output : Outputs) ok = output->WriteHeader(Resolution) && ok;
  Check(ok);
  return ok;
}

void MDiamondGridConverterFaceOutputMultipleSliceFormat::FlushLayersUpTo(int32_t z) {
  if (optimizer_ && LayerThickness > 0) {
    for (int64_t h = NextCutHeight; h < z && !LayersAbandoned(); h += LayerThickness) {
      // All outputs share one optimizer, so a list must be written before the next one is cut;
      // otherwise segments of different files would mix.
      for (int o = 0; o < kSliceOutputCount; ++o) {
        CutList(o, static_cast<int32_t>(h));
        WriteOptimizedLayer(*Outputs[o], static_cast<int32_t>(h));
      }
      ReportLayerWritten(static_cast<int32_t>(h));
    }
  }
  NextCutHeight = z;
}

void MDiamondGridConverterFaceOutputMultipleSliceFormat::Finish(int32_t z) {
  FlushLayersUpTo(z);
  // End records are attempted for each file, also after a refusal or an abandoned run.
  for (auto& output : Outputs) Check(output->WriteEnd());
}

std::unique_ptr<MDiamondGridConverterFaceOutputSingleSliceFormat> MakeFaceSingleSliceFormat(I2DSliceIO* writer,
                                                                                            int32_t layerThickness,
                                                                                            int32_t resolution) {
  return std::make_unique<MDiamondGridConverterFaceOutputSingleSliceFormat>(writer, layerThickness, resolution);
}

std::unique_ptr<MDiamondGridConverterFaceOutputMultipleSliceFormat> MakeFaceMultipleSliceFormat(
    I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter, I2DSliceIO* const connectionWriters[15],
    int32_t layerThickness, int32_t resolution) {
  return std::make_unique<MDiamondGridConverterFaceOutputMultipleSliceFormat>(gridWriter, foundationWriter,
                                                                             connectionWriters, layerThickness,
                                                                             resolution);
}

}  // namespace Vorpex
