#pragma once

// Collects the hatch segments of one layer, drops duplicates, joins straight
// continuations and writes them as one block of vectors in an order where each
// next segment starts near the end of the previous one. Coordinates are
// internal units (10000 per mm).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/MemoryPool.h"

namespace Vorpex {

// One layer of the slice model as the optimizer writes it. MSliceVectorTarget
// (mesh/SliceVectorTarget.h) adapts the slice model's M2DSlice to it;
// geometry does not know the slice model.
class IVectorLayerTarget {
 public:
  // Empties the layer: every contour (its points back to their pool), every
  // vector block and every point block; z becomes undefined (0xFEFEFEFE). The
  // height modes and thickness stay.
  virtual void Clear() = 0;
  // Appends a new empty vector block with this type id and label id.
  // vectorCount AppendVector calls follow (for reserving).
  virtual void AppendVectorBlock(int32_t typeId, int32_t labelId, std::size_t vectorCount) = 0;
  // Appends the vector (x1, y1) -> (x2, y2) to the block appended last.
  virtual void AppendVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  // Sets z and derives bottom, top and reported z from the height modes and
  // thickness (M2DSliceLayerHeight::Update).
  virtual void SetZ(int32_t z) = 0;

 protected:
  IVectorLayerTarget() = default;
  IVectorLayerTarget(const IVectorLayerTarget&) = default;
  IVectorLayerTarget& operator=(const IVectorLayerTarget&) = default;
  ~IVectorLayerTarget() = default;
};

// Box of a written layer; the empty box is (INT_MAX, INT_MIN, INT_MAX, INT_MIN).
struct VectorLayerBox {
  int32_t MinX = INT32_MAX;
  int32_t MaxX = INT32_MIN;
  int32_t MinY = INT32_MAX;
  int32_t MaxY = INT32_MIN;
};

// One optimizer serves many layers: WriteLayer resets it for the next. Single
// threaded; one optimizer per writer.
class MVectorLayerOptimizer {
 public:
  struct Cell;

  // End point of a stored segment; 40 bytes, from a bump source rewound after
  // every layer.
  struct MVectorPoint {
    int32_t X;
    int32_t Y;
    MVectorPoint* Partner;  // the segment's other end
    Cell* CellOf;           // the cell whose list holds it
    MVectorPoint* Next;     // in the cell's list, newest first; then the output chain
    uint8_t Kind;
  };

  struct Cell {
    MVectorPoint* FirstPoint = nullptr;
    uint8_t Search = 1;  // 1: segments lying wholly in the cell may still be chained from it
  };

  // A grid of square cells of cellSize over the box, centred on it.
  // transform: m00, m01, m02, m10, m11, m12 (x' = m00 x + m01 y + m02,
  // y' = m10 x + m11 y + m12), applied when written unless it is exactly the
  // identity. The lattice's face formats give type id 0 and label id -1. A
  // cell size below 1 is taken as 1; an inverted box gives a single row or
  // column. std::bad_alloc when the grid does not fit in memory.
  MVectorLayerOptimizer(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY, const double transform[6],
                        int32_t cellSize, int32_t typeId, int32_t labelId);
  MVectorLayerOptimizer(const MVectorLayerOptimizer&) = delete;
  MVectorLayerOptimizer& operator=(const MVectorLayerOptimizer&) = delete;
  ~MVectorLayerOptimizer();

  // Stores the segment (x1, y1)-(x2, y2) of the given kind, unless it has zero
  // length, repeats a stored segment of the same kind (either direction) or
  // continues one in a straight line (then the stored one grows). End points
  // outside the box are kept; they are filed under the nearest edge cell.
  void AddVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t kind);

  // Replaces the layer's whole content by one vector block holding every
  // stored segment in chained order (an empty block when there is none), sets
  // its z, reports the vectors' box and total length (internal units) as
  // written (after the transform, truncated toward zero and limited to the
  // int32 range), and resets the optimizer for the next layer. Where segments
  // of different kinds lie at the same place, only the one stored last is
  // written.
  void WriteLayer(IVectorLayerTarget& slice, VectorLayerBox& box, double& length, int32_t z);

 private:
  Cell* CellAt(int32_t x, int32_t y);
  void Push(MVectorPoint* p, Cell* cell);
  void Unlink(MVectorPoint* p);
  bool TryMerge(Cell* a, int32_t nx, int32_t ny, Cell* b, int32_t mx, int32_t my, uint8_t kind);
  void RemoveCrossKindDuplicates();
  Cell* FindNearestNonEmptyCell(Cell* cell);
  Cell* ChainFromCell(Cell* cell);
  void Append(MVectorPoint* p);
  MVectorPoint* NearestToTail(Cell* cell, bool wholeSegmentsOnly) const;
  void Reset();

  std::vector<Cell> cells_;
  uint64_t rows_ = 1;
  uint64_t columns_ = 1;
  uint64_t cellCount_ = 1;
  int64_t originX_ = 0;
  int64_t originY_ = 0;
  int32_t cellSize_ = 1;
  double transform_[6];
  uint8_t transformed_ = 0;
  int32_t typeId_;
  int32_t labelId_;
  MMemorySource<MVectorPoint> points_;
  MVectorPoint chainStart_{};
  MVectorPoint* chainTail_ = &chainStart_;
  std::size_t chainPoints_ = 0;
  uint8_t kindUnion_ = 0;
};

}  // namespace Vorpex
