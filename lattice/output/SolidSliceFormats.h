#pragma once

// Slice output of a lattice drawn as closed struts (the Beams generator):
// the triangles of each structure kind are kept as a half-edge mesh, swept
// upward layer by layer; at every cut height the closed contours where the
// plane cuts the surfaces are traced, simplified, united and written as the
// contours of a slice (outer contours clockwise with y up, holes
// counter-clockwise) through a slice writer. Every cut height writes a
// layer, an empty one too. The Single format unites every kind into one
// file; the Multiple format writes 17 files: grid, foundation, then the
// connection outputs by category x 5 + kind.
//
// Heights: a vertex at the platform z keeps its z, every other vertex is
// lowered by one unit, so that a cut at a node's height falls inside the
// struts that meet there. Cut heights run from the platform z in steps of
// the layer thickness. Lengths are internal units, x and y in the lattice
// frame; the transform (lattice to machine frame) is applied to traced
// points.
//
// Closed surfaces are expected (every crossed half-edge has a twin). On an
// open surface a trace that meets a crossed half-edge without twin, or
// would come round to a half-edge it has already passed, ends and its
// contour is dropped; no trace loops.
//
// Failures: refused headers, layers and end records are reported by the
// bool results and WriteFailed(); the caller tests every file after closing
// it. Writers are not owned and not closed here.

#include <array>
#include <climits>
#include <cstdint>
#include <memory>

#include "geometry/Border.h"
#include "geometry/MemoryPool.h"
#include "lattice/output/ConvertorOutputFormat.h"
#include "lattice/output/SliceOutput.h"

namespace Vorpex {

class MDiamondGridConverterSolidOutputSliceFormat : public IDiamondGridConvertorOutputFormat {
 public:
  struct Point;
  // A half-edge of a triangle: the point it leads to, the next half-edge of
  // its triangle, its twin in the neighbouring triangle (or null). A
  // triangle (K, L, M) has the half-edges M->K, K->L, L->M in that cyclic
  // order.
  struct Edge {
    Point* To;
    Edge* Next;
    Edge* Twin;
    Edge* NextUnmatched;  // in its start point's list of half-edges still without twin
    uint8_t Flags;        // bit 0: passed by the current contour trace
  };
  // One per distinct (x, y, z) of an output.
  struct Point {
    int32_t X, Y, Z;
    Edge* FirstUnmatched;  // outgoing half-edges without twin
    uint64_t RefCount;     // half-edges starting here (three per triangle corner)
    uint64_t Bucket;
  };
  struct MeshOutput;  // buckets and height maps of one output

  static constexpr uint64_t kOverflowBucket = UINT64_MAX;

  ~MDiamondGridConverterSolidOutputSliceFormat() override;

  // The lattice-to-machine transform {a11, a12, tx, a21, a22, ty};
  // TransformNeeded: it is not the identity.
  void SetTransform(const double transform[6]);
  // Platform z, next cut height and the box's min z := platformZ.
  void SetStartHeights(int32_t platformZ);
  // The header of every output whose file is open (grid, foundation, then
  // the connections). False when a writer refused one.
  virtual bool WriteHeaders() = 0;

  void BeginGridOutput() override;
  void BeginFoundationOutput() override;
  void BeginConnectionOutput(uint8_t category, uint8_t kind) override;
  void SetVertex(int slot, int32_t x, int32_t y, int32_t z) override;
  // Adds the triangle of the three slots with twin matching. A triangle
  // with two corners on one point (merged by the lowering) is dropped.
  void AddTriangle(int a, int b, int c) override;

  // The bucket of a vertex: the lattice cell nearest to it, or
  // kOverflowBucket outside the raster.
  uint64_t BucketOf(int32_t x, int32_t y) const;
  bool WriteFailed() const { return writeFailed_; }
  // Points and half-edges still held (tests).
  uint64_t LivePoints() const { return points_.LiveCount(); }
  uint64_t LiveEdges() const { return edges_.LiveCount(); }

  uint8_t TransformNeeded = 0;
  double Transform[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  double AreaSum = 0.0;    // units²: of the triangles drawn
  double LengthSum = 0.0;  // units: perimeter of every contour written
  double VolumeSum = 0.0;  // units³: every layer's contour area times the layer thickness
  int32_t MinX = INT32_MAX, MaxX = INT32_MIN, MinY = INT32_MAX, MaxY = INT32_MIN, MinZ = INT32_MAX,
          MaxZ = INT32_MIN;  // of the non-empty layers (machine frame)
  uint64_t TriangleCounter = 0;
  int32_t LayerThickness;
  int32_t Resolution;
  uint64_t RowCount;
  uint64_t CellsPerRow;
  uint64_t CellCount;
  int32_t OriginX;
  int32_t OriginY;
  int32_t HalfDiamondWidth;
  int32_t PlatformZ = INT32_MIN;
  int32_t NextCutHeight = INT32_MIN;

 protected:
  MDiamondGridConverterSolidOutputSliceFormat(uint64_t rowCount, uint64_t cellsPerRow, int32_t originX,
                                              int32_t originY, int32_t halfDiamondWidth, int32_t layerThickness,
                                              int32_t resolution);

  // Releases what lies below h in output o and starts the half-edges that
  // rise through h.
  void Sweep(int o, int32_t h);
  // Appends the closed contours of output o at h to border.
  void TraceContours(int o, int32_t h, Border& border);
  // Simplifies and unites the border, writes it as the layer at h (also
  // when empty), and clears border and slice.
  void WriteContourLayer(MSliceOutput& output, Border& border, int32_t h);
  void Check(bool ok) {
    if (!ok) writeFailed_ = true;
  }
  // The border the layers are traced into, empty between layers.
  Border& WorkBorder() { return *work_; }

 private:
  void ReleaseTriangle(MeshOutput& mesh, Edge* e);
  void ReleasePoint(MeshOutput& mesh, Point* p);
  bool TraceOne(Edge* start, int32_t lowX, int32_t lowY, int32_t lowZ, int32_t h, uint64_t limit, Border& border);

  MCyclicMemoryPool<Edge> edges_;
  MCyclicMemoryPool<Point> points_;
  std::array<std::unique_ptr<MeshOutput>, kSliceOutputCount> meshes_;
  MeshOutput* current_;
  struct SweepScratch;
  std::unique_ptr<SweepScratch> scratch_;
  std::unique_ptr<Border> work_;
  Point* slots_[3] = {nullptr, nullptr, nullptr};
  bool writeFailed_ = false;
};

// Every kind united into one file.
class MDiamondGridConverterSolidOutputSingleSliceFormat final : public MDiamondGridConverterSolidOutputSliceFormat {
 public:
  MDiamondGridConverterSolidOutputSingleSliceFormat(I2DSliceIO* writer, uint64_t rowCount, uint64_t cellsPerRow,
                                                    int32_t originX, int32_t originY, int32_t halfDiamondWidth,
                                                    int32_t layerThickness, int32_t resolution);

  bool WriteHeaders() override;
  // While NextCutHeight < z: every output swept and traced into one border,
  // which is written as one layer; NextCutHeight += layer thickness.
  void FlushLayersUpTo(int32_t z) override;
  // Flushes up to z and writes the end record.
  void Finish(int32_t z) override;

  MSliceOutput Output;
};

// Grid, foundation and fifteen connection files.
class MDiamondGridConverterSolidOutputMultipleSliceFormat final
    : public MDiamondGridConverterSolidOutputSliceFormat {
 public:
  // connectionWriters: 15 entries by category x 5 + kind; any may be null.
  MDiamondGridConverterSolidOutputMultipleSliceFormat(I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter,
                                                      I2DSliceIO* const connectionWriters[15], uint64_t rowCount,
                                                      uint64_t cellsPerRow, int32_t originX, int32_t originY,
                                                      int32_t halfDiamondWidth, int32_t layerThickness,
                                                      int32_t resolution);

  bool WriteHeaders() override;
  void FlushLayersUpTo(int32_t z) override;
  void Finish(int32_t z) override;

  std::array<std::unique_ptr<MSliceOutput>, kSliceOutputCount> Outputs;
};

// The formats on the heap, owned by the caller.
std::unique_ptr<MDiamondGridConverterSolidOutputSingleSliceFormat> MakeSolidSingleSliceFormat(
    I2DSliceIO* writer, uint64_t rowCount, uint64_t cellsPerRow, int32_t originX, int32_t originY,
    int32_t halfDiamondWidth, int32_t layerThickness, int32_t resolution);
std::unique_ptr<MDiamondGridConverterSolidOutputMultipleSliceFormat> MakeSolidMultipleSliceFormat(
    I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter, I2DSliceIO* const connectionWriters[15],
    uint64_t rowCount, uint64_t cellsPerRow, int32_t originX, int32_t originY, int32_t halfDiamondWidth,
    int32_t layerThickness, int32_t resolution);

}  // namespace Vorpex
