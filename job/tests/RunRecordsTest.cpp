/*
 * Checks the records that describe a run's input and outputs, without starting a run. Parts added
 * one at a time must end up by descending size, equal sizes keeping the order of adding, while the
 * input keeps the sum of all sizes. A table of size lists drives that check, and the paths are
 * plain numbers that show where each part came from. The other tests build one part or one run and
 * read its fields back.
 */
#include "job/RunRecords.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/Offsetter.h"

namespace Vorpex {
namespace {

// Only the path and size differ between parts here, so the settings are defaults and the three
// further paths are empty.
MInputPart Part(const std::wstring& path, uint64_t size) { return MInputPart(path, size, MEngineSettings{}, L"", L"", L""); }

std::vector<std::wstring> Order(const MGenerationRun& run) {
  std::vector<std::wstring> paths;
  for (const MInputPart& p : run.Input.Parts) paths.push_back(p.InputPath);
  return paths;
}

// With sizes 10, 30, 30, part 2 passes part 1, and part 3 passes part 1 but stops behind its
// equal, part 2, which gives 2, 3, 1.
struct OrderRow {
  const char* Name;
  std::vector<uint64_t> Sizes;           // parts "1", "2", ... added in this order
  std::vector<std::wstring> Expected;    // the run's order
};

void PrintTo(const OrderRow& row, std::ostream* out) { *out << row.Name; }

class PartOrder : public ::testing::TestWithParam<OrderRow> {};

TEST_P(PartOrder, LargestFirstEqualSizesAsAdded) {
  MGenerationRun run;
  uint64_t total = 0;
  for (size_t i = 0; i < GetParam().Sizes.size(); ++i) {
    run.AddPart(Part(std::to_wstring(i + 1), GetParam().Sizes[i]));
    total += GetParam().Sizes[i];
  }
  EXPECT_EQ(Order(run), GetParam().Expected);
  EXPECT_EQ(run.Input.TotalInputSize, total);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartOrder,
    ::testing::Values(OrderRow{"ten_thirty_thirty", {10, 30, 30}, {L"2", L"3", L"1"}},
                      OrderRow{"all_equal", {5, 5, 5}, {L"1", L"2", L"3"}},
                      OrderRow{"growing", {1, 2, 3}, {L"3", L"2", L"1"}},
                      OrderRow{"equal_after_smaller", {30, 10, 30, 10}, {L"1", L"3", L"2", L"4"}},
                      OrderRow{"empty_file_last", {0, 7}, {L"2", L"1"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(InputPart, FlagsFollowThePathsAndTheSettingsComeFromThePartSet) {
  MEngineSettings own;
  own.PointDistribution.XYOffset = 123;
  own.TopConnection.AnchorContactWidth = 4300;
  own.BottomConnection.Width = 5400;
  own.Grid.DiamondWidth = 99;  // not a part's setting
  const MInputPart part(L"in.stl", 42, own, L"reuse.sg_pnts", L"", L"zone.slc");
  EXPECT_TRUE(part.HasReusePoints);
  EXPECT_EQ(part.ReusePointsPath, L"reuse.sg_pnts");
  // A write path that was given but is empty writes no point file.
  EXPECT_FALSE(part.HasWritePoints);
  EXPECT_TRUE(part.HasNoSupportZone);
  EXPECT_EQ(part.NoSupportZonePath, L"zone.slc");
  EXPECT_EQ(part.PointDistribution.XYOffset, 123);
  EXPECT_EQ(part.TopConnection.AnchorContactWidth, 4300);
  EXPECT_EQ(part.BottomConnection.Width, 5400);
  EXPECT_TRUE(part.ComputePoints);
  EXPECT_FALSE(part.OnPlatform);
  EXPECT_EQ(part.ComputedCount, 0u);
  ASSERT_NE(part.SharedData, nullptr);
  EXPECT_EQ(part.SharedData->LayerCount(), 0u);
}

// Both switches are set to 1 before the run is built, so the 0 read afterwards must come from the
// run's constructor and not from a value that was there already.
TEST(GenerationRun, ConstructionPutsBothBooleanSwitchesOnTheDefaultEngine) {
  ScopedGraphBooleanForBorders borders(1);
  ScopedGraphBooleanForOffsets offsets(1);
  const MGenerationRun run;
  EXPECT_EQ(UseGraphBooleanForBorders().load(), 0);
  EXPECT_EQ(UseGraphBooleanForOffsets().load(), 0);
}

TEST(GenerationRun, StartsEmptyAndReachesItsSettingsThroughTheInput) {
  MGenerationRun run;
  EXPECT_EQ(run.ResultCode.load(), 0);
  EXPECT_TRUE(run.Input.ReinforcementOn.load());
  EXPECT_FALSE(run.ColoredStl);
  EXPECT_EQ(run.Input.TotalInputSize, 0u);
  EXPECT_TRUE(run.GridUpwardsToPartFaults.empty() && run.GussetUpwardsToPartFaults.empty() &&
              run.GussetDownwardsToPartFaults.empty());
  // Written through the run and read through its input: both names must reach the same object,
  // since a copy would still show the old value.
  run.Settings.Grid.DiamondWidth = 35000;
  run.ColoredStl = true;
  EXPECT_EQ(run.Input.Settings.Grid.DiamondWidth, 35000);
  EXPECT_TRUE(run.Input.ColoredStl);

  run.AddOutput(L"a.stl", 0);
  run.AddOutput(L"folder", 1);
  ASSERT_EQ(run.Outputs.size(), 2u);
  EXPECT_EQ(run.Outputs[0].Path, L"a.stl");
  EXPECT_EQ(run.Outputs[1].Path, L"folder");
  EXPECT_EQ(run.Outputs[1].SplitByComponent, 1);
}

}  // namespace
}  // namespace Vorpex
