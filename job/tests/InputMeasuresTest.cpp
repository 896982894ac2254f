// The load limits of the top contacts, the undersides of a mesh by height,
// and the makers of readers and writers.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "job/InputMeasures.h"
#include "job/Makers.h"
#include "job/tests/support/JobFixtures.h"
#include "mesh/Slice.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/StlFixtures.h"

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

// The undersides of a mesh by height: each row a few facets (mm, corners
// counter-clockwise seen from outside), the bins' height and the area of
// every bin worked out by hand (mm²).
struct UndersideRow {
  const char* Label;
  std::vector<test::Facet> (*Facets)();
  int32_t BinHeight;  // internal units
  std::vector<double> Bins;
};
void PrintTo(const UndersideRow& row, std::ostream* out) { *out << row.Label; }

// The box's bottom, 10 x 20 mm at z 5, lies in the lowest bin; its sides
// stand upright and its top faces up.
std::vector<test::Facet> FloatingBox() { return test::Box(100, 100, 5, 110, 120, 15); }

// One facet over the triangle (0, 0), (10, 0), (0, 10) mm, 50 mm² seen from
// below, its first corner at z 0 and the other two 4 mm up. Below height h
// lies (h / 4)² of it: per millimetre 1, 3, 5 and 7 sixteenths.
test::Facet SlopingFacet(bool down) {
  test::Facet facet;
  facet.V = {{{0, 0, 0}, {10, 0, 4}, {0, 10, 4}}};
  if (down) std::swap(facet.V[1], facet.V[2]);
  return facet;
}
std::vector<test::Facet> FacetSlopingDown() { return {SlopingFacet(true)}; }
std::vector<test::Facet> FacetSlopingUp() { return {SlopingFacet(false)}; }

// Two 2 mm cubes, the second 3 mm higher, each bottom in its own bin.
std::vector<test::Facet> TwoCubesApart() { return test::Joined({test::Cube(2, {0, 0, 1}), test::Cube(2, {5, 0, 4})}); }

const UndersideRow kUndersideRows[] = {
    {"ABoxBottomLiesInTheLowestBin", FloatingBox, 2500, [] {
       std::vector<double> bins(41, 0.0);
       bins[0] = 200;
       return bins;
     }()},
    {"AFacetSlopingDownSharesItsAreaAsItRunsWithHeight", FacetSlopingDown, 10000, {3.125, 9.375, 15.625, 21.875, 0}},
    {"AFacetFacingUpCountsNothing", FacetSlopingUp, 10000, {0, 0, 0, 0, 0}},
    {"BottomsAtTwoHeightsLieInTheirOwnBins", TwoCubesApart, 10000, {4, 0, 0, 4, 0, 0}},
};

class Undersides : public ::testing::TestWithParam<UndersideRow> {};

TEST_P(Undersides, LieInTheBinsOfTheirHeights) {
  const UndersideRow& row = GetParam();
  std::istringstream stream(test::BinaryStl(row.Facets()));
  MStlReader reader;
  reader.SetStream(&stream);
  reader.Scale = 10000;
  MStlBase mesh;
  reader.SetTarget(mesh);
  ASSERT_TRUE(reader.Read());
  const MMeshBounds box = GetMeshBounds(mesh);
  const MUndersideProfile profile = MeasureUndersides(mesh, box, row.BinHeight);
  EXPECT_EQ(profile.BottomZ, box.MinZ);
  EXPECT_EQ(profile.BinHeight, row.BinHeight);
  ASSERT_EQ(profile.Area.size(), row.Bins.size());
  for (size_t k = 0; k < row.Bins.size(); ++k) {
    EXPECT_NEAR(profile.Area[k] / 1e8, row.Bins[k], 1e-6) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, Undersides, ::testing::ValuesIn(kUndersideRows),
                         [](const auto& info) { return std::string(info.param.Label); });

// A mesh so high that bins of the height asked would be more than 65536
// gets bins twice as high, and again, until they are not; no area is lost.
TEST(Undersides, OfAVeryHighMeshLieInFewerHigherBins) {
  std::istringstream stream(test::BinaryStl(test::Joined({test::Box(0, 0, 0, 10, 10, 1), test::Box(0, 20, 30, 10, 30, 31)})));
  MStlReader reader;
  reader.SetStream(&stream);
  reader.Scale = 10000;
  MStlBase mesh;
  reader.SetTarget(mesh);
  ASSERT_TRUE(reader.Read());
  // 31 mm in bins of 1 unit: 310001 bins; of 8 units, 38751.
  const MUndersideProfile profile = MeasureUndersides(mesh, GetMeshBounds(mesh), 1);
  EXPECT_EQ(profile.BinHeight, 8);
  ASSERT_EQ(profile.Area.size(), 38751u);
  EXPECT_NEAR(profile.Area[0] / 1e8, 100, 1e-6);
  EXPECT_NEAR(profile.Area[300000 / 8] / 1e8, 100, 1e-6);
  EXPECT_NEAR(std::accumulate(profile.Area.begin(), profile.Area.end(), 0.0) / 1e8, 200, 1e-6);
}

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
