#include "lattice/output/SolidSliceFormats.h"

#include "lattice/output/detail/SolidSweep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vorpex {

namespace {

using Edge = MDiamondGridConverterSolidOutputSliceFormat::Edge;
using Point = MDiamondGridConverterSolidOutputSliceFormat::Point;

// A half-edge that rises (its start lies lower than its end), with its
// lower point and the height of its end.
struct Rising {
  int32_t X, Y, Z;
  int32_t UpperZ;
  Edge* E;
};

// One half-edge of a flat triangle, at the triangle's height.
struct Flat {
  int32_t Z;
  Edge* E;
};

bool IsIdentity(const double t[6]) {
  return t[0] == 1.0 && t[1] == 0.0 && t[2] == 0.0 && t[3] == 0.0 && t[4] == 1.0 && t[5] == 0.0;
}

constexpr uint8_t kVisited = 0x01;

// A border whose contours share one point pool that lives as long as the
// border or its last contour, so that tracing and uniting a layer take no
// blocks of their own.
class PooledBorder final : public Border {
 public:
  BorderContour* CreateContour() override { return new BorderContour(pool_); }

 private:
  std::shared_ptr<BorderContour::PointPool> pool_ =
      std::make_shared<BorderContour::PointPool>(kBorderPointsPerBlock);
};

}  // namespace

using SolidFormat = MDiamondGridConverterSolidOutputSliceFormat;

// Equal points meet in one bucket; the queues and the active list keep equal
// heights in filing order, so the sweep and the traces do not depend on
// addresses.
struct SolidFormat::MeshOutput {
  std::unordered_map<uint64_t, std::vector<Point*>> Buckets;
  detail::HeightQueue<Flat, &Flat::Z> Flats;                // one half-edge per flat triangle, by its z
  detail::SpanSweep<Rising, &Rising::Z, &Rising::UpperZ> Risings;  // pending by lower z, active by upper z
};

// Scratch of the traces, kept between layers.
struct SolidFormat::SweepScratch {
  std::vector<std::pair<int32_t, int32_t>> Ring;
};

namespace {

Point* StartOf(const Edge* e) { return e->Next->Next->To; }

void UnlinkUnmatched(Point* from, Edge* e) {
  for (Edge** link = &from->FirstUnmatched; *link; link = &(*link)->NextUnmatched) {
    if (*link == e) {
      *link = e->NextUnmatched;
      e->NextUnmatched = nullptr;
      return;
    }
  }
}

}  // namespace

SolidFormat::MDiamondGridConverterSolidOutputSliceFormat(uint64_t rowCount, uint64_t cellsPerRow, int32_t originX,
                                                         int32_t originY, int32_t halfDiamondWidth,
                                                         int32_t layerThickness, int32_t resolution)
    : LayerThickness(layerThickness),
      Resolution(resolution),
      RowCount(rowCount),
      CellsPerRow(cellsPerRow),
      CellCount(rowCount * cellsPerRow),
      OriginX(originX),
      OriginY(originY),
      HalfDiamondWidth(halfDiamondWidth),
      edges_(MCyclicMemoryPool<Edge>::DefaultElementsPerBlock),
      points_(MCyclicMemoryPool<Point>::DefaultElementsPerBlock),
      scratch_(std::make_unique<SweepScratch>()),
      work_(std::make_unique<PooledBorder>()) {
  for (auto& mesh : meshes_) mesh = std::make_unique<MeshOutput>();
  current_ = meshes_[kSliceOutputGrid].get();
}

SolidFormat::~MDiamondGridConverterSolidOutputSliceFormat() {
  // The pools give their blocks back on destruction; the lists only point.
  for (auto& mesh : meshes_) mesh.reset();
}

void SolidFormat::SetTransform(const double transform[6]) {
  std::copy(transform, transform + 6, Transform);
  TransformNeeded = IsIdentity(Transform) ? 0 : 1;
}

void SolidFormat::SetStartHeights(int32_t platformZ) {
  PlatformZ = platformZ;
  NextCutHeight = platformZ;
  MinZ = platformZ;
}

void SolidFormat::BeginGridOutput() { current_ = meshes_[kSliceOutputGrid].get(); }
void SolidFormat::BeginFoundationOutput() { current_ = meshes_[kSliceOutputFoundation].get(); }
void SolidFormat::BeginConnectionOutput(uint8_t category, uint8_t kind) {
  const unsigned index = unsigned{category} * 5 + kind;
  // An index beyond the table has no output of its own; it goes with the grid.
  current_ = meshes_[index < 15 ? kSliceOutputConnections + index : kSliceOutputGrid].get();
}

uint64_t SolidFormat::BucketOf(int32_t x, int32_t y) const {
  if (HalfDiamondWidth <= 0) return kOverflowBucket;
  const uint32_t h = static_cast<uint32_t>(HalfDiamondWidth);
  // Unsigned 32-bit arithmetic: a vertex more than h/2 before the origin
  // wraps to a large column or row and lands in the overflow bucket.
  const uint32_t column = (static_cast<uint32_t>(x) - static_cast<uint32_t>(OriginX) + h / 2) / h;
  const uint32_t row = (static_cast<uint32_t>(y) - static_cast<uint32_t>(OriginY) + h / 2) / h;
  if (column >= CellsPerRow || row >= RowCount) return kOverflowBucket;
  return uint64_t{row} * CellsPerRow + column;
}

void SolidFormat::SetVertex(int slot, int32_t x, int32_t y, int32_t z) {
  if (slot < 0 || slot > 2) return;
  if (z != PlatformZ) z -= 1;
  const uint64_t bucket = BucketOf(x, y);
  std::vector<Point*>& points = current_->Buckets[bucket];
  for (Point* p : points) {
    if (p->X == x && p->Y == y && p->Z == z) {
      slots_[slot] = p;
      return;
    }
  }
  Point* p = points_.Allocate();
  *p = Point{x, y, z, nullptr, 0, bucket};
  points.push_back(p);
  slots_[slot] = p;
}

void SolidFormat::AddTriangle(int a, int b, int c) {
  if (a < 0 || a > 2 || b < 0 || b > 2 || c < 0 || c > 2) return;
  Point* k = slots_[a];
  Point* l = slots_[b];
  Point* m = slots_[c];
  if (!k || !l || !m || k == l || l == m || m == k) return;
  MeshOutput& mesh = *current_;
  Edge* eK = edges_.Allocate();
  Edge* eL = edges_.Allocate();
  Edge* eM = edges_.Allocate();
  *eK = Edge{k, eL, nullptr, nullptr, 0};  // M -> K
  *eL = Edge{l, eM, nullptr, nullptr, 0};  // K -> L
  *eM = Edge{m, eK, nullptr, nullptr, 0};  // L -> M
  for (Edge* e : {eK, eL, eM}) {
    Point* p = StartOf(e);
    Point* q = e->To;
    for (Edge** link = &q->FirstUnmatched; *link; link = &(*link)->NextUnmatched) {
      Edge* f = *link;
      if (f->To == p) {
        e->Twin = f;
        f->Twin = e;
        *link = f->NextUnmatched;
        f->NextUnmatched = nullptr;
        break;
      }
    }
    if (!e->Twin) {
      e->NextUnmatched = p->FirstUnmatched;
      p->FirstUnmatched = e;
    }
    ++p->RefCount;
  }
  if (k->Z == l->Z && l->Z == m->Z) {
    mesh.Flats.Push(Flat{k->Z, eK});
  } else {
    for (Edge* e : {eK, eL, eM}) {
      const Point* p = StartOf(e);
      if (p->Z < e->To->Z) mesh.Risings.File(Rising{p->X, p->Y, p->Z, e->To->Z, e});
    }
  }
  ++TriangleCounter;
  const double ax = double(l->X) - k->X, ay = double(l->Y) - k->Y, az = double(l->Z) - k->Z;
  const double bx = double(m->X) - k->X, by = double(m->Y) - k->Y, bz = double(m->Z) - k->Z;
  const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  AreaSum += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

void SolidFormat::ReleasePoint(MeshOutput& mesh, Point* p) {
  auto it = mesh.Buckets.find(p->Bucket);
  if (it != mesh.Buckets.end()) {
    std::vector<Point*>& points = it->second;
    points.erase(std::find(points.begin(), points.end(), p));
    if (points.empty()) mesh.Buckets.erase(it);
  }
  points_.Free(p);
}

void SolidFormat::ReleaseTriangle(MeshOutput& mesh, Edge* e0) {
  Edge* edges[3] = {e0, e0->Next, e0->Next->Next};
  Point* starts[3];
  for (int i = 0; i < 3; ++i) {
    Edge* e = edges[i];
    starts[i] = StartOf(e);
    if (e->Twin) {
      e->Twin->Twin = nullptr;
    } else {
      UnlinkUnmatched(starts[i], e);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (--starts[i]->RefCount == 0) ReleasePoint(mesh, starts[i]);
  }
  for (Edge* e : edges) edges_.Free(e);
}

void SolidFormat::Sweep(int o, int32_t h) {
  MeshOutput& mesh = *meshes_[o];
  mesh.Flats.Settle();
  for (const Flat* f = mesh.Flats.Front(); f && f->Z < h; f = mesh.Flats.Front()) {
    Edge* e = f->E;
    mesh.Flats.Pop();
    ReleaseTriangle(mesh, e);
  }
  // A triangle's lower rising half-edge ends below its upper one, so it has
  // left the active list before the upper one releases the triangle.
  mesh.Risings.Advance(h, [&](const Rising& r) {
    Edge* e = r.E;
    if (e->To->Z >= e->Next->To->Z) ReleaseTriangle(mesh, e);
  });
}

void SolidFormat::TraceContours(int o, int32_t h, Border& border) {
  MeshOutput& mesh = *meshes_[o];
  const std::vector<Rising>& active = mesh.Risings.Active();
  for (const Rising& r : active) r.E->Flags &= static_cast<uint8_t>(~kVisited);
  for (const Rising& r : active) {
    if (r.E->Flags & kVisited) continue;
    TraceOne(r.E, r.X, r.Y, r.Z, h, active.size(), border);
  }
}

// Follows the cut from one rising half-edge through the twins back to it.
// False, with nothing added, when the surface is open there or the trace
// would come round to a half-edge other than its start.
bool SolidFormat::TraceOne(Edge* start, int32_t lowX, int32_t lowY, int32_t lowZ, int32_t h, uint64_t limit,
                           Border& border) {
  std::vector<std::pair<int32_t, int32_t>>& ring = scratch_->Ring;
  ring.clear();
  Edge* e = start;
  for (uint64_t steps = 0;; ++steps) {
    const Point* u = e->To;
    if (!(lowZ <= h && h < u->Z) || steps > limit) return false;  // not a crossed half-edge
    const double t = double(int64_t{h} - lowZ) / double(int64_t{u->Z} - lowZ);
    int64_t x = lowX + detail::RoundHalfAway((double(u->X) - lowX) * t);
    int64_t y = lowY + detail::RoundHalfAway((double(u->Y) - lowY) * t);
    if (TransformNeeded) {
      const double* m = Transform;
      const int64_t tx = detail::RoundHalfAway(m[0] * double(x) + m[1] * double(y) + m[2]);
      const int64_t ty = detail::RoundHalfAway(m[3] * double(x) + m[4] * double(y) + m[5]);
      x = tx;
      y = ty;
    }
    ring.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y));
    e->Flags |= kVisited;

    const Edge* twin = e->Twin;
    if (!twin) return false;  // open surface
    Edge* q = twin->Next;
    Edge* next = q;
    if (q->To->Z <= h) {
      next = q->Next;
      lowX = q->To->X, lowY = q->To->Y, lowZ = q->To->Z;
    }
    if (next == start) break;
    if (next->Flags & kVisited) return false;  // would loop
    e = next;
  }
  // The trace runs counter-clockwise round material (seen from above) on
  // outward-facing surfaces; contours are kept clockwise round material.
  BorderContour* c = border.AddContour();
  for (auto it = ring.rbegin(); it != ring.rend(); ++it) c->AppendPoint(it->first, it->second, nullptr);
  c->Closed = 1;
  return true;
}

void SolidFormat::WriteContourLayer(MSliceOutput& output, Border& border, int32_t h) {
  if (border.FirstContour) {  // nothing to unite in an empty layer
    border.Simplify(-1);  // closed contours left with fewer than 3 points go
    // The union of a dense lattice's layer takes seconds; a cancelled run
    // discards the layers (a stopped union leaves this one empty).
    border.Unify(&kBooleansThatStopAtAbort);
  }
  M2DSliceBox box;
  output.Slice.AssignContours(box, border);
  // What the layer holds as written: its contours' perimeter, and their
  // area (holes run the other way) over the layer's thickness.
  double twiceArea = 0.0;
  for (const M2DSliceContour* c = output.Slice.Contours.FirstContour; c != nullptr; c = c->Next) {
    const M2DSliceContourPoint* p = c->FirstPoint;
    for (decltype(c->PointCount) k = 0; k < c->PointCount; ++k, p = p->Next) {
      const M2DSliceContourPoint* q = p->Next;
      const double dx = double(q->X) - p->X, dy = double(q->Y) - p->Y;
      LengthSum += std::sqrt(dx * dx + dy * dy);
      twiceArea += (double(q->Y) + p->Y) * dx;
    }
  }
  VolumeSum += std::abs(twiceArea) / 2 * LayerThickness;
  if (!output.Slice.IsEmpty()) {
    MinX = std::min(MinX, box.MinX);
    MaxX = std::max(MaxX, box.MaxX);
    MinY = std::min(MinY, box.MinY);
    MaxY = std::max(MaxY, box.MaxY);
    MaxZ = h;
  }
  output.Slice.Height.Z = h;
  output.Slice.Height.Update();
  Check(output.WriteLayer());  // empty layers are written too
  border.Clear();
  output.Slice.Clear();
}

// ---- Single file ----

MDiamondGridConverterSolidOutputSingleSliceFormat::MDiamondGridConverterSolidOutputSingleSliceFormat(
    I2DSliceIO* writer, uint64_t rowCount, uint64_t cellsPerRow, int32_t originX, int32_t originY,
    int32_t halfDiamondWidth, int32_t layerThickness, int32_t resolution)
    : MDiamondGridConverterSolidOutputSliceFormat(rowCount, cellsPerRow, originX, originY, halfDiamondWidth,
                                                  layerThickness, resolution),
      Output(writer) {}

bool MDiamondGridConverterSolidOutputSingleSliceFormat::WriteHeaders() {
  const bool ok = Output.WriteHeader(Resolution);
  Check(ok);
  return ok;
}

void MDiamondGridConverterSolidOutputSingleSliceFormat::FlushLayersUpTo(int32_t z) {
  if (LayerThickness <= 0 || NextCutHeight == INT32_MIN) return;  // not set up
  Border& work = WorkBorder();
  while (NextCutHeight < z && !LayersAbandoned()) {
    const int32_t h = NextCutHeight;
    for (int o = 0; o < kSliceOutputCount; ++o) {
      Sweep(o, h);
      TraceContours(o, h, work);
    }
    WriteContourLayer(Output, work, h);
    ReportLayerWritten(h);
    if (int64_t{h} + LayerThickness > INT32_MAX) break;
    NextCutHeight = h + LayerThickness;
  }
}

void MDiamondGridConverterSolidOutputSingleSliceFormat::Finish(int32_t z) {
  FlushLayersUpTo(z);
  Check(Output.WriteEnd());
}

// ---- 17 files ----

MDiamondGridConverterSolidOutputMultipleSliceFormat::MDiamondGridConverterSolidOutputMultipleSliceFormat(
    I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter, I2DSliceIO* const connectionWriters[15], uint64_t rowCount,
    uint64_t cellsPerRow, int32_t originX, int32_t originY, int32_t halfDiamondWidth, int32_t layerThickness,
    int32_t resolution)
    : MDiamondGridConverterSolidOutputSliceFormat(rowCount, cellsPerRow, originX, originY, halfDiamondWidth,
                                                  layerThickness, resolution) {
  Outputs[kSliceOutputGrid] = std::make_unique<MSliceOutput>(gridWriter);
  Outputs[kSliceOutputFoundation] = std::make_unique<MSliceOutput>(foundationWriter);
  for (int i = 0; i < 15; ++i) {
    Outputs[kSliceOutputConnections + i] =
        std::make_unique<MSliceOutput>(connectionWriters ? connectionWriters[i] : nullptr);
  }
}

bool MDiamondGridConverterSolidOutputMultipleSliceFormat::WriteHeaders() {
  bool ok = true;
  for (auto& output : Outputs) ok = output->WriteHeader(Resolution) && ok;
  Check(ok);
  return ok;
}

void MDiamondGridConverterSolidOutputMultipleSliceFormat::FlushLayersUpTo(int32_t z) {
  if (LayerThickness <= 0 || NextCutHeight == INT32_MIN) return;
  Border& work = WorkBorder();
  while (NextCutHeight < z && !LayersAbandoned()) {
    const int32_t h = NextCutHeight;
    for (int o = 0; o < kSliceOutputCount; ++o) {
      Sweep(o, h);
      TraceContours(o, h, work);
      WriteContourLayer(*Outputs[o], work, h);
    }
    ReportLayerWritten(h);
    if (int64_t{h} + LayerThickness > INT32_MAX) break;
    NextCutHeight = h + LayerThickness;
  }
}

void MDiamondGridConverterSolidOutputMultipleSliceFormat::Finish(int32_t z) {
  FlushLayersUpTo(z);
  for (auto& output : Outputs) Check(output->WriteEnd());
}

std::unique_ptr<MDiamondGridConverterSolidOutputSingleSliceFormat> MakeSolidSingleSliceFormat(
    I2DSliceIO* writer, uint64_t rowCount, uint64_t cellsPerRow, int32_t originX, int32_t originY,
    int32_t halfDiamondWidth, int32_t layerThickness, int32_t resolution) {
  return std::make_unique<MDiamondGridConverterSolidOutputSingleSliceFormat>(
      writer, rowCount, cellsPerRow, originX, originY, halfDiamondWidth, layerThickness, resolution);
}

std::unique_ptr<MDiamondGridConverterSolidOutputMultipleSliceFormat> MakeSolidMultipleSliceFormat(
    I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter, I2DSliceIO* const connectionWriters[15],
    uint64_t rowCount, uint64_t cellsPerRow, int32_t originX, int32_t originY, int32_t halfDiamondWidth,
    int32_t layerThickness, int32_t resolution) {
  return std::make_unique<MDiamondGridConverterSolidOutputMultipleSliceFormat>(
      gridWriter, foundationWriter, connectionWriters, rowCount, cellsPerRow, originX, originY, halfDiamondWidth,
      layerThickness, resolution);
}

}  // namespace Vorpex
