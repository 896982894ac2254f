/*
 * Turns one layer's uncovered area into support points. Fill tags the layer's contours with their
 * islands, subtracts the covered area, bridges short covered gaps and cuts the rest into border
 * chains. Border bubbles are strung along these chains, thinned and settled; interior bubbles
 * follow on rings peeled inwards, and EmitPoints turns both kinds into points. The steps share a
 * grid of cells whose lists hold bubbles and boundary edges, and a chain that links bubbles in
 * contour order. Their order matters: tags must be set before the booleans that carry them on, and
 * border bubbles settled before interior ones are placed.
 */
#include "points/BubbleFiller.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "geometry/Offsetter.h"
#include "geometry/UnitScale.h"
#include "platform/Abort.h"
#include "platform/RegionExceptions.h"
#include "points/detail/BubbleGeometry.h"

namespace Vorpex {

using detail::Distance;
using detail::HasSide;

namespace {

// Rounds up for positive a, so CeilDiv(21, 10) is 30 / 10 = 3. Zero or negative a gives 0, which
// is why the callers raise the result to at least 1.
int64_t CeilDiv(int64_t a, int64_t b) { return a > 0 ? (a + b - 1) / b : 0; }

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The point of f at (x, y) (first in border and ring order) and its contour.
BorderPoint* FindPointAt(Border& f, int32_t x, int32_t y, BorderContour*& contour) {
  // Coordinates must match exactly; there is no tolerance. Without a match both the result and
  // contour are null.
  for (BorderContour* c = f.FirstContour; c; c = c->Next) {
    if (BorderPoint* p = c->FirstPoint) {
      do {
        if (p->X == x && p->Y == y) {
          contour = c;
          return p;
        }
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
  contour = nullptr;
  return nullptr;
}

template <class Bubble>
void FreeList(Bubble*& head, MCyclicMemoryPool<Bubble>& pool) {
  // The link is read before the bubble goes back, since a freed block belongs to the pool again.
  while (Bubble* b = head) {
    head = b->NextInCell;
    pool.Free(b);
  }
}

}  // namespace

// The extra 20 units of width and height leave the spare room around the extent. With a radius of
// 1000 and x from 0 to 10000, the width is 10020 and the cell 3000, which gives 4 columns; the
// origin is (10000 - 12000) / 2 = -1000, so the columns span -1000 to 11000.
MBubblePackingPointFiller::MBubblePackingPointFiller(int32_t pointInfluenceRegion, int32_t borderPointInfluenceRegion,
                                                     int32_t contactWidthLimit, int32_t noSupportOffset, int32_t minX,
                                                     int32_t maxX, int32_t minY, int32_t maxY, int64_t maxCells)
    : pointRadius_(pointInfluenceRegion),
      borderRadius_(borderPointInfluenceRegion),
      contactWidth_(contactWidthLimit),
      noSupportOffset_(noSupportOffset),
      ringStep_(TruncateToInt32(1.5 * pointInfluenceRegion)),
      interiorSpacing_(TruncateToInt32(std::sqrt(3.0) * pointInfluenceRegion)),
      borderStep_(TruncateToInt32(double(borderPointInfluenceRegion) * 3 * 0.5)) {
  // The map's nodes come from crossingPools_, so the map must be gone before that chain is
  // destroyed.
  crossings_ = std::make_unique<CrossingMap>(
      CyclicPoolAllocator<std::pair<const double, MInterBubbleIntersection>>(&crossingPools_));
  if (Usable()) {
    const int64_t width = int64_t{maxX} - minX + 20;
    const int64_t height = int64_t{maxY} - minY + 20;
    const auto cellsOf = [&](int64_t g) {
      return std::max<int64_t>(1, CeilDiv(width, g)) * std::max<int64_t>(1, CeilDiv(height, g));
    };
    cellSize_ = 3 * int64_t{pointRadius_};
    if (cellsOf(cellSize_) > std::max<int64_t>(maxCells, 1)) {
      // From the square root of the area per cell, growing by 1/64 until
      // the cells fit.
      const double perCell = double(std::max<int64_t>(width, 1)) * double(std::max<int64_t>(height, 1)) /
                             double(std::max<int64_t>(maxCells, 1));
      // The square root ignores that columns and rows are rounded up, so the count can still
      // exceed the limit; the loop below corrects that. It ends because a cell as large as the
      // extent leaves a single cell.
      cellSize_ = std::max(cellSize_, static_cast<int64_t>(std::ceil(std::sqrt(perCell))));
      while (cellsOf(cellSize_) > std::max<int64_t>(maxCells, 1)) cellSize_ += std::max<int64_t>(1, cellSize_ / 64);
    }
    columns_ = std::max<int64_t>(1, CeilDiv(width, cellSize_));
    rows_ = std::max<int64_t>(1, CeilDiv(height, cellSize_));
    // Integer division toward zero, so the grid is centred on the extent.
    originX_ = minX + (int64_t{maxX} - columns_ * cellSize_ - minX) / 2;
    originY_ = minY + (int64_t{maxY} - rows_ * cellSize_ - minY) / 2;
  }
  // An unusable filler keeps the default grid of one cell, so index computations and ResetGrid
  // still work on it.
  cells_.resize(static_cast<std::size_t>(columns_ * rows_));
}

MBubblePackingPointFiller::~MBubblePackingPointFiller() {
  // Bubbles and edge entries return to their pools first; then the crossing map goes, and only
  // then the pool chain that holds its nodes.
  ResetGrid();
  crossings_.reset();
  DestroyDualPoolChain(crossingPools_);
}

bool MBubblePackingPointFiller::Usable() const {
  // ringStep_ above 1 keeps the half step h in PlaceInteriorBubbles at 1 or more. With h at 0 the
  // peeling would not shrink anything and would not end.
  return pointRadius_ >= 2 && borderRadius_ >= 1 && ringStep_ > 1 && interiorSpacing_ > 0 && borderStep_ > 0;
}

std::size_t MBubblePackingPointFiller::CellIndexOf(int64_t x, int64_t y) const {
  // The division truncates toward zero and the result is clamped, so a position outside the grid
  // falls into the nearest border cell instead of giving an invalid index.
  const int64_t column = Clamp((x - originX_) / cellSize_, 0, columns_ - 1);
  const int64_t row = Clamp((y - originY_) / cellSize_, 0, rows_ - 1);
  return static_cast<std::size_t>(row * columns_ + column);
}

// Only the first n entries of out are written; cells beyond the grid's rim are left out. In a grid
// of 4 columns and 3 rows, cell 5 yields 5, 1, 9, 4, 0, 8, 6, 2, 10, and corner cell 0 yields 0,
// 4, 1, 5.
int MBubblePackingPointFiller::Neighbourhood(std::size_t cell, std::size_t out[9]) const {
  const int64_t row = static_cast<int64_t>(cell) / columns_;
  const int64_t column = static_cast<int64_t>(cell) % columns_;
  int n = 0;
  // The cell, the rows before and after it, then the column before and the
  // column after, each with its rows before and after.
  for (int64_t dc : {0, -1, 1}) {
    const int64_t c = column + dc;
    if (c < 0 || c >= columns_) continue;
    for (int64_t dr : {0, -1, 1}) {
      const int64_t r = row + dr;
      if (r < 0 || r >= rows_) continue;
      out[n++] = static_cast<std::size_t>(r * columns_ + c);
    }
  }
  return n;
}

std::size_t MBubblePackingPointFiller::GridBytes() const {
  return cells_.capacity() * sizeof(BubbleGridCell) + (bubblePool_.BlockCount() + edgePool_.BlockCount()) * PoolBlockSize;
}

void MBubblePackingPointFiller::Fill(MSharedDataLayer& layer, Border& L, Border& P, Border& V, Border& F,
                                     Border& second) {
  statistics_ = MBubbleFillerStatistics{};
  // An abort leaves without the points mark, while a layer with nothing to place still sets it
  // below, so that whoever waits for the points can go on.
  if (!layer.WaitReady(ReadyIslands) || AbortRequested().load() != 0) {
    F.Clear();
    second.Clear();
    return;
  }
  if (L.ContourCount == 0 || !Usable()) {
    F.Clear();
    layer.MarkReady(ReadyPoints);
    return;
  }
  // Must precede the difference, which hands the user values on to F. With V's values set to null,
  // boundary that stems from V reads as tag 0 and boundary from L names its island.
  TagLayer(L, layer.ContourMap);
  detail::SetAllUserValues(V, nullptr);
  L.MutualDifference(V, F, covOutside_);
  BridgeFillRegion(F, covOutside_);
  if (F.ContourCount == 0) {
    layer.MarkReady(ReadyPoints);
    return;
  }
  if (!PrepareSectionsParallelRegion(F)) {
    F.Clear();
    second.Clear();
    return;
  }

  // From here the chain points' user values lead to their contour instead of holding the tag; the
  // tag lives on in the contour's value, where EmitPoints looks it up.
  RegisterBorderEdges(chains_, &BubbleGridCell::ChainEdges);
  PlaceAlongContours(chains_, borderRadius_, borderStep_);
  PruneBorderBubbles(2.0 * contactWidth_);
  RespaceChains();
  CentreBorderBubbles();
  // Empties the NewBubbles lists and the chain, so that interior placement and merging do not
  // touch border bubbles and EmitPoints can tell the two kinds apart.
  SettleBorderBubbles();

  // False means an abort. No point has been added to an island yet, and the bubbles stay in the
  // grid until the next reset.
  if (!PlaceInteriorBubbles(layer, L, P, F)) {
    F.Clear();
    second.Clear();
    return;
  }
  EmitPoints(layer);
  layer.MarkReady(ReadyPoints);
}

// The map is matched to the contours by list position. Island 2 gives tag 3 on an outer contour
// and -3 on a hole; the added 1 keeps island 0 apart from tag 0, which means no island.
void MBubblePackingPointFiller::TagLayer(Border& L, const std::vector<int32_t>& contourMap) const {
  std::size_t k = 0;
  for (BorderContour* c = L.FirstContour; c; c = c->Next, ++k) {
    // A contour without map entry names no island.
    int64_t tag = k < contourMap.size() ? int64_t{contourMap[k]} + 1 : 0;
    if (c->Orientation == 0) tag = -tag;
    SetContourValue(c, tag);
    if (BorderPoint* p = c->FirstPoint) {
      do {
        p->User = TagValue(tag);
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
}

// On each contour of S, looks for the stretch that runs along the part's contour: d is its first
// tagged point, e the untagged point after its last. If the stretch is short both straight and
// along the contour, the points of F at the same two places are joined.
void MBubblePackingPointFiller::BridgeFillRegion(Border& F, const Border& S) const {
  const double limit = borderRadius_;
  for (const BorderContour* c = S.FirstContour; c; c = c->Next) {
    const BorderPoint* d = nullptr;
    const BorderPoint* p = nullptr;
    const BorderPoint* q = c->FirstPoint;
    if (!q) continue;
    do {
      if (TagOf(q) != 0 && TagOf(q->Prev) == 0) d = q;
      if (TagOf(q) != 0 && TagOf(q->Next) == 0) p = q;
      q = q->Next;
    } while (q != c->FirstPoint);
    if (!d || !p) continue;
    const BorderPoint* e = p->Next;
    if (Distance(d, e) >= limit) continue;
    double along = 0;
    for (q = d; q != e && along < limit; q = q->Next) along += detail::EdgeLength(q);
    // Both lengths must be below the limit. With a limit of 1000, ends 600 apart but 1200 along
    // the contour are not bridged. The walk above stops as soon as the limit is reached.
    if (along >= limit) continue;

    BorderContour* qc = nullptr;
    BorderContour* sc = nullptr;
    BorderPoint* qd = FindPointAt(F, d->X, d->Y, qc);
    BorderPoint* se = FindPointAt(F, e->X, e->Y, sc);
    if (!qd || !se) continue;
    // The edge that leaves qd now closes the gap, so it takes the tag of the point where the
    // uncovered contour goes on; ExtractBorderChains then carries the chain across it.
    qd->User = se->User;
    if (qc == sc) {
      // The notch behind the covered stretch is cut off.
      while (qd->Next != qd && TagOf(qd->Next) == 0) qc->RemovePoint(qd->Next);
      continue;
    }
    // The two contours become one, joined by a bridge of zero width whose
    // forward side counts as part contour.
    BorderPoint* after = qd;
    // With qc = A, D, B joined at D to sc = E, G, H, the result is A, D, E, G, H, E', D', B. The
    // way out from D to E is tagged, the way back from E' to D' is not. sc is only copied, so it
    // stays whole until it is deleted.
    BorderPoint* x = se;
    do {
      after = qc->InsertPointCopyAfter(x, after);
      x = x->Next;
    } while (x != se);
    after = qc->InsertPointCopyAfter(se, after);
    after->User = nullptr;
    after = qc->InsertPointCopyAfter(qd, after);
    after->User = nullptr;
    detail::DeleteContour(F, sc);
  }
}

void ExtractBorderChains(const Border& F, Border& B) {
  B.Clear();
  for (const BorderContour* c = F.FirstContour; c; c = c->Next) {
    const BorderPoint* first = c->FirstPoint;
    if (!first) continue;
    const BorderPoint* untagged = nullptr;
    const BorderPoint* q = first;
    do {
      if (TagOf(q) == 0) {
        untagged = q;
        break;
      }
      q = q->Next;
    } while (q != first);
    // Without an untagged point there is no place to cut, so the contour stays closed.
    if (!untagged) {
      BorderContour* whole = B.AddContour();
      whole->CopyFrom(*c);
      whole->Closed = 1;
      SetContourValue(whole, TagOf(first));
      continue;
    }
    bool haveTag = false;
    int64_t a = 0;
    BorderContour* open = nullptr;
    // Starting behind an untagged point keeps a stretch from being split where the ring happens to
    // begin. For points A, B, C, D with tags 0, 3, 3, 0 the walk visits B, C, D, A and makes the
    // one chain B, C, D.
    q = untagged->Next;
    for (uint32_t n = 0; n < c->PointCount; ++n, q = q->Next) {
      const int64_t b = TagOf(q);
      if (b == 0) {
        if (open) {
          // The closing point has tag 0 of its own, so it takes the tag of the point before it.
          open->AppendPointCopy(q)->User = q->Prev->User;
          open = nullptr;
        }
        continue;
      }
      if (!haveTag) {
        haveTag = true;
        a = b;
      } else if (a < 0 && b > 0) {
        // A hole's stretch followed by an outer contour's: the chains just
        // made along the hole take the outer contour's tag.
        const int64_t old = a;
        // Once a is positive it stays for the rest of this contour, even where later stretches
        // have other tags.
        a = b;
        for (BorderContour* k = B.LastContour; k && ContourValue(k) == old; k = k->Prev) SetContourValue(k, b);
      }
      if (!open) {
        open = B.AddContour();
        open->Closed = 0;
        open->Orientation = c->Orientation;
        SetContourValue(open, a);
      }
      open->AppendPointCopy(q);
    }
  }
}

// The two sections share only F, which both just read. An exception may not leave an OpenMP
// section, so failures holds it until the region has ended and rethrows it there.
bool MBubblePackingPointFiller::PrepareSectionsParallelRegion(const Border& F) {
  // A cancel that came while the fill region was made wakes no section
  // thread (it would spin idle after the signal) for a layer then dropped.
  if (AbortRequested().load() != 0) return false;
  int threads = 0;
  RegionExceptions failures;
#pragma omp parallel sections num_threads(2)
  {
#pragma omp section
    {
      failures.Run([&] { ExtractBorderChains(F, chains_); });
    }
#pragma omp section
    {
      threads = omp_get_num_threads();
      failures.Run([&] {
        // Must come before the new edges are registered, or it would drop them too. It frees the
        // old entries without following their Start pointers, so the other section may rebuild
        // chains_ meanwhile.
        ResetGrid();
        OffsetOptions options;
        options.RoundJoins = 0;
        options.MiterLimit = 1.0;
        // A negative distance grows the region, a positive one shrinks it.
        OffsetBorder(F, grown_, -10, &options);
        RegisterBorderEdges(grown_, &BubbleGridCell::RegionEdges);
      });
    }
  }
  failures.Rethrow();
  statistics_.SectionThreads = threads;
  return true;
}

void MBubblePackingPointFiller::ResetGrid() {
  // The cached edges point into borders that are about to be rebuilt.
  ForgetNearEdges();
  for (BubbleGridCell& cell : cells_) {
    FreeList(cell.NewBubbles, bubblePool_);
    FreeList(cell.Staging, bubblePool_);
    FreeList(cell.SettledBubbles, bubblePool_);
    for (MDiffusionBoundaryEdge** list : {&cell.RegionEdges, &cell.ChainEdges}) {
      while (MDiffusionBoundaryEdge* e = *list) {
        *list = e->Next;
        edgePool_.Free(e);
      }
    }
  }
  chainFirst_ = chainLast_ = nullptr;
}

// Overwrites the points' user values, so tags still needed must be held elsewhere by then. The
// cache is dropped because it would lack the new edges.
void MBubblePackingPointFiller::RegisterBorderEdges(Border& X, EdgeList slot) {
  ForgetNearEdges();
  for (BorderContour* c = X.FirstContour; c; c = c->Next) {
    BorderPoint* p = c->FirstPoint;
    if (!p) continue;
    do {
      p->User = c;
      p->Attribute = 0;  // the piece collections mark seen edges here
      p = p->Next;
    } while (p != c->FirstPoint);
    do {
      if (HasSide(*c, p)) RegisterEdge(p, slot);
      p = p->Next;
    } while (p != c->FirstPoint);
  }
}

void MBubblePackingPointFiller::RegisterEdge(BorderPoint* start, EdgeList slot) {
  const BorderPoint* end = start->Next;
  auto columnOf = [&](int64_t x) { return Clamp((x - originX_) / cellSize_, 0, columns_ - 1); };
  auto rowOf = [&](int64_t y) { return Clamp((y - originY_) / cellSize_, 0, rows_ - 1); };
  auto add = [&](int64_t column, int64_t row) {
    MDiffusionBoundaryEdge* e = edgePool_.Allocate();
    BubbleGridCell& cell = cells_[static_cast<std::size_t>(row * columns_ + column)];
    e->Start = start;
    e->Next = cell.*slot;
    cell.*slot = e;
  };
  int64_t column = columnOf(start->X), row = rowOf(start->Y);
  const int64_t lastColumn = columnOf(end->X), lastRow = rowOf(end->Y);
  // Within one column or one row the two loops reduce to a straight run of cells.
  if (column == lastColumn || row == lastRow) {
    const int64_t stepColumn = lastColumn > column ? 1 : -1, stepRow = lastRow > row ? 1 : -1;
    for (;; column += stepColumn) {
      for (int64_t r = row;; r += stepRow) {
        add(column, r);
        if (r == lastRow) break;
      }
      if (column == lastColumn) break;
    }
    return;
  }
  // Cell by cell along the edge: across the x or the y boundary, whichever
  // the edge meets first.
  const double x0 = double(start->X - originX_), y0 = double(start->Y - originY_);
  const double dx = double(end->X) - start->X, dy = double(end->Y) - start->Y;
  const double g = double(cellSize_);
  const int64_t stepColumn = dx > 0 ? 1 : -1, stepRow = dy > 0 ? 1 : -1;
  // nextX and nextY are the fractions of the edge at which it meets the next column and row
  // boundary. With cells of 3000, x0 = 1000 and dx = 6000, nextX is 2000 / 6000 = 1/3, and deltaX
  // = 1/2 puts the following crossing at 5/6.
  double nextX = dx != 0 ? ((double(column) + (stepColumn > 0 ? 1 : 0)) * g - x0) / dx : HUGE_VAL;
  double nextY = dy != 0 ? ((double(row) + (stepRow > 0 ? 1 : 0)) * g - y0) / dy : HUGE_VAL;
  const double deltaX = dx != 0 ? g / std::fabs(dx) : HUGE_VAL, deltaY = dy != 0 ? g / std::fabs(dy) : HUGE_VAL;
  add(column, row);
  while (column != lastColumn || row != lastRow) {
    // An axis that has reached its last cell is not stepped again, so rounding in the fractions
    // cannot carry the walk past the end cell or keep it from ending.
    if (row == lastRow || (column != lastColumn && nextX < nextY)) {
      column += stepColumn;
      nextX += deltaX;
    } else {
      row += stepRow;
      nextY += deltaY;
    }
    add(column, row);
  }
}

MBubblePackingPointFiller::MDiffusionBubble* MBubblePackingPointFiller::AddBubble(int32_t x, int32_t y, int32_t radius,
                                                                                  BorderPoint* point,
                                                                                  MDiffusionBubble* after) {
  MDiffusionBubble* b = bubblePool_.Allocate();
  b->Radius = radius;
  b->X = x;
  b->Y = y;
  b->Point = point;
  b->Fixed = b->Kept = b->Removed = 0;
  b->Priority = 0;
  b->MergedGroup = -1;
  b->NextInChain = nullptr;
  BubbleGridCell& cell = cells_[CellIndexOf(x, y)];
  b->NextInCell = cell.NewBubbles;
  cell.NewBubbles = b;
  if (point) {
    // after is still null here only when the chain is empty; the bubble then becomes both its
    // first and its last. A bubble without a point enters the grid but not the chain.
    if (!after) after = chainLast_;
    if (after) {
      b->NextInChain = after->NextInChain;
      after->NextInChain = b;
    } else {
      chainFirst_ = b;
    }
    if (after == chainLast_) chainLast_ = b;
  }
  return b;
}

void MBubblePackingPointFiller::SettleBorderBubbles() {
  for (BubbleGridCell& cell : cells_) {
    if (!cell.NewBubbles) continue;
    MDiffusionBubble* tail = cell.NewBubbles;
    while (tail->NextInCell) tail = tail->NextInCell;
    // The new list is put whole in front of the settled one, so its order is kept.
    tail->NextInCell = cell.SettledBubbles;
    cell.SettledBubbles = cell.NewBubbles;
    cell.NewBubbles = nullptr;
  }
  chainFirst_ = chainLast_ = nullptr;
}

void MBubblePackingPointFiller::EmitPoints(MSharedDataLayer& layer) {
  auto emit = [&](const MDiffusionBubble* b, int64_t tag, bool border) {
    // Tags 3 and -3 both lead to island 2.
    const int64_t island = (tag < 0 ? -tag : tag) - 1;
    if (tag == 0 || island >= static_cast<int64_t>(layer.Islands.size())) {
      ++statistics_.UnassignedBubbles;
      return;
    }
    MSupportPoint& point = layer.Islands[static_cast<std::size_t>(island)].Points.AppendNew();
    point.X = b->X;
    point.Y = b->Y;
    point.Z = layer.Z;
    if (border) point.Flags = MSupportPoint::BorderPoint;
  };
  for (const BubbleGridCell& cell : cells_) {
    // Interior bubbles sit on ring points that still carry their tag; border bubbles sit on chain
    // points that lead to their contour, whose value is the tag.
    for (const MDiffusionBubble* b = cell.NewBubbles; b; b = b->NextInCell) emit(b, b->Point ? TagOf(b->Point) : 0, false);
    for (const MDiffusionBubble* b = cell.SettledBubbles; b; b = b->NextInCell) {
      const auto* chain = b->Point ? static_cast<const BorderContour*>(b->Point->User) : nullptr;
      emit(b, chain ? ContourValue(chain) : 0, true);
    }
  }
}

bool MBubblePackingPointFiller::PlaceInteriorBubbles(MSharedDataLayer& layer, Border& L, Border& P, Border& F) {
  rings_.Clear();
  const int32_t h = ringStep_ / 2;
  BuildInteriorRegion(L, P, h, layer.Islands.size(), interior_);
  // No interior is not an abort: the border bubbles still become points.
  if (interior_.ContourCount == 0) return true;
  // Adds the whole interior to F when the ring step is below 1.05 times the offset. At a step of
  // 1500, an offset of 1500 gives 1575 and qualifies, one of 1400 gives 1470 and does not.
  if (ringStep_ < int64_t{noSupportOffset_} * 21 / 20) F.Union(interior_, F);

  // The first ring lies 2h inside the area; the parts of it narrower than
  // about 2h, which the next shrink would lose, are rings of their own.
  const int32_t widen = static_cast<int32_t>((-int64_t{h} * 21) / 20);
  // Shrinking by h and widening by slightly more loses just the parts too narrow to survive; the
  // difference finds them. For h = 750 the widening is 787, and the surplus keeps thin slivers
  // along the boundary from counting as narrow parts.
  OffsetBorder(interior_, inner_, h);
  OffsetBorder(inner_, widened_, widen);
  interior_.Difference(widened_, narrow_);
  // Here the narrow parts join inner_ and are peeled further; in the loop they go to rings_ only.
  detail::MoveContours(narrow_, inner_);
  L.Intersection(inner_, rings_);
  rings_.Union(F, F);
  while (inner_.ContourCount > 0) {
    if (AbortRequested().load() != 0) return false;
    // Two shrinks by h make up one ring step. The region gets smaller each round until nothing is
    // left, which ends the loop.
    OffsetBorder(inner_, peeled_, h);
    if (peeled_.ContourCount == 0) {
      inner_.Clear();
      break;
    }
    OffsetBorder(peeled_, inner_, h);
    OffsetBorder(inner_, widened_, widen);
    peeled_.Difference(widened_, narrow_);
    for (const BorderContour* c = inner_.FirstContour; c; c = c->Next) rings_.AddContour()->CopyFrom(*c);
    detail::MoveContours(narrow_, rings_);
  }
  // The rings' points keep their tags because these edges are not registered in the grid.
  PlaceAlongContours(rings_, pointRadius_, interiorSpacing_);
  MergeInteriorBubbles();
  return true;
}

}  // namespace Vorpex
