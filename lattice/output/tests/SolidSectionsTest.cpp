// The judge of solid outputs that the whole-run tests and the checker of
// finished runs use (tests/support/SolidSections.h), on shapes whose pieces,
// volumes and section areas are known: it must see an inverted piece, and
// measure the material of overlapping and inverted pieces alike.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lattice/output/tests/support/SolidSections.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using testing::FillRule;
using testing::PlanarRegion;

std::vector<test::Facet> Inverted(std::vector<test::Facet> facets) {
  for (test::Facet& f : facets) std::swap(f.V[1], f.V[2]);
  return facets;
}

// A pyramid over the square [0, 10]² with its apex 10 mm over the centre.
std::vector<test::Facet> Pyramid() {
  const std::array<float, 3> a{0, 0, 0}, b{10, 0, 0}, c{10, 10, 0}, d{0, 10, 0}, top{5, 5, 10};
  std::vector<test::Facet> facets;
  for (const auto& corners : {std::array{a, c, b}, std::array{a, d, c}, std::array{a, b, top}, std::array{b, c, top},
                              std::array{c, d, top}, std::array{d, a, top}}) {
    test::Facet& f = facets.emplace_back();
    f.V = corners;
  }
  return facets;
}

struct PieceRow {
  const char* Name;
  std::vector<test::Facet> Facets;
  size_t Pieces, Inward;
  double Volume;  // of all pieces together, mm³
  double Z;       // a cut height, mm
  double Area;    // the material there, mm²
};
void PrintTo(const PieceRow& row, std::ostream* os) { *os << row.Name; }

class StlPieces : public ::testing::TestWithParam<PieceRow> {};

TEST_P(StlPieces, CountInwardPiecesAndMeasureTheMaterialOfTheSection) {
  const PieceRow& row = GetParam();
  const std::vector<testing::StlTriangle> tris = testing::StlTrianglesOfBytes(test::BinaryStl(row.Facets));
  ASSERT_EQ(tris.size(), row.Facets.size());
  const testing::StlPieceFigures figures = testing::StlPieceFiguresOf(tris, true);
  EXPECT_EQ(figures.Pieces, row.Pieces);
  EXPECT_EQ(figures.Inward, row.Inward);
  EXPECT_EQ(figures.Clean(), row.Inward == 0) << figures.Text();
  double volume = 0;
  for (const testing::StlPiece& p : testing::StlPiecesOf(tris)) volume += p.Volume;
  EXPECT_NEAR(volume, row.Volume, 1e-6 * std::abs(row.Volume) + 1e-9);
  EXPECT_NEAR(testing::UnionArea({testing::StlSectionAt(tris, row.Z)}), row.Area, 1e-9 * row.Area + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StlPieces,
    ::testing::Values(PieceRow{"box", test::Box(0, 0, 0, 10, 20, 5), 1, 0, 1000, 2.5, 200},
                      PieceRow{"box_inside_out", Inverted(test::Box(0, 0, 0, 10, 20, 5)), 1, 1, -1000, 2.5, 200},
                      // Overlapping shells count once where both hold material.
                      PieceRow{"two_overlapping_boxes",
                               test::Joined({test::Box(0, 0, 0, 10, 10, 5), test::Box(5, 0, 0, 15, 10, 5)}), 2, 0, 1000,
                               1, 150},
                      // An inverted piece beside an outward one: both are material.
                      PieceRow{"outward_and_inverted",
                               test::Joined({test::Box(0, 0, 0, 10, 10, 5), Inverted(test::Box(20, 0, 0, 21, 1, 5))}),
                               2, 1, 500 - 5, 1, 101},
                      // A cut through the slanted faces halfway up: a 5 mm square.
                      PieceRow{"pyramid", Pyramid(), 1, 0, 1000.0 / 3, 5, 25}),
    [](const auto& info) { return std::string(info.param.Name); });

// Rings by the even-odd rule (a square with a square hole), and regions
// united: a square and a diamond whose sides cross inside the strips
// between corners (union 4 + 4.5 - 3.5).
TEST(PlanarUnion, HolesAndCrossingSidesAreMeasuredExactly) {
  const PlanarRegion holed = testing::RegionOfRings(
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}}}, FillRule::EvenOdd);
  EXPECT_NEAR(testing::UnionArea({holed}), 64, 1e-9);
  const PlanarRegion square = testing::RegionOfRings({{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}, FillRule::EvenOdd);
  const PlanarRegion diamond = testing::RegionOfRings({{{1.5, 0}, {0, 1.5}, {-1.5, 0}, {0, -1.5}}}, FillRule::EvenOdd);
  EXPECT_NEAR(testing::UnionArea({square, diamond}), 5, 1e-9);
  // The same two rings as one region by the non-zero rule.
  PlanarRegion both = testing::RegionOfRings(
      {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, {{1.5, 0}, {0, 1.5}, {-1.5, 0}, {0, -1.5}}}, FillRule::NonZero);
  EXPECT_NEAR(testing::UnionArea({both}), 5, 1e-9);
  EXPECT_EQ(testing::UnionArea({}), 0.0);
}

}  // namespace
}  // namespace Vorpex
