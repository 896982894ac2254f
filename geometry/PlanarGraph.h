#pragma once

// The planar graph under the graph boolean: a sorted set of points with exact
// rational coordinates and a list of directed lines between them. Every point
// lists the lines that start or end at it. Coordinates are internal units
// (int32, 10000 per mm); a point lies at (X + FracX/Denominator,
// Y + FracY/Denominator) with 0 <= Frac < Denominator.
//
// These M2dGraphPoint / M2dGraphLine are the graph engine's own types; the
// Boolean2D engine has unrelated types of the same short names in namespace
// Boolean2D.

#include <cstddef>
#include <cstdint>

#include "geometry/GraphDataMask.h"
#include "geometry/MemoryPool.h"
#include "geometry/PooledList.h"

namespace Vorpex {

struct M2dGraphLine;
struct M2dGraphIntersection;
class M2dGraph;

// M2dGraphLine::Flags
inline constexpr uint8_t kLineNeutral = 0x01;     // crossing it keeps the winding level
inline constexpr uint8_t kLineProbe = 0x02;       // part of the probe comb, removed after classification
inline constexpr uint8_t kLineKindMask = 0x0C;    // 2-bit tag set by callers
inline constexpr int kLineKindShift = 2;
inline constexpr uint8_t kLineOwnershipMask = 0x30;
inline constexpr uint8_t kLineOwnsPair = 0x10;    // UserData points to an owned int32 pair

// M2dGraphLine::Marks
inline constexpr uint8_t kLineMarkTaken = 0x01;         // taken into a contour by extraction
inline constexpr uint8_t kLineMarkExtraction = 0x07;    // bits 1-2 are only ever cleared
inline constexpr uint8_t kLineMarkLevelAssigned = 0x08; // Level holds a classified value
inline constexpr uint8_t kLineMarkSweepMask = 0x70;     // working marks of the intersection sweep
// Level was written by a cast probe ray itself, not by propagation around a
// point. Readers that need "level came straight from a ray" test this bit;
// kLineMarkLevelAssigned is set on every classified line.
inline constexpr uint8_t kLineMarkLevelFromRay = 0x80;

// Level value reserved by result selection: neutral lines of this level stay.
inline constexpr int16_t kLevelKeepNeutral = 0x7fff;

struct M2dGraphPoint {
  uint64_t MaskIndex = 0;
  int32_t X = 0;  // floor of the x coordinate
  int32_t Y = 0;
  // The remainders and the denominator are 64-bit so that crossings of lines
  // up to 50000 units per axis (denominators up to 5e9) stay exact.
  uint64_t FracX = 0;
  uint64_t FracY = 0;
  uint64_t Denominator = 1;
  // 32-bit count: an outside corner joined to every point of a layer can
  // carry far more than 65535 lines.
  uint32_t LineCount = 0;
  M2dGraphLine** Lines = nullptr;  // capacity: LineCount rounded up to even
  uint8_t Visited = 0;
  uint8_t RaySide = 0;

  void AddLineRef(M2dGraphLine* line);
  void RemoveLineRef(M2dGraphLine* line);
  // Position of the line in Lines, or -1.
  int64_t IndexOfLine(const M2dGraphLine* line) const;
  double ExactX() const { return X + static_cast<double>(FracX) / static_cast<double>(Denominator); }
  double ExactY() const { return Y + static_cast<double>(FracY) / static_cast<double>(Denominator); }
};

// Order of the point list: X, Y, then the fractions. 0 only for equal positions.
int ComparePoints(const M2dGraphPoint& a, const M2dGraphPoint& b);

struct M2dGraphLine {
  uint64_t MaskIndex = 0;
  M2dGraphPoint* Start = nullptr;
  M2dGraphPoint* End = nullptr;
  M2dGraphLine* SourceLine = nullptr;  // the uncut line this one was cut from
  int64_t Id = 0;
  void* UserData = nullptr;
  int16_t Level = 0;  // winding level of the region on the left
  uint8_t Flags = 0;
  uint8_t Marks = 0;
  M2dGraphIntersection* Crossings = nullptr;

  bool IsNeutral() const { return (Flags & kLineNeutral) != 0; }
  bool IsProbe() const { return (Flags & kLineProbe) != 0; }
  int Kind() const { return (Flags & kLineKindMask) >> kLineKindShift; }
  void SetKind(int kind) {
    Flags = static_cast<uint8_t>((Flags & ~kLineKindMask) | ((kind << kLineKindShift) & kLineKindMask));
  }
  bool OwnsPair() const { return (Flags & kLineOwnershipMask) == kLineOwnsPair; }
  // Copies Level, Flags, Marks and the user datum (an owned pair is duplicated).
  void CopyAttributes(const M2dGraphLine& from);
  // Takes the other line's user datum (duplicating an owned pair).
  void TakeUserData(const M2dGraphLine& from);
  // Releases an owned pair; UserData becomes null.
  void ReleaseUserData();
};

// Graph code refers to points and lines by their payloads; the list elements
// around them carry the links.
using M2dGraphPointElement = SLIST_ELEMENT<M2dGraphPoint>;
using M2dGraphLineElement = DLIST_ELEMENT<M2dGraphLine>;

inline M2dGraphPointElement* ElementOf(const M2dGraphPoint* p) {
  return reinterpret_cast<M2dGraphPointElement*>(
      reinterpret_cast<char*>(const_cast<M2dGraphPoint*>(p)) - offsetof(M2dGraphPointElement, Data));
}
inline M2dGraphLineElement* ElementOf(const M2dGraphLine* l) {
  return reinterpret_cast<M2dGraphLineElement*>(
      reinterpret_cast<char*>(const_cast<M2dGraphLine*>(l)) - offsetof(M2dGraphLineElement, Data));
}
inline M2dGraphPoint* PayloadOf(M2dGraphPointElement* e) { return e != nullptr ? &e->Data : nullptr; }
inline M2dGraphLine* PayloadOf(M2dGraphLineElement* e) { return e != nullptr ? &e->Data : nullptr; }

// List order: the next point of the point list, the next / previous line of
// the line's list; null at the end.
inline M2dGraphPoint* NextOf(const M2dGraphPoint* p) { return PayloadOf(ElementOf(p)->Next); }
inline M2dGraphLine* NextOf(const M2dGraphLine* l) { return PayloadOf(ElementOf(l)->Next); }
inline M2dGraphLine* PrevOf(const M2dGraphLine* l) { return PayloadOf(ElementOf(l)->Prev); }

class M2dGraph {
 public:
  // Points in ComparePoints order with the bucket index, from the graph's
  // point pool.
  class MPointList : public S_LIST<M2dGraphPoint> {
   public:
    explicit MPointList(M2dGraph* owner) : Owner(owner) { SetComparator(&CompareKey); }
    ~MPointList() override { Clear(); }

    M2dGraphPoint* FirstPoint() const { return PayloadOf(First); }
    // The point at the key's exact position (X, Y, FracX, FracY, Denominator),
    // inserted at its sorted place when missing.
    M2dGraphPoint* FindOrInsert(const M2dGraphPoint& key);
    // Deletes every point and makes the list sorted again.
    void Reset();

    Element* CreateElement() override;
    void DeleteElement(Element* element) override;

   private:
    static int CompareKey(const M2dGraphPoint& key, const M2dGraphPoint& payload) {
      return ComparePoints(key, payload);
    }
    M2dGraph* Owner;
    uint64_t CreatedMaskIndex = 0;
  };

  // Lines in insertion order, from the graph's line pool.
  class MLineList : public D_LIST<M2dGraphLine> {
   public:
    MLineList(M2dGraph* owner, uint8_t registersLines) : Owner(owner), RegistersLines(registersLines) {}
    ~MLineList() override { DeleteAll(); }

    M2dGraphLine* FirstLine() const { return PayloadOf(First); }
    M2dGraphLine* LastLine() const { return PayloadOf(Last); }
    // A new line at the tail with a fresh Id, its own source line; null when
    // start and end are the same point.
    M2dGraphLine* AddLine(M2dGraphPoint* start, M2dGraphPoint* end, bool neutral);
    // Takes the line out of its endpoints' arrays (when this list registers
    // lines), unlinks and deletes it. Nothing for null.
    void DeleteLine(M2dGraphLine* line);
    void DeleteAll();
    void MoveLineTo(M2dGraphLine* line, MLineList& other);

    Element* CreateElement() override;
    void DeleteElement(Element* element) override;

    M2dGraph* Owner;
    uint8_t RegistersLines;
  };

  class MDataMaskOwner : public IDataMaskOwner {
   public:
    ~MDataMaskOwner() override {
      PointMasks.DetachAll();
      LineMasks.DetachAll();
    }
    bool AddMask(IDataMask* mask) override;
    void RemoveMask(IDataMask* mask) override;

    MDataMaskContainer<M2dGraphPoint> PointMasks;
    MDataMaskContainer<M2dGraphLine> LineMasks;
  };

  struct MBounds {
    uint8_t Valid = 0;
    int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
  };

  M2dGraph();
  virtual ~M2dGraph();
  M2dGraph(const M2dGraph&) = delete;
  M2dGraph& operator=(const M2dGraph&) = delete;

  // Deletes every line and point; NextLineId starts at 1 again.
  virtual void Clear();
  // The point at that exact position, created when missing. Invalidates Bounds.
  virtual M2dGraphPoint* FindOrAddPoint(const M2dGraphPoint& key);
  virtual M2dGraphPoint* FindOrAddPoint(int32_t x, int32_t y);
  // Always true; kept for derived graphs.
  virtual bool IsReady() const { return true; }
  virtual void OnLineCreated(M2dGraphLine* /*line*/) {}
  // Releases the line's owned datum; UserData becomes null.
  virtual void FreeLineData(M2dGraphLine* line);
  // Halves every line longer than maxLength (Euclidean, internal units) until
  // none is, at the integer midpoint moved left of the line. A line whose
  // split point falls on one of its ends stays whole.
  virtual void SplitLongLines(double maxLength);
  // The line keeps start..point; a new line point..end with the same Id,
  // attributes and copied mask data goes to the tail. Nothing at an endpoint.
  virtual void SplitLineAt(M2dGraphPoint* point, M2dGraphLine* line);
  virtual void OnPointInserted(M2dGraphPoint* /*point*/, M2dGraphPoint* /*previous*/,
                               M2dGraphPoint* /*sourceEnd*/) {}

  void DeleteLine(M2dGraphLine* line) { LineList.DeleteLine(line); }
  // Bounds over the integer parts of all points; Valid until the next FindOrAddPoint.
  void UpdateBounds();

 private:
  MCyclicMemoryPool<M2dGraphLineElement> LinePool{46};
  MCyclicMemoryPool<M2dGraphPointElement> PointPool{64};
  friend class MPointList;
  friend class MLineList;

 public:
  MDataMaskOwner Masks;
  MPointList PointList{this};
  MLineList LineList{this, 1};
  MBounds Bounds;
  int64_t NextLineId = 1;

 private:
  M2dGraphPoint ScratchKey;
};

}  // namespace Vorpex
