#pragma once

// Slice output of a lattice drawn as walls without thickness (the Faces
// generator): every wall triangle is cut at each layer height into a line
// segment, and a layer's segments are written as hatch vectors (one vector
// block, type 0, label -1) through a slice writer: the laser draws each wall
// as one line per layer. The Single format writes every structure kind into
// one file; the Multiple format writes 17 files: grid, foundation, then the
// connection outputs by category x 5 + kind.
//
// Cut heights: from the first cut height (the platform z) in steps of the
// layer thickness up to the first flush; after each flush at z they go on
// from z. A layer in which no wall is cut writes no layer record. Horizontal
// triangles are dropped. Lengths are internal units, x and y in the lattice
// frame; the transform (lattice to machine frame) is applied to written
// vectors.
//
// Failures: the formats report a refused header, layer or end record by
// their bool results and WriteFailed(); the caller tests every file after
// closing it. Writers are not owned and not closed here.

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/VectorLayerOptimizer.h"
#include "lattice/output/ConvertorOutputFormat.h"
#include "lattice/output/SliceOutput.h"

namespace Vorpex {

// A stored wall triangle: its z range and its corners in emitted order.
struct MSliceTriangle {
  int32_t HighestZ = 0;
  int32_t LowestZ = 0;
  int32_t X[3] = {0, 0, 0};
  int32_t Y[3] = {0, 0, 0};
  int32_t Z[3] = {0, 0, 0};
};

// The segment where the plane z = h cuts the triangle (LowestZ <= h <=
// HighestZ): from its descending edge to its ascending edge, crossings
// rounded half away from zero; an edge that ends at h gives its corner.
// False when no edge crosses (a horizontal triangle).
bool CutSliceTriangle(const MSliceTriangle& t, int32_t h, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);

class MDiamondGridConverterFaceOutputSliceFormat : public IDiamondGridConvertorOutputFormat {
 public:
  // The triangle lists by output index (grid, foundation, connections).
  static constexpr int kLists = kSliceOutputCount;

  ~MDiamondGridConverterFaceOutputSliceFormat() override;

  // The lattice-to-machine transform {a11, a12, tx, a21, a22, ty}; handed to
  // the optimizer at its set-up. TransformNeeded: it is not the identity.
  void SetTransform(const double transform[6]);
  // A new vector optimizer over the box (min x, max x, min y, max y) with the
  // transform and the cell size (the driver: 2 x HalfDiamondWidth); next cut
  // height and the box's min z := firstCutHeight.
  void SetUpOptimizer(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY, int32_t firstCutHeight,
                      int32_t cellSize);
  // The header of every output whose file is open (grid, foundation, then
  // the connections). False when a writer refused one (the others are
  // still written).
  virtual bool WriteHeaders() = 0;

  void BeginGridOutput() override { current_ = &lists_[kSliceOutputGrid]; }
  void BeginFoundationOutput() override { current_ = &lists_[kSliceOutputFoundation]; }
  void BeginConnectionOutput(uint8_t category, uint8_t kind) override;
  void SetVertex(int slot, int32_t x, int32_t y, int32_t z) override;
  // Stores the triangle of the three slots unless all corners have one z.
  void AddTriangle(int a, int b, int c) override;

  // Whether a header, layer or end record was refused so far.
  bool WriteFailed() const { return writeFailed_; }
  // Triangles still held (tests).
  std::size_t HeldTriangles() const;

  uint8_t TransformNeeded = 0;
  double Transform[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  double AreaSum = 0.0;    // units²
  double LengthSum = 0.0;  // units: of every hatch vector written
  double VolumeSum = 0.0;  // stays 0: walls have no volume
  int32_t MinX = INT32_MAX, MaxX = INT32_MIN, MinY = INT32_MAX, MaxY = INT32_MIN, MinZ = INT32_MAX,
          MaxZ = INT32_MIN;       // of the written layers (machine frame)
  uint64_t TriangleCounter = 0;  // stored triangles
  int32_t LayerThickness;
  int32_t Resolution;
  int32_t NextCutHeight = INT32_MIN;

 protected:
  MDiamondGridConverterFaceOutputSliceFormat(int32_t layerThickness, int32_t resolution);

  // Cuts list `index` at h into the optimizer; drops the triangles that lie
  // wholly below h.
  void CutList(int index, int32_t h);
  // Writes the optimizer's layer at h into the output's slice; when the
  // layer is not empty the box grows, MaxZ := h and the layer is written.
  void WriteOptimizedLayer(MSliceOutput& output, int32_t h);
  void Check(bool ok) {
    if (!ok) writeFailed_ = true;
  }

  std::array<std::vector<MSliceTriangle>, kLists> lists_;
  std::unique_ptr<MVectorLayerOptimizer> optimizer_;

 private:
  std::vector<MSliceTriangle>* current_ = &lists_[kSliceOutputGrid];
  int32_t slotX_[3] = {0, 0, 0};
  int32_t slotY_[3] = {0, 0, 0};
  int32_t slotZ_[3] = {0, 0, 0};
  bool writeFailed_ = false;
};

// Every kind into one file.
class MDiamondGridConverterFaceOutputSingleSliceFormat final : public MDiamondGridConverterFaceOutputSliceFormat {
 public:
  MDiamondGridConverterFaceOutputSingleSliceFormat(I2DSliceIO* writer, int32_t layerThickness, int32_t resolution);

  bool WriteHeaders() override;
  // Cut heights h = NextCutHeight, + layer thickness, ... below z: all lists
  // into the one optimizer, one layer per h; then NextCutHeight := z.
  void FlushLayersUpTo(int32_t z) override;
  // Flushes up to z and writes the end record.
  void Finish(int32_t z) override;

  MSliceOutput Output;
};

// Grid, foundation and fifteen connection files.
class MDiamondGridConverterFaceOutputMultipleSliceFormat final
    : public MDiamondGridConverterFaceOutputSliceFormat {
 public:
  // connectionWriters: 15 entries by category x 5 + kind; any may be null.
  MDiamondGridConverterFaceOutputMultipleSliceFormat(I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter,
                                                     I2DSliceIO* const connectionWriters[15], int32_t layerThickness,
                                                     int32_t resolution);

  bool WriteHeaders() override;
  // Per cut height, output by output in file order: its list cut, its layer
  // written when not empty.
  void FlushLayersUpTo(int32_t z) override;
  void Finish(int32_t z) override;

  std::array<std::unique_ptr<MSliceOutput>, kSliceOutputCount> Outputs;
};

// The formats on the heap, owned by the caller.
std::unique_ptr<MDiamondGridConverterFaceOutputSingleSliceFormat> MakeFaceSingleSliceFormat(I2DSliceIO* writer,
                                                                                            int32_t layerThickness,
                                                                                            int32_t resolution);
std::unique_ptr<MDiamondGridConverterFaceOutputMultipleSliceFormat> MakeFaceMultipleSliceFormat(
    I2DSliceIO* gridWriter, I2DSliceIO* foundationWriter, I2DSliceIO* const connectionWriters[15],
    int32_t layerThickness, int32_t resolution);

}  // namespace Vorpex
