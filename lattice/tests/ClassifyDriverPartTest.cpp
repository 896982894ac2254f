// The classification behind the point stage of a whole part: an STL plate
// taken to its final support points by the engine driver, then a lattice
// initiated under it and both classification runs and the bottom pass.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/driver/EngineDriver.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MPartRun;
using testing::ScopedLatticeGlobals;

// A private folder (mkdtemp, 0700) removed with its contents.
struct PrivateFolder {
  PrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorpex-classify-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) Path = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  std::filesystem::path Path;
};

// Every normal point of the part is served by exactly one finished
// connection after the first run; the final run and the bottom pass then
// succeed.
TEST(ClassifyDriverPart, EveryPointOfAHoveringPlateIsConnected) {
  ScopedLatticeGlobals keep;
  // 20 x 20 x 3 mm, 10 mm above the platform, at (100, 100) mm.
  PrivateFolder dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::filesystem::path file = dir.Path / "plate.stl";
  {
    const std::string bytes = test::BinaryStl(testing::Box(90, 90, 10, 110, 110, 13));
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  const std::wstring stl = file.wstring();
  MDriverSettings settings;
  settings.LayerThickness = 2500;
  settings.SlicePosition = 1;
  MPartRun run(settings);
  ASSERT_EQ(run.RunPointStage(stl), 0);
  MMultipleSharedDataWrapper parts;
  ASSERT_TRUE(parts.AddPart(&run.Part(), false));

  MDiamondGrid g;
  testing::SetBaseParameters(g);
  g.LayerStep = parts.LayerStep();
  ASSERT_TRUE(g.InitiateGrid(parts, nullptr)) << g.Result;
  g.ClassifyConnections(false);
  ASSERT_EQ(g.Result, LatticeResultOk);

  uint64_t points = 0;
  for (const MSharedDataLayer& layer : run.Part().Layers()) {
    for (const MIslandRecord& island : layer.Islands) {
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
        ++points;
        int served = 0;
        for (const MUpwardsConnection& c : g.RegularConnections) served += c.SupportPoint == &e->Data ? 1 : 0;
        for (const MUpwardsConnection& c : g.VerticalConnections) served += c.SupportPoint == &e->Data ? 1 : 0;
        EXPECT_EQ(served, 1) << e->Data.X << ", " << e->Data.Y << ", " << e->Data.Z;
      }
    }
  }
  ASSERT_GT(points, 4u);
  EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), points);
  for (const MUpwardsConnection& c : g.RegularConnections) {
    EXPECT_EQ(c.Flags2 & MUpwardsConnection::Pending, 0);
    EXPECT_EQ(c.Type, ConnectionRegular);
  }

  g.ClassifyConnections(true);
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), points);
  g.RunBottomConnections();
  EXPECT_EQ(g.Result, LatticeResultOk);
}

}  // namespace
}  // namespace Vorpex
