#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/Border.h"
#include "geometry/MemoryPool.h"

namespace Vorpex {

// Height record of a slice. All values are internal units (10000 per mm).
struct M2DSliceLayerHeight {
  static constexpr int32_t UndefinedZ = static_cast<int32_t>(0xFEFEFEFEu);

  int32_t PositionMode = 2;  // what Z means: 0 top, 1 middle, other (written 2) bottom
  int32_t ReportMode = 1;    // height reported: 0 top, 2 bottom, other (written 1) middle
  int32_t Thickness = 0;
  int32_t Z = UndefinedZ;    // set by the producer; UndefinedZ until then
  int32_t ReportedZ = UndefinedZ;  // derived by Update
  int32_t Bottom = UndefinedZ;     // derived by Update
  int32_t Top = UndefinedZ;        // derived by Update

  // Recomputes Bottom, Top and ReportedZ from the modes, Z and Thickness
  // (divisions truncate toward zero).
  void Update();
};

// Type information carried by contours and blocks. The CLI format keeps its
// hatch and polyline ids in LabelId; -1 means none.
struct M2DSliceVectorTypeInfoHolder {
  int32_t TypeId = 0;
  int32_t LabelId = -1;

  bool operator==(const M2DSliceVectorTypeInfoHolder&) const = default;
};

// Default type info that a contour layer gives the contours it creates.
struct M2DSliceDefaultVectorTypeInfoHolder {
  M2DSliceVectorTypeInfoHolder DefaultTypeInfo;
};

using M2DSliceContourPoint = M3dBorderPoint<int32_t, void*>;
using M2DSliceContourPointPool = MCyclicMemoryPool<M2DSliceContourPoint>;

// One contour of a slice: a ring of points (see M3dBorderContourBase) plus its type info.
class M2DSliceContour
    : public M3dBorderContourBase<int32_t, void*, M2DSliceContourPoint, M2DSliceContour>,
      public M2DSliceVectorTypeInfoHolder {
 public:
  using M3dBorderContourBase::M3dBorderContourBase;
};

// The contours of a slice. Every contour it creates allocates its points from
// one pool shared by the layer (85 points per block), made on first use.
class M2DSliceContourLayer : public M3dBorder<int32_t, void*, M2DSliceContour>,
                             public M2DSliceDefaultVectorTypeInfoHolder {
 public:
  // A new contour over the layer's pool with the layer's default type info;
  // the caller links it (AddContour does both).
  M2DSliceContour* CreateContour() override;

  // Moves every contour of other, in order, to the end of this layer; other
  // ends empty. Moved contours keep their own pool.
  void MoveContoursFrom(M2DSliceContourLayer& other);

  const std::shared_ptr<M2DSliceContourPointPool>& PointPool() const { return pointPool_; }

 private:
  std::shared_ptr<M2DSliceContourPointPool> pointPool_;
};

// One hatch segment from (X1, Y1) to (X2, Y2).
struct M2DSliceVector {
  int32_t X1 = 0;
  int32_t X2 = 0;
  int32_t Y1 = 0;
  int32_t Y2 = 0;

  bool operator==(const M2DSliceVector&) const = default;
};

struct M2DSlicePoint {
  int32_t X = 0;
  int32_t Y = 0;

  bool operator==(const M2DSlicePoint&) const = default;
};

namespace detail {
// Appends the doubly linked run (otherFirst .. otherLast, linked through Next
// and Prev) at the end of (first .. last) and leaves the other list empty.
template <class T>
void SpliceAtEnd(T*& first, T*& last, int32_t& count, T*& otherFirst, T*& otherLast, int32_t& otherCount) {
  if (&first == &otherFirst || otherFirst == nullptr) return;
  otherFirst->Prev = last;
  if (last) last->Next = otherFirst; else first = otherFirst;
  last = otherLast;
  count += otherCount;
  otherFirst = otherLast = nullptr;
  otherCount = 0;
}
}  // namespace detail

// One run of hatch vectors or points of one type, linked into its block list.
template <class Element>
class M2DSliceBlock : public M2DSliceVectorTypeInfoHolder {
 public:
  virtual ~M2DSliceBlock() = default;

  std::vector<Element> Items;
  M2DSliceBlock* Next = nullptr;
  M2DSliceBlock* Prev = nullptr;
};

using M2DSliceVectorBlock = M2DSliceBlock<M2DSliceVector>;
using M2DSlicePointBlock = M2DSliceBlock<M2DSlicePoint>;

// Owning doubly linked list of blocks.
template <class Element>
class M2DSliceBlockList {
 public:
  using Block = M2DSliceBlock<Element>;

  M2DSliceBlockList() = default;
  M2DSliceBlockList(const M2DSliceBlockList&) = delete;
  M2DSliceBlockList& operator=(const M2DSliceBlockList&) = delete;
  ~M2DSliceBlockList() { Clear(); }

  // A new empty block with CurrentTypeInfo, linked at the end.
  Block* Append() {
    auto* b = new Block();
    static_cast<M2DSliceVectorTypeInfoHolder&>(*b) = CurrentTypeInfo;
    b->Prev = Last;
    if (Last) Last->Next = b; else First = b;
    Last = b;
    ++Count;
    return b;
  }

  // Unlinks and deletes the given block of this list.
  void Remove(Block* b) {
    if (b->Prev) b->Prev->Next = b->Next; else First = b->Next;
    if (b->Next) b->Next->Prev = b->Prev; else Last = b->Prev;
    --Count;
    delete b;
  }

  // Moves all blocks of other, in order, to the end of this list; other ends empty.
  void MoveFrom(M2DSliceBlockList& other) {
    detail::SpliceAtEnd(First, Last, Count, other.First, other.Last, other.Count);
  }

  void Clear() {
    while (First) Remove(First);
  }

  M2DSliceVectorTypeInfoHolder CurrentTypeInfo;
  Block* First = nullptr;
  Block* Last = nullptr;
  int32_t Count = 0;
};

using M2DSliceVectorBlockList = M2DSliceBlockList<M2DSliceVector>;
using M2DSlicePointBlockList = M2DSliceBlockList<M2DSlicePoint>;

// x/y box in the order (min x, max x, min y, max y), as AssignContours returns it.
struct M2DSliceBox {
  int32_t MinX = INT32_MAX;
  int32_t MaxX = INT32_MIN;
  int32_t MinY = INT32_MAX;
  int32_t MaxY = INT32_MIN;
};

// One layer of a part or of the support: height record, contours, hatch
// vector blocks and point blocks. Coordinates are internal units. The slice
// owns its contours and blocks; the contour point pool is shared with whoever
// holds a pointer to it. One thread at a time.
class M2DSlice {
 public:
  // Position mode 2, report mode 1, thickness 0, Z undefined; empty.
  M2DSlice();
  M2DSlice(const M2DSlice&) = delete;
  M2DSlice& operator=(const M2DSlice&) = delete;
  virtual ~M2DSlice();

  // Deletes contours and blocks and makes Z undefined; modes, thickness,
  // derived heights, the point pool and the lists' type info stay.
  void Clear();
  // True when no contour point, no hatch vector and no point is held.
  bool IsEmpty() const;
  // Box over every contour point, both ends of every vector and every point;
  // (INT_MAX, INT_MAX, INT_MIN, INT_MIN) for an empty slice. Note the order.
  void GetBoundingBox(int32_t& minX, int32_t& minY, int32_t& maxX, int32_t& maxY) const;
  // Replaces the contours by copies of the border's (x, y, user value and the
  // contour flags; not the point attribute words) and returns their box as
  // (min x, max x, min y, max y).
  void AssignContours(M2DSliceBox& box, const Border& border);

  M2DSliceLayerHeight Height;
  M2DSliceContourLayer Contours;
  M2DSliceVectorBlockList Vectors;
  M2DSlicePointBlockList Points;
};

// Copies every contour of a slice contour layer, in order, into new contours
// of the border (each with a pool of its own); the border is cleared first.
void CopyContoursToBorder(const M2DSliceContourLayer& layer, Border& border);

// Replaces the layer's contours by copies of the border's contours, created
// through the layer (its pool and default type info).
void CopyContoursFromBorder(const Border& border, M2DSliceContourLayer& layer);

}  // namespace Vorpex
