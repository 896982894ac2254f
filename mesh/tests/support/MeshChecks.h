#pragma once

// Invariant checks and small helpers for tests on MStlBase.

#include "mesh/StlMesh.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace Vorpex::test {

// Vertices unique and in (z, x, y) order; no triangle with a repeated corner;
// every count equals the triangles naming the vertex; with adjacency on each
// array holds exactly those triangles (in triangle-list order when listOrder
// is set, as after a rebuild; else in any order).
::testing::AssertionResult MeshInvariants(const MStlBase& mesh, bool listOrder = false);

// Every invariant of a sorted list's bucket index, checked against the list:
// heads in list order, each bucket counting the elements up to the next head,
// the boundary entry holding the last element, no empty bucket but a lone
// first one, no bucket above the limit, unused entries {null, 0}.
::testing::AssertionResult IndexInvariants(const S_LIST<MStlPoint>& list);

// The observable state of a mesh as numbers, free of addresses: vertices in
// list order (coordinates, flag bytes, count, capacity, link and triangle
// array as list positions), triangles in list order (corners as vertex
// positions, working fields, tag), adjacency, error and error vertex, and the
// store's block and free-record counts.
std::vector<int64_t> MeshState(const MStlBase& mesh);

// Reads STL bytes (binary or ASCII) into the mesh at 10000 units per mm.
// Returns Read's result; error receives the reader's text.
bool ReadStl(MStlBase& mesh, const std::string& bytes, std::wstring* error = nullptr);

using Corners = std::array<std::array<int32_t, 3>, 3>;
// Triangles as corner coordinates, in list order.
std::vector<Corners> TriangleCorners(const MStlBase& mesh);
// Vertices as coordinates, in list order.
std::vector<std::array<int32_t, 3>> VertexCoordinates(const MStlBase& mesh);
// The triangles of the mesh's list, in order.
std::vector<const MStlTriangleRecord*> TriangleRecords(const MStlBase& mesh);

}  // namespace Vorpex::test
