// The load limits of the top contacts, and the makers of readers and writers.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "job/InputMeasures.h"
#include "job/Makers.h"
#include "job/tests/support/JobFixtures.h"
#include "mesh/Slice.h"
#include "mesh/tests/support/SliceFileWriting.h"

namespace Vorpex {
namespace {

struct LoadRow {
  const char* Label;
  int32_t Width;          // internal units
  int32_t EdgeThickness;  // internal units, 0: the beam diameter (0.2 mm) counts
  double Moment, Area;    // worked out by hand
};
void PrintTo(const LoadRow& row, std::ostream* out) { *out << row.Label; }

class ContactLoadLimits : public ::testing::TestWithParam<LoadRow> {};

// Material: Young's modulus 1200 MPa, tensile strain 0.01: e = 8.4.
TEST_P(ContactLoadLimits, FollowTheContactAndEdgeGeometry) {
  const LoadRow& row = GetParam();
  MEngineSettings settings;
  settings.YoungModulusSolidPhaseNonUVFinished = 1200;
  settings.TensileStrain = 0.01;
  settings.Machine.LaserBeamDiameter = 2000;
  settings.Grid.EdgeThickness = row.EdgeThickness;
  const MContactLoadLimits limits = ComputeContactLoadLimits(row.Width, settings);
  EXPECT_NEAR(limits.MomentCapacity, row.Moment, 1e-6 * (1 + row.Moment));
  EXPECT_NEAR(limits.Area, row.Area, 1e-6 * (1 + row.Area));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ContactLoadLimits,
    ::testing::Values(
        // x = 0.5, c = 1, m = 0.5: min(0.25 * 0.5 * 8.4 / 4, 0.5 * 0.5 * 8.4 / 6 / sqrt 2) = 0.2474874;
        // (0.5 - 0.25) * 0.8 = 0.2.
        LoadRow{"narrow_contact", 5000, 10000, 2474.873734, 2.0e7},
        // x = 2, c = 1, m = 1: min(5 * 8.4 / 4, 11 * 8.4 / 6 / sqrt 2) = 10.5; (4 - 1) * 0.8 = 2.4.
        LoadRow{"wide_contact", 20000, 10000, 105000.0, 2.4e8},
        // x = 0.5, c = 0.2 (the beam), m = 0.2: min(0.31 * 0.2 * 8.4 / 4, 0.71 * 0.2 * 8.4 / 6 / sqrt 2)
        // = 0.1302; (0.2 - 0.04) * 0.8 = 0.128.
        LoadRow{"beam_thickness", 5000, 0, 1302.0, 1.28e7},
        LoadRow{"no_contact", 0, 10000, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.Label); });

struct MakerRow {
  const char* Label;
  std::unique_ptr<I2DSliceIO> (*Writer)();
  std::shared_ptr<I2DSliceIO> (*Reader)();
  int32_t Resolution;
};
void PrintTo(const MakerRow& row, std::ostream* out) { *out << row.Label; }

class WriterAndReader : public ::testing::TestWithParam<MakerRow> {};

// What a writer maker writes, its format's reader maker reads back through
// a slice file and a layer map.
TEST_P(WriterAndReader, ReadBackWhatTheWriterWrote) {
  const MakerRow& row = GetParam();
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("stack");
  M2DSlice low;
  M2DSlice high;
  testing::SetSliceZ(low, 100000);
  testing::SetSliceZ(high, 102000);
  for (M2DSlice* s : {&low, &high}) testing::AddRing(s->Contours, {{0, 0}, {0, 50000}, {50000, 50000}, {50000, 0}});
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 1000;
  std::unique_ptr<I2DSliceIO> writer = row.Writer();
  ASSERT_TRUE(testing::WriteSliceFile(*writer, path, {{&low}, {&high}}, {&kind}, row.Resolution));
  std::unique_ptr<MSliceFile> file = MakeSliceFile(path, row.Reader());
  ASSERT_TRUE(file->IsValid());
  std::unique_ptr<MSliceLayerMap> map = MakeSliceLayerMap(file.get());
  EXPECT_TRUE(map->IsRegular());
  EXPECT_EQ(map->EntryCount(), 2u);
  EXPECT_EQ(map->LayerStep(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Makers, WriterAndReader,
                         ::testing::Values(MakerRow{"slc", MakeSlcWriter, MakeSlcReader, 1},
                                           MakerRow{"sli", MakeSliWriter, MakeSliReader, 100},
                                           MakerRow{"cli", MakeCliWriter, MakeCliReader, 10000}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(Makers, ReplaceWriterDestroysTheWriterItReplaces) {
  std::unique_ptr<I2DSliceIO> slot = MakeSlcWriter();
  ReplaceWriter(slot, MakeCliWriter());
  EXPECT_EQ(slot->FormatId(), 0);
  EXPECT_EQ(MakeTriangleArray(3), std::vector<int32_t>(27, 0));
}

}  // namespace
}  // namespace Vorpex
