#include "lattice/detail/ReachableGrowth.h"

#include <cmath>

#include "geometry/UnitScale.h"

namespace Vorpex::detail {

namespace {

struct Shift {
  int32_t X;
  int32_t Y;
};

// The move of a corner along the side it starts: the side's outward step.
Shift AxisShift(uint8_t mark, int32_t e) {
  switch (mark) {
    case 1: return {0, -e};
    case 2: return {-e, 0};
    case 3: return {0, e};
    default: return {e, 0};
  }
}

// The move of a marked point after a marked predecessor of mark previous.
Shift CornerShift(uint8_t previous, uint8_t mark, int32_t e) {
  switch (previous) {
    case 1: return mark == 2 ? Shift{-e, -e} : Shift{e, -e};
    case 2: return mark == 3 ? Shift{-e, e} : Shift{-e, -e};
    case 3: return mark == 2 ? Shift{-e, e} : Shift{e, e};
    default: return mark == 3 ? Shift{e, e} : Shift{e, -e};
  }
}

void Move(BorderPoint& p, Shift s) {
  p.X += s.X;
  p.Y += s.Y;
}

// Whether n lies on the line through p along the side a corner of this
// mark starts: the same x for marks 1 and 3, the same y for 2 and 4.
bool OnSideLine(uint8_t mark, const BorderPoint& n, const BorderPoint& p) {
  return (mark == 1 || mark == 3) ? n.X == p.X : n.Y == p.Y;
}

// A corner's mark turned to the side it starts: 1 and 3 start sides along
// -x and +x, 2 and 4 along +y and -y.
uint8_t NormalisedMark(uint8_t mark, const BorderPoint& p, const BorderPoint& s) {
  switch (mark) {
    case 1: return s.X >= p.X ? 3 : 1;
    case 2: return s.Y <= p.Y ? 4 : 2;
    case 3: return s.X <= p.X ? 1 : 3;
    case 4: return s.Y >= p.Y ? 2 : 4;
    default: return mark;
  }
}

bool OppositeCorners(uint8_t a, uint8_t b) {
  return (a == 3 && b == 1) || (a == 1 && b == 3) || (a == 2 && b == 4) || (a == 4 && b == 2);
}

}  // namespace

void AppendNodeSquare(Border& border, int32_t x, int32_t y, int32_t e) {
  BorderContour* c = border.AddContour();
  SetCornerMark(*c->AppendPoint(x + e, y - e, nullptr), 1);
  SetCornerMark(*c->AppendPoint(x - e, y - e, nullptr), 2);
  SetCornerMark(*c->AppendPoint(x - e, y + e, nullptr), 3);
  SetCornerMark(*c->AppendPoint(x + e, y + e, nullptr), 4);
  c->Closed = 1;
  c->Orientation = 1;
}

void GrowContour(BorderContour& contour, int32_t e) {
  BorderPoint* first = contour.FirstPoint;
  if (first == nullptr) return;
  BorderPoint* p = first;
  do {
    SetCornerMark(*p, NormalisedMark(CornerMark(*p), *p, *p->Next));
    p = p->Next;
  } while (p != first);

  // Every point present now is visited once; points inserted on the way
  // are not visited. A point's predecessor is read as it stands: moved,
  // except for the first point's.
  const uint32_t count = contour.PointCount;
  BorderPoint* n = contour.FirstPoint;
  for (uint32_t v = 0; v < count; ++v) {
    BorderPoint* next = n->Next;
    const BorderPoint& previous = *n->Prev;
    const uint8_t pm = CornerMark(previous);
    const uint8_t nm = CornerMark(*n);
    if (pm != 0 && nm != 0) {
      Move(*n, CornerShift(pm, nm, e));
    } else if (pm != 0) {
      if (!OnSideLine(pm, *n, previous)) contour.InsertPointCopyAfter(n, n);
      Move(*n, AxisShift(pm, e));
    } else if (nm != 0) {
      if (OnSideLine(nm, *n, previous)) {
        Move(*n, AxisShift(nm, e));
      } else {
        BorderPoint* moved = contour.InsertPointCopyAfter(n, n);
        SetCornerMark(*n, 0);
        Move(*moved, AxisShift(nm, e));
      }
    }
    n = next;
  }
}

void GrowBorder(Border& border, int32_t e) {
  for (BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) GrowContour(*c, e);
}

void SimplifyMarkedContour(BorderContour& contour, int32_t e) {
  const double tolerance = UnitScale::Instance()->UnitsPerMm * 0.0005;
  uint32_t total = contour.PointCount;
  BorderPoint* n = contour.FirstPoint;
  BorderPoint* held = nullptr;
  for (uint32_t position = 0; position < total;) {
    if (contour.PointCount <= 2) break;
    BorderPoint* p = n->Prev;
    BorderPoint* s = n->Next;
    if (n->X == p->X && n->Y == p->Y) {
      if (CornerMark(*p) == 0) SetCornerMark(*n, 0);
      if (held == p) held = nullptr;
      contour.RemovePoint(p);
      if (position == 0) --total;
      continue;
    }
    const double sx = double(int64_t{s->X} - p->X), sy = double(int64_t{s->Y} - p->Y);
    const double nx = double(int64_t{n->X} - p->X), ny = double(int64_t{n->Y} - p->Y);
    const double chord = std::sqrt(sx * sx + sy * sy);
    bool candidate = false;
    double d = 0;
    if (chord > 0) {
      const double along = (nx * sx + ny * sy) / chord;
      d = std::fabs(nx * sy - ny * sx) / chord;
      candidate = along > 0 && along < chord && d < tolerance;
      const bool nm = CornerMark(*n) != 0, pm = CornerMark(*p) != 0, sm = CornerMark(*s) != 0;
      if (candidate && ((nm && !pm && !sm) || (!nm && pm && sm))) {
        candidate = std::sqrt(nx * nx + ny * ny) < e;
      }
    }
    if (!candidate) {
      n = s;
      ++position;
      continue;
    }
    if (d > 1 && held == nullptr) {
      held = n;
      n = s;
      ++position;
      continue;
    }
    if (held == p) {
      SetCornerMark(*p->Prev, CornerMark(*p));
      contour.RemovePoint(p);
      held = nullptr;
      continue;
    }
    if (s != held) {
      // After a wrap-around the held point can come up again as n.
      if (held == n) held = nullptr;
      SetCornerMark(*p, CornerMark(*n));
      contour.RemovePoint(n);
    }
    n = s;
    ++position;
  }
  if (held != nullptr && contour.PointCount > 3) {
    SetCornerMark(*held->Prev, CornerMark(*held));
    contour.RemovePoint(held);
  }
}

void SimplifyMarkedBorder(Border& border, int32_t e) {
  for (BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) SimplifyMarkedContour(*c, e);
}

void ThinCornersContour(BorderContour& contour) {
  const uint32_t total = contour.PointCount;
  BorderPoint* p = contour.FirstPoint;
  for (uint32_t v = 0; v < total && p != nullptr; ++v) {
    while (p->Next != p && OppositeCorners(CornerMark(*p), CornerMark(*p->Next))) contour.RemovePoint(p->Next);
    p = p->Next;
  }
}

void ThinCornersBorder(Border& border) {
  for (BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) ThinCornersContour(*c);
}

}  // namespace Vorpex::detail
