/*
 * Derives a slice's heights, empties, tests and measures slices, and copies contours between a
 * slice and a Border. Both copies into a slice and the one out of it clear the target, then pass
 * each contour through CopyContourAcross, which fills a contour just made by AddContour. Contour
 * points form a ring, so loops over them stop on coming back to the first point, while contour and
 * block lists end in null. Derived heights change only when Update runs; setting or clearing Z
 * alone leaves them stale.
 */
#include "mesh/Slice.h"

#include <algorithm>

namespace Vorpex {
namespace {

constexpr uint64_t kSlicePointsPerBlock = 85;

// Copies the ring of src into the empty contour dst from src's first point,
// then the contour flags. Point attribute words only when asked.
template <class Dst, class Src>
void CopyContourAcross(Dst& dst, const Src& src, bool withPointAttributes, M2DSliceBox* box) {
  // A contour without points skips the ring walk but still hands over its flags.
  if (const auto* p = src.FirstPoint) {
    do {
      auto* q = dst.AppendPoint(p->X, p->Y, p->User);
      if (withPointAttributes) q->Attribute = p->Attribute;
      if (box) {
        box->MinX = std::min(box->MinX, p->X);
        box->MaxX = std::max(box->MaxX, p->X);
        box->MinY = std::min(box->MinY, p->Y);
        box->MaxY = std::max(box->MaxY, p->Y);
      }
      p = p->Next;
    } while (p != src.FirstPoint);
  }
  dst.Closed = src.Closed;
  dst.Orientation = src.Orientation;
  dst.Flags1 = src.Flags1;
  dst.Flags2 = src.Flags2;
  dst.Attribute = src.Attribute;
}

void Widen(int32_t x, int32_t y, int32_t& minX, int32_t& minY, int32_t& maxX, int32_t& maxY) {
  minX = std::min(minX, x);
  minY = std::min(minY, y);
  maxX = std::max(maxX, x);
  maxY = std::max(maxY, y);
}

}  // namespace

void M2DSliceLayerHeight::Update() {
  // Wider intermediates keep extreme heights from overflowing; every result
  // that fits 32 bits equals the 32-bit computation.
  const int64_t z = Z;
  const int64_t t = Thickness;
  int64_t bottom = z;
  // With Z 1000 and Thickness 300, mode 0 gives bottom 700 and top 1000, mode 1 gives 850 and
  // 1150, any other mode 1000 and 1300.
  if (PositionMode == 0) {
    bottom = z - t;
  } else if (PositionMode == 1) {
    bottom = z - t / 2;
  }
  // Top is built from bottom, so the two differ by exactly Thickness even when it is odd: in mode
  // 1, Z 100 and Thickness 5 give 98 and 103.
  const int64_t top = t + bottom;
  int64_t reported = (top + bottom) / 2;
  if (ReportMode == 0) {
    reported = top;
  } else if (ReportMode == 2) {
    reported = bottom;
  }
  Bottom = static_cast<int32_t>(bottom);
  Top = static_cast<int32_t>(top);
  ReportedZ = static_cast<int32_t>(reported);
}

M2DSliceContour* M2DSliceContourLayer::CreateContour() {
  if (!pointPool_) pointPool_ = std::make_shared<M2DSliceContourPointPool>(kSlicePointsPerBlock);
  auto* c = new M2DSliceContour(pointPool_);
  // Assigning through the base type sets the type info alone and leaves the contour's points and
  // links untouched.
  static_cast<M2DSliceVectorTypeInfoHolder&>(*c) = DefaultTypeInfo;
  return c;
}

void M2DSliceContourLayer::MoveContoursFrom(M2DSliceContourLayer& other) {
  detail::SpliceAtEnd(FirstContour, LastContour, ContourCount, other.FirstContour, other.LastContour,
                      other.ContourCount);
}

// With thickness 0, bottom, top and their mean all equal Z, so the derived heights start as
// UndefinedZ.
M2DSlice::M2DSlice() { Height.Update(); }

M2DSlice::~M2DSlice() {
  Contours.Clear();
  Vectors.Clear();
  Points.Clear();
  Height.Z = M2DSliceLayerHeight::UndefinedZ;
}

void M2DSlice::Clear() {
  Contours.Clear();
  Vectors.Clear();
  Points.Clear();
  Height.Z = M2DSliceLayerHeight::UndefinedZ;
}

// Contours without points and blocks without items count as nothing, so an empty slice may still
// hold list nodes.
bool M2DSlice::IsEmpty() const {
  for (const M2DSliceContour* c = Contours.FirstContour; c; c = c->Next) {
    if (c->PointCount != 0) return false;
  }
  for (const M2DSliceVectorBlock* b = Vectors.First; b; b = b->Next) {
    if (!b->Items.empty()) return false;
  }
  for (const M2DSlicePointBlock* b = Points.First; b; b = b->Next) {
    if (!b->Items.empty()) return false;
  }
  return true;
}

void M2DSlice::GetBoundingBox(int32_t& minX, int32_t& minY, int32_t& maxX, int32_t& maxY) const {
  minX = minY = INT32_MAX;
  maxX = maxY = INT32_MIN;
  for (const M2DSliceContour* c = Contours.FirstContour; c; c = c->Next) {
    if (const M2DSliceContourPoint* p = c->FirstPoint) {
      do {
        Widen(p->X, p->Y, minX, minY, maxX, maxY);
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
  for (const M2DSliceVectorBlock* b = Vectors.First; b; b = b->Next) {
    for (const M2DSliceVector& v : b->Items) {
      Widen(v.X1, v.Y1, minX, minY, maxX, maxY);
      Widen(v.X2, v.Y2, minX, minY, maxX, maxY);
    }
  }
  for (const M2DSlicePointBlock* b = Points.First; b; b = b->Next) {
    for (const M2DSlicePoint& p : b->Items) Widen(p.X, p.Y, minX, minY, maxX, maxY);
  }
}

void M2DSlice::AssignContours(M2DSliceBox& box, const Border& border) {
  Contours.Clear();
  // Starts inverted so that the first point sets all four sides; a border without points returns
  // it that way.
  box = M2DSliceBox{};
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    CopyContourAcross(*Contours.AddContour(), *c, false, &box);
  }
}

// Type info is not carried across: TypeId and LabelId do not reach the border.
void CopyContoursToBorder(const M2DSliceContourLayer& layer, Border& border) {
  border.Clear();
  for (const M2DSliceContour* c = layer.FirstContour; c; c = c->Next) {
    CopyContourAcross(*border.AddContour(), *c, true, nullptr);
  }
}

void CopyContoursFromBorder(const Border& border, M2DSliceContourLayer& layer) {
  layer.Clear();
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    CopyContourAcross(*layer.AddContour(), *c, true, nullptr);
  }
}

}  // namespace Vorpex
