/*
 * Stores points sorted by exact position and directed lines that refer to them, and keeps both
 * sides consistent while lines are added, moved, split and deleted. A line enters through AddLine,
 * which also records it in the arrays of both endpoints; DeleteLine undoes this before the element
 * returns to its pool. Deleting a point does not look at lines that still refer to it, so lines
 * must go before points, as in Clear and the destructor. Elements live in the graph's pools and
 * hold an index into its mask containers for as long as they exist.
 */
#include "geometry/PlanarGraph.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "geometry/detail/GraphRational.h"

namespace Vorpex {

// The integer parts can decide alone because a fraction is below 1: 3 + 9/10 sorts before 4 + 0/1
// without a look at the fractions.
int ComparePoints(const M2dGraphPoint& a, const M2dGraphPoint& b) {
  if (a.X != b.X) return a.X < b.X ? -1 : 1;
  if (a.Y != b.Y) return a.Y < b.Y ? -1 : 1;
  const int fx = detail::CompareFractions(a.FracX, a.Denominator, b.FracX, b.Denominator);
  if (fx != 0) return fx;
  return detail::CompareFractions(a.FracY, a.Denominator, b.FracY, b.Denominator);
}

// ---- line reference arrays: capacity is the count rounded up to even ----

void M2dGraphPoint::AddLineRef(M2dGraphLine* line) {
  // An even count means the array is full: the third reference finds LineCount 2 and moves to an
  // array of 4, the fourth finds 3 and takes the free slot.
  if (LineCount % 2 == 0) {
    auto* grown = new M2dGraphLine*[LineCount + 2];
    if (LineCount > 0) std::memcpy(grown, Lines, sizeof(M2dGraphLine*) * LineCount);
    delete[] Lines;
    Lines = grown;
  }
  Lines[LineCount++] = line;
}

void M2dGraphPoint::RemoveLineRef(M2dGraphLine* line) {
  const int64_t at = IndexOfLine(line);
  if (at < 0) return;
  for (uint32_t i = static_cast<uint32_t>(at); i + 1 < LineCount; ++i) Lines[i] = Lines[i + 1];
  --LineCount;
  // Going from 5 to 4 trims the capacity from 6 to 4; going from 4 to 3 leaves it at 4. At 0 the
  // array is freed and Lines becomes null.
  if (LineCount % 2 != 0) return;
  M2dGraphLine** shrunk = nullptr;
  if (LineCount > 0) {
    shrunk = new M2dGraphLine*[LineCount];
    std::memcpy(shrunk, Lines, sizeof(M2dGraphLine*) * LineCount);
  }
  delete[] Lines;
  Lines = shrunk;
}

int64_t M2dGraphPoint::IndexOfLine(const M2dGraphLine* line) const {
  for (uint32_t i = 0; i < LineCount; ++i)
    if (Lines[i] == line) return i;
  return -1;
}

// ---- line attributes ----

void M2dGraphLine::TakeUserData(const M2dGraphLine& from) {
  if (&from == this) return;
  if (from.OwnsPair()) {
    const auto* src = static_cast<const int32_t*>(from.UserData);
    // A pair already held is reused. Otherwise the ownership flag is set together with the
    // allocation, and a pointer the line did not own is simply overwritten.
    if (!OwnsPair()) {
      UserData = new int32_t[2];
      Flags = static_cast<uint8_t>((Flags & ~kLineOwnershipMask) | kLineOwnsPair);
    }
    auto* dst = static_cast<int32_t*>(UserData);
    dst[0] = src[0];
    dst[1] = src[1];
    return;
  }
  // A datum the source does not own is shared as a bare pointer, so this line's own pair has to be
  // freed first.
  ReleaseUserData();
  UserData = from.UserData;
}

void M2dGraphLine::CopyAttributes(const M2dGraphLine& from) {
  if (&from == this) return;
  Level = from.Level;
  Marks = from.Marks;
  // Ownership follows the pair actually held, so the flags are copied
  // without the ownership bits and TakeUserData sets them.
  const uint8_t ownership = Flags & kLineOwnershipMask;
  Flags = static_cast<uint8_t>((from.Flags & ~kLineOwnershipMask) | ownership);
  TakeUserData(from);
}

void M2dGraphLine::ReleaseUserData() {
  if (OwnsPair()) delete[] static_cast<int32_t*>(UserData);
  Flags = static_cast<uint8_t>(Flags & ~kLineOwnershipMask);
  UserData = nullptr;
}

// ---- point list ----

M2dGraph::MPointList::Element* M2dGraph::MPointList::CreateElement() {
  Element* e = new (Owner->PointPool.Allocate()) Element{};
  e->Data.MaskIndex = CreatedMaskIndex = Owner->Masks.PointMasks.AllocateIndex();
  return e;
}

void M2dGraph::MPointList::DeleteElement(Element* element) {
  M2dGraphPoint& p = element->Data;
  Owner->Masks.PointMasks.FreeIndex(p.MaskIndex);
  // M2dGraphPoint has no destructor, so the reference array must be freed by hand before the pool
  // takes the element back.
  delete[] p.Lines;
  p.Lines = nullptr;
  p.LineCount = 0;
  Owner->PointPool.Free(element);
}

M2dGraphPoint* M2dGraph::MPointList::FindOrInsert(const M2dGraphPoint& key) {
  // The list copies the whole key into a new element: pass only the position,
  // then give the element back the slot its creation took.
  M2dGraphPoint position;
  position.X = key.X;
  position.Y = key.Y;
  position.FracX = key.FracX;
  position.FracY = key.FracY;
  position.Denominator = key.Denominator;
  // A grown Count tells an insertion from a hit. A point that was found must keep its index, since
  // CreatedMaskIndex then belongs to an earlier creation.
  const uint64_t before = Count;
  Element* e = S_LIST<M2dGraphPoint>::FindOrInsert(position);
  if (Count != before) e->Data.MaskIndex = CreatedMaskIndex;
  return &e->Data;
}

void M2dGraph::MPointList::Reset() {
  Clear();
  SetComparator(&CompareKey);
}

// ---- line list ----

M2dGraph::MLineList::Element* M2dGraph::MLineList::CreateElement() {
  Element* e = new (Owner->LinePool.Allocate()) Element{};
  e->Data.MaskIndex = Owner->Masks.LineMasks.AllocateIndex();
  // The hook runs before AddLine has set the endpoints and the Id, and AddLine then overwrites
  // Flags.
  Owner->OnLineCreated(&e->Data);
  return e;
}

void M2dGraph::MLineList::DeleteElement(Element* element) {
  Owner->Masks.LineMasks.FreeIndex(element->Data.MaskIndex);
  Owner->FreeLineData(&element->Data);
  Owner->LinePool.Free(element);
}

M2dGraphLine* M2dGraph::MLineList::AddLine(M2dGraphPoint* start, M2dGraphPoint* end, bool neutral) {
  if (start == end) return nullptr;
  Element* e = CreateElement();
  Append(e);
  M2dGraphLine* line = &e->Data;
  line->Flags = neutral ? kLineNeutral : 0;
  line->Start = start;
  line->End = end;
  line->SourceLine = line;
  line->Id = Owner->NextLineId++;
  if (RegistersLines) {
    start->AddLineRef(line);
    end->AddLineRef(line);
  }
  return line;
}

void M2dGraph::MLineList::DeleteLine(M2dGraphLine* line) {
  if (line == nullptr) return;
  // The references go first because they are found through Start and End, so both points must
  // still exist.
  if (RegistersLines) {
    line->Start->RemoveLineRef(line);
    line->End->RemoveLineRef(line);
  }
  Element* e = ElementOf(line);
  Remove(e);
  DeleteElement(e);
}

void M2dGraph::MLineList::DeleteAll() {
  while (First != nullptr) DeleteLine(&First->Data);
}

// Both lists need the same Owner, since the list that later deletes the line returns its element
// and mask index there. The endpoint arrays change only when the lists differ in RegistersLines.
void M2dGraph::MLineList::MoveLineTo(M2dGraphLine* line, MLineList& other) {
  Element* e = ElementOf(line);
  Remove(e);
  other.Append(e);
  if (RegistersLines == other.RegistersLines) return;
  if (RegistersLines) {
    line->Start->RemoveLineRef(line);
    line->End->RemoveLineRef(line);
  } else {
    line->Start->AddLineRef(line);
    line->End->AddLineRef(line);
  }
}

// ---- masks ----

bool M2dGraph::MDataMaskOwner::AddMask(IDataMask* mask) {
  if (auto* p = dynamic_cast<MDataMaskBase<M2dGraphPoint>*>(mask)) {
    PointMasks.Register(p);
    return true;
  }
  if (auto* l = dynamic_cast<MDataMaskBase<M2dGraphLine>*>(mask)) {
    LineMasks.Register(l);
    return true;
  }
  return false;
}

void M2dGraph::MDataMaskOwner::RemoveMask(IDataMask* mask) {
  if (!LineMasks.Unregister(mask)) PointMasks.Unregister(mask);
}

// ---- graph ----

M2dGraph::M2dGraph() = default;

// Virtual calls made from here reach M2dGraph's own versions, so an override of FreeLineData in a
// derived graph does not run for lines left until now.
M2dGraph::~M2dGraph() {
  // Lines first: their deletion needs the points' arrays and the masks.
  LineList.DeleteAll();
  PointList.Clear();
}

void M2dGraph::Clear() {
  LineList.DeleteAll();
  PointList.Reset();
  NextLineId = 1;
}

M2dGraphPoint* M2dGraph::FindOrAddPoint(const M2dGraphPoint& key) {
  Bounds.Valid = 0;
  return PointList.FindOrInsert(key);
}

M2dGraphPoint* M2dGraph::FindOrAddPoint(int32_t x, int32_t y) {
  ScratchKey.X = x;
  ScratchKey.Y = y;
  ScratchKey.FracX = ScratchKey.FracY = 0;
  ScratchKey.Denominator = 1;
  // The qualified call bypasses overrides of the other overload. ScratchKey is shared by all
  // calls, so two threads must not add points to one graph at once.
  return M2dGraph::FindOrAddPoint(ScratchKey);
}

void M2dGraph::FreeLineData(M2dGraphLine* line) { line->ReleaseUserData(); }

void M2dGraph::UpdateBounds() {
  // With no points these start values remain, giving an inverted box (minimum above maximum) that
  // is still marked valid.
  Bounds.MinX = Bounds.MinY = INT32_MAX;
  Bounds.MaxX = Bounds.MaxY = INT32_MIN;
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) {
    Bounds.MinX = std::min(Bounds.MinX, p->X);
    Bounds.MaxX = std::max(Bounds.MaxX, p->X);
    Bounds.MinY = std::min(Bounds.MinY, p->Y);
    Bounds.MaxY = std::max(Bounds.MaxY, p->Y);
  }
  Bounds.Valid = 1;
}

void M2dGraph::SplitLineAt(M2dGraphPoint* point, M2dGraphLine* line) {
  if (point == line->Start || point == line->End) return;
  // The endpoint test above ensures that AddLine does not return null. Its fresh Id is replaced
  // below, which leaves a gap in the numbering.
  M2dGraphLine* half = LineList.AddLine(point, line->End, false);
  half->CopyAttributes(*line);
  half->Id = line->Id;
  Masks.LineMasks.CopyData(line->MaskIndex, half->MaskIndex);
  // The old end must drop the line before End changes; afterwards that point could no longer be
  // reached from the line.
  line->End->RemoveLineRef(line);
  line->End = point;
  point->AddLineRef(line);
}

namespace {

// The split point of a long line: the integer midpoint (sums halved toward
// zero), moved along the unit left normal while it lies strictly right.
void LongLineSplitPoint(const M2dGraphLine& line, double length, int32_t& px, int32_t& py) {
  // 64-bit sums keep two large int32 coordinates from overflowing when added.
  const int64_t sx = line.Start->X, sy = line.Start->Y;
  const int64_t dx = line.End->X - sx, dy = line.End->Y - sy;
  double x = static_cast<double>((sx + line.End->X) / 2);
  double y = static_cast<double>((sy + line.End->Y) / 2);
  const double nx = -static_cast<double>(dy) / length, ny = static_cast<double>(dx) / length;
  auto rightOf = [&](int64_t tx, int64_t ty) { return (tx - sx) * dy - (ty - sy) * dx > 0; };
  // The truncated position is tested because that is what gets stored. For (0,0) to (5,3) the
  // midpoint (2,1) gives 2*3 - 1*5 = 1, so it lies right; one step leads to about (1.49, 1.86),
  // stored as (1,1), which gives -2 and ends the loop.
  while (rightOf(static_cast<int64_t>(std::trunc(x)), static_cast<int64_t>(std::trunc(y)))) {
    x += nx;
    y += ny;
  }
  px = static_cast<int32_t>(std::trunc(x));
  py = static_cast<int32_t>(std::trunc(y));
}

}  // namespace

void M2dGraph::SplitLongLines(double maxLength) {
  M2dGraphLine* line = LineList.FirstLine();
  while (line != nullptr) {
    const double dx = static_cast<double>(line->End->X) - line->Start->X;
    const double dy = static_cast<double>(line->End->Y) - line->Start->Y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length <= maxLength) {
      line = NextOf(line);
      continue;
    }
    int32_t px = 0, py = 0;
    LongLineSplitPoint(*line, length, px, py);
    M2dGraphPoint* split = FindOrAddPoint(px, py);
    // A split point on an endpoint would leave the line unchanged for ever
    // (a line too short to halve on the integer grid): pass it as it is.
    if (split == line->Start || split == line->End) {
      line = NextOf(line);
      continue;
    }
    // The line is not advanced: its shortened front part is measured again, while the rest waits
    // at the tail. With maxLength 4, (0,0) to (10,0) is cut at 5 and then at 2, and the tail piece
    // 5..10 later at 7.
    SplitLineAt(split, line);
  }
}

}  // namespace Vorpex
