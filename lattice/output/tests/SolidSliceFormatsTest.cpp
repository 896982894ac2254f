// The solid slice formats: closed surfaces swept into contour layers,
// recorded and through the real slice writers.

#include "lattice/output/SolidSliceFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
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
using testing::RecordedLayer;
using testing::RecordingSliceIO;
using testing::RecordingSplit;
using testing::V3;
using testing::XY;

// An axis-parallel box, faces counter-clockwise seen from outside; skip:
// a face left out ("-x", "+x", "-y", "+y", "-z", "+z") for an open surface.
void AddBox(IDiamondGridConvertorOutputFormat& f, V3 lo, V3 hi, const std::string& skip = "") {
  // The three flags pick the low or high end on each axis, so v(1, 0, 1) is {hi.X, lo.Y, hi.Z}.
  // Neighbouring faces thereby name exactly equal corners, which the format needs to join their
  // edges.
  auto v = [&](int i, int j, int k) { return V3{i ? hi.X : lo.X, j ? hi.Y : lo.Y, k ? hi.Z : lo.Z}; };
  // Cuts the face along the diagonal a-c. Both triangles keep the turning sense of a, b, c, d and
  // run through the diagonal in opposite directions, so its two half-edges are twins of each
  // other.
  auto quad = [&](const char* name, V3 a, V3 b, V3 c, V3 d) {
    if (skip == name) return;
    AddTriangle(f, a, b, c);
    AddTriangle(f, a, c, d);
  };
  // The corner order of each face decides which side is outside. A face listed the other way round
  // would run along its shared edges in the same direction as its neighbours, and the half-edges
  // would find no twins.
  quad("-z", v(0, 0, 0), v(0, 1, 0), v(1, 1, 0), v(1, 0, 0));
  quad("+z", v(0, 0, 1), v(1, 0, 1), v(1, 1, 1), v(0, 1, 1));
  quad("-x", v(0, 0, 0), v(0, 0, 1), v(0, 1, 1), v(0, 1, 0));
  quad("+x", v(1, 0, 0), v(1, 1, 0), v(1, 1, 1), v(1, 0, 1));
  quad("-y", v(0, 0, 0), v(1, 0, 0), v(1, 0, 1), v(0, 0, 1));
  quad("+y", v(0, 1, 0), v(0, 1, 1), v(1, 1, 1), v(1, 1, 0));
}

// A pyramid over the square [0, w]² at z0 with its apex above the centre at z1.
void AddPyramid(IDiamondGridConvertorOutputFormat& f, int32_t w, int32_t z0, int32_t z1) {
  // Corners run counter-clockwise seen from above. The base triangles therefore take them in
  // reverse to face down, while the sides use them in order, and the modulo closes the last side
  // from p[3] back to p[0].
  const V3 p[4] = {{0, 0, z0}, {w, 0, z0}, {w, w, z0}, {0, w, z0}};
  // The halves are integer divisions, so the apex is exactly central for an even w.
  const V3 apex{w / 2, w / 2, z1};
  AddTriangle(f, p[0], p[2], p[1]);
  AddTriangle(f, p[0], p[3], p[2]);
  for (int i = 0; i < 4; ++i) AddTriangle(f, p[i], p[(i + 1) % 4], apex);
}

// A square ring from its minimum corner, in any rotation, as a sorted set.
std::vector<XY> Sorted(std::vector<XY> ring) {
  // Sorting removes the starting corner and also the direction of travel. Tests that care about
  // the direction must check Orientations as well.
  std::sort(ring.begin(), ring.end());
  return ring;
}

// The expected ring in the same sorted form, to be compared with a traced ring that went through
// Sorted.
std::vector<XY> Square(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return Sorted({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Raster of 4 x 4 cells of 10000 from the origin.
class SolidSingleFormat : public ::testing::Test {
 protected:
  // Brings the format to the state the tests start from: transform and start height set, headers
  // written, grid output begun. The cuts then lie at platformZ, platformZ + 1000 and so on, and
  // the recorded events already begin with H.
  explicit SolidSingleFormat(int32_t platformZ = 0)
      : writer(dir), format(MakeSolidSingleSliceFormat(&writer, 4, 4, 0, 0, 10000, 1000, 1)) {
    format->SetTransform(kIdentity);
    format->SetStartHeights(platformZ);
    EXPECT_TRUE(format->WriteHeaders());
    format->BeginGridOutput();
  }

  // Heights in the order of writing, so a comparison with a list also catches a layer that is
  // missing, repeated or out of order.
  std::vector<int32_t> Heights() const {
    std::vector<int32_t> z;
    for (const auto& layer : writer.Layers) z.push_back(layer.Z);
    return z;
  }

  // The declaration order matters: the writer is built on the folder and the format holds a
  // pointer to the writer. Destruction runs backwards, so the format goes first, while its writer
  // still exists.
  TempFolder dir;
  RecordingSliceIO writer;
  std::unique_ptr<MDiamondGridConverterSolidOutputSingleSliceFormat> format;
};

TEST_F(SolidSingleFormat, ClosedCubeGivesOneClockwiseSquarePerCutAndIsReleasedAbove) {
  AddBox(*format, {2000, 3000, 0}, {12000, 13000, 5000});
  // Six faces of two triangles give 12 triangles and 36 half-edges. Their 36 corner mentions
  // collapse to 8 points, which shows that equal vertices are found again and not stored twice.
  EXPECT_EQ(format->TriangleCounter, 12u);
  EXPECT_EQ(format->LiveEdges(), 36u);
  EXPECT_EQ(format->LivePoints(), 8u);
  format->FlushLayersUpTo(2500);  // 0, 1000, 2000
  // The end height itself is not cut: with steps of 1000 the last layer lies at 6000, which makes
  // seven layers together with the three already flushed.
  format->Finish(7000);           // 3000 ... 6000
  ASSERT_EQ(Heights(), (std::vector<int32_t>{0, 1000, 2000, 3000, 4000, 5000, 6000}));
  for (int i = 0; i < 5; ++i) {
    const auto& layer = writer.Layers[i];
    ASSERT_EQ(layer.Rings.size(), 1u) << layer.Z;
    EXPECT_EQ(Sorted(layer.Rings[0]), Square(2000, 3000, 12000, 13000)) << layer.Z;
    EXPECT_EQ(layer.Orientations, std::vector<uint8_t>{1}) << "outer contours run clockwise";
  }
  // The top lies at 4999 (lowered by one): the cut at 5000 is above it.
  EXPECT_TRUE(writer.Layers[5].Rings.empty());
  EXPECT_TRUE(writer.Layers[6].Rings.empty());
  // One header, seven layers and one end mark: flushing in two portions neither repeats a layer
  // nor ends the file early.
  EXPECT_EQ(writer.Events, "HLLLLLLLE");
  EXPECT_EQ(format->LiveEdges(), 0u);
  EXPECT_EQ(format->LivePoints(), 0u);
  // The upper bound is the last cut with a contour, 4000, and not the top of the body at 4999 or
  // the last empty layer at 6000.
  EXPECT_EQ(format->MinZ, 0);
  EXPECT_EQ(format->MaxZ, 4000);
  EXPECT_EQ(format->MinX, 2000);
  EXPECT_EQ(format->MaxY, 13000);
  // Bottom and top, four sides of height 4999.
  EXPECT_DOUBLE_EQ(format->AreaSum, 2 * 10000.0 * 10000.0 + 4 * 10000.0 * 4999.0);
  // As written: five squares of side 10000, each a layer of 1000 thick.
  EXPECT_DOUBLE_EQ(format->LengthSum, 5 * 4 * 10000.0);
  // Each layer counts with its full thickness, so the sum corresponds to a height of 5000 although
  // the lowered body is 4999 high.
  EXPECT_DOUBLE_EQ(format->VolumeSum, 5 * 10000.0 * 10000.0 * 1000.0);
}

// One start height and the contour it must lead to. Moving the platform decides whether the base
// of the same pyramid at z = 0 rests on it or hangs above it.
struct LoweringRow {
  const char* Name;
  int32_t PlatformZ;
  int32_t ExpectedOffset;  // x of the cut's first corner at half height
};

class SolidLowering : public ::testing::TestWithParam<LoweringRow> {};

// The slanted sides make a shift of one unit in z visible in x and y. The base is wide against its
// height, so at half height the two rows differ by 25 units, well above rounding.
TEST_P(SolidLowering, EveryVertexButThoseOnThePlatformIsLoweredByOne) {
  const LoweringRow& row = GetParam();
  TempFolder dir;
  RecordingSliceIO writer(dir);
  // One raster cell of 10000: every corner of the 100 mm pyramid but the
  // one at the origin falls in the overflow bucket.
  auto format = MakeSolidSingleSliceFormat(&writer, 1, 1, 0, 0, 10000, 5000, 1);
  format->SetTransform(kIdentity);
  format->SetStartHeights(row.PlatformZ);
  format->BeginGridOutput();
  AddPyramid(*format, 1000000, 0, 10000);
  // One unit above the wanted cut, because the end height is excluded: Finish(5000) would leave
  // out the layer at 5000.
  format->Finish(5001);
  // Searched by height because its index depends on the row: with the platform at 0 it is the
  // second layer, with the platform at -5000 the third. The pointer stays valid as no further
  // layer is recorded.
  const RecordedLayer* half = nullptr;
  for (const auto& layer : writer.Layers) {
    if (layer.Z == 5000) half = &layer;
  }
  ASSERT_NE(half, nullptr);
  ASSERT_EQ(half->Rings.size(), 1u);
  const auto ring = Sorted(half->Rings[0]);
  // After sorting, the first and last points are opposite corners of the square. Checking both
  // shows that the section is still centred under the apex and has the expected size.
  EXPECT_EQ(ring.front(), XY(row.ExpectedOffset, row.ExpectedOffset));
  EXPECT_EQ(ring.back(), XY(1000000 - row.ExpectedOffset, 1000000 - row.ExpectedOffset));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SolidLowering,
    ::testing::Values(
        // Base stays at 0, apex at 9999: 500000 x 5000 / 9999 = 250025.0025.
        LoweringRow{"BaseOnThePlatformStays", 0, 250025},
        // Base at -1, apex at 9999: 500000 x 5001 / 10000 = 250050.
        LoweringRow{"BaseAboveThePlatformIsLowered", -5000, 250050}),
    [](const ::testing::TestParamInfo<LoweringRow>& info) { return std::string(info.param.Name); });

TEST_F(SolidSingleFormat, EmptyLayersAreWrittenAndDoNotWidenTheBox) {
  // Lowered by one, the box spans 2999 to 4999, since its base is above the platform at 0. The
  // cuts at 3000 and 4000 meet it, and the one at 5000 passes just over it.
  AddBox(*format, {1000, 1000, 3000}, {4000, 4000, 5000});
  format->Finish(8000);
  EXPECT_EQ(Heights(), (std::vector<int32_t>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}));
  std::vector<int32_t> full;
  for (const auto& layer : writer.Layers) {
    if (!layer.Rings.empty()) full.push_back(layer.Z);
  }
  EXPECT_EQ(full, (std::vector<int32_t>{3000, 4000}));
  EXPECT_EQ(format->MinZ, 0);
  // The empty layers from 5000 to 7000 are written but leave the upper bound at the last contour.
  EXPECT_EQ(format->MaxZ, 4000);
  EXPECT_EQ(format->MinX, 1000);
  EXPECT_EQ(format->MaxX, 4000);
}

TEST_F(SolidSingleFormat, TwoPointContourIsDropped) {
  // Two back-to-back triangles: closed, but without area; each cut meets
  // them in two points.
  const V3 a{1000, 1000, 0}, b{5000, 1000, 0}, c{3000, 1000, 4000};
  // The second triangle runs through the same three edges in the opposite direction, so each
  // half-edge has a twin and the trace closes. What is dropped here is a closed contour with too
  // few points, not an open one.
  AddTriangle(*format, a, b, c);
  AddTriangle(*format, a, c, b);
  format->Finish(3000);
  ASSERT_EQ(writer.Layers.size(), 3u);
  for (const auto& layer : writer.Layers) EXPECT_TRUE(layer.Rings.empty()) << layer.Z;
}

TEST_F(SolidSingleFormat, OverlappingKindsAreUnitedIntoOneContour) {
  AddBox(*format, {0, 0, 0}, {10000, 10000, 2000});
  // Changes the kind of output between the boxes. The single format still sends both to one
  // writer, where the overlap from x = 5000 to 10000 must not leave inner lines or a second ring.
  format->BeginConnectionOutput(2, 3);
  AddBox(*format, {5000, 0, 0}, {15000, 10000, 2000});
  format->Finish(1000);
  ASSERT_EQ(writer.Layers.size(), 1u);
  ASSERT_EQ(writer.Layers[0].Rings.size(), 1u);
  EXPECT_EQ(Sorted(writer.Layers[0].Rings[0]), Square(0, 0, 15000, 10000));
}

TEST_F(SolidSingleFormat, VerticesOutsideTheRasterStillMeetTheirTwins) {
  // Before the raster origin and beyond its last cell: the overflow bucket.
  AddBox(*format, {-30000, -20000, 0}, {60000, 5000, 2000});
  // Both x values of the box lie outside the raster, so its eight corners share the overflow
  // bucket. They must still be told apart and matched there, hence the 8 live points below.
  EXPECT_EQ(format->BucketOf(-30000, -20000), MDiamondGridConverterSolidOutputSliceFormat::kOverflowBucket);
  EXPECT_EQ(format->BucketOf(60000, 5000), MDiamondGridConverterSolidOutputSliceFormat::kOverflowBucket);
  // Coordinates go to the nearest raster node: -4999 gives column 0 and 14999 gives row 1, so with
  // four columns the bucket is 1 x 4 + 0 = 4.
  EXPECT_EQ(format->BucketOf(-4999, 14999), 4u);  // within half a cell of the origin
  EXPECT_EQ(format->LivePoints(), 8u);
  format->Finish(1000);
  ASSERT_EQ(writer.Layers.size(), 1u);
  ASSERT_EQ(writer.Layers[0].Rings.size(), 1u);
  EXPECT_EQ(Sorted(writer.Layers[0].Rings[0]), Square(-30000, -20000, 60000, 5000));
}

TEST_F(SolidSingleFormat, TransformIsAppliedToTracedPoints) {
  // The six numbers are two rows of three: factors for x and y, then the shift. For the box below,
  // y from 2000 to 5000 becomes x' from -4900 to -1900, and x from 1000 to 3000 becomes y'.
  const double quarterTurn[6] = {0, -1, 100, 1, 0, 0};  // x' = -y + 100, y' = x
  format->SetTransform(quarterTurn);
  AddBox(*format, {1000, 2000, 0}, {3000, 5000, 2000});
  format->Finish(1000);
  ASSERT_EQ(writer.Layers.size(), 1u);
  ASSERT_EQ(writer.Layers[0].Rings.size(), 1u);
  EXPECT_EQ(Sorted(writer.Layers[0].Rings[0]), Square(-4900, 1000, -1900, 3000));
  // A rotation keeps the turning sense, so the outer contour must still be marked clockwise.
  EXPECT_EQ(writer.Layers[0].Orientations, std::vector<uint8_t>{1});
}

// Runs f on a thread and fails (ending the program) when it does not end in time.
void WithinSeconds(int seconds, const std::function<void()>& f) {
  // The task stores an exception thrown by f in the future instead of letting it end the program
  // from the worker. The future has to be taken before the task is moved into the thread.
  std::packaged_task<void()> task(f);
  auto done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "the format did not end within " << seconds << " s";
    std::fprintf(stderr, "hang: ending the test program\n");
    // A hanging thread cannot be stopped, and it still uses objects of the caller by reference.
    // Returning would destroy them under it, and destroying an unjoined thread terminates anyway,
    // so the process ends here without any cleanup.
    std::_Exit(3);
  }
  worker.join();
  // Rethrows in the test's own thread whatever f threw, after the worker has been joined.
  done.get();
}

// Skip is the face name that AddBox leaves out, or the word "triangle" for a single triangle in
// place of the box. SquareKept tells whether the cuts through the body still yield their contour.
struct OpenRow {
  const char* Name;
  std::string Skip;
  bool SquareKept;
};

class SolidOpenSurface : public ::testing::TestWithParam<OpenRow> {};

TEST_P(SolidOpenSurface, NeitherHangsNorCrashes) {
  const OpenRow& row = GetParam();
  TempFolder dir;
  RecordingSliceIO writer(dir);
  WithinSeconds(10, [&] {
    auto format = MakeSolidSingleSliceFormat(&writer, 2, 2, 0, 0, 10000, 1000, 1);
    format->SetTransform(kIdentity);
    format->SetStartHeights(0);
    format->BeginGridOutput();
    if (row.Skip == "triangle") {
      AddTriangle(*format, {0, 0, 0}, {5000, 0, 0}, {0, 0, 3000});
    } else {
      AddBox(*format, {1000, 1000, 0}, {9000, 9000, 3000}, row.Skip);
    }
    format->Finish(5000);
    // Half-edges that never found a twin must be released too once the sweep has passed them, or
    // an open surface would keep its records to the end.
    EXPECT_EQ(format->LiveEdges(), 0u);
    EXPECT_EQ(format->LivePoints(), 0u);
  });
  ASSERT_EQ(writer.Layers.size(), 5u);
  // The box is lowered to a top of 2999, so the cuts at 0, 1000 and 2000 meet it. The layers at
  // 3000 and 4000 lie above it and only count towards the five written.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writer.Layers[i].Rings.size(), row.SquareKept ? 1u : 0u) << writer.Layers[i].Z;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SolidOpenSurface,
    ::testing::Values(
        // A crossed half-edge without twin ends the trace; its contour is dropped.
        OpenRow{"SideMissing", "+x", false}, OpenRow{"LoneTriangle", "triangle", false},
        // The open top is not crossed by any cut: the sides still close.
        OpenRow{"TopMissing", "+z", true}),
    [](const ::testing::TestParamInfo<OpenRow>& info) { return std::string(info.param.Name); });

TEST(SolidSliceFormat, MultipleFormatWritesEveryLayerToAllSeventeenFiles) {
  TempFolder dir;
  RecordingSplit split(dir);
  const auto& writers = split.Writers;
  // The first two writers are passed singly and the fifteen connection outputs as an array, so
  // connection k is writers[2 + k].
  auto format = MakeSolidMultipleSliceFormat(writers[0].get(), writers[1].get(), split.Connections, 2, 2, 0, 0, 10000,
                                             1000, 1);
  format->SetTransform(kIdentity);
  format->SetStartHeights(0);
  EXPECT_TRUE(format->WriteHeaders());
  EXPECT_EQ(split.Headers, "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 ");
  format->BeginFoundationOutput();
  AddBox(*format, {0, 0, 0}, {4000, 4000, 2000});
  format->BeginConnectionOutput(0, 4);  // uf2p: output 2 + 4
  // Lowered to 499 and 2499, this box is missed by the cut at 0 and met by those at 1000 and 2000.
  // Its file therefore starts with an empty layer.
  AddBox(*format, {1000, 1000, 500}, {2000, 2000, 2500});
  format->Finish(3000);
  for (int i = 0; i < 17; ++i) {
    // Files that receive no shape still get the header, the three layers and the end mark, so the
    // layers of all outputs correspond by index.
    EXPECT_EQ(writers[i]->Events, "HLLLE") << "output " << i;
    // Outputs 1 and 6 took the foundation and the connection. Anything in another file would mean
    // that a shape went to the wrong output.
    if (i == 1 || i == 6) continue;
    for (const auto& layer : writers[i]->Layers) EXPECT_TRUE(layer.Rings.empty()) << i;
  }
  EXPECT_EQ(writers[1]->Layers[1].Rings.size(), 1u);
  EXPECT_TRUE(writers[6]->Layers[0].Rings.empty());
  ASSERT_EQ(writers[6]->Layers[1].Rings.size(), 1u);
  EXPECT_EQ(Sorted(writers[6]->Layers[1].Rings[0]), Square(1000, 1000, 2000, 2000));
  EXPECT_FALSE(format->WriteFailed());
}

// Reads every layer of a slice file; -1 when the file does not read.
int ReadLayerCount(const std::wstring& path) {
  M2DSliceIO_slc in;
  // The -1 keeps an unreadable file apart from a readable one without layers, which gives 0.
  if (!in.Open(path, 0) || !in.DoReadHeader(0)) return -1;
  int count = 0;
  M2DSlice s;
  while (in.ReadLayer(s, true)) ++count;
  return count;
}

TEST(SolidSliceFormat, OneFailingFileOfTheSplitLeavesTheOthersComplete) {
  // The device can be opened like a file but refuses the data written to it, which imitates a full
  // disk. Systems without it skip the test.
  std::FILE* probe = std::fopen("/dev/full", "wb");
  if (!probe) GTEST_SKIP() << "no /dev/full";
  std::fclose(probe);
  TempFolder dir;
  std::vector<std::unique_ptr<M2DSliceIO_slc>> writers(17);
  for (int i = 0; i < 17; ++i) {
    writers[i] = std::make_unique<M2DSliceIO_slc>();
    const std::wstring path = i == 6 ? std::wstring(L"/dev/full") : dir.WideFile("out" + std::to_string(i) + ".slc");
    ASSERT_TRUE(writers[i]->Open(path, 1)) << i;
  }
  I2DSliceIO* connections[15];
  // Plain pointers without ownership: the vector of writers keeps the files alive until after the
  // format is gone and the results have been checked.
  for (int i = 0; i < 15; ++i) connections[i] = writers[2 + i].get();
  // The format is built inside the task, so its destruction also falls under the time limit; a
  // wait on the failed output would show up here as well.
  WithinSeconds(10, [&] {
    auto format = MakeSolidMultipleSliceFormat(writers[0].get(), writers[1].get(), connections, 2, 2, 0, 0, 10000,
                                               1000, 1);
    format->SetTransform(kIdentity);
    format->SetStartHeights(0);
    format->WriteHeaders();
    format->BeginGridOutput();
    AddBox(*format, {0, 0, 0}, {4000, 4000, 3000});
    format->BeginConnectionOutput(0, 4);  // output 6, the failing one
    AddBox(*format, {1000, 1000, 0}, {2000, 2000, 3000});
    format->Finish(4000);
  });
  for (int i = 0; i < 17; ++i) {
    writers[i]->File().Close();
    const bool finalized = writers[i]->DoFinalize();
    // Buffered data may fail only when it is flushed, so the result is judged after closing, and a
    // failure counts whether finalizing or the file's error state reports it.
    const bool clean = finalized && writers[i]->File().GetError() == 0;
    if (i == 6) {
      EXPECT_FALSE(clean) << "the file on a full device reports its failure";
    } else {
      EXPECT_TRUE(clean) << i;
      // Finish(4000) gives the cuts 0, 1000, 2000 and 3000. The count is 4 in files without any
      // shape too, so a file cut short by its neighbour's failure would be noticed.
      EXPECT_EQ(ReadLayerCount(dir.WideFile("out" + std::to_string(i) + ".slc")), 4) << i;
    }
  }
}

// ---- Through the real writers, read back ----

struct WriterRow {
  const char* Name;
  std::function<std::unique_ptr<I2DSliceIO>()> Make;
  int32_t Resolution;
};

class SolidFormatThroughWriter : public ::testing::TestWithParam<WriterRow> {};

TEST_P(SolidFormatThroughWriter, ContoursReadBack) {
  const WriterRow& row = GetParam();
  TempFolder dir;
  const std::wstring path = dir.WideFile("solid");
  {
    std::unique_ptr<I2DSliceIO> io = row.Make();
    ASSERT_TRUE(io->Open(path, 1));
    auto format = MakeSolidSingleSliceFormat(io.get(), 3, 3, 0, 0, 10000, 500, row.Resolution);
    format->SetTransform(kIdentity);
    // The platform is at 1000, so the first cut lies there and not at 0, and the first box rests
    // on it without being lowered at its base.
    format->SetStartHeights(1000);
    ASSERT_TRUE(format->WriteHeaders());
    format->BeginGridOutput();
    AddBox(*format, {1000, 1000, 1000}, {9000, 6000, 3000});
    format->BeginConnectionOutput(1, 1);
    // Starts between two cuts: a cut just above a lowered bottom would
    // cross its diagonals within the simplification tolerance of a corner.
    AddBox(*format, {15000, 1000, 1750}, {19000, 5000, 3250});
    // Writes part of the layers before the end, so the file read back also proves that the sweep
    // resumes correctly between the two calls.
    format->FlushLayersUpTo(2000);
    format->Finish(3500);
    EXPECT_FALSE(format->WriteFailed());
    ASSERT_NO_FATAL_FAILURE(testing::CloseWritten(*io));
  }
  std::unique_ptr<I2DSliceIO> in = row.Make();
  ASSERT_NO_FATAL_FAILURE(testing::OpenWritten(*in, path));
  std::vector<int32_t> heights;
  std::vector<std::vector<std::vector<XY>>> rings;
  M2DSlice s;
  while (in->ReadLayer(s, true)) {
    heights.push_back(s.Height.Z);
    auto layer = testing::RingsOf(s);
    for (auto& ring : layer) ring = Sorted(ring);
    // The order of the contours within a layer is not part of the check, so rings and layers are
    // both sorted before the comparison.
    std::sort(layer.begin(), layer.end());
    rings.push_back(layer);
  }
  // Every cut height from the platform is written, the empty ones too.
  EXPECT_EQ(heights, (std::vector<int32_t>{1000, 1500, 2000, 2500, 3000}));
  // Stops the test here on a wrong count, since the comparisons below index five layers.
  ASSERT_EQ(rings.size(), 5u);
  const auto a = Square(1000, 1000, 9000, 6000);
  const auto b = Square(15000, 1000, 19000, 5000);
  // The first box reaches up to 2999 and is met from 1000 to 2500. The second spans 1749 to 3249
  // and is met from 2000 to 3000, so the two share the layers at 2000 and 2500.
  EXPECT_EQ(rings[0], std::vector<std::vector<XY>>{a});
  EXPECT_EQ(rings[1], std::vector<std::vector<XY>>{a});
  EXPECT_EQ(rings[2], (std::vector<std::vector<XY>>{a, b}));
  EXPECT_EQ(rings[3], (std::vector<std::vector<XY>>{a, b}));
  EXPECT_EQ(rings[4], std::vector<std::vector<XY>>{b});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SolidFormatThroughWriter,
    ::testing::Values(WriterRow{"Slc", [] { return std::unique_ptr<I2DSliceIO>(new M2DSliceIO_slc); }, 1},
                      WriterRow{"Sli", [] { return std::unique_ptr<I2DSliceIO>(new M2DSliceIO_sli_3ds); }, 100},
                      WriterRow{"Cli", [] { return std::unique_ptr<I2DSliceIO>(new M2DSliceIO_cli); }, 1000}),
    [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
