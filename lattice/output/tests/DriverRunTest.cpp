// No-support zones through the engine driver: bad zone files and their
// codes, the torus with a zone given as STL and as SLC. The torus on a
// baseplate and its lattice with an edge thickness go through the job
// (job/tests/RoadRunTest.cpp).

#include <gtest/gtest.h>

#include <admesh/stl.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/TorusStl.h"
#include "bench/driver/GridRun.h"
#include "lattice/DiamondGrid.h"
#include "lattice/output/tests/support/AdmeshChecks.h"
#include "lattice/output/StlOutputFormat.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/StlFixtures.h"
#include "points/tests/support/PointStageFixtures.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MGridRun;
using Driver::MGridSettings;
using testing::TempFolder;

// An SLC zone: the ring on every layer at the given z values (internal units).
std::wstring WriteZone(const TempFolder& dir, const std::string& name, const std::vector<int32_t>& zs,
                       const std::vector<testing::XY>& ring) {
  const std::wstring path = dir.WideFile(name);
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> written;
  for (const int32_t z : zs) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    testing::SetSliceZ(*slice, z);
    testing::AddRing(slice->Contours, ring);
    written.push_back({slice.get()});
  }
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 3000;
  EXPECT_TRUE(io && testing::WriteSliceFile(*io, path, written, {&kind}, 1));
  return path;
}

std::vector<int32_t> Steps(int32_t first, int32_t step, int count) {
  std::vector<int32_t> z;
  for (int i = 0; i < count; ++i) z.push_back(first + i * step);
  return z;
}

// Binary STL bytes with every vertex moved by (dx, dy, dz) millimetres.
std::string Moved(std::string bytes, float dx, float dy, float dz) {
  for (size_t facet = 84; facet + 50 <= bytes.size(); facet += 50) {
    for (size_t vertex = facet + 12; vertex < facet + 48; vertex += 12) {
      float p[3];
      std::memcpy(p, &bytes[vertex], sizeof p);
      p[0] += dx;
      p[1] += dy;
      p[2] += dz;
      std::memcpy(&bytes[vertex], p, sizeof p);
    }
  }
  return bytes;
}

// The torus of the grid driver's test: major radius 40 mm, minor 15 mm,
// centred at (100, 100) mm, lowest point 5 mm above the platform, layers
// of 0.5 mm, 3 mm diamonds.
struct TorusRun {
  MDriverSettings Points;
  MGridSettings Grid;
  TorusRun() {
    Points.LayerThickness = 5000;
    Points.ClassifierThreads = 2;
    Grid.MaxX = 2000000;
    Grid.MaxY = 2000000;
    Grid.MaxZ = 1000000;
    Grid.DiamondWidth = 30000;
    Grid.FoundationType = 0;
    Grid.TeamSize = 2;
  }
};

int RunToEnd(MGridRun& run, const std::wstring& stl) {
  std::future<int> result = std::async(std::launch::async, [&] { return run.Run(stl); });
  EXPECT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the run hangs";
  return result.get();
}

TEST(DriverZones, BadZoneFilesGiveTheirCodes) {
  testing::ScopedLatticeGlobals keep;
  TempFolder dir;
  const auto square = testing::Rectangle(0, 0, 100000, 100000);
  const std::wstring regular = WriteZone(dir, "regular.slc", Steps(5000, 5000, 4), square);
  const std::wstring irregular = WriteZone(dir, "irregular.slc", {5000, 10000, 12000, 20000}, square);
  const std::wstring otherStep = WriteZone(dir, "other step.slc", Steps(5000, 2500, 4), square);
  const std::wstring text = dir.WideFile("zone.txt");
  std::ofstream(dir.File("zone.txt")) << "no zone\n";
  struct Row {
    const char* Label;
    std::vector<std::wstring> Zones;
    int Code;
    std::wstring Failed;
  } rows[] = {
      {"an irregular SLC zone", {irregular}, Driver::DriverIrregularLayers, irregular},
      {"a zone on another layer step", {regular, otherStep}, Driver::DriverInconsistentZones, otherStep},
      {"a .txt zone", {regular, text}, Driver::DriverInputError, text},
      {"a missing SLC zone", {dir.WideFile("missing.slc")}, Driver::DriverInputError, dir.WideFile("missing.slc")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    TorusRun torus;
    MGridRun run(torus.Points, torus.Grid);
    run.SetNoSupportZones(row.Zones);
    EXPECT_EQ(run.Run(dir.WideFile("part not read.stl")), row.Code);
    EXPECT_EQ(run.Zones().FailedPath(), row.Failed);
    EXPECT_EQ(run.Grid(), nullptr) << "nothing runs after a bad zone";
  }
}

// The zone covers the torus's half with x below 100 mm, as an STL box and
// as SLC layers on the part's layer grid: the connections of the points
// well inside it go and are counted, those well outside stay, the same
// for both forms.
TEST(DriverZones, TorusConnectionsInAZoneAreRemoved) {
  testing::ScopedLatticeGlobals keep;
  TempFolder dir;
  const std::wstring stl = testing::WriteStl(dir, "torus.stl", Moved(bench::TorusStl(20000), 100, 100, 20));
  const std::wstring zoneStl =
      testing::WriteStl(dir, "zone.stl", test::BinaryStl(testing::Box(40, 40, 0, 100, 160, 60)));
  const std::wstring zoneSlc =
      WriteZone(dir, "zone.slc", Steps(5000, 5000, 120), testing::Rectangle(400000, 400000, 1000000, 1600000));
  std::vector<uint64_t> removed;
  for (const std::wstring& zone : {zoneStl, zoneSlc}) {
    SCOPED_TRACE(Platform::WStringToUtf8(zone));
    TorusRun torus;
    // Powder without suction: no reinforcement points, so that every
    // connection is one of the counted points. The STL zone is sliced as
    // the job slices it, like a part, with the beam compensation: its
    // layers are the box narrowed by half the beam diameter (0.1 mm) on
    // every side, while the SLC layers are the box itself. With the resin's
    // suction reinforcement two vertical connections stand at x = 99.9999
    // mm, in that band: the SLC zone removes them and the sliced STL zone
    // keeps them (145 against 143). SLC layers of the narrowed box remove
    // the same 143 as the STL zone.
    torus.Points.MaterialType = 1;
    torus.Points.MaxSuctionPressure = 0;
    MGridRun run(torus.Points, torus.Grid);
    run.SetNoSupportZones({zone});
    ASSERT_EQ(RunToEnd(run, stl), 0);
    const MDiamondGrid& g = *run.Grid();
    uint64_t points = 0, inside = 0, nearInside = 0;
    for (const MSharedDataLayer& layer : run.Points().Part().Layers()) {
      for (const MIslandRecord& island : layer.Islands) {
        for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
          ++points;
          inside += e->Data.X < 970000 ? 1 : 0;
          nearInside += e->Data.X < 1030000 ? 1 : 0;
        }
      }
    }
    const uint64_t connections = g.RegularConnections.size() + g.VerticalConnections.size();
    EXPECT_GT(inside, 5u);
    EXPECT_LT(nearInside, points);
    EXPECT_EQ(g.IgnoredConnectionCount, points - connections);
    EXPECT_GE(g.IgnoredConnectionCount, inside);
    EXPECT_LE(g.IgnoredConnectionCount, nearInside);
    removed.push_back(g.IgnoredConnectionCount);
  }
  EXPECT_EQ(removed.front(), removed.back()) << "the STL zone sliced on the part's grid trims as the SLC zone";
}

}  // namespace
}  // namespace Vorpex
