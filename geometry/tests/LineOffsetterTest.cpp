#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/LineOffsetter.h"
#include "geometry/Offsetter.h"
#include "geometry/detail/LineOffsetRaster.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "geometry/tests/support/ParallelRegions.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Classify;
using testing::Describe;
using testing::Ring;
using testing::SignedArea;

constexpr int kSpacing = 1000;

using Point = std::pair<int32_t, int32_t>;

// Mirrors a ring in the diagonal; the reversed order keeps it clockwise.
Ring Transposed(const Ring& r) {
  Ring t;
  for (auto it = r.rbegin(); it != r.rend(); ++it) t.push_back({it->second, it->first});
  return t;
}

void Build(Border& b, const std::vector<Ring>& rings, bool transpose, uintptr_t userBase = 0) {
  b.Clear();
  for (const Ring& r : rings) testing::AddRing(b, transpose ? Transposed(r) : r, true, userBase);
}

// The plain growth: region grown by d inside the allowed area grown by s/2.
void PlainGrowth(const Border& region, const Border& allowed, int d, Border& out) {
  OffsetOptions o;
  o.RoundJoins = 1;
  o.ArcTolerance = 1000;
  Border grownAllowed;
  OffsetBorder(region, out, -d, &o);
  OffsetBorder(allowed, grownAllowed, kSpacing / -2, &o);
  grownAllowed.Intersection(out, out);
}

// A ring of the allowed area: island A [0, 20000]^2, island B [23000, 43000] x
// [0, 20000], joined by a corridor [20000, 23000] x [9800, 10400] when asked.
Ring Islands(bool corridor) {
  if (!corridor) return {};
  return {{0, 0},         {0, 20000},     {20000, 20000}, {20000, 10400}, {23000, 10400}, {23000, 20000},
          {43000, 20000}, {43000, 0},     {23000, 0},     {23000, 9800},  {20000, 9800},  {20000, 0}};
}

struct Scenario {
  std::string Name;
  std::vector<Ring> Region;
  std::vector<Ring> Allowed;
  int Distance;
  bool ExpectEmpty;
  bool ExpectPlainGrowth;  // output equals the plain growth, no rebuild
  std::vector<Point> Inside;
  std::vector<Point> Outside;
  int Rebuilds;  // -1: either
};

const Ring kHole = {{10000, 10000}, {20000, 10000}, {20000, 20000}, {10000, 20000}};  // counter-clockwise

std::vector<Scenario> Scenarios() {
  const Ring a = Box(0, 0, 20000, 20000), b = Box(23000, 0, 43000, 20000);
  const Ring seed = Box(5000, 5000, 15000, 15000);
  return {
      {"EmptyRegion", {}, {a}, 3000, true, false, {}, {}, 0},
      {"EmptyAllowed", {seed}, {}, 3000, true, false, {}, {}, 0},
      {"DeepInside", {Box(0, 0, 10000, 6000)}, {Box(-100000, -100000, 100000, 100000)}, 5000, false, true,
       {{-4000, 3000}, {14000, 3000}}, {{16000, 3000}}, 0},
      {"DeepInsideDistanceNotAMultiple", {Box(0, 0, 10000, 6000)}, {Box(-100000, -100000, 100000, 100000)}, 5500,
       false, true, {{15400, 3000}}, {{15600, 3000}}, 0},
      {"DeepInsideRingWithHole", {Box(0, 0, 30000, 30000), kHole}, {Box(-100000, -100000, 100000, 100000)}, 3000,
       false, true, {{-2000, 15000}, {12000, 15000}}, {{15000, 15000}}, 0},
      {"IslandBeyondNarrowGap", {seed}, {a, b}, 10000, false, false,
       {{18000, 10000}, {20300, 10000}, {10000, 20300}}, {{22700, 10000}, {23500, 10000}, {24500, 12000}}, 1},
      {"CorridorNarrowerThanSpacing", {seed}, {Islands(true)}, 10000, false, false,
       {{21500, 10100}, {23500, 10100}}, {{30000, 10000}, {22000, 15000}}, -1},
  };
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.Name; }

class LineOffsetScenario : public ::testing::TestWithParam<std::tuple<Scenario, bool>> {};

TEST_P(LineOffsetScenario, GrowsOnlyAsFarAsTheAllowedAreaCarries) {
  const auto& [row, transpose] = GetParam();
  Border region, allowed, output;
  // User values on every input point: they must not count as unreached marks.
  Build(region, row.Region, transpose, 1);
  Build(allowed, row.Allowed, transpose, 1);
  Build(output, {Box(0, 0, 5, 5)}, false);  // stale content is replaced
  M2dLineOffsetter offsetter(kSpacing);
  offsetter.Run(region, allowed, output, row.Distance);
  SCOPED_TRACE(Describe(output));
  if (row.ExpectEmpty) {
    EXPECT_EQ(output.ContourCount, 0);
    return;
  }
  if (row.Rebuilds >= 0) {
    EXPECT_EQ(offsetter.Rebuilds(), row.Rebuilds);
  }
  if (row.ExpectPlainGrowth) {
    Border plain;
    PlainGrowth(region, allowed, row.Distance, plain);
    EXPECT_EQ(Describe(output), Describe(plain));
  }
  // Copied in: clang before 16 cannot capture a structured binding.
  auto at = [transpose = transpose](Point p) { return transpose ? Point{p.second, p.first} : p; };
  for (Point p : row.Inside) EXPECT_EQ(Classify(output, at(p).first, at(p).second), 1) << p.first << "," << p.second;
  for (Point p : row.Outside) EXPECT_EQ(Classify(output, at(p).first, at(p).second), 2) << p.first << "," << p.second;
  // Never more than the plain growth.
  Border plain, extra;
  PlainGrowth(region, allowed, row.Distance, plain);
  output.Difference(plain, extra);
  EXPECT_LT(SignedArea(extra), 2.0 * kSpacing * kSpacing);
  // The rows follow the longer extent of the region.
  EXPECT_EQ(offsetter.Raster().RowsAlongX, transpose && row.Region.size() == 1 &&
                                          row.Region[0] == Box(0, 0, 10000, 6000)
                                      ? 0
                                      : 1);
}

INSTANTIATE_TEST_SUITE_P(Squares, LineOffsetScenario, ::testing::Combine(::testing::ValuesIn(Scenarios()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).Name + (std::get<1>(info.param) ? "Transposed" : "");
                         });

// Runs that rebuild, on one offsetter reused with different inputs, on fresh
// ones, with 1, 2 and 8 OpenMP threads, and nested inside a parallel region:
// every run gives the same contours.
TEST(LineOffsetter, SameOutputForAnyThreadCountAndReuse) {
  const Ring a = Box(0, 0, 20000, 20000), b = Box(23000, 0, 43000, 20000);
  Border region, islands, corridor;
  Build(region, {Box(5000, 5000, 15000, 15000)}, false);
  Build(islands, {a, b}, false);
  Build(corridor, {Islands(true)}, false);
  auto runAll = [&](M2dLineOffsetter& o) {
    Border x, y;
    o.Run(region, islands, x, 10000);
    o.Run(region, corridor, y, 7000);
    return Describe(x) + "|" + Describe(y);
  };
  M2dLineOffsetter first(kSpacing);
  const std::string expected = runAll(first);
  EXPECT_GE(first.Rebuilds(), 1);
  const int saved = omp_get_max_threads();
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    M2dLineOffsetter fresh(kSpacing);
    EXPECT_EQ(runAll(fresh), expected);
    EXPECT_EQ(runAll(first), expected);
  }
  omp_set_num_threads(saved);
  std::string nested[2];
#pragma omp parallel num_threads(2)
  {
    M2dLineOffsetter own(kSpacing);
    nested[omp_get_thread_num()] = runAll(own);
  }
  EXPECT_EQ(nested[0], expected);
  EXPECT_EQ(nested[1], expected);
}

// The raster frame: k = d / s + 1 margin rows, the region's lowest scan
// coordinate on row k, rows along the longer extent.
TEST(LineOffsetter, RasterFrameAndRegionRows) {
  LineOffset::MRaster o(kSpacing);
  Border region;
  Build(region, {Box(2000, 3000, 12000, 9500)}, false);
  o.SetUpRaster(region, 4500);
  EXPECT_EQ(o.RowsAlongX, 1);
  EXPECT_EQ(o.MarginRows, 5);
  EXPECT_EQ(o.RowCount, 6500 / 1000 + 1 + 10);
  EXPECT_EQ(o.FirstRow + o.MarginRows * kSpacing, 3000);
  EXPECT_EQ(o.RowStart, 2000 - 6 * 1000 - 1);
  EXPECT_EQ(o.RowEnd, 12000 + 6 * 1000 + 1);
  o.RasterizeRegion(region);
  int filled = 0;
  for (int32_t i = 0; i < o.RowCount; ++i) {
    const auto* row = LineOffset::MRaster::RowAt(o.RegionRows(), i);
    const int32_t c = o.FirstRow + i * kSpacing;
    if (c >= 3000 && c < 9500) {
      ASSERT_EQ(row->Count, 1) << i;
      EXPECT_EQ(row->Head->Lo, 2000);
      EXPECT_EQ(row->Head->Hi, 12000);
      ++filled;
    } else {
      EXPECT_EQ(row->Count, 0) << i;
    }
  }
  EXPECT_EQ(filled, 7);

  // A taller region turns the rows; a thin contour between two rows gives
  // its nearest row an interval over its whole along extent.
  Build(region, {Box(0, 0, 3000, 9000), Box(5300, 4300, 5500, 4600)}, false);
  o.SetUpRaster(region, 1000);
  EXPECT_EQ(o.RowsAlongX, 0);
  o.RasterizeRegion(region);
  const int32_t row = (5000 - o.FirstRow) / kSpacing;
  const auto* r = LineOffset::MRaster::RowAt(o.RegionRows(), row);
  ASSERT_EQ(r->Count, 1);
  EXPECT_EQ(r->Head->Lo, 4300);
  EXPECT_EQ(r->Head->Hi, 4600);
  EXPECT_EQ(LineOffset::MRaster::RowAt(o.RegionRows(), row + 1)->Count, 0);
  EXPECT_EQ(LineOffset::MRaster::RowAt(o.RegionRows(), row - 3)->Count, 1);
}

// Thin contours of the grown region: one between two rows becomes a
// rectangle one spacing high around the nearest row line; one crossing a row
// line and a thin hole leave the output.
TEST(LineOffsetter, ThinContoursBetweenAndAcrossRows) {
  LineOffset::MRaster o(kSpacing);
  Border region, grown;
  Build(region, {Box(0, 0, 20000, 10000)}, false);
  o.SetUpRaster(region, 2000);
  ASSERT_EQ(o.FirstRow, -3000);
  Build(grown, {Box(-2000, -2000, 22000, 12000), Box(30000, 4200, 31000, 4600), Box(30000, 5800, 31000, 6300),
                {{2000, 4200}, {3000, 4200}, {3000, 4600}, {2000, 4600}}},
        false);
  o.BuildBlockedSegments(grown);
  ASSERT_EQ(grown.ContourCount, 5);
  std::vector<int> marks;
  for (const BorderContour* c = grown.FirstContour; c; c = c->Next) marks.push_back(c->Flags2);
  EXPECT_EQ(marks, (std::vector<int>{1, 0, 1, 0, 0}));
  const BorderContour* rect = grown.FirstContour->Next->Next;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (const BorderPoint* p = rect->FirstPoint; lo == INT32_MAX || p != rect->FirstPoint; p = p->Next) {
    lo = std::min(lo, p->Y);
    hi = std::max(hi, p->Y);
  }
  EXPECT_EQ(lo, 3500);
  EXPECT_EQ(hi, 4500);
  EXPECT_EQ(rect->Orientation, 1);
  EXPECT_GT(testing::OrientationSum(*rect), 0);
  o.Changed = 0;
  EXPECT_FALSE(o.FindUnreachedParts(grown));
  EXPECT_EQ(grown.ContourCount, 2);
  // Row 4000 holds the rectangle as an inside part between two segments.
  const auto* row = LineOffset::MRaster::RowAt(o.BlockedRows(), (4000 - o.FirstRow) / kSpacing);
  ASSERT_EQ(row->Count, 3);
  EXPECT_EQ(row->Head->Next->Start, 22000);
  EXPECT_EQ(row->Head->Next->End, 30000);
  EXPECT_EQ(row->Tail->Start, 31000);
}

// A raster of a laser beam's width, 0.0001 mm (1 unit): a 5 mm square grown
// by 0.1 mm makes some 52000 rows and a thousand wave steps, where a cancel
// must not wait for them. Each pass that walks the rows stops for the abort
// flag, unfinished; the passes before it run without the flag.
int64_t Intervals(const LineOffset::MRaster::IntervalRowList& rows, int32_t count) {
  int64_t n = 0;
  const auto* row = rows.Head;
  for (int32_t i = 0; i < count && row; ++i, row = row->Next) n += row->Count;
  return n;
}

struct StoppedPassRow {
  const char* Name;
  int PassesBefore;  // of set-up, region rows, blocked rows, wave
  // The pass under the flag; false when it stopped.
  bool (*Pass)(LineOffset::MRaster&, const Border& region, Border& grown);
  // The work it left behind: 0 when it stopped at its start.
  int64_t (*Work)(const LineOffset::MRaster&);
};
void PrintTo(const StoppedPassRow& row, std::ostream* os) { *os << row.Name; }

class LineOffsetterAbort : public ::testing::TestWithParam<StoppedPassRow> {};

constexpr int kFineDistance = 1000;

TEST_P(LineOffsetterAbort, PassStopsUnfinished) {
  const StoppedPassRow& row = GetParam();
  LineOffset::MRaster o(1);
  Border region, grown;
  Build(region, {Box(0, 0, 50000, 50000)}, false);
  Build(grown, {Box(-kFineDistance, -kFineDistance, 50000 + kFineDistance, 50000 + kFineDistance)}, false);
  const bool ran = (row.PassesBefore < 1 || o.SetUpRaster(region, kFineDistance)) &&
                   (row.PassesBefore < 2 || o.RasterizeRegion(region)) &&
                   (row.PassesBefore < 3 || o.BuildBlockedSegments(grown));
  ASSERT_TRUE(ran);
  ScopedAbortRequest abort;
  EXPECT_FALSE(row.Pass(o, region, grown));
  EXPECT_EQ(row.Work(o), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, LineOffsetterAbort,
    ::testing::Values(
        StoppedPassRow{"set_up", 0,
                       [](LineOffset::MRaster& o, const Border& region, Border&) {
                         return o.SetUpRaster(region, kFineDistance);
                       },
                       [](const LineOffset::MRaster& o) { return int64_t{o.RowCount}; }},
        StoppedPassRow{"region_rows", 1,
                       [](LineOffset::MRaster& o, const Border& region, Border&) { return o.RasterizeRegion(region); },
                       [](const LineOffset::MRaster& o) { return Intervals(o.RegionRows(), o.RowCount); }},
        StoppedPassRow{"blocked_rows", 2,
                       [](LineOffset::MRaster& o, const Border&, Border& grown) {
                         return o.BuildBlockedSegments(grown);
                       },
                       [](const LineOffset::MRaster& o) {
                         int64_t n = 0;
                         const auto* row = o.BlockedRows().Head;
                         for (int32_t i = 0; i < o.RowCount && row; ++i, row = row->Next) n += row->Count;
                         return n;
                       }},
        StoppedPassRow{"wave", 3, [](LineOffset::MRaster& o, const Border&, Border&) { return o.GrowWave(); },
                       // The steps taken: the wave's distance grows by one spacing a step.
                       [](const LineOffset::MRaster& o) { return int64_t{o.WaveDistance - o.Spacing}; }}),
    [](const ::testing::TestParamInfo<StoppedPassRow>& info) { return std::string(info.param.Name); });

// A tripwire on one page inside a buffer: the page allows no access, and
// its first read or write faults; the fault handler raises the abort flag,
// opens the page and lets the access go on. So the flag comes in the middle
// of a pass, at the first row whose flag lies on that page.
class PageTripwire {
 public:
  explicit PageTripwire(void* page) {
    start_.store(static_cast<char*>(page));
    tripped_.store(false);
    struct sigaction handler {};
    handler.sa_sigaction = OnFault;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGSEGV, &handler, &previous_);
    ::mprotect(page, PageSize(), PROT_NONE);
  }
  ~PageTripwire() {
    ::mprotect(start_.load(), PageSize(), PROT_READ | PROT_WRITE);
    ::sigaction(SIGSEGV, &previous_, nullptr);
    start_.store(nullptr);
  }
  PageTripwire(const PageTripwire&) = delete;
  PageTripwire& operator=(const PageTripwire&) = delete;

  bool Tripped() const { return tripped_.load(); }
  static size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

 private:
  static void OnFault(int, siginfo_t* info, void*) {
    char* const at = static_cast<char*>(info->si_addr);
    char* const start = start_.load();
    if (start != nullptr && at >= start && at < start + PageSize()) {
      tripped_.store(true);
      AbortRequested().store(1);
      ::mprotect(start, PageSize(), PROT_READ | PROT_WRITE);
      return;
    }
    // Not the tripwire: the access faults again, for the handler that was
    // there before (a sanitizer's report, or the default end of the process).
    ::sigaction(SIGSEGV, &previous_, nullptr);
  }

  static inline std::atomic<char*> start_{nullptr};
  static inline std::atomic<bool> tripped_{false};
  static inline struct sigaction previous_ {};
};

// One step of the wave over a fine raster walks some 52000 rows here, a
// large part's layer hundreds of thousands: a cancel must not wait for the
// step to end. The flag is raised in the middle of the first step, at the
// first row whose flag lies on a tripwired page a third of the way down;
// the step stops within kRowsPerPoll rows of it, where the whole step fills
// every row of the next wave.
TEST(LineOffsetterWaveStep, StopsWithinAPollOfTheFlag) {
  const ScopedAbortRequest clearAtEnd(false);
  LineOffset::MRaster o(1);
  o.Distance = kFineDistance;  // a thousand steps
  Border region, grown;
  Build(region, {Box(0, 0, 50000, 50000)}, false);
  Build(grown, {Box(-kFineDistance, -kFineDistance, 50000 + kFineDistance, 50000 + kFineDistance)}, false);
  ASSERT_TRUE(o.SetUpRaster(region, kFineDistance) && o.RasterizeRegion(region) && o.BuildBlockedSegments(grown));

  const size_t page = PageTripwire::PageSize();
  const uintptr_t flags = reinterpret_cast<uintptr_t>(o.RowFlags.data());
  const uintptr_t wired = (flags + size_t(o.RowCount) / 3 + page - 1) / page * page;
  ASSERT_LE(wired + page, flags + size_t(o.RowCount)) << "no whole page inside the row flags";
  const int32_t tripRow = static_cast<int32_t>(wired - flags);
  {
    PageTripwire wire(reinterpret_cast<void*>(wired));
    EXPECT_FALSE(o.GrowWave());
    EXPECT_TRUE(wire.Tripped()) << "the wave never read row " << tripRow << "'s flag";
  }
  EXPECT_NE(AbortRequested().load(), 0);
  // The rows of the next wave (WaveB) the step filled after the flag.
  int32_t filledAfter = 0;
  const auto* row = o.WaveB.Head;
  for (int32_t i = 0; i < o.RowCount && row; ++i, row = row->Next) filledAfter += (i >= tripRow && row->Count > 0);
  EXPECT_LE(filledAfter, LineOffset::MRaster::kRowsPerPoll)
      << "of " << o.RowCount - tripRow << " rows after row " << tripRow;
}

// The rebuild that cuts the unreached island out stops for the flag too.
TEST(LineOffsetterAbortedRebuild, StopsUnfinished) {
  LineOffset::MRaster o(kSpacing);
  Border region, allowed, grown;
  Build(region, {Box(5000, 5000, 15000, 15000)}, false);
  Build(allowed, {Box(0, 0, 20000, 20000), Box(23000, 0, 43000, 20000)}, false);
  PlainGrowth(region, allowed, 10000, grown);
  ASSERT_TRUE(o.SetUpRaster(region, 10000) && o.RasterizeRegion(region) && o.BuildBlockedSegments(grown) &&
              o.GrowWave());
  ASSERT_TRUE(o.FindUnreachedParts(grown)) << "the island beyond the gap was reached";
  ScopedAbortRequest abort;
  EXPECT_FALSE(o.RebuildOutput(grown));
}

// The whole run under the flag grows nothing, and says so.
TEST(LineOffsetterAbortedRun, GivesNothingAndFails) {
  M2dLineOffsetter offsetter(1);
  Border region, allowed, output;
  Build(region, {Box(0, 0, 50000, 50000)}, false);
  Build(allowed, {Box(-100000, -100000, 150000, 150000)}, false);
  ScopedAbortRequest abort;
  EXPECT_FALSE(offsetter.Run(region, allowed, output, kFineDistance));
  EXPECT_EQ(output.ContourCount, 0);
}

// A run that finds the flag raised wakes no second thread for its two
// offsets: the thread would spin idle in the OpenMP runtime's wait after the
// signal. Uncancelled, the run opens that region of two threads.
struct FlaggedRunRow {
  const char* Name;
  bool Cancel;
};
void PrintTo(const FlaggedRunRow& row, std::ostream* os) { *os << row.Name; }

class LineOffsetterTeam : public ::testing::TestWithParam<FlaggedRunRow> {};

TEST_P(LineOffsetterTeam, IsWokenOnlyForARunThatGoesOn) {
  const FlaggedRunRow& row = GetParam();
  M2dLineOffsetter offsetter(kSpacing);
  Border region, allowed, output;
  Build(region, {Box(0, 0, 50000, 50000)}, false);
  Build(allowed, {Box(-100000, -100000, 150000, 150000)}, false);
  ScopedAbortRequest abort(row.Cancel);
  const uint64_t before = testing::TeamRegionsOpened();
  const bool grown = offsetter.Run(region, allowed, output, 10000);
  const uint64_t opened = testing::TeamRegionsOpened() - before;
  EXPECT_EQ(grown, !row.Cancel);
  EXPECT_EQ(output.ContourCount == 0, row.Cancel);
  EXPECT_EQ(opened, row.Cancel ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Runs, LineOffsetterTeam,
                         ::testing::Values(FlaggedRunRow{"Uncancelled", false}, FlaggedRunRow{"Cancelled", true}),
                         [](const ::testing::TestParamInfo<FlaggedRunRow>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace Vorpex
