// Two fixed uses of the Boolean2D engine: the contour normaliser of slice
// layers and the window boolean of the contact analysis.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/Boolean2D.h"
#include "geometry/CoordinateLimit.h"
#include "geometry/Invariant.h"

namespace Vorpex::Boolean2D {

namespace {

constexpr int16_t kNoLevel = 0x7fff;
// Reads back through ContourIndex as the largest size_t and so fails each k < Lengths.size() test.
// Null could not serve, as it is the tag of contour 0.
void* const kNoContour = reinterpret_cast<void*>(~uintptr_t(0));

void* ContourTag(size_t k) { return reinterpret_cast<void*>(uintptr_t(k)); }
size_t ContourIndex(const void* user) { return size_t(reinterpret_cast<uintptr_t>(user)); }

// Reverses the ring in place; an open contour then starts at its old last point.
void ReverseRing(BorderContour& c) {
  // Read before the links are swapped, since afterwards FirstPoint->Prev is the old second point.
  // An open A B C D becomes D C B A.
  BorderPoint* oldLast = c.FirstPoint->Prev;
  BorderPoint* p = c.FirstPoint;
  do {
    BorderPoint* next = p->Next;
    std::swap(p->Next, p->Prev);
    p = next;
  } while (p != c.FirstPoint);
  if (!c.Closed) c.FirstPoint = oldLast;
}

}  // namespace

// The border is both input and output; its points' user values are overwritten with contour tags.
// A single contour is already clockwise after OrientContours, so a plain run is enough. Several
// contours go through the stages one by one, because ReorientByLength needs the levels of a first
// winding walk and must finish before the result is selected.
void MContourNormalizer::Normalize(Border& border) {
  OrientContours(border);
  Engine.AddBorder(border, false, true);
  if (border.ContourCount == 1) {
    Engine.Run(0);
  } else if (Engine.HasLines()) {
    Engine.AddProbeLines();
    // Must come before overlaps are marked: here transparency singles out the probe lines, while
    // later a cancelled contour edge can be transparent too and has to keep its tag.
    MarkProbeLines();
    Engine.MergeCoincidentPoints();
    Engine.SplitAtIntersections();
    Engine.ChainSplitLines();
    Engine.Points.MarkOverlappingLines(kOverlapMaskKeep);
    Engine.Points.SortLinesByAngleById();
    Engine.PropagateWinding();
    Engine.Points.ResolveCrossingPoints();
    ReorientByLength();
    Engine.SelectResult(0, kNoLevel);
  }
  Engine.ExtractResult(border);
}

// Makes each contour clockwise by the sign of twice its area: (0,0) (0,10) (10,10) (10,0) sums to
// 20 * 10 = 200 and stays, the opposite order gives -200 and is reversed. A sum of 0 changes
// nothing.
void MContourNormalizer::OrientContours(Border& border) {
  Lengths.clear();
  size_t k = 0;
  // k also advances past contours without points, so a tag stays a valid index into Lengths, which
  // has one entry per contour.
  for (BorderContour* c = border.FirstContour; c; c = c->Next, ++k) {
    if (!c->FirstPoint) continue;
    double sum = 0;
    BorderPoint* p = c->FirstPoint;
    do {
      const BorderPoint* n = p->Next;
      sum += double(int64_t(p->Y) + n->Y) * double(int64_t(n->X) - p->X);
      p->User = ContourTag(k);
      p = p->Next;
    } while (p != c->FirstPoint);
    if (sum < 0) ReverseRing(*c);
  }
  if (border.ContourCount > 1) Lengths.assign(size_t(border.ContourCount), 0.0);
}

void MContourNormalizer::MarkProbeLines() {
  Engine.Lines.ForEach([](M2dGraphLine* e) {
    if (e->Transparent()) e->User = kNoContour;
  });
}

// Turns round every contour whose edges, summed by length, run mostly against
// the even-odd covering, then walks the winding levels again.
void MContourNormalizer::ReorientByLength() {
  if (Lengths.empty()) return;
  Engine.Lines.ForEach([&](M2dGraphLine* e) {
    if (!(e->Flags2 & LineLive) || e->Transparent() || (e->Flags & LineOverlap)) return;
    const size_t k = ContourIndex(e->User);
    if (k >= Lengths.size()) return;
    const double dx = double(int64_t(e->End->X) - e->Start->X), dy = double(int64_t(e->End->Y) - e->Start->Y);
    const double length = std::sqrt(dx * dx + dy * dy);
    // Even levels count for the contour's direction, odd ones against it. With 30 units on even
    // and 50 on odd levels the sum is -20 and the contour is turned; a sum of 0 leaves it.
    Lengths[k] += (e->Level & 1) == 0 ? length : -length;
  });
  // Wipes the state of the first winding walk from edges and their end points, so that the second
  // walk below starts afresh.
  Engine.Lines.ForEach([](M2dGraphLine* e) {
    e->Flags &= ~LineLevelSet;
    e->Flags2 &= ~(LineIgnored | LineIncoming | LineGrouped);
    e->Level = 0;
    e->Start->Flags &= ~(PointQueued | PointDone);
    e->End->Flags &= ~(PointQueued | PointDone);
  });
  auto turned = [&](const void* user) {
    const size_t k = ContourIndex(user);
    return k < Lengths.size() && Lengths[k] < 0;
  };
  Engine.Lines.ForEach([&](M2dGraphLine* e) {
    if (!(e->Flags2 & LineLive) || e->User == kNoContour) return;
    if ((e->Parent && turned(e->Parent->User)) || turned(e->User)) {
      std::swap(e->Start, e->End);
      if (e->Transparent() || (e->Flags & LineOverlap)) {
        // The bundle cancelled under the old orientation; restore its contour
        // edges so that the reduction below weighs them anew. Probe lines in
        // the bundle stay transparent: they bound nothing.
        std::vector<M2dGraphLine*> lines;
        pairs::Collect(e->Start->Lines, lines);
        for (M2dGraphLine* f : lines) {
          if (f->OtherEnd(e->Start) != e->End || f->User == kNoContour) continue;
          f->Flags &= ~(LineProbe | LineTransparent);
          f->Flags2 &= ~LineIgnored;
        }
        e->Flags &= ~(LineProbe | LineTransparent);
        e->Flags2 &= ~LineIgnored;
      }
    }
    e->User = nullptr;
  });
  // Turned edges may cancel or add up differently, so overlaps are reduced again before the levels
  // are walked.
  Engine.Points.MarkOverlappingLines(kOverlapMaskRemove);
  Engine.PropagateWinding();
}

// ---------------------------------------------------------------------------

void MWindowBoolean::Reset() {
  Engine.Reset();
  Heights.clear();
}

// Call once after Reset and before the first AddSegment: the engine's extent is assigned here, not
// widened, and AddSegment compares with the window's bounds. An odd size loses one unit: 101
// around 0 gives -50 to 50.
void MWindowBoolean::SetWindow(int32_t x, int32_t y, int32_t size) {
  const int32_t h = size / 2;
  VORPEX_INVARIANT(WithinCoordinateLimit(int64_t(x) - h, int64_t(y) - h) &&
                   WithinCoordinateLimit(int64_t(x) + h, int64_t(y) + h));
  Engine.MinX = WindowMinX = x - h;
  Engine.MaxX = WindowMaxX = x + h;
  Engine.MinY = WindowMinY = y - h;
  Engine.MaxY = WindowMaxY = y + h;
  M2dGraphPoint* corners[4] = {
      Engine.Points.CreatePoint(x - h, y - h), Engine.Points.CreatePoint(x - h, y + h),
      Engine.Points.CreatePoint(x + h, y + h), Engine.Points.CreatePoint(x + h, y - h)};
  // The corners run lower left, upper left, upper right, lower right, which is clockwise and
  // counts +1 inside.
  for (int i = 0; i < 4; ++i) Engine.Lines.AddLine(corners[i], corners[(i + 1) % 4], nullptr, false, WindowUser);
}

void MWindowBoolean::AddSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // A segment of zero length would become an edge from a point to itself,
  // which the winding walk would pass twice.
  if (x1 == x2 && y1 == y2) return;
  VORPEX_INVARIANT(WithinCoordinateLimit(x1, y1) && WithinCoordinateLimit(x2, y2));
  Engine.MinX = std::min({Engine.MinX, x1, x2});
  Engine.MaxX = std::max({Engine.MaxX, x1, x2});
  Engine.MinY = std::min({Engine.MinY, y1, y2});
  Engine.MaxY = std::max({Engine.MaxY, y1, y2});
  Engine.Lines.AddLine(Engine.Points.CreatePoint(x1, y1), Engine.Points.CreatePoint(x2, y2), nullptr, false,
                       SegmentUser);
  // The edge is already in the graph and still counts for the winding; only its probe heights are
  // dropped. For a window from -50 to 50, (-80,10) to (0,70) adds height 10 but not 70, and a
  // height of exactly 50 is left out too.
  if ((x1 < WindowMinX && x2 < WindowMinX) || (x1 > WindowMaxX && x2 > WindowMaxX)) return;
  for (int32_t y : {y1, y2}) {
    if (y > WindowMinY && y < WindowMaxY) Heights.insert(y);
  }
}

void MWindowBoolean::ExtractResult(Border& result) {
  result.Clear();
  if (!Engine.HasLines()) return;
  // Without a segment end at a height inside the window, as when a large contour surrounds it, one
  // probe line through the middle still crosses it.
  if (Heights.empty()) Heights.insert((WindowMinY + WindowMaxY) / 2);
  Engine.AddProbeComb(std::vector<int32_t>(Heights.begin(), Heights.end()));
  Engine.MergeCoincidentPoints();
  Engine.SplitAtIntersections();
  Engine.ChainSplitLines();
  Engine.Points.SortLinesByAngle();
  Engine.PropagateWinding();
  Engine.SelectResult(1, kNoLevel);
  Engine.Points.ResolveCrossingPoints();
  Engine.ExtractResult(result);
}

}  // namespace Vorpex::Boolean2D
