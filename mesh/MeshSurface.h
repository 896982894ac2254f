#pragma once

// Where the surface of a triangle mesh is not closed, found on the mesh
// itself, whatever height the mesh stands at and however it is sliced.
//
// Facets run counter-clockwise seen from outside, so neighbours run their
// shared edge in opposite directions. Along one edge the facets that run it
// one way are paired with those that run it the other way; an edge where
// some are left without a partner is faulty: a hole's rim when it has one
// facet, facets facing the wrong way when two facets run it the same way,
// branching surfaces when more than two facets share it.
// A facet without area (its corners on one line) carries no surface: it
// never makes a fault, but it does pair with the facets along its edges, as
// a sliver that closes a T-junction does.

#include <array>
#include <cstdint>
#include <vector>

namespace Vorpex {

class MStlBase;
struct MStlTriangle;

// One edge of the mesh in internal units: its two ends, the one that sorts
// first by (z, x, y) first.
struct MMeshEdge {
  std::array<int32_t, 3> Low{};   // x, y, z
  std::array<int32_t, 3> High{};  // x, y, z
  bool operator==(const MMeshEdge&) const = default;
};

struct MSurfaceFaults {
  // Edges with one facet (with area) and no partner: the surface ends
  // there.
  std::vector<MMeshEdge> Holes;
  // Edges that two facets (with area) run the same way, and no facet the
  // other way: a facet faces the wrong way. A closed mesh with one facet
  // turned round has its three edges here.
  std::vector<MMeshEdge> Reversed;
  // Edges shared by more than two facets (with area) that do not pair up:
  // surfaces branch there, or a facet lies twice. A closed mesh with one
  // facet given twice has its three edges here.
  std::vector<MMeshEdge> Branching;

  bool Closed() const { return Holes.empty() && Reversed.empty() && Branching.empty(); }
};

// The faulty edges of the mesh, each list ascending by its edges' lower end
// and then their upper end ((z, x, y) order). Adjacency must be on.
MSurfaceFaults FindSurfaceFaults(const MStlBase& mesh);

// Whether the triangle's corners span an area (do not lie on one line); exact.
bool TriangleHasArea(const MStlTriangle& t);

}  // namespace Vorpex
