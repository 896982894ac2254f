#pragma once

// Row helpers shared by the raster, wave and rebuild steps of the line
// offsetter.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "geometry/Border.h"
#include "geometry/detail/LineOffsetNodes.h"

namespace Vorpex::LineOffset {

// Contour mark in Flags1 of the grown region: a side of the contour bounds a
// cell the wave did not reach. Kept apart from the points' user values, which
// belong to the caller.
inline constexpr uint8_t kUnreachedMark = 0x01;

inline int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Unites [lo, hi] into the row's sorted intervals; overlapping or touching
// intervals merge. cursor is a node not after the insertion place (null = the
// head); it is left on the node before the united interval, so callers adding
// intervals in ascending order walk each row once.
inline void UniteInterval(NodeList<RowInterval>& row, RowInterval*& cursor, int32_t lo, int32_t hi) {
  RowInterval* next = cursor ? cursor->Next : row.Head;
  while (next && next->Hi < lo) {
    cursor = next;
    next = next->Next;
  }
  if (!next || next->Lo > hi) {
    RowInterval* n = InsertAfter(row, cursor);
    n->Lo = lo;
    n->Hi = hi;
    return;
  }
  next->Lo = std::min(next->Lo, lo);
  next->Hi = std::max(next->Hi, hi);
  while (next->Next && next->Next->Lo <= next->Hi) {
    next->Hi = std::max(next->Hi, next->Next->Hi);
    RemoveAfter(row, next);
  }
}

// Overwrites target's intervals with source's, reusing target's nodes.
inline void CopyRow(const NodeList<RowInterval>& source, NodeList<RowInterval>& target) {
  RowInterval* prev = nullptr;
  RowInterval* t = target.Head;
  for (const RowInterval* s = source.Head; s; s = s->Next) {
    if (!t) t = InsertAfter(target, prev);
    t->Lo = s->Lo;
    t->Hi = s->Hi;
    prev = t;
    t = t->Next;
  }
  while (prev ? prev->Next : target.Head) RemoveAfter(target, prev);
}

// Unlinks a contour from its border and deletes it.
inline void RemoveContour(Border& border, BorderContour* c) {
  if (c->Prev) c->Prev->Next = c->Next; else border.FirstContour = c->Next;
  if (c->Next) c->Next->Prev = c->Prev; else border.LastContour = c->Prev;
  --border.ContourCount;
  delete c;
}

}  // namespace Vorpex::LineOffset
