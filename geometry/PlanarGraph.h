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

#include <cstdint>
#include <set>

#include "geometry/GraphDataMask.h"
#include "geometry/detail/GraphElementPool.h"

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
  M2dGraphPoint* Next = nullptr;  // next point in list order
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
  bool IsInteger() const { return FracX == 0 && FracY == 0; }
  double ExactX() const { return X + static_cast<double>(FracX) / static_cast<double>(Denominator); }
  double ExactY() const { return Y + static_cast<double>(FracY) / static_cast<double>(Denominator); }
};

// Order of the point list: X, Y, then the fractions. 0 only for equal positions.
int ComparePoints(const M2dGraphPoint& a, const M2dGraphPoint& b);

struct M2dGraphLine {
  M2dGraphLine* Next = nullptr;  // links of the owning line list
  M2dGraphLine* Prev = nullptr;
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

// List order: the next point of the point list, the next / previous line of
// the line's list; null at the end.
inline M2dGraphPoint* NextOf(const M2dGraphPoint* p) { return p->Next; }
inline M2dGraphLine* NextOf(const M2dGraphLine* l) { return l->Next; }
inline M2dGraphLine* PrevOf(const M2dGraphLine* l) { return l->Prev; }

class M2dGraph {
 public:
  struct PointOrder {
    using is_transparent = void;
    bool operator()(const M2dGraphPoint* a, const M2dGraphPoint* b) const {
      return ComparePoints(*a, *b) < 0;
    }
  };

  // Points in ComparePoints order, from the graph's point pool.
  class MPointList {
   public:
    explicit MPointList(M2dGraph* owner) : Owner(owner) {}
    ~MPointList() { Clear(); }
    MPointList(const MPointList&) = delete;
    MPointList& operator=(const MPointList&) = delete;

    M2dGraphPoint* First() const { return Head; }
    uint64_t Count() const { return Index.size(); }
    // The point at the key's exact position, inserted at its sorted place when missing.
    M2dGraphPoint* FindOrInsert(const M2dGraphPoint& key);
    void Clear();

   private:
    M2dGraphPoint* CreateElement();
    void DeleteElement(M2dGraphPoint* point);

    M2dGraph* Owner;
    M2dGraphPoint* Head = nullptr;
    std::set<M2dGraphPoint*, PointOrder> Index;
  };

  // Lines in insertion order, from the graph's line pool.
  class MLineList {
   public:
    MLineList(M2dGraph* owner, uint8_t registersLines) : Owner(owner), RegistersLines(registersLines) {}
    ~MLineList() { DeleteAll(); }
    MLineList(const MLineList&) = delete;
    MLineList& operator=(const MLineList&) = delete;

    M2dGraphLine* First() const { return Head; }
    M2dGraphLine* Last() const { return Tail; }
    uint64_t Count() const { return LineCount; }
    // A new line at the tail with a fresh Id, its own source line; null when
    // start and end are the same point.
    M2dGraphLine* AddLine(M2dGraphPoint* start, M2dGraphPoint* end, bool neutral);
    void DeleteLine(M2dGraphLine* line);
    void DeleteAll();
    void MoveLineTo(M2dGraphLine* line, MLineList& other);

    M2dGraph* Owner;
    uint8_t RegistersLines;

   private:
    M2dGraphLine* CreateElement();
    void DeleteElement(M2dGraphLine* line);
    void Append(M2dGraphLine* line);
    void Unlink(M2dGraphLine* line);

    M2dGraphLine* Head = nullptr;
    M2dGraphLine* Tail = nullptr;
    uint64_t LineCount = 0;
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

  virtual void Clear();
  virtual M2dGraphPoint* FindOrAddPoint(const M2dGraphPoint& key);
  virtual M2dGraphPoint* FindOrAddPoint(int32_t x, int32_t y);
  virtual bool IsReady() const { return true; }
  virtual void OnLineCreated(M2dGraphLine* /*line*/) {}
  virtual void FreeLineData(M2dGraphLine* line);
  // Cuts every line longer than maxLength (Euclidean, internal units) in halves.
  virtual void SplitLongLines(double maxLength);
  // The line keeps start..point; a new line point..end with the same Id,
  // attributes and copied mask data goes to the tail. Nothing at an endpoint.
  virtual void SplitLineAt(M2dGraphPoint* point, M2dGraphLine* line);
  virtual void OnPointInserted(M2dGraphPoint* /*point*/, M2dGraphPoint* /*previous*/,
                               M2dGraphPoint* /*sourceEnd*/) {}

  void DeleteLine(M2dGraphLine* line) { LineList.DeleteLine(line); }
  void UpdateBounds();

 private:
  detail::GraphElementPool<M2dGraphLine> LinePool{46};
  detail::GraphElementPool<M2dGraphPoint> PointPool{64};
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
