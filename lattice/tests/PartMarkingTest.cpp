// The part marking: its clearance shapes against values worked out by hand,
// and whole markings of rectangles against a brute-force reference.
//
// The reference: for layers made of axis-parallel rectangles the inside
// ranges on a scan line are the rectangles' spans wherever the scan
// position lies in [y0, y1), so every region can be written down per
// rectangle and tested node by node and member by member, without sweeps,
// interval lists, cursors, atomics or threads. It follows the rules of the
// marking: the positions visited across a scan line (the band ends and the
// rectangles' lower edges), the affected cell arrays, the clearance shapes
// (tested on their own below) and the lift of the part marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/ClearanceProfile.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/LevelTripwires.h"
#include "lattice/tests/support/SlicedParts.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using detail::ClearanceProfile;
using detail::ContactCone;
using detail::ProfileFrame;
using testing::CellBits;
using testing::Rectangle;
using testing::Rings;
using testing::SetBaseParameters;
using testing::SlicedParts;

// The base lattice: w = 20000, s = 1000, P = 20000, N = 20; strut half span
// 2828, strut width 4000. With beam 1000: d = 3000, e = 3828.
const ProfileFrame kFrame{20000, 1000, 20000, 20};

struct ExtentRow {
  const char* Name;
  int32_t Radius;
  bool Clamp;
  int64_t First, End;
  int64_t W;
  int32_t StrutLo, StrutHi, MemberLo, MemberHi;
};

void PrintTo(const ExtentRow& row, std::ostream* os) { *os << row.Name; }

class ClearanceExtents : public ::testing::TestWithParam<ExtentRow> {};

// By hand, r = 2000: R = sqrt 2, S = sqrt 0.5, c = trunc(1.414) = 1,
// D0 = trunc(2000 x 0.41421) = 828. At W = 19 (c + W >= N) the strut's
// upper end: trunc(sqrt(2000^2 - 1000^2) + 1000) - 2000 = 732. One layer
// under the lower node G = trunc(sqrt(3e6)) - 2000 = -268 and the face
// trunc(828.4 - 1000) = -171; two layers under, the clearance only touches
// (G = -2000) and the strut's upper side is the end's corner, e + G.
// r = 4000 is clamped (4000 > (3828 + 3000) / 2): c = 2, D0 = 1656.
TEST_P(ClearanceExtents, MatchTheWorkedValues) {
  const ExtentRow& row = GetParam();
  const ClearanceProfile profile(kFrame, row.Radius, 3000, 3828, row.Clamp);
  EXPECT_EQ(profile.First, row.First);
  EXPECT_EQ(profile.End, row.End);
  ASSERT_TRUE(profile.Applies(row.W));
  EXPECT_EQ(profile.Strut(row.W).Lo, row.StrutLo);
  EXPECT_EQ(profile.Strut(row.W).Hi, row.StrutHi);
  EXPECT_EQ(profile.Member(row.W).Lo, row.MemberLo);
  EXPECT_EQ(profile.Member(row.W).Hi, row.MemberHi);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ClearanceExtents,
    ::testing::Values(ExtentRow{"TwoLayersUnder", 2000, false, -3, 23, -2, -1828, 1828, -1000, 1000},
                      ExtentRow{"OneLayerUnder", 2000, false, -3, 23, -1, -3560, 3657, -2732, 2732},
                      ExtentRow{"AtTheLowerNode", 2000, false, -3, 23, 0, -3828, 4656, -3000, 3000},
                      ExtentRow{"HalfWay", 2000, false, -3, 23, 10, 5344, 14656, -3000, 3000},
                      ExtentRow{"BesideTheUpperEnd", 2000, false, -3, 23, 19, 14344, 23560, -3000, 3000},
                      ExtentRow{"AtTheNode", 2000, false, -3, 23, 20, 15344, 23828, -3000, 3000},
                      ExtentRow{"OneLayerOver", 2000, false, -3, 23, 21, 16343, 23560, -2732, 2732},
                      ExtentRow{"TwoLayersOver", 2000, false, -3, 23, 22, 18172, 21828, -1000, 1000},
                      ExtentRow{"ClampedUnder", 4000, true, -5, 25, -1, -2872, 4484, -2872, 2872},
                      ExtentRow{"ClampedAtTheLowerNode", 4000, true, -5, 25, 0, -3000, 5484, -3000, 3000},
                      ExtentRow{"ClampedNearTheNode", 4000, true, -5, 25, 18, 12516, 23000, -3000, 3000},
                      ExtentRow{"ClampedOver", 4000, true, -5, 25, 22, 16515, 22464, -2464, 2464},
                      // At depth r the member's extent turns over: only
                      // regions grown past it meet it.
                      ExtentRow{"ClampedTouching", 4000, true, -5, 25, -4, 1000, -172, 1000, -1000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ContactCone, NarrowsFromTheNodeUpward) {
  const ContactCone cone(kFrame, 1000, 1000);  // Q = 21000
  ASSERT_EQ(cone.Width.size(), 20u);
  EXPECT_EQ(cone.Width[0], 21000);
  EXPECT_EQ(cone.Width[1], 19950);
  EXPECT_EQ(cone.Width[10], 10500);
  EXPECT_EQ(cone.Width[19], 1050);
  EXPECT_EQ(cone.First, -3);
}

// ---- The brute-force reference. ----

struct Rect {
  int32_t X0, Y0, X1, Y1;
};

using RectLayer = std::vector<Rect>;

bool Meets(int64_t lo, int64_t hi, int64_t start, int64_t end) { return lo <= end && start <= hi; }

int64_t Growth(int64_t r, int64_t t) {
  return static_cast<int64_t>(std::sqrt(static_cast<double>(r) * r - static_cast<double>(t) * t));
}

struct ScanRegion {  // one rectangle's part of a scan line's regions
  int64_t Lo, Hi;    // the rectangle's span along the line
  bool Band, Line;
  int64_t MarginGrowth, ConeGrowth;  // -1: none
};

// The regions of rectangle r on the scan line at q; the rectangle given in
// the pass's frame (across: [A0, A1), along: [L0, L1]).
ScanRegion RegionOf(int64_t a0, int64_t a1, int64_t l0, int64_t l1, int64_t q, const std::vector<int64_t>& visited,
                    int64_t aHalf, int64_t m, int64_t cq) {
  ScanRegion out{l0, l1, false, a0 <= q && q < a1, -1, -1};
  for (const int64_t y : visited) {
    if (!(a0 <= y && y < a1)) continue;
    const int64_t aLo = q - aHalf, aHi = q + aHalf;
    if (aLo <= y && y <= aHi) {
      out.Band = true;
      out.MarginGrowth = std::max(out.MarginGrowth, m);
    } else if (aLo - m <= y && y <= aHi + m) {
      out.MarginGrowth = std::max(out.MarginGrowth, Growth(m, y < aLo ? aLo - y : y - aHi));
    }
    if (q - cq <= y && y <= q + cq) out.ConeGrowth = std::max(out.ConeGrowth, Growth(cq, y < q ? q - y : y - q));
  }
  return out;
}

// The lift of the part marks, pair by pair: (0, 0), (0, 1), ..., one
// position after the other.
void ReferenceLift(const MDiamondGrid& g, std::vector<uint64_t>& cells) {
  const uint64_t perLevel = g.CellsPerLevel;
  const uint64_t work = Cell::MarkingWork;
  for (uint64_t i = 0; i < perLevel; ++i) cells[i] &= ~work;
  const auto bitAt = [&](uint64_t level, int64_t r, int64_t c) {
    if (r < 0 || c < 0 || r >= static_cast<int64_t>(g.RowCount) || c >= static_cast<int64_t>(g.CellsPerRow)) return false;
    return (cells[level * perLevel + static_cast<uint64_t>(r) * g.CellsPerRow + static_cast<uint64_t>(c)] & work) != 0;
  };
  for (uint64_t pair = 0; pair < g.LevelCount; ++pair) {
    const uint64_t lower = pair == 0 ? 0 : pair - 1;
    for (int64_t r = 0; r < static_cast<int64_t>(g.RowCount); ++r) {
      for (int64_t c = 0; c < static_cast<int64_t>(g.CellsPerRow); ++c) {
        const uint64_t i = static_cast<uint64_t>(r) * g.CellsPerRow + static_cast<uint64_t>(c);
        uint64_t& l = cells[lower * perLevel + i];
        const bool onPart = (l & Cell::OnPart) != 0, reached = (l & Cell::Reached) != 0;
        if (onPart && !reached) l = (l & ~Cell::OnPart) | work;
        else l &= ~work;
        if ((l & Cell::OnPart) == 0 && (bitAt(lower, r, c) || bitAt(lower, r, c - 1) || bitAt(lower, r, c + 1) ||
                                         bitAt(lower, r - 1, c) || bitAt(lower, r + 1, c))) {
          cells[pair * perLevel + i] |= Cell::OnPart;
        }
      }
    }
  }
}

std::vector<uint64_t> ReferenceMarking(const MDiamondGrid& g, std::vector<uint64_t> cells,
                                       const std::vector<RectLayer>& layers, int32_t margin, int32_t beam) {
  const ProfileFrame frame{g.HalfDiamondWidth, g.LayerStep, g.VerticalPitch, static_cast<int32_t>(g.LayersPerPitch)};
  const int32_t d = (g.EdgeWidth + 2 * beam) / 2;
  const int32_t e = g.StrutHalfSpan + beam;
  const ClearanceProfile beamProfile(frame, beam, d, e, false);
  const ClearanceProfile marginProfile(frame, margin, d, e, margin > (e + d) / 2);
  const ContactCone cone(frame, g.HalfBottomContactWidth, beam);
  const int64_t n = frame.LayersPerPitch, s = frame.LayerStep, w = frame.HalfWidth;
  const int64_t hm = margin / s;
  const int64_t aHalf = (g.EdgeWidth + 2 * beam) / 2;
  const uint64_t perLevel = g.CellsPerLevel;

  for (size_t layer = 0; layer < layers.size(); ++layer) {
    const int64_t mm = (int64_t{g.FirstLayerZ} - g.LatticeBottomZ) / s + static_cast<int64_t>(layer);
    const int64_t first = std::max<int64_t>(0, mm / n - (n - mm % n + hm) / n);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(g.LevelCount), (mm % n + hm) / n + 1 + mm / n);
    const int64_t cq = cone.Width[static_cast<size_t>(mm % n)];
    for (const bool rows : {true, false}) {
      const uint64_t lines = rows ? g.RowCount : g.CellsPerRow;
      const uint64_t nodes = rows ? g.CellsPerRow : g.RowCount;
      for (uint64_t line = 0; line < lines; ++line) {
        const int64_t q = (rows ? g.RowOriginY : g.ColumnOriginX) + static_cast<int64_t>(line) * w;
        const int64_t ends[6] = {q - aHalf, q + aHalf, q - aHalf - margin, q + aHalf + margin, q - cq, q + cq};
        std::vector<int64_t> visited(ends, ends + 6);
        const int64_t lowest = *std::min_element(ends, ends + 6), highest = *std::max_element(ends, ends + 6);
        for (const Rect& r : layers[layer]) {
          const int64_t start = rows ? r.Y0 : r.X0;
          if (lowest <= start && start <= highest) visited.push_back(start);
        }
        std::vector<ScanRegion> regions;
        bool any = false;
        for (const Rect& r : layers[layer]) {
          regions.push_back(rows ? RegionOf(r.Y0, r.Y1, r.X0, r.X1, q, visited, aHalf, margin, cq)
                                 : RegionOf(r.X0, r.X1, r.Y0, r.Y1, q, visited, aHalf, margin, cq));
          any = any || regions.back().MarginGrowth >= 0 || regions.back().ConeGrowth >= 0;
        }
        if (!any) continue;
        for (int64_t k = first; k < end; ++k) {
          const int64_t wk = mm - k * n;
          for (uint64_t node = 0; node < nodes; ++node) {
            const int64_t p = (rows ? g.ColumnOriginX : g.RowOriginY) + static_cast<int64_t>(node) * w;
            uint64_t& bits = cells[k * perLevel + (rows ? line * g.CellsPerRow + node : node * g.CellsPerRow + line)];
            for (const ScanRegion& region : regions) {
              const auto members = [&](const ClearanceProfile& profile, int64_t grow, uint64_t vertical, uint64_t minus,
                                       uint64_t plus) {
                if (!profile.Applies(wk) || grow < 0) return;
                const int64_t lo = region.Lo - grow, hi = region.Hi + grow;
                const auto& m = profile.Member(wk);
                const auto& st = profile.Strut(wk);
                if (Meets(p + m.Lo, p + m.Hi, lo, hi)) bits &= ~vertical;
                if (Meets(p - w + st.Lo, p - w + st.Hi, lo, hi)) bits &= ~minus;
                if (Meets(p + w - st.Hi, p + w - st.Lo, lo, hi)) bits &= ~plus;
              };
              members(marginProfile, region.MarginGrowth, Cell::NodeVertical, rows ? Cell::EdgeMinusX : Cell::EdgeMinusY,
                      rows ? Cell::EdgePlusX : Cell::EdgePlusY);
              members(beamProfile, region.Band ? 0 : -1, Cell::FootprintVertical,
                      rows ? Cell::FootprintMinusX : Cell::FootprintMinusY,
                      rows ? Cell::FootprintPlusX : Cell::FootprintPlusY);
              const bool inBand = region.Band && region.Lo <= p && p <= region.Hi;
              const bool inCone = region.ConeGrowth >= 0 && Meets(p, p, region.Lo - region.ConeGrowth,
                                                                 region.Hi + region.ConeGrowth);
              if (cone.First < wk && wk < n && (wk < 0 ? inBand : inCone)) bits |= Cell::OnPart;
              if (n - beam / s - 2 < wk && wk < n && inBand) bits &= ~Cell::Reached;
              if (0 <= wk && wk < n && region.Line && region.Lo <= p && p <= region.Hi) bits |= Cell::Chosen;
              if (0 <= wk && wk < n && inCone) bits |= Cell::PartShadow;
            }
          }
        }
      }
    }
  }

  ReferenceLift(g, cells);
  return cells;
}

struct MarkingRow {
  const char* Name;
  int32_t Margin;
  int32_t Beam;
  int32_t FirstZ;
  std::vector<RectLayer> Layers;
};

void PrintTo(const MarkingRow& row, std::ostream* os) { *os << row.Name; }

// A lattice over the parts for a team of three, its cells allocated and
// clipped to the platform: what the marking starts from.
::testing::AssertionResult LayOutForMarking(MDiamondGrid& grid, SlicedParts& parts) {
  SetBaseParameters(grid);
  grid.Parts = &parts.Wrapper();
  grid.TeamSize = 3;
  if (!grid.SetUpLattice(parts.Wrapper())) return ::testing::AssertionFailure() << "the lattice was not set up";
  grid.AllocateCells();
  grid.ClipToPlatform();
  return ::testing::AssertionSuccess();
}

class MarkingAgainstReference : public ::testing::TestWithParam<MarkingRow> {};

// The part's layers, then empty grid layers up to z 160000 so that the
// lattice has levels above the part.
TEST_P(MarkingAgainstReference, MarksTheSameBits) {
  const MarkingRow& row = GetParam();
  std::vector<Rings> rings;
  for (const RectLayer& layer : row.Layers) {
    Rings& out = rings.emplace_back();
    for (const Rect& r : layer) out.push_back(Rectangle(r.X0, r.Y0, r.X1, r.Y1));
  }
  SlicedParts parts(rings, row.FirstZ, 1000, static_cast<uint64_t>((160000 - row.FirstZ) / 1000 + 1));
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  ASSERT_TRUE(LayOutForMarking(grid, parts));
  const std::vector<uint64_t> before = CellBits(grid);

  grid.MarkParts(row.Margin, row.Beam);

  const std::vector<uint64_t> expected = ReferenceMarking(grid, before, row.Layers, row.Margin, row.Beam);
  const std::vector<uint64_t> actual = CellBits(grid);
  ASSERT_EQ(actual.size(), expected.size());
  int reported = 0;
  for (size_t i = 0; i < actual.size() && reported < 10; ++i) {
    if (actual[i] == expected[i]) continue;
    ADD_FAILURE() << "array " << i / grid.CellsPerLevel << " row " << (i % grid.CellsPerLevel) / grid.CellsPerRow
                  << " column " << i % grid.CellsPerRow << ": " << std::hex << actual[i] << " expected "
                  << expected[i];
    ++reported;
  }
  // The markings are not empty.
  EXPECT_TRUE(actual != before);
}

// A square 100000 on a side at 1000000..1100000; the lattice rows and
// columns fall on its edges (nodes every 20000 from 940000).
const Rect kSquare{1000000, 1000000, 1100000, 1100000};

// count layers of up to three rectangles each, side by side in three
// columns of 60000 from x 960000 (so their x spans never overlap), with
// sizes and places on a 0.1 mm grid from a fixed seed: edges fall at every
// distance from the nodes, many near a member's reach.
std::vector<RectLayer> ScatteredRectangles(int count, uint32_t seed) {
  const auto next = [&seed](int32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(n));
  };
  std::vector<RectLayer> layers(static_cast<size_t>(count));
  for (RectLayer& layer : layers) {
    for (int32_t slot = 0; slot < 3; ++slot) {
      if (next(4) == 0 && !(slot == 2 && layer.empty())) continue;
      const int32_t x0 = 960000 + 60000 * slot + 1000 * next(20);
      const int32_t y0 = 960000 + 1000 * next(100);
      layer.push_back({x0, y0, x0 + 5000 + 1000 * next(35), y0 + 5000 + 1000 * next(120)});
    }
  }
  return layers;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, MarkingAgainstReference,
    ::testing::Values(
        // Three layers from a lattice level (z 100000 = 5 pitches).
        MarkingRow{"SquareAtALevel", 2000, 1000, 100000, {{kSquare}, {kSquare}, {kSquare}}},
        MarkingRow{"SquareAtALevelMarginZero", 0, 1000, 100000, {{kSquare}, {kSquare}, {kSquare}}},
        MarkingRow{"SquareAtALevelWideMargin", 4000, 1000, 100000, {{kSquare}, {kSquare}, {kSquare}}},
        // Off the lattice's lines and levels, growing, with a second
        // rectangle close enough for the margins to merge.
        MarkingRow{"RectanglesBetweenLevels",
                   2000,
                   1000,
                   117000,
                   {{{1003000, 1011000, 1047000, 1093000}},
                    {{1003000, 1011000, 1047000, 1093000}, {1051000, 1011000, 1092000, 1052000}},
                    {{1001000, 1009000, 1049000, 1095000}, {1051000, 1011000, 1092000, 1052000}},
                    {{1001000, 1009000, 1049000, 1095000}},
                    {{1001000, 1009000, 1049000, 1095000}}}},
        MarkingRow{"ScatteredRectangles", 2000, 1000, 113000, ScatteredRectangles(14, 17)},
        MarkingRow{"ScatteredRectanglesWideBeam", 3000, 2000, 113000, ScatteredRectangles(14, 99)},
        MarkingRow{"ScatteredRectanglesNoMargin", 0, 0, 106000, ScatteredRectangles(14, 2024)}),
    [](const auto& info) { return std::string(info.param.Name); });

// The rows of cell array k in which any cell differs between two snapshots.
uint64_t RowsChanged(const MDiamondGrid& g, const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                     uint64_t k) {
  uint64_t rows = 0;
  for (uint64_t r = 0; r < g.RowCount; ++r) {
    const size_t row = static_cast<size_t>(k * g.CellsPerLevel + r * g.CellsPerRow);
    bool changed = false;
    for (size_t c = 0; c < g.CellsPerRow && row + c < a.size() && row + c < b.size(); ++c) {
      changed = changed || a[row + c] != b[row + c];
    }
    rows += changed ? 1 : 0;
  }
  return rows;
}

// A cancel stops a layer at its next scan line, not at its end: a wide
// part's layer crosses thousands of lines, each against every cell array
// it reaches. The flag is raised here at the first touch of the array the
// square changes in the most rows (a tripwire on it: the fault handler
// raises it), in the middle of a layer's pass; the team is one thread. That
// array then changes in one row at most, the scan line in hand, where the
// square uncancelled changes it in many.
TEST(PartMarking, ALayerStopsAtItsNextScanLineOnceTheFlagIsRaised) {
  const ScopedAbortRequest clearAtEnd(false);
  std::vector<Rings> rings(3, Rings{Rectangle(kSquare.X0, kSquare.Y0, kSquare.X1, kSquare.Y1)});
  SlicedParts parts(rings, 100000, 1000, 61);
  ASSERT_TRUE(parts.Ok());

  MDiamondGrid whole;
  ASSERT_TRUE(LayOutForMarking(whole, parts));
  whole.TeamSize = 1;
  const std::vector<uint64_t> start = CellBits(whole);
  whole.MarkParts(2000, 1000);
  ASSERT_EQ(whole.Result, LatticeResultOk);
  const std::vector<uint64_t> marked = CellBits(whole);
  uint64_t wired = 0, most = 0;
  for (uint64_t k = 1; k < whole.LevelCount; ++k) {
    const uint64_t rows = RowsChanged(whole, start, marked, k);
    if (rows > most) {
      most = rows;
      wired = k;
    }
  }
  ASSERT_GT(most, 2u) << "the square changes no array in more than two rows";

  MDiamondGrid cancelled;
  ASSERT_TRUE(LayOutForMarking(cancelled, parts));
  cancelled.TeamSize = 1;
  {
    testing::LevelTripwires wire(cancelled, wired, wired);
    testing::LevelTripwires::RaiseAbortOnTrip(true);
    cancelled.MarkParts(2000, 1000);
    EXPECT_EQ(wire.Tripped(), 1u) << "the marking never touched array " << wired;
  }
  EXPECT_NE(AbortRequested().load(), 0);
  EXPECT_EQ(cancelled.Result, LatticeResultAborted);
  EXPECT_LE(RowsChanged(cancelled, start, CellBits(cancelled), wired), 1u)
      << "array " << wired << " marked on after the flag (" << most << " rows uncancelled)";
}

// Throws std::bad_alloc from the first progress report made on the chosen
// side (the thread that called the marking, or one of its team's members);
// reports from the other side wait until it has thrown, so that the throw
// does not depend on which thread happens to report first.
class ThrowingReport : public QztProgressDelegate {
 public:
  ThrowingReport(bool onCaller, bool throws) : onCaller_(onCaller), throws_(throws) {}

  void OnProgress(double) override {
    if (!throws_) return;
    const bool caller = std::this_thread::get_id() == caller_;
    if (caller == onCaller_) {
      if (thrown_.exchange(true)) return;
      thrownOnCaller_.store(caller);
      {
        std::lock_guard<std::mutex> lock(lock_);
      }
      changed_.notify_all();
      throw std::bad_alloc();
    }
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return thrown_.load(); })) timedOut_.store(true);
  }

  bool Thrown() const { return thrown_.load(); }
  bool ThrownOnCaller() const { return thrownOnCaller_.load(); }
  bool TimedOut() const { return timedOut_.load(); }

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  const bool onCaller_;
  const bool throws_;
  std::atomic<bool> thrown_{false};
  std::atomic<bool> thrownOnCaller_{false};
  std::atomic<bool> timedOut_{false};
  std::mutex lock_;
  std::condition_variable changed_;
};

struct FailingMarkingRow {
  const char* Name;
  bool Throws;
  bool OnCaller;
};

void PrintTo(const FailingMarkingRow& row, std::ostream* os) { *os << row.Name; }

class MarkingThatRunsOutOfMemory : public ::testing::TestWithParam<FailingMarkingRow> {};

// Memory that runs out on any thread of the marking's team comes out of
// MarkParts on the calling thread, as it would from serial code; the test
// program goes on.
TEST_P(MarkingThatRunsOutOfMemory, ThrowsOnTheCallingThread) {
  const FailingMarkingRow& row = GetParam();
  std::vector<Rings> rings(3, Rings{Rectangle(kSquare.X0, kSquare.Y0, kSquare.X1, kSquare.Y1)});
  SlicedParts parts(rings, 100000, 1000, 61);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  ASSERT_TRUE(LayOutForMarking(grid, parts));
  ThrowingReport report(row.OnCaller, row.Throws);
  grid.Progress.SetDelegate(&report);
  const std::thread::id caller = std::this_thread::get_id();
  bool threw = false;
  try {
    grid.MarkParts(2000, 1000);
  } catch (const std::bad_alloc&) {
    threw = std::this_thread::get_id() == caller;
  }
  grid.Progress.SetDelegate(nullptr);
  EXPECT_FALSE(report.TimedOut()) << "a progress report waited 60 s for the other side's throw";
  EXPECT_EQ(report.Thrown(), row.Throws);
  if (row.Throws) {
    EXPECT_EQ(report.ThrownOnCaller(), row.OnCaller);
  }
  EXPECT_EQ(threw, row.Throws);
}

INSTANTIATE_TEST_SUITE_P(Throwers, MarkingThatRunsOutOfMemory,
                         ::testing::Values(FailingMarkingRow{"OnATeamMember", true, false},
                                           FailingMarkingRow{"OnTheCallingThread", true, true},
                                           FailingMarkingRow{"NowhereAtAll", false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
