#pragma once

// Chains the lines of one level of a planar graph back into contours.
//
// Source policy: Graph() -> M2dGraph&, Datum(line) -> void* written with the
// line's start point, EndDatum(point) -> void* written with the end point of
// an open chain.
// Target policy: Clear(), BeginContour(closed), AppendToLastContour(x, y,
// datum), SetLastContourOrientation(clockwise).
//
// Points are written with their integer parts (the floor of the exact
// rational position). A contour's orientation attribute is 1 when it turns
// clockwise (x to the right, y up).

#include <cstdint>
#include <deque>

#include "geometry/Border.h"
#include "geometry/PlanarGraph.h"

namespace Vorpex {

namespace detail {
// The line at `line`'s end (forward) or start (backward) that continues the
// chain: same Level, right direction, and with strict set the same UserData
// when the line's datum (low 32 bits, signed) is greater than 1.
M2dGraphLine* NextChainLine(const M2dGraphLine* line, bool strict, bool forward);
}  // namespace detail

template <class Source, class Target>
class M2dGraphBorderConvert {
 public:
  M2dGraphBorderConvert(Source source, Target target) : TheSource(source), TheTarget(target) {}
  virtual ~M2dGraphBorderConvert() = default;

  // level 0x7fff takes the Level of the first line. Open chains are dropped
  // unless keepOpen is set.
  void Convert(int16_t level, bool keepOpen, bool strict, bool clearTarget) {
    M2dGraph& graph = TheSource.Graph();
    if (clearTarget) TheTarget.Clear();
    M2dGraphLine* first = graph.LineList.FirstLine();
    if (first == nullptr) return;
    if (level == kLevelKeepNeutral) level = first->Level;
    for (M2dGraphLine* l = first; l != nullptr; l = NextOf(l))
      l->Marks = static_cast<uint8_t>(l->Marks & ~kLineMarkExtraction);
    for (M2dGraphLine* l = first; l != nullptr; l = NextOf(l)) {
      if ((l->Marks & kLineMarkExtraction) != 0 || l->Level != level) continue;
      BuildChain(l, strict);
      if (!Closed && !keepOpen) continue;
      WriteChain();
    }
  }

  virtual void OnContourBegin() {}

  Source TheSource;
  Target TheTarget;
  uint8_t Closed = 0;
  std::deque<M2dGraphLine*> Chain;

 private:
  static void Mark(M2dGraphLine* l) {
    l->Marks = static_cast<uint8_t>((l->Marks & ~kLineMarkExtraction) | kLineMarkTaken);
  }

  void BuildChain(M2dGraphLine* l, bool strict) {
    Chain.clear();
    Closed = 0;
    Mark(l);
    Chain.push_back(l);
    for (;;) {
      M2dGraphLine* n = detail::NextChainLine(Chain.back(), strict, true);
      if (n == nullptr) {
        Closed = Chain.front()->Start == Chain.back()->End;
        break;
      }
      if ((n->Marks & kLineMarkExtraction) != 0) {
        Closed = n == l;
        break;
      }
      Mark(n);
      Chain.push_back(n);
    }
    if (Closed) return;
    for (;;) {
      M2dGraphLine* p = detail::NextChainLine(Chain.front(), strict, false);
      if (p == nullptr || (p->Marks & kLineMarkExtraction) != 0) break;
      Mark(p);
      Chain.push_front(p);
    }
  }

  void WriteChain() {
    OnContourBegin();
    TheTarget.BeginContour(Closed != 0);
    double sum = 0;
    for (M2dGraphLine* q : Chain) {
      TheTarget.AppendToLastContour(q->Start->X, q->Start->Y, TheSource.Datum(q));
      sum += (q->Start->ExactY() + q->End->ExactY()) * (q->End->ExactX() - q->Start->ExactX()) / 2;
    }
    if (!Closed) {
      M2dGraphPoint* e = Chain.back()->End;
      TheTarget.AppendToLastContour(e->X, e->Y, TheSource.EndDatum(e));
    }
    TheTarget.SetLastContourOrientation(sum > 0);
  }
};

// Graph source: a point carries the UserData of the line that starts there.
class M2dGraphBorderExtractSource2dGraph {
 public:
  explicit M2dGraphBorderExtractSource2dGraph(M2dGraph& graph) : TheGraph(&graph) {}
  M2dGraph& Graph() const { return *TheGraph; }
  void* Datum(const M2dGraphLine* line) const { return line->UserData; }
  void* EndDatum(const M2dGraphPoint* /*point*/) const { return nullptr; }

 private:
  M2dGraph* TheGraph;
};

// Target: appends contours to a Border (closed flag, points with their datum
// as user value, orientation attribute).
class M2dGraphExtractTargetBorderLongVoid {
 public:
  explicit M2dGraphExtractTargetBorderLongVoid(Border& border) : Target(&border) {}
  void Clear() { Target->Clear(); }
  void BeginContour(bool closed) { Target->AddContour()->Closed = closed ? 1 : 0; }
  void AppendToLastContour(int32_t x, int32_t y, void* datum) { Target->LastContour->AppendPoint(x, y, datum); }
  void SetLastContourOrientation(bool clockwise) { Target->LastContour->Orientation = clockwise ? 1 : 0; }

 private:
  Border* Target;
};

}  // namespace Vorpex
