// The face slice formats: walls cut into hatch vectors per layer, recorded
// and through the real slice writers.

#include "lattice/output/FaceSliceFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lattice/output/tests/support/SliceRecording.h"
#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/SliceIOSli.h"

namespace Vorpex {
namespace {

using Platform::testing::TempFolder;
using testing::AddTriangle;
using testing::kIdentity;
using testing::RecordingSliceIO;
using testing::RecordingSplit;
using testing::Segment;
using testing::SegmentsOf;
using testing::Undirected;
using testing::V3;
using testing::XY;

// A vertical wall from (x1, y1) to (x2, y2), z0 to z1: two triangles.
void AddWall(IDiamondGridConvertorOutputFormat& f, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t z0,
             int32_t z1) {
  // The two triangles share the diagonal from (x1, y1, z0) to (x2, y2, z1), so a cut between z0
  // and z1 yields two pieces that meet on it. A wall from x 1000 to 4000 and z 1000 to 2000, cut
  // at 1200, gives 1000 to 1600 and 1600 to 4000. The tests expect the format to join them into
  // one segment.
  AddTriangle(f, {x1, y1, z0}, {x2, y2, z0}, {x2, y2, z1});
  AddTriangle(f, {x1, y1, z0}, {x2, y2, z1}, {x1, y1, z1});
}

// ---- The cut of one triangle ----

struct CutRow {
  // Start and End are ordered, unlike the segments compared in the later tests. They count only
  // when Cut is true; the other rows fill them with zeros.
  const char* Name;
  V3 A, B, C;
  int32_t H;
  bool Cut;
  XY Start, End;
};

class FaceTriangleCut : public ::testing::TestWithParam<CutRow> {};

// With corners taken in the order A, B, C, the segment starts on the edge that goes down through H
// and ends on the one that goes up. In the first row C to A descends at x = 0 and A to B ascends
// at x = 2.5, rounded to 3, hence (0, 0) to (3, 0).
TEST_P(FaceTriangleCut, RunsFromTheDescendingToTheAscendingEdge) {
  const CutRow& row = GetParam();
  MSliceTriangle t;
  const V3 corners[3] = {row.A, row.B, row.C};
  for (int i = 0; i < 3; ++i) {
    t.X[i] = corners[i].X;
    t.Y[i] = corners[i].Y;
    t.Z[i] = corners[i].Z;
  }
  // The extremes are fields of their own beside the corners, so they have to be filled to match
  // them before the cut.
  t.HighestZ = std::max({t.Z[0], t.Z[1], t.Z[2]});
  t.LowestZ = std::min({t.Z[0], t.Z[1], t.Z[2]});
  int32_t x1, y1, x2, y2;
  ASSERT_EQ(CutSliceTriangle(t, row.H, x1, y1, x2, y2), row.Cut);
  // Without a cut the four coordinates may still be uninitialised, so they must not be compared.
  if (!row.Cut) return;
  EXPECT_EQ(XY(x1, y1), row.Start);
  EXPECT_EQ(XY(x2, y2), row.End);
}

// Two rows cut exactly at a corner height and expect the full horizontal edge there, not a point.
// In CrossingInYKeepsX the crossing is at y = 10 x 1/4 = 2.5, rounded to 3. The last row lies
// wholly in the cut plane and has no segment to give.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceTriangleCut,
    ::testing::Values(
        // x = 0 + R(5 x 0.5) = trunc(3.0)
        CutRow{"CrossingRoundsHalfUp", {0, 0, 0}, {5, 0, 2}, {0, 0, 2}, 1, true, {0, 0}, {3, 0}},
        // R(-2.5) = trunc(-2.0): add 0.5, then toward zero
        CutRow{"NegativeCrossingAddsHalfAndTruncates", {0, 0, 0}, {-5, 0, 2}, {0, 0, 2}, 1, true, {0, 0}, {-2, 0}},
        CutRow{"ReversedWindingReversesTheSegment", {0, 0, 0}, {0, 0, 2}, {5, 0, 2}, 1, true, {3, 0}, {0, 0}},
        CutRow{"LowestZAtTheCutGivesTheBottomCorners",
               {0, 0, 1000}, {1000, 0, 1000}, {500, 0, 2000}, 1000, true, {0, 0}, {1000, 0}},
        CutRow{"HighestZAtTheCutGivesTheTopCorners",
               {0, 0, 0}, {1000, 0, 1000}, {0, 0, 1000}, 1000, true, {0, 0}, {1000, 0}},
        CutRow{"CrossingInYKeepsX", {7, 0, 0}, {7, 10, 4}, {7, 0, 4}, 1, true, {7, 0}, {7, 3}},
        CutRow{"HorizontalTriangleHasNoCut", {0, 0, 5}, {10, 0, 5}, {0, 10, 5}, 5, false, {0, 0}, {0, 0}}),
    [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.Name); });

// ---- Single format with a recording writer ----

class FaceSingleFormat : public ::testing::Test {
 protected:
  // Layers are 500 apart and the box spans 0 to 10000 in x and y. The header is written here, so
  // each Events string in these tests starts with H; L stands for a layer and E for the end.
  FaceSingleFormat() : writer(dir), format(MakeFaceSingleSliceFormat(&writer, 500, 1)) {
    format->SetTransform(kIdentity);
    format->SetUpOptimizer(0, 10000, 0, 10000, 0, 2000);
    EXPECT_TRUE(format->WriteHeaders());
    format->BeginGridOutput();
  }

  // The order of the members matters: the writer is built on the folder and the format keeps a
  // plain pointer to the writer, so the format has to be destroyed first.
  TempFolder dir;
  RecordingSliceIO writer;
  std::unique_ptr<MDiamondGridConverterFaceOutputSingleSliceFormat> format;
};

// The triangle lies exactly on the cut height 1000, where it would matter if it were kept. It has
// to be dropped on arrival: not counted, not held and not added to the area.
TEST_F(FaceSingleFormat, HorizontalTriangleIsNeverStoredNorCut) {
  AddTriangle(*format, {0, 0, 1000}, {1000, 0, 1000}, {0, 1000, 1000});
  EXPECT_EQ(format->TriangleCounter, 0u);
  EXPECT_EQ(format->HeldTriangles(), 0u);
  EXPECT_EQ(format->AreaSum, 0.0);
  format->Finish(3000);
  EXPECT_EQ(writer.Events, "HE");
}

TEST_F(FaceSingleFormat, OnlyLayersThatCutAWallAreWrittenAndCutsGoOnFromEachFlush) {
  AddWall(*format, 1000, 2000, 4000, 2000, 1000, 2000);
  EXPECT_EQ(format->TriangleCounter, 2u);
  EXPECT_DOUBLE_EQ(format->AreaSum, 3000.0 * 1000.0);
  // The flush height itself is not cut yet, but becomes the next cut height. The spacing then goes
  // on from 1200 rather than from the old 500 steps, so 1500 is never cut. Of all the cuts only
  // 1000, 1200 and 1700 meet the wall.
  format->FlushLayersUpTo(1200);  // cuts at 0, 500, 1000
  EXPECT_EQ(format->NextCutHeight, 1200);
  format->Finish(3000);  // cuts at 1200, 1700, 2200, 2700
  ASSERT_EQ(writer.Events, "HLLLE");
  const std::vector<int32_t> heights = {writer.Layers[0].Z, writer.Layers[1].Z, writer.Layers[2].Z};
  EXPECT_EQ(heights, (std::vector<int32_t>{1000, 1200, 1700}));
  for (const auto& layer : writer.Layers) {
    EXPECT_EQ(layer.Segments, (std::vector<Segment>{Undirected({1000, 2000}, {4000, 2000})})) << layer.Z;
    EXPECT_EQ(layer.BlockTypes, std::vector<int32_t>{0});
    EXPECT_EQ(layer.BlockLabels, std::vector<int32_t>{-1});
  }
  EXPECT_EQ(format->HeldTriangles(), 0u) << "triangles below the cut heights are released";
  EXPECT_EQ(format->MinX, 1000);
  EXPECT_EQ(format->MaxX, 4000);
  EXPECT_EQ(format->MinY, 2000);
  EXPECT_EQ(format->MaxY, 2000);
  // MinZ is 0 although the lowest written layer is at 1000, while MaxZ is the last written layer,
  // 1700, and not the wall's top at 2000.
  EXPECT_EQ(format->MinZ, 0);
  EXPECT_EQ(format->MaxZ, 1700);
  EXPECT_EQ(writer.HeaderKinds.HatchSpacingX, 3000);
  EXPECT_EQ(writer.HeaderKinds.HatchSpacingY, 3000);
  EXPECT_DOUBLE_EQ(format->LengthSum, 3 * 3000.0) << "three layers of one 3000 long segment";
}

TEST_F(FaceSingleFormat, WallWhoseBottomLiesOnACutIsCutAtItsBottomEdge) {
  AddTriangle(*format, {0, 5000, 1000}, {3000, 5000, 1000}, {3000, 5000, 1400});
  // Finish leaves out its own height too, so 1001 is the smallest value that still includes the
  // cut at 1000.
  format->Finish(1001);  // cut heights 0, 500, 1000
  ASSERT_EQ(writer.Layers.size(), 1u);
  EXPECT_EQ(writer.Layers[0].Z, 1000);
  EXPECT_EQ(writer.Layers[0].Segments, (std::vector<Segment>{Undirected({0, 5000}, {3000, 5000})}));
}

TEST_F(FaceSingleFormat, SegmentOutsideTheOptimizerBoxIsWritten) {
  // A foundation slot of column 0 reaches before the first column.
  AddWall(*format, -16000, -2000, -15000, -2000, 0, 400);
  // Cuts at 0 and 500; the wall ends at 400, so only the one at 0 gives a layer. The box given to
  // SetUpOptimizer must not clip what is written.
  format->Finish(600);
  ASSERT_EQ(writer.Layers.size(), 1u);
  EXPECT_EQ(writer.Layers[0].Segments, (std::vector<Segment>{Undirected({-16000, -2000}, {-15000, -2000})}));
  EXPECT_EQ(format->MinX, -16000);
}

TEST(FaceSliceFormat, TransformMovesTheWrittenVectors) {
  TempFolder dir;
  RecordingSliceIO writer(dir);
  auto format = MakeFaceSingleSliceFormat(&writer, 500, 1);
  // Two rows of three: x' = 1x + 0y + 500 and y' = 0x + 1y - 300. The wall's end (2000, 1000)
  // becomes (2500, 700). The bounds are taken from the moved vectors, hence MinY = 700.
  const double shift[6] = {1, 0, 500, 0, 1, -300};
  format->SetTransform(shift);
  EXPECT_EQ(format->TransformNeeded, 1);
  format->SetUpOptimizer(0, 10000, 0, 10000, 0, 2000);
  format->BeginConnectionOutput(2, 4);
  AddWall(*format, 1000, 1000, 2000, 1000, 0, 400);
  format->Finish(400);
  ASSERT_EQ(writer.Layers.size(), 1u);
  EXPECT_EQ(writer.Layers[0].Segments, (std::vector<Segment>{Undirected({1500, 700}, {2500, 700})}));
  EXPECT_EQ(format->MinY, 700);
}

TEST(FaceSliceFormat, HeadersCarryTheRunsUnitScale) {
  for (const bool inch : {false, true}) {
    // The flag is set before the format is made and stays set through WriteHeaders. The scales
    // differ by 25.4: 10000 units to the millimetre, 254000 to the inch.
    InchOutputFlagGuard guard(inch);
    TempFolder dir;
    RecordingSliceIO writer(dir);
    auto format = MakeFaceSingleSliceFormat(&writer, 500, 7);
    ASSERT_TRUE(format->WriteHeaders());
    EXPECT_EQ(writer.FileUnitScale(), inch ? 254000 : 10000);
    EXPECT_EQ(writer.Resolution(), 7);
  }
}

TEST(FaceSliceFormat, WithoutAnOpenFileNothingIsWritten) {
  auto format = MakeFaceSingleSliceFormat(nullptr, 500, 1);
  format->SetTransform(kIdentity);
  format->SetUpOptimizer(0, 10000, 0, 10000, 0, 2000);
  // A null writer counts as nothing to write, not as an error: the headers succeed and WriteFailed
  // stays false.
  EXPECT_TRUE(format->WriteHeaders());
  format->BeginGridOutput();
  AddWall(*format, 0, 0, 1000, 0, 0, 1000);
  format->Finish(2000);
  EXPECT_FALSE(format->WriteFailed());
  EXPECT_EQ(format->MaxZ, 1000) << "the layers are still computed";
}

// ---- Multiple format ----

TEST(FaceSliceFormat, MultipleFormatWritesEachKindToItsOwnFileAndEmptyOnesHeaderAndEndOnly) {
  // All 17 outputs share the same cut heights, but each gets a layer only where its own walls are
  // cut. Output 9 therefore has no layer at 0, as its wall starts at 500.
  TempFolder dir;
  RecordingSplit split(dir);
  const auto& writers = split.Writers;
  auto format = MakeFaceMultipleSliceFormat(writers[0].get(), writers[1].get(), split.Connections, 500, 1);
  format->SetTransform(kIdentity);
  format->SetUpOptimizer(0, 10000, 0, 10000, 0, 2000);
  EXPECT_TRUE(format->WriteHeaders());
  EXPECT_EQ(split.Headers, "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 ");
  format->BeginGridOutput();
  AddWall(*format, 0, 0, 3000, 0, 0, 1000);
  format->BeginConnectionOutput(1, 2);  // balancing up2p: output 2 + 7
  AddWall(*format, 0, 5000, 0, 6000, 500, 1000);
  format->BeginFoundationOutput();
  AddTriangle(*format, {0, 0, 0}, {10, 0, 0}, {0, 10, 0});  // horizontal: dropped
  format->Finish(1500);

  EXPECT_EQ(writers[0]->Events, "HLLLE");  // 0, 500, 1000
  EXPECT_EQ(writers[9]->Events, "HLLE");   // 500, 1000
  EXPECT_EQ(writers[9]->Layers[0].Segments, (std::vector<Segment>{Undirected({0, 5000}, {0, 6000})}));
  // This covers the foundation as well: its only triangle was dropped, so it must not leave a
  // layer in any output.
  for (int i = 0; i < 17; ++i) {
    if (i == 0 || i == 9) continue;
    EXPECT_EQ(writers[i]->Events, "HE") << "output " << i;
  }
  EXPECT_FALSE(format->WriteFailed());
}

// ---- Through the real writers, read back ----

struct WriterRow {
  const char* Name;
  // Called twice per test, once for the writing object and once for a fresh reading one, so
  // nothing kept in memory by the writer can make the read succeed.
  std::function<std::unique_ptr<I2DSliceIO>()> Make;
  int32_t Resolution;
  bool HatchesReadAsContours;
};

class FaceFormatThroughWriter : public ::testing::TestWithParam<WriterRow> {};

TEST_P(FaceFormatThroughWriter, LayersAndVectorsReadBack) {
  const WriterRow& row = GetParam();
  TempFolder dir;
  const std::wstring path = dir.WideFile("faces");
  {
    // The format is declared after the writer it points to, so it is destroyed first. Both are
    // gone before the file is opened for reading.
    std::unique_ptr<I2DSliceIO> io = row.Make();
    ASSERT_TRUE(io->Open(path, 1));
    auto format = MakeFaceSingleSliceFormat(io.get(), 500, row.Resolution);
    format->SetTransform(kIdentity);
    format->SetUpOptimizer(0, 20000, 0, 20000, 1000, 4000);
    ASSERT_TRUE(format->WriteHeaders());
    format->BeginGridOutput();
    AddWall(*format, 1000, 1000, 9000, 1000, 1000, 3000);   // along x
    format->BeginConnectionOutput(0, 0);
    AddWall(*format, 12000, 2000, 12000, 8000, 2000, 3000);  // along y, starts higher
    // The flush falls exactly on a cut height. Layer 2000 must come from the Finish that follows,
    // once and with both walls; cutting it in both calls would repeat it in the heights below.
    format->FlushLayersUpTo(2000);
    format->Finish(4000);
    EXPECT_FALSE(format->WriteFailed());
    // A fatal assertion inside a helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(testing::CloseWritten(*io));
  }
  std::unique_ptr<I2DSliceIO> in = row.Make();
  ASSERT_NO_FATAL_FAILURE(testing::OpenWritten(*in, path));
  std::vector<int32_t> heights;
  std::vector<std::vector<Segment>> segments;
  M2DSlice s;
  // SLI stores hatches of type 0 under the border code; its reader chains
  // them into open contours, which ReadLayer's region normalising drops:
  // read the layers as stored.
  auto next = [&] {
    // One slice object takes each layer in turn, so it is emptied to keep the vectors of the
    // previous layer out of the next entry.
    s.Clear();
    return row.HatchesReadAsContours ? in->DoReadLayer(s, true) : in->ReadLayer(s, true);
  };
  while (next()) {
    heights.push_back(s.Height.Z);
    segments.push_back(SegmentsOf(s));
    if (!row.HatchesReadAsContours) {
      EXPECT_EQ(s.Contours.ContourCount, 0) << "walls are written as hatch vectors";
    }
  }
  EXPECT_EQ(heights, (std::vector<int32_t>{1000, 1500, 2000, 2500, 3000}));
  // Compared without direction, since which end comes first depends on the winding of the
  // triangles.
  const Segment wallX = Undirected({1000, 1000}, {9000, 1000});
  const Segment wallY = Undirected({12000, 2000}, {12000, 8000});
  // Guards the indexing below, because the failed EXPECT on the heights would let the test run on.
  ASSERT_EQ(segments.size(), 5u);
  EXPECT_EQ(segments[0], std::vector<Segment>{wallX});
  EXPECT_EQ(segments[1], std::vector<Segment>{wallX});
  for (int i = 2; i < 5; ++i) EXPECT_EQ(segments[i], (std::vector<Segment>{wallX, wallY})) << heights[i];
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FaceFormatThroughWriter,
    ::testing::Values(WriterRow{"Slc", [] { return std::unique_ptr<I2DSliceIO>(new M2DSliceIO_slc); }, 1, false},
                      WriterRow{"Sli", [] { return std::unique_ptr<I2DSliceIO>(new M2DSliceIO_sli_3ds); }, 100, true},
                      WriterRow{"Cli", [] { return std::unique_ptr<I2DSliceIO>(new M2DSliceIO_cli); }, 1000, false}),
    [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
