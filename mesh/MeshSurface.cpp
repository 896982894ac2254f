#include "mesh/MeshSurface.h"

#include <algorithm>

#include "mesh/StlMesh.h"

namespace Vorpex {

namespace {

// One use of an edge from the vertex being looked at (the edge's lower end)
// to a later vertex.
struct EdgeUse {
  const MStlPoint* Other;
  bool Outward;  // the facet runs from the lower end to Other
  bool Area;     // the facet has an area
};

std::array<int32_t, 3> Coordinates(const MStlPoint& p) { return {p.X, p.Y, p.Z}; }

}  // namespace

bool TriangleHasArea(const MStlTriangle& t) {
  const MStlPoint& a = *t.Corner[0];
  const MStlPoint& b = *t.Corner[1];
  const MStlPoint& c = *t.Corner[2];
  const int64_t u[3] = {int64_t{b.X} - a.X, int64_t{b.Y} - a.Y, int64_t{b.Z} - a.Z};
  const int64_t v[3] = {int64_t{c.X} - a.X, int64_t{c.Y} - a.Y, int64_t{c.Z} - a.Z};
  // Products of differences within 2^31 reach 2^62: their differences need 128 bits.
  const auto cross = [&](int i, int j) { return __int128(u[i]) * v[j] - __int128(u[j]) * v[i]; };
  return cross(1, 2) != 0 || cross(2, 0) != 0 || cross(0, 1) != 0;
}

MSurfaceFaults FindSurfaceFaults(const MStlBase& mesh) {
  MSurfaceFaults faults;
  std::vector<EdgeUse> uses;
  for (const auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    const MStlPoint& low = node->Data;
    // Each facet at the vertex holds two of its edges; the edge is looked
    // at from the end that sorts first, so every edge is seen once.
    uses.clear();
    for (uint32_t i = 0; i < low.TriangleCount; ++i) {
      const MStlTriangle& t = low.Triangles[i]->Data;
      const int k = t.Corner[0] == &low ? 0 : t.Corner[1] == &low ? 1 : 2;
      const MStlPoint* next = t.Corner[(k + 1) % 3];
      const MStlPoint* previous = t.Corner[(k + 2) % 3];
      const bool area = TriangleHasArea(t);
      if (CompareStlPointsZXY(*next, low) > 0) uses.push_back({next, true, area});
      if (CompareStlPointsZXY(*previous, low) > 0) uses.push_back({previous, false, area});
    }
    std::sort(uses.begin(), uses.end(),
              [](const EdgeUse& a, const EdgeUse& b) { return CompareStlPointsZXY(*a.Other, *b.Other) < 0; });
    for (size_t first = 0; first < uses.size();) {
      size_t end = first;
      int64_t out = 0, in = 0, flatOut = 0, flatIn = 0;
      for (; end < uses.size() && uses[end].Other == uses[first].Other; ++end) {
        const EdgeUse& use = uses[end];
        (use.Outward ? (use.Area ? out : flatOut) : (use.Area ? in : flatIn)) += 1;
      }
      // The facets with area that have no partner running the other way,
      // less those a facet without area closes.
      const int64_t left = out > in ? std::max<int64_t>(0, out - in - flatIn) : std::max<int64_t>(0, in - out - flatOut);
      if (left != 0) {
        const MMeshEdge edge{Coordinates(low), Coordinates(*uses[first].Other)};
        std::vector<MMeshEdge>& kind =
            out + in > 2 ? faults.Branching : std::max(out, in) == 2 ? faults.Reversed : faults.Holes;
        kind.push_back(edge);
      }
      first = end;
    }
  }
  return faults;
}

}  // namespace Vorpex
