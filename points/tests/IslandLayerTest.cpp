// One layer classified against the layer below, on borders built in code
// with contours a slice file would never deliver after reading.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "points/detail/IslandSweep.h"
#include "points/tests/support/IslandStacks.h"

namespace Vorpex {
namespace {

using detail::MIslandEdgeList;
using detail::MIslandLayerClassifier;
using detail::MIslandWorkList;
using testing::Ring;

void AddContour(Border& border, const Ring& ring, uint8_t orientation) {
  BorderContour* c = border.AddContour();
  for (const auto& [x, y] : ring) c->AppendPoint(x, y, nullptr);
  c->Orientation = orientation;
}

// Every stored edge has a y order, ends that are numbers and a working island.
void ExpectWellFormed(const MIslandEdgeList& edges) {
  for (size_t k = 0; k < edges.size(); ++k) {
    const auto& e = edges[k];
    EXPECT_TRUE(std::isfinite(e.X0) && std::isfinite(e.X1)) << "edge " << k;
    EXPECT_LT(e.Y0, e.Y1) << "edge " << k;
    EXPECT_NE(e.Island, nullptr) << "edge " << k;
    if (k > 0) {
      EXPECT_LE(edges[k - 1].Y0, e.Y0) << "edge " << k;
    }
  }
}

TEST(IslandLayerTest, MalformedContours) {
  struct Row {
    const char* Name;
    std::vector<std::pair<Ring, uint8_t>> Upper;  // ring, orientation attribute
    std::vector<int32_t> ContourMap;
    int32_t Below;  // of island 0, over one square (0..40000) below
  } rows[] = {
      // A hole that no outer contour encloses belongs to no island.
      {"hole outside every outer contour",
       {{testing::Rect(0, 0, 40000, 40000), 1}, {testing::Hole(-30000, -30000, -20000, -20000), 0}},
       {0, -1},
       0},
      // The spike doubles back exactly at (41003, 79009), where the unit
      // directions in and out cancel only up to rounding: its outline has no
      // point there and keeps a gap; the island is joined all the same.
      {"contour doubling back",
       {{{{0, 0}, {0, 40000}, {20000, 40000}, {41003, 79009}, {34002, 66006}, {40000, 40000}, {40000, 0}}, 1}},
       {0},
       0},
      {"island beside the one below",
       {{testing::Rect(50000, 0, 90000, 40000), 1}},
       {0},
       -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Border below, upper;
    AddContour(below, testing::Rect(0, 0, 40000, 40000), 1);
    for (const auto& [ring, orientation] : row.Upper) AddContour(upper, ring, orientation);
    MIslandLayerClassifier classifier;
    MIslandEdgeList edges;
    MIslandWorkList lower, islands;
    std::vector<int32_t> belowMap, map;
    classifier.ClassifyLayer(below, edges, lower, belowMap, 2000);
    classifier.ClassifyLayer(upper, edges, islands, map, 2000);
    ExpectWellFormed(edges);
    EXPECT_EQ(map, row.ContourMap);
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands[0].Below, row.Below);
    EXPECT_EQ(lower[0].Above, row.Below == -1 ? -1 : 0);
  }
}

}  // namespace
}  // namespace Vorpex
