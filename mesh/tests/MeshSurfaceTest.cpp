#include "mesh/MeshSurface.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mesh/StlMesh.h"
#include "mesh/tests/support/MeshChecks.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using P = std::array<float, 3>;

// A tetrahedron over O, A, B, C (mm) with outward facets; M halves OA.
const P o{0, 0, 0}, a{10, 0, 0}, b{0, 10, 0}, c{0, 0, 10}, m{5, 0, 0};
const test::Facet bottom{{o, b, a}}, left{{o, c, b}}, slanted{{a, b, c}}, front{{o, a, c}};
const test::Facet frontHalves[2] = {{{o, m, c}}, {{m, a, c}}};
const test::Facet sliver{{o, a, m}};  // along OA, no area

std::vector<test::Facet> Tetrahedron(std::vector<test::Facet> facets) { return facets; }

// A 20 mm cube standing at z 5 (the Box fixture's facet order: bottom,
// top, front, back, left, right, two facets each), changed by `change`.
std::vector<test::Facet> Cube20(void (*change)(std::vector<test::Facet>&)) {
  std::vector<test::Facet> facets = test::Cube(20, {0, 0, 5});
  change(facets);
  return facets;
}

void TurnRound(test::Facet& f) { std::swap(f.V[1], f.V[2]); }

using Ends = std::array<int32_t, 3>;
constexpr int32_t kMm = 10000;
constexpr Ends At(double x, double y, double z) {
  return {static_cast<int32_t>(x * kMm), static_cast<int32_t>(y * kMm), static_cast<int32_t>(z * kMm)};
}

struct SurfaceRow {
  const char* Name;
  std::vector<test::Facet> Facets;
  size_t Holes;
  size_t Reversed;
  size_t Branching;
  // The first faulty edge of the list that has some (holes, then facets
  // facing the wrong way, then edges of more than two facets).
  std::optional<MMeshEdge> First = std::nullopt;
};
void PrintTo(const SurfaceRow& row, std::ostream* os) { *os << row.Name; }

class SurfaceFaults : public ::testing::TestWithParam<SurfaceRow> {};

TEST_P(SurfaceFaults, NameHolesFacetsFacingTheWrongWayAndBranchesApart) {
  const SurfaceRow& row = GetParam();
  MStlBase mesh;
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(row.Facets)));
  const MSurfaceFaults faults = FindSurfaceFaults(mesh);
  EXPECT_EQ(faults.Holes.size(), row.Holes);
  EXPECT_EQ(faults.Reversed.size(), row.Reversed);
  EXPECT_EQ(faults.Branching.size(), row.Branching);
  EXPECT_EQ(faults.Closed(), row.Holes == 0 && row.Reversed == 0 && row.Branching == 0);
  if (row.First) {
    const std::vector<MMeshEdge>& list =
        !faults.Holes.empty() ? faults.Holes : !faults.Reversed.empty() ? faults.Reversed : faults.Branching;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), *row.First);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SurfaceFaults,
    ::testing::Values(
        SurfaceRow{"tetrahedron", Tetrahedron({bottom, left, slanted, front}), 0, 0, 0},
        // Its three edges, each run twice the same way.
        SurfaceRow{"tetrahedron_with_a_facet_turned_round", Tetrahedron({bottom, left, {{a, c, b}}, front}), 0, 3, 0,
                   MMeshEdge{At(0, 10, 0), At(10, 0, 0)}},
        SurfaceRow{"front_split_at_m_leaves_a_t_junction_open",
                   Tetrahedron({bottom, left, slanted, frontHalves[0], frontHalves[1]}), 3, 0, 0,
                   MMeshEdge{At(0, 0, 0), At(5, 0, 0)}},
        SurfaceRow{"t_junction_closed_by_a_sliver",
                   Tetrahedron({bottom, left, slanted, frontHalves[0], frontHalves[1], sliver}), 0, 0, 0},
        SurfaceRow{"sliver_along_a_closed_edge", Tetrahedron({bottom, left, slanted, front, sliver}), 0, 0, 0},
        // A facet given twice: its three edges have three facets each, two
        // of them running the same way.
        SurfaceRow{"facet_given_twice", Tetrahedron({bottom, left, slanted, front, front}), 0, 0, 3,
                   MMeshEdge{At(0, 0, 0), At(10, 0, 0)}},
        // A fin on the tetrahedron's edge OA: OA has three facets; the fin's
        // two other edges are holes.
        SurfaceRow{"fin_on_an_edge", Tetrahedron({bottom, left, slanted, front, {{o, a, P{5, -10, 0}}}}), 2, 0, 1,
                   MMeshEdge{At(0, 0, 0), At(5, -10, 0)}},
        SurfaceRow{"cube_without_its_top", test::CubeWithHole(10), 4, 0, 0, MMeshEdge{At(0, 0, 10), At(0, 10, 10)}},
        SurfaceRow{"two_touching_cubes", test::TwoTouchingCubes(10), 0, 0, 0},
        // The fan's rim and its first and last spokes.
        SurfaceRow{"fan", test::Fan(40), 42, 0, 0},
        SurfaceRow{"cube", Cube20([](auto&) {}), 0, 0, 0},
        // The front side's first facet runs (0,0,5) (20,0,5) (20,0,25).
        SurfaceRow{"cube_with_a_side_facet_turned_round", Cube20([](auto& f) { TurnRound(f[4]); }), 0, 3, 0,
                   MMeshEdge{At(0, 0, 5), At(20, 0, 5)}},
        // The top's first facet runs (0,0,25) (20,0,25) (20,20,25): edges
        // that no layer crosses, found all the same.
        SurfaceRow{"cube_with_a_top_facet_turned_round", Cube20([](auto& f) { TurnRound(f[2]); }), 0, 3, 0,
                   MMeshEdge{At(0, 0, 25), At(20, 0, 25)}},
        SurfaceRow{"cube_without_a_side_facet", Cube20([](auto& f) { f.erase(f.begin() + 4); }), 3, 0, 0,
                   MMeshEdge{At(0, 0, 5), At(20, 0, 5)}},
        // A facet of three distinct corners on the cube's vertical edge at
        // (0, 0): no area, so no fault of its own, and the edge it lies on
        // keeps its two faces.
        SurfaceRow{"cube_with_a_collinear_facet_on_an_edge",
                   Cube20([](auto& f) { f.push_back({{P{0, 0, 5}, P{0, 0, 15}, P{0, 0, 25}}}); }), 0, 0, 0},
        // Two cubes that share only the vertical edge at (20, 20): four
        // facets there, two running it each way, pair up.
        SurfaceRow{"cubes_sharing_an_edge", test::Joined({Cube20([](auto&) {}), test::Cube(20, {20, 20, 5})}), 0, 0,
                   0}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
