// Two fixed uses of the Boolean2D engine: the contour normaliser of slice
// layers and the window boolean of the contact analysis.

#include "geometry/ContourNormalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/CoordinateLimit.h"
#include "geometry/detail/Boolean2DEngine.h"
#include "geometry/detail/BorderChecks.h"

namespace Vorpex::Boolean2D {

namespace {

constexpr int16_t kNoLevel = 0x7fff;
// Null cannot stand for no contour, because it is the tag of contour 0. As an index the all-ones
// value fails the range checks against lengths_.
void* const kNoContour = reinterpret_cast<void*>(~uintptr_t(0));

void* ContourTag(size_t k) { return reinterpret_cast<void*>(uintptr_t(k)); }
size_t ContourIndex(const void* user) { return size_t(reinterpret_cast<uintptr_t>(user)); }

// Reverses the ring in place; an open contour then starts at its old last point.
void ReverseRing(BorderContour& c) {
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

MContourNormalizer::MContourNormalizer() : graph_(std::make_unique<MBooleanGraph>()) {}

MContourNormalizer::~MContourNormalizer() = default;

bool MContourNormalizer::Normalize(Border& border) {
  // Has to come before OrientContours, which already reverses rings and overwrites User values.
  if (!detail::BorderWithinCoordinateLimit(border)) return false;
  OrientContours(border);
  MBooleanGraph& graph = *graph_;
  graph.AddBorder(border, false, true);
  if (border.ContourCount == 1) {
    graph.Run(0);
  } else if (graph.HasLines()) {
    // ReorientByLength has to run between the first winding walk and SelectResult: it weighs edges
    // by the levels PropagateWinding has set, then sets new ones, and the selection uses those. A
    // single contour has no others to be weighed against and takes the plain Run.
    graph.AddProbeLines();
    MarkProbeLines();
    graph.MergeCoincidentPoints();
    graph.SplitAtIntersections();
    graph.ChainSplitLines();
    graph.Points.MarkOverlappingLines(kOverlapMaskKeep);
    graph.Points.SortLinesByAngleById();
    graph.PropagateWinding();
    graph.Points.ResolveCrossingPoints();
    ReorientByLength();
    graph.SelectResult(0, kNoLevel);
  }
  graph.ExtractResult(border);
  return true;
}

// Makes contours clockwise and tags their points with the contour's index. sum is twice the signed
// area: the square (0,0), (0,10), (10,10), (10,0) gives 20 * 10 = 200 and stays, the opposite
// order gives -200 and is reversed. Empty contours are skipped but still counted in k, so the tags
// fit the places in lengths_.
void MContourNormalizer::OrientContours(Border& border) {
  lengths_.clear();
  size_t k = 0;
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
  if (border.ContourCount > 1) lengths_.assign(size_t(border.ContourCount), 0.0);
}

// Has to run before the overlap marking, which can make contour edges transparent too; the flag
// alone would then no longer tell probe lines apart.
void MContourNormalizer::MarkProbeLines() {
  graph_->Lines.ForEach([](M2dGraphLine* e) {
    if (e->Transparent()) e->User = kNoContour;
  });
}

// Turns round every contour whose edges, summed by length, run mostly against
// the even-odd covering, then walks the winding levels again.
void MContourNormalizer::ReorientByLength() {
  if (lengths_.empty()) return;
  MBooleanGraph& graph = *graph_;
  graph.Lines.ForEach([&](M2dGraphLine* e) {
    if (!(e->Flags2 & LineLive) || e->Transparent() || (e->Flags & LineOverlap)) return;
    const size_t k = ContourIndex(e->User);
    if (k >= lengths_.size()) return;
    const double dx = double(int64_t(e->End->X) - e->Start->X), dy = double(int64_t(e->End->Y) - e->Start->Y);
    const double length = std::sqrt(dx * dx + dy * dy);
    // An edge on an even level counts for its contour's present direction, one on an odd level
    // against it. With 30 units on even and 50 on odd levels the total is -20 and the contour is
    // turned; a total of 0 leaves it.
    lengths_[k] += (e->Level & 1) == 0 ? length : -length;
  });
  // Clears the marks of the first walk, so that the PropagateWinding below starts afresh with the
  // new directions.
  graph.Lines.ForEach([](M2dGraphLine* e) {
    e->Flags &= ~LineLevelSet;
    e->Flags2 &= ~(LineIgnored | LineIncoming | LineGrouped);
    e->Level = 0;
    e->Start->Flags &= ~(PointQueued | PointDone);
    e->End->Flags &= ~(PointQueued | PointDone);
  });
  auto turned = [&](const void* user) {
    const size_t k = ContourIndex(user);
    return k < lengths_.size() && lengths_[k] < 0;
  };
  graph.Lines.ForEach([&](M2dGraphLine* e) {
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
    // Drops the contour tag once it has been used. Probe lines returned above and keep their mark,
    // which the bundle loop needs in order to leave them transparent.
    e->User = nullptr;
  });
  graph.Points.MarkOverlappingLines(kOverlapMaskRemove);
  graph.PropagateWinding();
}

// ---------------------------------------------------------------------------

MWindowBoolean::MWindowBoolean() : graph_(std::make_unique<MBooleanGraph>()) {}

MWindowBoolean::~MWindowBoolean() = default;

void MWindowBoolean::Reset() {
  graph_->Reset();
  // Heights of the previous window would otherwise end up in the next probe comb.
  heights_.clear();
}

void MWindowBoolean::SetWindow(int32_t x, int32_t y, int32_t size) {
  MBooleanGraph& graph = *graph_;
  const int32_t h = size / 2;
  if (!WithinCoordinateLimit(int64_t(x) - h, int64_t(y) - h) ||
      !WithinCoordinateLimit(int64_t(x) + h, int64_t(y) + h)) {
    graph.Refused = true;
    return;
  }
  // The bounds are assigned here and only widened by AddSegment, so the window has to come first.
  // Centre (100, 50) with size 20 gives h = 10, x from 90 to 110 and y from 40 to 60.
  graph.MinX = windowMinX_ = x - h;
  graph.MaxX = windowMaxX_ = x + h;
  graph.MinY = windowMinY_ = y - h;
  graph.MaxY = windowMaxY_ = y + h;
  M2dGraphPoint* corners[4] = {
      graph.Points.CreatePoint(x - h, y - h), graph.Points.CreatePoint(x - h, y + h),
      graph.Points.CreatePoint(x + h, y + h), graph.Points.CreatePoint(x + h, y - h)};
  // The corners run clockwise, like the segments with their area on the right. WindowUser is read
  // here, so it has to be set before this call.
  for (int i = 0; i < 4; ++i) graph.Lines.AddLine(corners[i], corners[(i + 1) % 4], nullptr, false, WindowUser);
}

void MWindowBoolean::AddSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  MBooleanGraph& graph = *graph_;
  // A segment of zero length would become an edge from a point to itself,
  // which the winding walk would pass twice.
  if (x1 == x2 && y1 == y2) return;
  if (!WithinCoordinateLimit(x1, y1) || !WithinCoordinateLimit(x2, y2)) graph.Refused = true;
  if (graph.Refused) return;
  graph.MinX = std::min({graph.MinX, x1, x2});
  graph.MaxX = std::max({graph.MaxX, x1, x2});
  graph.MinY = std::min({graph.MinY, y1, y2});
  graph.MaxY = std::max({graph.MaxY, y1, y2});
  graph.Lines.AddLine(graph.Points.CreatePoint(x1, y1), graph.Points.CreatePoint(x2, y2), nullptr, false,
                       SegmentUser);
  // Only segments that can reach the window's x range give probe heights, and only strictly
  // between its bottom and top: with y from 40 to 60, a segment from y 45 to y 70 adds 45. The set
  // drops duplicates.
  if ((x1 < windowMinX_ && x2 < windowMinX_) || (x1 > windowMaxX_ && x2 > windowMaxX_)) return;
  for (int32_t y : {y1, y2}) {
    if (y > windowMinY_ && y < windowMaxY_) heights_.insert(y);
  }
}

bool MWindowBoolean::ExtractResult(Border& result) {
  MBooleanGraph& graph = *graph_;
  result.Clear();
  if (graph.Refused) return false;
  if (!graph.HasLines()) return true;
  // With no end point at a usable height, one probe at mid-height keeps the comb from being empty.
  if (heights_.empty()) heights_.insert((windowMinY_ + windowMaxY_) / 2);
  graph.AddProbeComb(std::vector<int32_t>(heights_.begin(), heights_.end()));
  graph.MergeCoincidentPoints();
  graph.SplitAtIntersections();
  graph.ChainSplitLines();
  graph.Points.SortLinesByAngle();
  graph.PropagateWinding();
  // The window and the segments' area each add one to the winding, so a winding above 1 marks
  // their common part.
  graph.SelectResult(1, kNoLevel);
  graph.Points.ResolveCrossingPoints();
  graph.ExtractResult(result);
  return true;
}

}  // namespace Vorpex::Boolean2D
