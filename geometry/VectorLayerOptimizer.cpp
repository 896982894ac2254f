#include "geometry/VectorLayerOptimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace Vorpex {

namespace {

using Point = MVectorLayerOptimizer::MVectorPoint;

constexpr uint64_t kPointsPerBlock = 102;
static_assert(sizeof(Point) == 40, "end points fill 4096-byte blocks 102 at a time");

bool At(const Point* p, int32_t x, int32_t y) { return p->X == x && p->Y == y; }

bool SamePlace(const Point* a, const Point* b) { return a->X == b->X && a->Y == b->Y; }

// Collinearity of the new segment's direction d with g (a vector from a point
// of its line), within one internal unit, measured along the dominant axis of
// g. xAxis tells which axis the side test then compares on.
bool Collinear(double dx, double dy, double gx, double gy, bool& xAxis) {
  xAxis = std::fabs(gx) > std::fabs(gy);
  if (gx == 0 && gy == 0) return false;
  return xAxis ? std::fabs(dx * gy / gx - dy) < 1 : std::fabs(dy * gx / gy - dx) < 1;
}

// u and v on opposite sides of w along the chosen axis.
bool OppositeSides(const Point* u, int32_t vx, int32_t vy, int32_t wx, int32_t wy, bool xAxis) {
  const int32_t uc = xAxis ? u->X : u->Y, vc = xAxis ? vx : vy, wc = xAxis ? wx : wy;
  return (wc < uc) == (vc <= wc);
}

// A stored end point h != exclude of the kind at M whose segment K-M goes on
// straight from N-M beyond M.
Point* ContinuationAt(MVectorLayerOptimizer::Cell* b, const Point* exclude, int32_t nx, int32_t ny, int32_t mx,
                      int32_t my, uint8_t kind) {
  const double dx = double(nx) - mx, dy = double(ny) - my;
  bool xAxis = false;
  for (Point* h = b->FirstPoint; h; h = h->Next) {
    if (h == exclude || h->Kind != kind || !At(h, mx, my)) continue;
    const Point* k = h->Partner;
    if (Collinear(dx, dy, double(k->X) - nx, double(k->Y) - ny, xAxis) && OppositeSides(k, nx, ny, mx, my, xAxis)) {
      return h;
    }
  }
  return nullptr;
}

// Truncated toward zero, limited to the int32 range (0 for NaN).
int32_t ToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Index along one axis, filed under the nearest edge cell when outside.
uint64_t AxisIndex(int32_t c, int64_t origin, int32_t cellSize, uint64_t count) {
  const int64_t offset = int64_t(c) - origin;
  if (offset < 0) return 0;
  return std::min<uint64_t>(uint64_t(offset / cellSize), count - 1);
}

uint64_t GridCount(int32_t lo, int32_t hi, int32_t cellSize) {
  const double cells = std::ceil((double(hi) - double(lo)) / cellSize) + 1;
  return cells < 1 ? 1 : uint64_t(cells);
}

int64_t GridOrigin(int32_t lo, int32_t hi, int32_t cellSize, uint64_t count) {
  return lo + (int64_t(hi) - lo - int64_t(cellSize) * int64_t(count - 1)) / 2;
}

__int128 SquaredDistance(const Point* a, const Point* b) {
  const __int128 dx = int64_t(a->X) - b->X, dy = int64_t(a->Y) - b->Y;
  return dx * dx + dy * dy;
}

}  // namespace

MVectorLayerOptimizer::MVectorLayerOptimizer(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                                             const double transform[6], int32_t cellSize, int32_t typeId,
                                             int32_t labelId)
    : cellSize_(std::max(cellSize, 1)), typeId_(typeId), labelId_(labelId), points_(kPointsPerBlock) {
  columns_ = GridCount(minX, maxX, cellSize_);
  rows_ = GridCount(minY, maxY, cellSize_);
  // A grid beyond memory fails as any allocation does, and never by a
  // wrapped-around count.
  if (__builtin_mul_overflow(rows_, columns_, &cellCount_) || cellCount_ > cells_.max_size()) {
    throw std::bad_alloc();
  }
  originX_ = GridOrigin(minX, maxX, cellSize_, columns_);
  originY_ = GridOrigin(minY, maxY, cellSize_, rows_);
  cells_.resize(cellCount_);
  static constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};
  std::copy(transform, transform + 6, transform_);
  transformed_ = std::equal(transform_, transform_ + 6, kIdentity) ? 0 : 1;
}

MVectorLayerOptimizer::~MVectorLayerOptimizer() { points_.Release(false); }

MVectorLayerOptimizer::Cell* MVectorLayerOptimizer::CellAt(int32_t x, int32_t y) {
  const uint64_t row = AxisIndex(y, originY_, cellSize_, rows_);
  const uint64_t column = AxisIndex(x, originX_, cellSize_, columns_);
  return &cells_[row * columns_ + column];
}

void MVectorLayerOptimizer::Push(MVectorPoint* p, Cell* cell) {
  p->CellOf = cell;
  p->Next = cell->FirstPoint;
  cell->FirstPoint = p;
}

void MVectorLayerOptimizer::Unlink(MVectorPoint* p) {
  for (MVectorPoint** link = &p->CellOf->FirstPoint; *link; link = &(*link)->Next) {
    if (*link == p) {
      *link = p->Next;
      return;
    }
  }
}

void MVectorLayerOptimizer::AddVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t kind) {
  if (x1 == x2 && y1 == y2) return;
  Cell* a = CellAt(x1, y1);
  Cell* b = CellAt(x2, y2);
  if (TryMerge(a, x1, y1, b, x2, y2, kind)) return;
  MVectorPoint* p = points_.Allocate();
  MVectorPoint* q = points_.Allocate();
  *p = {x1, y1, q, nullptr, nullptr, kind};
  *q = {x2, y2, p, nullptr, nullptr, kind};
  Push(p, a);
  Push(q, b);
  kindUnion_ |= kind;
}

// The new segment N-M against stored segments of its kind: a repeat is
// absorbed; a stored F-N continued straight by N-M grows to F-M (and, when
// some K-M continues it further, the two become F-K); a stored K-M continued
// backwards grows to K-N.
bool MVectorLayerOptimizer::TryMerge(Cell* a, int32_t nx, int32_t ny, Cell* b, int32_t mx, int32_t my,
                                     uint8_t kind) {
  const double dx = double(nx) - mx, dy = double(ny) - my;
  bool xAxis = false;
  for (MVectorPoint* e = a->FirstPoint; e; e = e->Next) {
    if (e->Kind != kind || !At(e, nx, ny)) continue;
    MVectorPoint* f = e->Partner;
    if (At(f, mx, my)) return true;
    if (!Collinear(dx, dy, double(f->X) - mx, double(f->Y) - my, xAxis) ||
        !OppositeSides(f, mx, my, nx, ny, xAxis)) {
      continue;
    }
    e->X = mx;
    e->Y = my;
    if (a != b) {
      Unlink(e);
      Push(e, b);
    }
    if (MVectorPoint* h = ContinuationAt(b, e, nx, ny, mx, my, kind)) {
      MVectorPoint* k = h->Partner;
      f->Partner = k;
      k->Partner = f;
      Unlink(h);
      Unlink(e);
    }
    return true;
  }
  if (MVectorPoint* h = ContinuationAt(b, nullptr, nx, ny, mx, my, kind)) {
    h->X = nx;
    h->Y = ny;
    if (a != b) {
      Unlink(h);
      Push(h, a);
    }
    return true;
  }
  return false;
}


void MVectorLayerOptimizer::RemoveCrossKindDuplicates() {
  for (Cell& cell : cells_) {
    for (MVectorPoint* s = cell.FirstPoint; s; s = s->Next) {
      for (MVectorPoint* q = s->Next; q; q = q->Next) {
        if (q->Kind == s->Kind || !SamePlace(q, s) || !SamePlace(q->Partner, s->Partner) || q->Partner == s) {
          continue;
        }
        // The list runs newest first: s was stored after q and stays.
        Unlink(q);
        Unlink(q->Partner);
        break;
      }
    }
  }
}

void MVectorLayerOptimizer::WriteLayer(IVectorLayerTarget& slice, VectorLayerBox& box, double& length, int32_t z) {
  if (kindUnion_ != 0) RemoveCrossKindDuplicates();
  chainStart_ = {0, 0, nullptr, nullptr, nullptr, 0};
  chainTail_ = &chainStart_;
  chainPoints_ = 0;
  for (Cell* start = cells_.data();;) {
    Cell* found = FindNearestNonEmptyCell(start);
    if (!found) break;
    start = ChainFromCell(found);
  }
  chainTail_->Next = nullptr;

  slice.Clear();
  box = VectorLayerBox();
  slice.AppendVectorBlock(typeId_, labelId_, chainPoints_ / 2);
  length = 0;
  const double* m = transform_;
  for (const MVectorPoint* p = chainStart_.Next; p; p = p->Next->Next) {
    const MVectorPoint* q = p->Next;
    int32_t x1 = p->X, y1 = p->Y, x2 = q->X, y2 = q->Y;
    if (transformed_) {
      x1 = ToInt32(m[0] * p->X + m[1] * p->Y + m[2]);
      y1 = ToInt32(m[3] * p->X + m[4] * p->Y + m[5]);
      x2 = ToInt32(m[0] * q->X + m[1] * q->Y + m[2]);
      y2 = ToInt32(m[3] * q->X + m[4] * q->Y + m[5]);
    }
    slice.AppendVector(x1, y1, x2, y2);
    box.MinX = std::min({box.MinX, x1, x2});
    box.MaxX = std::max({box.MaxX, x1, x2});
    box.MinY = std::min({box.MinY, y1, y2});
    box.MaxY = std::max({box.MaxY, y1, y2});
    length += std::hypot(double(x2) - x1, double(y2) - y1);
  }
  slice.SetZ(z);
  Reset();
}

void MVectorLayerOptimizer::Reset() {
  for (Cell& cell : cells_) cell = Cell();
  points_.Rewind();
  kindUnion_ = 0;
  chainStart_.Next = nullptr;
  chainTail_ = &chainStart_;
}

void MVectorLayerOptimizer::Append(MVectorPoint* p) {
  chainTail_->Next = p;
  p->Next = p->Partner;
  chainTail_ = p->Partner;
  chainPoints_ += 2;
}

// The cell's point nearest to the chain's tail (first in list order on
// ties); with wholeSegmentsOnly, among points whose partner lies in the cell.
MVectorLayerOptimizer::MVectorPoint* MVectorLayerOptimizer::NearestToTail(Cell* cell, bool wholeSegmentsOnly) const {
  MVectorPoint* best = nullptr;
  __int128 bestDistance = 0;
  for (MVectorPoint* p = cell->FirstPoint; p; p = p->Next) {
    if (wholeSegmentsOnly && p->Partner->CellOf != cell) continue;
    const __int128 d = SquaredDistance(p, chainTail_);
    if (!best || d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return best;
}

MVectorLayerOptimizer::Cell* MVectorLayerOptimizer::ChainFromCell(Cell* cell) {
  Cell* current = cell;
  while (current->FirstPoint) {
    while (current->Search == 1) {
      current->Search = 0;
      MVectorPoint* p = NearestToTail(current, true);
      if (!p) break;
      current->Search = 1;
      Unlink(p);
      Unlink(p->Partner);
      Append(p);
      for (const MVectorPoint* q = current->FirstPoint; q; q = q->Next) {
        if (q->X == chainTail_->X || q->Y == chainTail_->Y) {
          current->Search = 0;
          break;
        }
      }
    }
    // The segments lying wholly in the cell may have been all it held.
    if (!current->FirstPoint) break;
    MVectorPoint* p = NearestToTail(current, false);
    Unlink(p);
    Unlink(p->Partner);
    Append(p);
    current = chainTail_->CellOf;
  }
  return current;
}

MVectorLayerOptimizer::Cell* MVectorLayerOptimizer::FindNearestNonEmptyCell(Cell* cell) {
  if (cell->FirstPoint) return cell;
  const int64_t index = cell - cells_.data();
  const int64_t rows = int64_t(rows_), columns = int64_t(columns_);
  const int64_t row = index / columns, col = index % columns;
  for (int64_t r = 1;; ++r) {
    if (col - r < 0 && col + r >= columns && row - r < 0 && row + r >= rows) return nullptr;
    Cell* best = nullptr;
    int64_t bestSteps = 0;
    auto look = [&](int64_t rr, int64_t cc) {
      if (rr < 0 || rr >= rows || cc < 0 || cc >= columns) return;
      Cell* c = &cells_[rr * columns + cc];
      const int64_t steps = std::llabs(rr - row) + std::llabs(cc - col);
      if (c->FirstPoint && (!best || steps < bestSteps)) {
        best = c;
        bestSteps = steps;
      }
    };
    // Left column, right column, top row, bottom row, each within the grid.
    const int64_t r0 = std::max<int64_t>(row - r, 0), r1 = std::min(row + r, rows - 1);
    const int64_t c0 = std::max<int64_t>(col - r, 0), c1 = std::min(col + r, columns - 1);
    for (int64_t rr = r0; rr <= r1; ++rr) look(rr, col - r);
    for (int64_t rr = r0; rr <= r1; ++rr) look(rr, col + r);
    for (int64_t cc = c0; cc <= c1; ++cc) look(row - r, cc);
    for (int64_t cc = c0; cc <= c1; ++cc) look(row + r, cc);
    if (best) return best;
  }
}

}  // namespace Vorpex
