#include "mesh/SliceFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <filesystem>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mesh/SliceIOSlc.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::LayerContent;
using testing::RingsOf;
using testing::TempFolder;
using testing::SquaresAt;
using testing::TestLayer;
using testing::WriteSlcFile;
using testing::XY;
using Rings = std::vector<std::vector<XY>>;

constexpr uint16_t kSlc = 4;

std::vector<TestLayer> Layers(std::initializer_list<std::pair<int32_t, LayerContent>> list) {
  std::vector<TestLayer> out;
  for (const auto& [z, content] : list) out.push_back({z, content});
  return out;
}

std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step) {
  std::vector<int32_t> out;
  for (int64_t z = from; z <= to; z += step) out.push_back(static_cast<int32_t>(z));
  return out;
}

// ---- layer maps ----

struct MapEntry {
  int32_t Z;
  bool Gap;
  uint64_t FileLayer;
};

struct MapRow {
  const char* Name;
  std::vector<TestLayer> File;
  int32_t MaxZ;
  bool Regular;
  int32_t Step;
  std::vector<MapEntry> Entries;
};

std::vector<TestLayer> WithTail(std::vector<int32_t> zs, int32_t tail) {
  zs.push_back(tail);
  return SquaresAt(zs);
}

const MapRow kMapRows[] = {
    {"Regular", SquaresAt({100, 200, 300, 400}), INT_MAX, true, 100,
     {{100, false, 0}, {200, false, 1}, {300, false, 2}, {400, false, 3}}},
    {"Gapped", SquaresAt({100, 200, 400, 500}), INT_MAX, true, 100,
     {{100, false, 0}, {200, false, 1}, {300, true, 0}, {400, false, 2}, {500, false, 3}}},
    {"OffGridAfterTenSteps", WithTail(Range(0, 1000, 100), 1150), INT_MAX, false, 100, {}},
    {"OneUnitOffGrid", SquaresAt({100, 200, 301}), INT_MAX, false, 100, {}},
    {"FirstLayerWithoutContoursSkipped",
     Layers({{50, LayerContent::HatchOnly}, {100, LayerContent::Square}, {200, LayerContent::Square}}), INT_MAX,
     true, 100, {{100, false, 1}, {200, false, 2}}},
    {"MaxZBelowSecondLayer", SquaresAt({100, 200, 300}), 150, true, 100, {{100, false, 0}}},
    {"LayerBelowGridAfterMaxZ", WithTail(Range(100, 1100, 100), 1150), 150, false, 100, {}},
    {"SingleLayer", SquaresAt({700}), INT_MAX, true, -1, {{700, false, 0}}},
    // A valid file without layers, or without any contour point, has no grid.
    {"NoLayers", {}, INT_MAX, false, -1, {}},
    {"NoContourPoints", Layers({{100, LayerContent::HatchOnly}, {200, LayerContent::Empty}}), INT_MAX, false, -1, {}},
    // Two layers at one z give a step of 0: no grid instead of an endless loop.
    {"DuplicateZ", SquaresAt({100, 200, 200, 300}), INT_MAX, false, -1, {}},
    {"DuplicateZAfterTenSteps", WithTail(Range(0, 1000, 100), 1000), INT_MAX, false, 100, {}},
    // Up to the highest z a file may hold, the grid steps past maxZ without
    // wrapping (z values a float32 millimetre value holds exactly).
    {"GridAtTheCoordinateLimit", SquaresAt(Range(1073740000, 1073741250, 625)), INT_MAX, true, 625,
     {{1073740000, false, 0}, {1073740625, false, 1}, {1073741250, false, 2}}},
};

class SliceLayerMapTest : public ::testing::TestWithParam<MapRow> {};

TEST_P(SliceLayerMapTest, PlacesLayersOnTheGrid) {
  const MapRow& row = GetParam();
  TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  ASSERT_TRUE(WriteSlcFile(path, row.File));
  MSliceFile file(path, kSlc, false, 0, true);
  ASSERT_TRUE(file.IsValid());
  ASSERT_EQ(file.LayerCount(), row.File.size());

  MSliceLayerMap map(&file, row.MaxZ);
  EXPECT_EQ(map.IsRegular(), row.Regular);
  EXPECT_EQ(map.LayerStep(), row.Step);
  EXPECT_EQ(map.FileLayerCount(), row.File.size());
  ASSERT_EQ(map.EntryCount(), row.Entries.size());
  for (size_t k = 0; k < row.Entries.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(map.Entries()[k].Z, row.Entries[k].Z);
    EXPECT_EQ(map.Entries()[k].Gap, row.Entries[k].Gap);
    EXPECT_EQ(map.Entries()[k].FileLayer, row.Entries[k].FileLayer);
  }

  // A copy shares the entries and reads the same layers through a file of its own.
  MSliceLayerMap copy(map);
  EXPECT_TRUE(copy.OwnsFile());
  EXPECT_NE(copy.File(), &file);
  EXPECT_EQ(&copy.Entries(), &map.Entries());
  M2DSlice a, b;
  for (uint64_t k = 0; k < map.EntryCount(); ++k) {
    map.ReadLayer(a, k);
    copy.ReadLayer(b, k);
    EXPECT_EQ(RingsOf(a.Contours), RingsOf(b.Contours));
    EXPECT_EQ(a.Height.Z, row.Entries[k].Gap ? M2DSliceLayerHeight::UndefinedZ : row.Entries[k].Z);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SliceLayerMapTest, ::testing::ValuesIn(kMapRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Three layers give room for 3 * 64 grid steps; layers at 0 and 1 set the
// step to 1 unit, so the third layer's z decides how many the grid needs.
TEST(SliceLayerMapTest, GridOfMostlyGapsIsBoundedByTheLayersOfTheFile) {
  struct Row {
    const char* Name;
    int32_t Top;
    int32_t MaxZ;
    bool Regular;
    uint64_t Entries;
  };
  const Row rows[] = {
      {"AllStepsTheLayersAllow", 191, INT_MAX, true, 192},
      {"OneStepMore", 192, INT_MAX, false, 0},
      {"ThirdLayerFarAbove", 1073741000, INT_MAX, false, 0},
      // Only the grid up to maxZ is built: a far layer above it costs nothing.
      {"FarLayerAboveMaxZ", 1073741000, 100, true, 101},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TempFolder dir;
    const std::wstring path = dir.WideFile("far.slc");
    ASSERT_TRUE(WriteSlcFile(path, SquaresAt({0, 1, row.Top})));
    MSliceFile file(path, kSlc, false, 0, true);
    ASSERT_TRUE(file.IsValid());
    MSliceLayerMap map(&file, row.MaxZ);
    EXPECT_EQ(map.IsRegular(), row.Regular);
    EXPECT_EQ(map.EntryCount(), row.Entries);
    EXPECT_EQ(map.LayerStep(), 1);
  }
}

TEST(SliceLayerMapTest, FileThatIsNotValidGivesAnEmptyIrregularMap) {
  TempFolder dir;
  MSliceFile file(dir.WideFile("missing.slc"), kSlc, false, 0, true);
  EXPECT_FALSE(file.IsValid());
  MSliceLayerMap map(&file, INT_MAX);
  EXPECT_FALSE(map.IsRegular());
  EXPECT_EQ(map.LayerStep(), -1);
  EXPECT_EQ(map.EntryCount(), 0u);
  MSliceLayerMap copy(map);
  EXPECT_FALSE(copy.File()->IsValid());
}

// ---- scanning ----

// A part cut at a fine layer step gives hundreds of thousands of layers; a
// cancel stops the scan, which indexes nothing and says why.
TEST(SliceFileScanTest, TheAbortFlagStopsAScanOfManyLayers) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("fine.slc");
  std::vector<int32_t> zs(3 * MSliceFile::kLayersPerAbortPoll);
  std::iota(zs.begin(), zs.end(), 1);
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt(zs)));
  {
    const ScopedAbortRequest abort;
    MSliceFile file(path, kSlc, false, 0, true);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.ScanFault(), MSliceScanFault::Aborted);
    EXPECT_EQ(file.LayerCount(), 0u);
  }
  MSliceFile file(path, kSlc, false, 0, true);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(file.LayerCount(), zs.size());
}

TEST(SliceFileScanTest, RecordsLayersExtentsAndTotals) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt({100, 200, 300})));
  MSliceFile file(path, kSlc, false, 0, true);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(file.ScanFault(), MSliceScanFault::None);
  ASSERT_EQ(file.LayerCount(), 3u);
  EXPECT_EQ(file.Layers()[2].Z, 300);
  EXPECT_LT(file.Layers()[0].Offset, file.Layers()[1].Offset);
  EXPECT_EQ(file.LastZ(), 300);
  EXPECT_EQ(file.MinX(), 0);
  EXPECT_EQ(file.MaxX(), testing::SquareSide(2));
  EXPECT_EQ(file.MinY(), 0);
  EXPECT_EQ(file.MaxY(), testing::SquareSide(2));
  double length = 0, area = 0;
  for (int i = 0; i < 3; ++i) {
    length += 4.0 * testing::SquareSide(i);
    area += double(testing::SquareSide(i)) * testing::SquareSide(i);
  }
  EXPECT_DOUBLE_EQ(file.ContourLength(), length);
  EXPECT_DOUBLE_EQ(file.LongestLayerContour(), 4.0 * testing::SquareSide(2));
  EXPECT_DOUBLE_EQ(std::abs(file.Area()), area);
  // An SLC file has no hatch spacings; its resolution is 1.
  EXPECT_EQ(file.Parameters().HatchSpacingX, 0);
  EXPECT_EQ(file.Parameters().HatchSpacingY, 0);
  EXPECT_EQ(file.HatchSpacingX(), 0);
  EXPECT_EQ(file.Parameters().Resolution, 1);
}

TEST(SliceFileScanTest, FilesThatCannotBeScannedAreNotValid) {
  TempFolder dir;
  const std::wstring garbage = dir.WideFile("garbage.slc");
  testing::WriteAllBytes(dir.Path() / "garbage.slc", {'n', 'o', ' ', 'h', 'e', 'a', 'd', 'e', 'r'});
  const std::wstring good = dir.WideFile("good.slc");
  ASSERT_TRUE(WriteSlcFile(good, SquaresAt({100})));
  struct Row {
    const char* Name;
    std::wstring Path;
    uint16_t Format;
    MSliceScanFault Fault;
  } rows[] = {
      {"missing", dir.WideFile("missing.slc"), kSlc, MSliceScanFault::OpenFailed},
      {"no header", garbage, kSlc, MSliceScanFault::HeaderFailed},
      {"unknown format", good, 77, MSliceScanFault::NoReader},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    MSliceFile file(row.Path, row.Format, false, 0, true);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.ScanFault(), row.Fault);
    M2DSlice slice;
    file.ReadLayer(slice, 0);
    EXPECT_TRUE(slice.IsEmpty());
    EXPECT_EQ(slice.Height.Z, M2DSliceLayerHeight::UndefinedZ);
    MSliceFile copy(file);
    EXPECT_FALSE(copy.IsValid());
  }
}

// A reader whose window cannot be had (larger than any address space) has
// run out of memory: std::bad_alloc, never a file that is not valid, which
// its owner would take for a file without layers.
TEST(SliceFileScanTest, AWindowThatCannotBeHadIsAShortageNotAFileWithoutLayers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process instead of throwing";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator ends the process instead of throwing";
#endif
#endif
  TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt({100, 200})));
  EXPECT_THROW(MSliceFile(path, kSlc, false, int64_t{1} << 60, true), std::bad_alloc);
  // The same file with a window that can be had.
  const MSliceFile file(path, kSlc, false, 0, true);
  EXPECT_TRUE(file.IsValid());
  EXPECT_EQ(file.LayerCount(), 2u);
}

// A scan that stops before the end of the layer data reports the layer
// instead of making a shorter part of a cut or corrupted file.
TEST(SliceFileScanTest, DamagedOrCutShortFileReportsTheLayer) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("whole.slc");
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt({100, 200, 300, 400, 500})));
  MSliceFile whole(path, kSlc, false, 0, true);
  ASSERT_TRUE(whole.IsValid());
  const std::vector<uint8_t> bytes = testing::ReadAllBytes(dir.Path() / "whole.slc");
  const auto offset = [&whole](int i) { return static_cast<size_t>(whole.Layers()[i].Offset); };

  struct Row {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint64_t Layer;
  };
  std::vector<uint8_t> nanVertex = bytes;
  // Layer 2: z, boundary count, vertex and gap counts, then the first x.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(nanVertex.data() + offset(2) + 16, &nan, 4);
  const Row rows[] = {
      {"cut inside layer 3", {bytes.begin(), bytes.begin() + offset(3) + 10}, 3},
      {"cut before layer 3", {bytes.begin(), bytes.begin() + offset(3)}, 3},
      {"end record missing", {bytes.begin(), bytes.end() - 8}, 5},
      {"bad vertex in layer 2", nanVertex, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    testing::WriteAllBytes(dir.Path() / "damaged.slc", row.Bytes);
    MSliceFile file(dir.WideFile("damaged.slc"), kSlc, false, 0, true);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.ScanFault(), MSliceScanFault::DamagedLayer);
    EXPECT_EQ(file.DamagedLayer(), row.Layer);
    MSliceLayerMap map(&file, INT_MAX);
    EXPECT_FALSE(map.IsRegular());
  }
}

// Formats without an end record end with the file: a layer cut short is
// damage, not the end.
TEST(SliceFileScanTest, EveryFormatScansWholeFilesAndReportsCutOnes) {
  TempFolder dir;
  const struct {
    const char* Name;
    uint16_t Format;
    int32_t Resolution;
  } rows[] = {{"slc", 4, 1}, {"cli long", 0, 1000}, {"cli short", 35, 1000}, {"sli", 3, 1000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::wstring path = dir.WideFile("part");
    ASSERT_TRUE(testing::WriteSliceFile(path, SquaresAt({100, 200, 400, 500}), row.Format, row.Resolution));
    MSliceFile file(path, row.Format, false, 0, true);
    ASSERT_TRUE(file.IsValid());
    ASSERT_EQ(file.LayerCount(), 4u);
    MSliceLayerMap map(&file, INT_MAX);
    EXPECT_TRUE(map.IsRegular());
    EXPECT_EQ(map.EntryCount(), 5u);
    M2DSlice slice;
    file.ReadLayer(slice, 3);
    EXPECT_EQ(slice.Height.Z, 500);
    EXPECT_EQ(slice.Contours.ContourCount, 1);

    std::vector<uint8_t> bytes = testing::ReadAllBytes(dir.Path() / "part");
    bytes.resize(static_cast<size_t>(file.Layers()[2].Offset) + 9);  // inside its first block
    testing::WriteAllBytes(dir.Path() / "cut", bytes);
    MSliceFile cut(dir.WideFile("cut"), row.Format, false, 0, true);
    EXPECT_FALSE(cut.IsValid());
    EXPECT_EQ(cut.ScanFault(), MSliceScanFault::DamagedLayer);
    EXPECT_EQ(cut.DamagedLayer(), 2u);
  }
}

TEST(SliceFileScanTest, FileWithoutLayersIsValidAndEmpty) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("empty.slc");
  ASSERT_TRUE(WriteSlcFile(path, {}));
  MSliceFile file(path, kSlc, false, 0, true);
  EXPECT_TRUE(file.IsValid());
  EXPECT_EQ(file.LayerCount(), 0u);
  EXPECT_EQ(file.FirstContourLayer(), 0u);
  EXPECT_EQ(file.SmallestLayerStep(0), -1);
}

TEST(SliceFileScanTest, SmallestLayerStepLooksAtTenDifferences) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("steps.slc");
  // Differences 100 x 10, then one of 50 (the 11th from layer 0).
  std::vector<int32_t> zs = Range(0, 1000, 100);
  zs.push_back(1050);
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt(zs)));
  MSliceFile file(path, kSlc, false, 0, true);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(file.SmallestLayerStep(0), 100);
  EXPECT_EQ(file.SmallestLayerStep(1), 50);
  EXPECT_EQ(file.SmallestLayerStep(10), 50);
  EXPECT_EQ(file.SmallestLayerStep(11), -1);
}

// ---- reading in any order ----

std::vector<TestLayer> StarLayers(int count) {
  std::vector<TestLayer> out;
  for (int i = 0; i < count; ++i) out.push_back({1000 + 100 * i, LayerContent::Star});
  return out;
}

Rings ReadRings(MSliceFile& file, uint64_t i, int32_t* z = nullptr) {
  M2DSlice slice;
  file.ReadLayer(slice, i);
  if (z) *z = slice.Height.Z;
  return RingsOf(slice.Contours);
}

TEST(SliceFileReadTest, RandomAndBackwardReadsMatchSequentialOnes) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("stars.slc");
  constexpr int kLayers = 24;
  ASSERT_TRUE(WriteSlcFile(path, StarLayers(kLayers)));

  MSliceFile reference(path, kSlc, false, 0, true);
  ASSERT_TRUE(reference.IsValid());
  std::vector<Rings> sequential;
  for (int i = 0; i < kLayers; ++i) {
    int32_t z = 0;
    sequential.push_back(ReadRings(reference, i, &z));
    ASSERT_EQ(z, 1000 + 100 * i);
    ASSERT_EQ(sequential.back().size(), 1u);
    ASSERT_EQ(sequential.back()[0].size(), size_t(testing::kStarPoints));
  }
  const int64_t layerBytes = reference.Layers()[1].Offset - reference.Layers()[0].Offset;

  std::vector<uint64_t> backward(kLayers);
  std::iota(backward.rbegin(), backward.rend(), 0);
  std::vector<uint64_t> shuffled(kLayers);
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<uint64_t> zigzag;  // forward, then back, then forward again
  for (int i = 0; i < kLayers; ++i) zigzag.push_back(i);
  for (int i = kLayers - 2; i >= 0; i -= 3) zigzag.push_back(i);
  for (int i = 5; i < kLayers; i += 2) zigzag.push_back(i);

  // Windows smaller than a layer, a few layers long, and larger than the file.
  const int64_t windows[] = {64, layerBytes / 2, layerBytes * 3 + 17, 0};
  for (const int64_t window : windows) {
    for (const auto* order : {&backward, &shuffled, &zigzag}) {
      SCOPED_TRACE(::testing::Message() << "window " << window << ", order starting " << order->front());
      MSliceFile file(path, kSlc, false, window, true);
      ASSERT_TRUE(file.IsValid());
      MSliceFile copy(file);
      ASSERT_TRUE(copy.IsValid());
      for (uint64_t i : *order) {
        EXPECT_EQ(ReadRings(file, i), sequential[i]) << "layer " << i;
        EXPECT_EQ(ReadRings(copy, i), sequential[i]) << "copy, layer " << i;
      }
    }
  }
}

// Records the offsets a file seeks to, so that window placements show.
class SeekRecordingSlc : public M2DSliceIO_slc {
 public:
  bool SeekTo(int64_t offset) override {
    Seeks.push_back(offset);
    return M2DSliceIO_slc::SeekTo(offset);
  }
  std::vector<int64_t> Seeks;
};

TEST(SliceFileReadTest, BackwardRunPlacesTheWindowOnceAndReadsFromIt) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("stars.slc");
  constexpr int kLayers = 12;  // about 58 KiB: the whole run fits the 256 KiB window
  ASSERT_TRUE(WriteSlcFile(path, StarLayers(kLayers)));
  auto reader = std::make_shared<SeekRecordingSlc>();
  MSliceFile file(path, reader, false);
  ASSERT_TRUE(file.IsValid());
  const auto& layers = file.Layers();

  M2DSlice slice;
  file.ReadLayer(slice, 10);
  reader->Seeks.clear();
  for (int i = 9; i >= 0; --i) file.ReadLayer(slice, i);

  // The window is placed once, ending just after layer 9 (the start clamps
  // to layer 0 here); every read then only seeks to its own layer.
  std::vector<int64_t> expected = {layers[0].Offset};
  for (int i = 9; i >= 0; --i) expected.push_back(layers[i].Offset);
  EXPECT_EQ(reader->Seeks, expected);
}

TEST(SliceFileReadTest, SequentialReadsDoNotSeek) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("squares.slc");
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt({100, 200, 300, 400})));
  auto reader = std::make_shared<SeekRecordingSlc>();
  MSliceFile file(path, reader, false);
  ASSERT_TRUE(file.IsValid());
  M2DSlice slice;
  file.ReadLayer(slice, 0);
  reader->Seeks.clear();
  for (int i = 1; i < 4; ++i) file.ReadLayer(slice, i);
  EXPECT_TRUE(reader->Seeks.empty());
}

}  // namespace
}  // namespace Vorpex
