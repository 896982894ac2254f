// One scan line of the part marking: interval lists and the four regions of
// a scan line, against values worked out by hand.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lattice/detail/ScanLineRegions.h"
#include "lattice/detail/SweepWorkspaces.h"

namespace Vorpex {
namespace {

using detail::AddInterval;
using detail::MarkPartsWorkspace;
using detail::PooledIntervalList;
using Spans = std::vector<std::pair<int32_t, int32_t>>;

Spans SpansOf(const PooledIntervalList& list) {
  Spans out;
  for (const auto& interval : list) out.emplace_back(interval.Start, interval.End);
  return out;
}

struct AddRow {
  const char* Name;
  Spans Added;
  Spans Expected;
};

void PrintTo(const AddRow& row, std::ostream* os) { *os << row.Name; }

class IntervalList : public ::testing::TestWithParam<AddRow> {};

TEST_P(IntervalList, StaysSortedAndDisjoint) {
  MarkPartsWorkspace ws;
  for (const auto& [lo, hi] : GetParam().Added) AddInterval(ws.BandRegion, lo, hi);
  EXPECT_EQ(SpansOf(ws.BandRegion), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Adds, IntervalList,
    ::testing::Values(AddRow{"DisjointInAnyOrder", {{10, 20}, {40, 50}, {0, 5}}, {{0, 5}, {10, 20}, {40, 50}}},
                      AddRow{"TouchingMerge", {{10, 20}, {21, 30}}, {{10, 30}}},
                      AddRow{"AGapOfOneStays", {{10, 20}, {22, 30}}, {{10, 20}, {22, 30}}},
                      AddRow{"OneSpanningSeveral", {{0, 5}, {10, 20}, {40, 50}, {4, 41}}, {{0, 50}}},
                      AddRow{"Contained", {{0, 100}, {10, 20}}, {{0, 100}}},
                      AddRow{"ExtendingToTheLeft", {{10, 20}, {40, 50}, {30, 45}}, {{10, 20}, {30, 50}}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct RegionRow {
  const char* Name;
  std::vector<MLineSweepLine> Edges;  // scan frame: y across, x along
  int32_t Q;
  Spans Band, Margin, Cone, Line;
};

void PrintTo(const RegionRow& row, std::ostream* os) { *os << row.Name; }

class ScanLineRegions : public ::testing::TestWithParam<RegionRow> {};

// Band A is q -+ 3000, band B q -+ 5000 (margin 2000), the cone band
// q -+ 5000.
TEST_P(ScanLineRegions, FollowTheVisitedPositions) {
  const RegionRow& row = GetParam();
  MarkPartsWorkspace ws;
  for (const MLineSweepLine& e : row.Edges) ws.Edges.insert(e);
  detail::ScanBands bands;
  bands.MemberWidth = 6000;
  bands.Margin = 2000;
  bands.ConeHalfWidth = 5000;

  detail::BuildScanLineRegions(ws, row.Q, bands);

  EXPECT_EQ(SpansOf(ws.BandRegion), row.Band);
  EXPECT_EQ(SpansOf(ws.MarginRegion), row.Margin);
  EXPECT_EQ(SpansOf(ws.ConeRegion), row.Cone);
  EXPECT_EQ(SpansOf(ws.LineRegion), row.Line);
}

// A rectangle x 1000..5000, y 0..10000 (its two edges across the lines).
const std::vector<MLineSweepLine> kRectangle = {{1000, 0, 1000, 10000, 0.0}, {5000, 0, 5000, 10000, 0.0}};
// A parallelogram leaning right: x = y from (0, 0) to (10000, 10000), and
// x = 20000.
const std::vector<MLineSweepLine> kLeaning = {{0, 0, 10000, 10000, 1.0}, {20000, 0, 20000, 10000, 0.0}};

INSTANTIATE_TEST_SUITE_P(
    Lines, ScanLineRegions,
    ::testing::Values(
        // q = 5000: band A 2000..8000 holds the part. At y = 0 (band B, 2000
        // from A) it grows by 0; the band grown by the margin gives
        // -1000..7000. The cone is widest at y = 2000 and 8000 (3000 from q):
        // sqrt(5000^2 - 3000^2) = 4000.
        RegionRow{"ThroughThePart", kRectangle, 5000, {{1000, 5000}}, {{-1000, 7000}}, {{-3000, 9000}},
                  {{1000, 5000}}},
        // q = -4000: the part's lower edge y = 0 lies in band B 1000 above
        // band A: trunc(sqrt(2000^2 - 1000^2)) = 1732; in the cone 4000 from
        // q: sqrt(5000^2 - 4000^2) = 3000. y = 1000 (both bands' end) adds
        // the part ungrown.
        RegionRow{"BelowThePart", kRectangle, -4000, {}, {{-732, 6732}}, {{-2000, 8000}}, {}},
        // q = 13000: the part's upper side y = 10000 ends its edges and is
        // not visited; the sweep sees the part at y = 8000 only (where band
        // B and the cone band start), 2000 from band A and 5000 from q, so
        // nothing grows.
        RegionRow{"AboveThePart", kRectangle, 13000, {}, {{1000, 5000}}, {{1000, 5000}}, {}},
        // q = 16000: every band lies above the part.
        RegionRow{"WellAboveThePart", kRectangle, 16000, {}, {}, {}, {}},
        // Crossings move with y: at 2000 the part is 2000..20000, at 8000
        // 8000..20000.
        RegionRow{"LeaningEdge", kLeaning, 5000, {{2000, 20000}}, {{0, 22000}}, {{-2000, 24000}}, {{5000, 20000}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Scan lines come in increasing order: an edge that ends below a line's
// bands is gone for good.
TEST(ScanLineRegionsEdges, EdgesBelowTheBandsAreDropped) {
  MarkPartsWorkspace ws;
  for (const MLineSweepLine& e : kRectangle) ws.Edges.insert(e);
  detail::ScanBands bands;
  bands.MemberWidth = 6000;
  bands.Margin = 2000;
  bands.ConeHalfWidth = 5000;

  detail::BuildScanLineRegions(ws, 12000, bands);
  EXPECT_EQ(ws.Edges.size(), 2u);  // bands from 7000: the edges reach 10000
  detail::BuildScanLineRegions(ws, 15000, bands);
  EXPECT_TRUE(ws.Edges.empty());  // bands from 10000
}

}  // namespace
}  // namespace Vorpex
