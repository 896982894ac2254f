// The polygon offsetter: options, removal of vanishing contours, the per-
// contour sequence and the union of the moved contours on either engine.

#include "geometry/Offsetter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/Boolean2D.h"
#include "geometry/CoordinateLimit.h"
#include "geometry/GraphBoolean.h"
#include "geometry/Invariant.h"
#include "geometry/detail/BorderChecks.h"

namespace Vorpex {

// The switch is a function-local static, so it exists from the first call on, and callers change
// it by storing through the returned reference. It starts at 1, which sends every union to the
// graph engine; 0 lets UniteResults pick Boolean2D where that engine can do the job. It is atomic
// because it is shared by the whole process, while offsetters may run on several threads.
std::atomic<uint8_t>& UseGraphBooleanForOffsets() {
  static std::atomic<uint8_t> value{1};
  return value;
}

namespace {

// Reads the low 32 bits of a user pointer as a signed number: a null pointer gives 0, and low bits
// 0xFFFFFFFB give -5.
int32_t LowDistance(const void* user) { return int32_t(uint32_t(reinterpret_cast<uintptr_t>(user))); }

[[maybe_unused]] bool ContourWithinCoordinateLimit(const BorderContour& c) {
  const BorderPoint* p = c.FirstPoint;
  for (uint32_t i = 0; i < c.PointCount; ++i, p = p->Next) {
    if (!WithinCoordinateLimit(p->X, p->Y)) return false;
  }
  return true;
}

// Shoelace sum over the point ring, positive for a counter-clockwise contour with Y upwards: the
// square (0,0), (10,0), (10,10), (0,10) sums to 200 and returns 100. The factors are widened to
// double before multiplying, since int32 products could overflow. An open contour is measured as
// if its last point joined its first.
double SignedArea(const BorderContour& c) {
  double sum = 0;
  const BorderPoint* p = c.FirstPoint;
  if (!p) return 0;
  do {
    sum += double(p->X) * p->Next->Y - double(p->Next->X) * p->Y;
    p = p->Next;
  } while (p != c.FirstPoint);
  return sum / 2;
}

// Only takes the contour out of the list; the caller then owns it and must delete it or link it
// again.
void Unlink(Border& b, BorderContour* c) {
  if (c->Prev) c->Prev->Next = c->Next; else b.FirstContour = c->Next;
  if (c->Next) c->Next->Prev = c->Prev; else b.LastContour = c->Prev;
  c->Next = c->Prev = nullptr;
  --b.ContourCount;
}

// Overwrites both links of the contour, so it must not be in any list at this point.
void LinkAtEnd(Border& b, BorderContour* c) {
  c->Prev = b.LastContour;
  c->Next = nullptr;
  if (b.LastContour) b.LastContour->Next = c; else b.FirstContour = c;
  b.LastContour = c;
  ++b.ContourCount;
}

// Swaps every point's neighbours; an open contour then starts at its former
// last point. The orientation attribute follows.
void ReverseContour(BorderContour& c) {
  BorderPoint* first = c.FirstPoint;
  if (!first) return;
  // Read before the swap, because afterwards first->Prev is the former second point.
  BorderPoint* last = first->Prev;
  BorderPoint* p = first;
  do {
    std::swap(p->Next, p->Prev);
    // Prev now holds the old successor, so the walk still visits the points in their old order.
    p = p->Prev;
  } while (p != first);
  if (!c.Closed) c.FirstPoint = last;
  c.Orientation = c.Orientation ? 0 : 1;
}

// The contour's sides as graph lines of the given kind, each carrying the user
// value of its first point in contour order; z values go to a z-info graph.
void AddContourToGraph(const BorderContour& c, int kind, M2dBoolean& graph, bool reversed, bool recordRange) {
  const BorderPoint* first = c.FirstPoint;
  if (!first) return;
  VORPEX_INVARIANT(ContourWithinCoordinateLimit(c));
  auto* zGraph = dynamic_cast<M2dBooleanWithZInfo*>(&graph);
  int32_t minY = first->Y, maxY = first->Y;
  M2dGraphPoint* pa = graph.FindOrAddPoint(first->X, first->Y);
  if (zGraph) zGraph->ZMask[pa->MaskIndex].Append(LowDistance(first->User));
  const BorderPoint* p = first;
  // A closed contour has a side from its last point back to the first: 4 points give 4 sides, but
  // 3 when the contour is open.
  const uint32_t sides = c.Closed ? c.PointCount : c.PointCount - 1;
  for (uint32_t s = 0; s < sides; ++s) {
    const BorderPoint* q = p->Next;
    M2dGraphPoint* pb = graph.FindOrAddPoint(q->X, q->Y);
    // The closing side returns to the first point, whose z value was already appended above.
    if (zGraph && q != first) zGraph->ZMask[pb->MaskIndex].Append(LowDistance(q->User));
    minY = std::min(minY, q->Y);
    maxY = std::max(maxY, q->Y);
    // Points with equal coordinates share one graph point, so a zero-length side adds no line. Its
    // z value is still recorded.
    if (pa != pb) {
      M2dGraphLine* line = reversed ? graph.LineList.AddLine(pb, pa, false) : graph.LineList.AddLine(pa, pb, false);
      line->UserData = p->User;
      line->SetKind(kind);
    }
    pa = pb;
    p = q;
  }
  if (recordRange) graph.AddYRange(minY, maxY);
}

void AddBorderToGraph(const Border& b, M2dBoolean& graph, bool reversed, bool recordRange) {
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) AddContourToGraph(*c, 0, graph, reversed, recordRange);
}

// Connectors get kind 0 like the unmoved contour, so that kind 1 marks nothing but the moved
// sides.
void AddLineBetween(M2dBoolean& graph, const BorderPoint& a, const BorderPoint& b) {
  M2dGraphPoint* pa = graph.FindOrAddPoint(a.X, a.Y);
  M2dGraphPoint* pb = graph.FindOrAddPoint(b.X, b.Y);
  if (pa == pb) return;
  M2dGraphLine* line = graph.LineList.AddLine(pa, pb, false);
  line->UserData = nullptr;
  line->SetKind(0);
}

// The loop between an unmoved contour (kind 0) and its offset (kind 1); for an
// open contour the two connectors close it.
void AddBandToGraph(const BorderContour& in, const BorderContour& out, bool r, M2dBoolean& graph) {
  AddContourToGraph(in, 0, graph, r, false);
  AddContourToGraph(out, 1, graph, !r, false);
  if (in.Closed || !in.FirstPoint || !out.FirstPoint) return;
  const BorderPoint &i0 = *in.FirstPoint, &i1 = *in.FirstPoint->Prev;
  const BorderPoint &o0 = *out.FirstPoint, &o1 = *out.FirstPoint->Prev;
  // The connectors must follow the direction of both runs. With r clear the loop is i0 to i1, i1
  // to o1, o1 to o0 along the reversed offset, and o0 to i0; with r set it runs the other way
  // round.
  if (!r) {
    AddLineBetween(graph, o0, i0);
    AddLineBetween(graph, i1, o1);
  } else {
    AddLineBetween(graph, i0, o0);
    AddLineBetween(graph, o1, i1);
  }
}

// withZ may be true only when the graph really is an M2dBooleanWithZInfo: the cast is unchecked,
// and both callers test the type with dynamic_cast first.
void ExtractGraph(M2dBoolean& graph, Border& target, bool withZ) {
  if (withZ) {
    static_cast<M2dBooleanWithZInfo&>(graph).ExtractResultWithZ(M2dGraphExtractTargetBorderLongVoid(target), true);
  } else {
    graph.ExtractResult(target, true);
  }
}

}  // namespace

// ---------------------------------------------------------------- M2dOffsetter

M2dOffsetter::M2dOffsetter() = default;

M2dOffsetter::~M2dOffsetter() {
  Input.Clear();
  Work.Clear();
  DefaultOutput.Clear();
}

// Contours without points are dropped. The offsetter works on its own copies because Offset
// deletes contours from Input and, without OffsetCopies, moves the rest in place.
void M2dOffsetter::SetInput(const Border& border) {
  Input.Clear();
  for (const BorderContour* c = border.FirstContour; c; c = c->Next)
    if (c->PointCount > 0) Input.AddContour()->CopyFrom(*c);
}

void M2dOffsetter::Reset() {
  Input.Clear();
  Work.Clear();
  DefaultOutput.Clear();
  Output = &DefaultOutput;
}

// Returns false when a coordinate exceeds the limit, either in the input or after the move. In the
// second case Output has not been written, but Input may already hold moved contours.
bool M2dOffsetter::Offset(int32_t distance) {
  if (!detail::BorderWithinCoordinateLimit(Input)) return false;
  // The floor of 1.1 keeps the argument of asin below 1. A limit of 2 gives asin(0.5), or 30
  // degrees, and so a cutoff angle of 300 degrees.
  const double limit = std::max(MiterLimit, 1.1);
  JoinGeometry& join = ContourOffset.Join;
  join.CutoffAngle = 2 * M_PI - 2 * std::asin(1 / limit);
  join.MiterLimit = limit;
  join.RoundJoins = RoundJoins;
  join.ArcTolerance = ArcTolerance;
  Distance = distance;
  // A band needs the unmoved contours next to the moved ones, and so does the loop built for an
  // open contour. One open contour therefore switches the whole input to copies.
  OffsetCopies = BandResult != 0;
  HasOpenContours = 0;
  for (const BorderContour* c = Input.FirstContour; c; c = c->Next)
    if (!c->Closed) OffsetCopies = HasOpenContours = 1;
  // Must run before the copies are made: UniteOpenOnGraph walks Input and Work in step and needs
  // them to match contour by contour.
  RemoveVanishingContours();
  if (Distance != 0 || PerPointDistance || OffsetCopies) {
    if (OffsetCopies) Work.Clear();
    for (BorderContour* c = Input.FirstContour; c; c = c->Next) {
      if (OffsetCopies) {
        BorderContour* copy = Work.AddContour();
        copy->CopyFrom(*c);
        OffsetContour(*copy);
      } else {
        OffsetContour(*c);
      }
    }
  }
  // The union's points lie within the hull of the moved contours: they are
  // within the limit when every moved point is.
  if (!detail::BorderWithinCoordinateLimit(OffsetCopies ? Work : Input)) return false;
  UniteResults();
  // With an external graph and closed contours only, the result stays in that graph and Output is
  // untouched. Open contours are extracted to Output even then, so they go on to Simplify.
  if (ExternalGraph && !HasOpenContours) return true;
  Output->Simplify(-1);
  // The union of closed rings keeps them closed.
  VORPEX_INVARIANT((HasOpenContours || detail::AllContoursClosed(*Output)) && detail::NoZeroLengthSides(*Output));
  return true;
}

void M2dOffsetter::OffsetContour(BorderContour& k) {
  MContourOffset& co = ContourOffset;
  if (NoUserPointerCopy) co.CopyUserPointers = 0;
  co.Contour = &k;
  co.Distance = Distance;
  co.PerPointDistance = PerPointDistance;
  co.PartialByAttribute = PartialByAttribute;
  // Cleaning may drop points, so it is skipped when the points' own user values count as z values
  // or distances.
  if (!WithZInfo && !PerPointDistance) {
    co.RemoveDegeneratePoints(Distance, RemoveSpikes != 0);
    if (!NoPreSimplify) co.PreSimplify(int32_t(Distance * PreSimplifyFactor));
  }
  // Tested after the cleaning, which can shrink the contour.
  if (k.PointCount == 0 || (k.Closed && k.PointCount < 2)) return;
  co.CreatePointOffsets();
  co.Join.JoinParameter = JoinParameter;
  co.ComputeAll();
  co.MarkInvertedEdges();
  co.SplitInvertedConcaveCorners();
  OnContourOffset(k);
  if (WriteBack) co.WriteBack();
}

// Deletes closed contours that the offset would consume. Those whose Orientation equals grow are
// tested by size; the others are set aside and go only if their first point lies in a deleted one.
// Set-aside contours that survive are linked at the end, so the contour order can change. Without
// a single non-zero distance there is nothing to measure against.
void M2dOffsetter::RemoveVanishingContours() {
  if (Distance == 0 || PerPointDistance) return;
  const uint8_t grow = Distance > 0 ? 1 : 0;
  const double widthLimit = std::fabs(2.0 * Distance);
  const double areaLimit = M_PI * double(Distance) * double(Distance);
  std::vector<BorderContour*> removed, candidates;
  for (BorderContour* c = Input.FirstContour; c;) {
    // Saved first, because Unlink clears c->Next.
    BorderContour* next = c->Next;
    if (!c->Closed || !c->FirstPoint) {
      c = next;
      continue;
    }
    if (c->Orientation != grow) {
      Unlink(Input, c);
      candidates.push_back(c);
      c = next;
      continue;
    }
    int32_t minX = c->FirstPoint->X, maxX = minX, minY = c->FirstPoint->Y, maxY = minY;
    bool allAttributed = true;
    const BorderPoint* p = c->FirstPoint;
    do {
      minX = std::min(minX, p->X), maxX = std::max(maxX, p->X);
      minY = std::min(minY, p->Y), maxY = std::max(maxY, p->Y);
      allAttributed = allAttributed && p->Attribute != 0;
      p = p->Next;
    } while (p != c->FirstPoint);
    // For a distance of -10 the limits are a width of 20 and an area of about 314. A 20 by 20
    // square goes by its width; a right triangle with legs of 25 passes the width test but goes by
    // its area of 312.5.
    const bool vanishes = double(maxX) - minX <= widthLimit || double(maxY) - minY <= widthLimit ||
                          areaLimit >= std::fabs(SignedArea(*c));
    if ((!PartialByAttribute || allAttributed) && vanishes) {
      Unlink(Input, c);
      removed.push_back(c);
    }
    c = next;
  }
  // The removed contours are deleted only after this loop, since ClassifyPoint still needs their
  // points.
  for (BorderContour* c : candidates) {
    const bool inside = std::any_of(removed.begin(), removed.end(), [c](const BorderContour* r) {
      return r->ClassifyPoint(c->FirstPoint->X, c->FirstPoint->Y) != 2;
    });
    if (inside) delete c; else LinkAtEnd(Input, c);
  }
  for (BorderContour* c : removed) delete c;
}

void M2dOffsetter::UniteResults() {
  const bool onBoolean2D =
      UseGraphBooleanForOffsets().load() == 0 && !WithZInfo && !HasOpenContours && ExternalGraph == nullptr;
  if (onBoolean2D) UniteOnBoolean2D(); else UniteOnGraph();
}

void M2dOffsetter::UniteOnBoolean2D() {
  auto engine = std::make_unique<Boolean2D::MBooleanEngine>();
  if (BandResult) {
    engine->AddBorder(Input, Distance < 0, false);
    engine->AddBorder(Work, Distance >= 0, false);
  } else {
    engine->AddBorder(Input, false, true);
  }
  engine->WatchAbort = WatchAbort;
  engine->Run(0);
  // Cleared only once Run has returned, so Output keeps its old content if Run throws.
  Output->Clear();
  engine->ExtractResult(*Output);
}

void M2dOffsetter::UniteOnGraph() {
  std::unique_ptr<M2dBoolean> own;
  M2dBoolean* graph = ExternalGraph;
  if (!graph) {
    own = WithZInfo ? std::make_unique<M2dBooleanWithZInfo>() : std::make_unique<M2dBoolean>();
    graph = own.get();
  }
  if (HasOpenContours) {
    UniteOpenOnGraph(*graph);
    return;
  }
  if (BandResult) {
    // Unmoved and moved contours are loaded in opposite directions so that they bound the band
    // between them: a distance of 5 reverses Work, a distance of -5 reverses Input.
    AddBorderToGraph(Input, *graph, Distance < 0, false);
    AddBorderToGraph(Work, *graph, Distance >= 0, false);
  } else {
    AddBorderToGraph(Input, *graph, false, true);
  }
  graph->Run(0);
  if (ExternalGraph) return;
  ExtractGraph(*graph, *Output, WithZInfo && dynamic_cast<M2dBooleanWithZInfo*>(graph));
}

// Unites each contour pair on its own, clearing the graph in between, so the results of different
// contours are not merged with each other.
void M2dOffsetter::UniteOpenOnGraph(M2dBoolean& graph) {
  const bool withZ = WithZInfo && dynamic_cast<M2dBooleanWithZInfo*>(&graph);
  Output->Clear();
  Border scratch;
  const BorderContour* o = Work.FirstContour;
  for (const BorderContour* i = Input.FirstContour; i && o; i = i->Next, o = o->Next) {
    graph.Clear();
    bool keepDirection;
    if (i->Closed && !BandResult) {
      // A closed contour alone: the union of its offset, in the unmoved
      // contour's turning sense.
      const bool ccw = SignedArea(*i) > 0;
      // A counter-clockwise contour is loaded reversed, and its result pieces are turned back
      // below because keepDirection is then false.
      AddContourToGraph(*o, 0, graph, ccw, false);
      graph.Run(0);
      keepDirection = !ccw;
    } else {
      // With per-point distances, the sign at the first point decides the loading direction for
      // the whole contour.
      const int32_t d = PerPointDistance && i->FirstPoint ? LowDistance(i->FirstPoint->User) : Distance;
      const bool r = d < 0;
      AddBandToGraph(*i, *o, r, graph);
      graph.Run(0);
      // Without a band only the offset pieces stay; they were loaded against
      // their direction when r is clear. A band is a region and keeps the
      // engine's orientation (clockwise outside).
      if (!BandResult) graph.RemoveUnmarkedLines();
      keepDirection = BandResult || r;
    }
    ExtractGraph(graph, scratch, withZ);
    // Each pass takes the first contour off scratch, so the loop ends with scratch empty for the
    // next pair and the pieces move to Output without being copied.
    while (BorderContour* c = scratch.FirstContour) {
      Unlink(scratch, c);
      if (!keepDirection) ReverseContour(*c);
      LinkAtEnd(*Output, c);
    }
  }
}

// The input is copied before anything is written to out. Null options leave the defaults of
// M2dOffsetter in force, and the result is false under the same conditions as for Offset.
bool OffsetBorder(const Border& in, Border& out, int32_t distance, const OffsetOptions* options) {
  auto offsetter = std::make_unique<M2dOffsetter>();
  offsetter->SetInput(in);
  if (options) {
    // DBL_MIN marks a join parameter that was not set; the miter limit then takes its place, also
    // for round joins.
    offsetter->JoinParameter = options->JoinParameter != DBL_MIN ? options->JoinParameter : options->MiterLimit;
    offsetter->NoUserPointerCopy = options->NoUserPointerCopy;
    if (options->RoundJoins) {
      offsetter->RoundJoins = 1;
      offsetter->ArcTolerance = options->ArcTolerance;
    } else {
      offsetter->RoundJoins = 0;
      offsetter->ArcTolerance = 1000;
      offsetter->MiterLimit = options->MiterLimit;
    }
  }
  offsetter->Output = &out;
  offsetter->ExternalGraph = nullptr;
  return offsetter->Offset(distance);
}

}  // namespace Vorpex
