// Slice files in the forms other programs write: header values as they spell
// them, units that are not a whole fraction of a millimetre, files cut at a
// layer boundary. Each either reads to the geometry the file means or fails
// with the file's fault named.

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/SliceFile.h"
#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::ByteImage;
using testing::OpenedSliceFile;
using testing::TempFolder;

// A long-form CLI file: the header with the given $$UNITS text (and any
// further header lines), one layer at stored z holding one closed polyline
// of the given stored points.
std::vector<uint8_t> CliFile(const std::string& units, float z, const std::vector<std::pair<float, float>>& points,
                             const std::string& moreHeader = "") {
  ByteImage img;
  img.Text("$$HEADERSTART\r\n$$BINARY\r\n$$UNITS/" + units + "\r\n$$VERSION/200\r\n" + moreHeader + "$$HEADEREND");
  img.U16(127).F32(z);
  img.U16(130).U32(1).U32(1).U32(static_cast<uint32_t>(points.size()));
  for (const auto& [x, y] : points) img.F32(x).F32(y);
  return img.Bytes();
}

struct UnitsRow {
  const char* Name;
  std::string Units;
  float StoredZ;
  std::vector<std::pair<float, float>> Stored;
  int32_t Resolution;  // whole steps per millimetre the header reports
  int32_t Z;           // internal units
  std::vector<std::pair<int32_t, int32_t>> Points;  // internal units
  const char* Error;   // expected header fault text; null when the file reads
};

// Coordinates read back within one internal unit of stored value x units
// (10000 internal units per mm), whichever way the units are written.
const UnitsRow kUnitsRows[] = {
    {"exponent form", "1e-3", 100, {{12.5f, -3}, {4000, 2}}, 1000, 1000, {{125, -30}, {40000, 20}}, nullptr},
    {"leading point", ".001", 100, {{12.5f, -3}}, 1000, 1000, {{125, -30}}, nullptr},
    {"sign and capital exponent", "+1E-02", 7, {{1, -1}}, 100, 700, {{100, -100}}, nullptr},
    {"decimal comma", "0,005", 50, {{3, 1}}, 200, 2500, {{150, 50}}, nullptr},
    {"fixed width as written here", "0.001000000000000", 1, {{1, 2}}, 1000, 10, {{10, 20}}, nullptr},
    // Not a whole fraction of a millimetre: scaled by the exact unit; the
    // resolution is only the nearest whole number of steps per millimetre.
    {"0.4 mm", "0.4", 3, {{1, 2.5f}, {-7, 0.25f}}, 3, 12000, {{4000, 10000}, {-28000, 1000}}, nullptr},
    {"0.3 mm", "0.3", 10, {{7, 1}, {0.5f, 3333}}, 3, 30000, {{21000, 3000}, {1500, 9999000}}, nullptr},
    // A thousandth of an inch: 25.4 internal units per step.
    {"0.00254 mm", "0.00254", 250, {{1000, 393.7f}, {-1, 0.5f}}, 394, 6350, {{25400, 10000}, {-25, 13}}, nullptr},
    {"steps larger than a millimetre", "3", 2, {{1, -2}}, 1, 60000, {{30000, -60000}}, nullptr},
    {"zero", "0.000", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"0.000\" is not a number above 0"},
    {"negative", "-0.001", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"-0.001\" is not a number above 0"},
    {"text", "abc", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"abc\" is not a number above 0"},
    {"digits then text", "0.01mm", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"0.01mm\" is not a number above 0"},
    {"not a number", "nan", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"nan\" is not a number above 0"},
    {"infinite", "1e400", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"1e400\" is not a number above 0"},
    {"missing", "", 1, {{1, 1}}, 0, 0, {}, "the $$UNITS value \"\" is not a number above 0"},
};

class CliUnits : public ::testing::TestWithParam<UnitsRow> {};

TEST_P(CliUnits, ReadToTheGeometryTheyMeanOrFailNamingTheValue) {
  const UnitsRow& row = GetParam();
  OpenedSliceFile<M2DSliceIO_cli> f(CliFile(row.Units, row.StoredZ, row.Stored));
  if (row.Error != nullptr) {
    EXPECT_FALSE(f.header);
    EXPECT_EQ(f.io.HeaderFaultText(), row.Error);
    return;
  }
  ASSERT_TRUE(f.header) << f.io.HeaderFaultText();
  EXPECT_TRUE(f.io.HeaderFaultText().empty());
  EXPECT_EQ(f.io.Resolution(), row.Resolution);
  M2DSlice slice;
  ASSERT_TRUE(f.io.DoReadLayer(slice, false));
  EXPECT_EQ(slice.Height.Z, row.Z);
  ASSERT_EQ(slice.Contours.ContourCount, 1);
  const auto ring = testing::RingOf(*slice.Contours.FirstContour);
  ASSERT_EQ(ring.size(), row.Points.size());
  for (size_t i = 0; i < ring.size(); ++i) {
    EXPECT_EQ(ring[i], row.Points[i]) << "point " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, CliUnits, ::testing::ValuesIn(kUnitsRows), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.Name; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

// Every step of 0.3 mm across a range of stored values comes back within one
// internal unit of its true value (the old integer resolution 3 made it 3333).
TEST(CliUnitsExact, EveryStoredValueWithinOneUnit) {
  std::vector<std::pair<float, float>> stored;
  for (int i = 0; i < 200; ++i) stored.push_back({static_cast<float>(i * 37), static_cast<float>(i) / 7});
  OpenedSliceFile<M2DSliceIO_cli> f(CliFile("0.3", 0, stored));
  ASSERT_TRUE(f.header);
  M2DSlice slice;
  ASSERT_TRUE(f.io.DoReadLayer(slice, false));
  const auto ring = testing::RingOf(*slice.Contours.FirstContour);
  ASSERT_EQ(ring.size(), stored.size());
  for (size_t i = 0; i < ring.size(); ++i) {
    // True values in internal units: stored * 0.3 mm * 10000 units per mm.
    const int64_t trueX = int64_t{static_cast<int32_t>(i) * 37} * 3000;
    const double trueY = static_cast<double>(stored[i].second) * 3000;
    EXPECT_EQ(ring[i].first, trueX);
    EXPECT_LE(std::abs(ring[i].second - trueY), 1.0) << "point " << i;
  }
}

// ---- whole files: layer counts and units in the header ----

enum class Expect { Valid, Damaged, HeaderFault };

struct FileRow {
  const char* Name;
  uint16_t Format;
  std::vector<uint8_t> Bytes;
  Expect Outcome;
  uint64_t Layers;        // layers indexed (Valid), or the damaged layer's index
  int32_t FirstX;         // first vertex x of layer 0 as read (Valid, when Layers > 0)
  std::string Fault;      // header fault text (HeaderFault)
};

constexpr uint16_t kCli = 0;
constexpr uint16_t kSlc = 4;

// A CLI file written by this system with four square layers (its header
// declares $$LAYERS/000004), then cut or edited.
std::vector<uint8_t> OurCliFile(std::vector<MSliceFileLayerEntry>* layers = nullptr) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("four.cli");
  EXPECT_TRUE(testing::WriteSliceFile(path, testing::SquaresAt({100, 200, 300, 400}), kCli, 1000));
  if (layers != nullptr) {
    MSliceFile file(path, kCli, false, 0, true);
    EXPECT_TRUE(file.IsValid());
    *layers = file.Layers();
  }
  return testing::ReadAllBytes(dir.Path() / "four.cli");
}

std::vector<uint8_t> Replaced(std::vector<uint8_t> bytes, const std::string& from, const std::string& to) {
  std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return {text.begin(), text.end()};
}

// An SLC file with the given header words and one layer at z 0.5 holding a
// closed triangle whose first vertex is (2, 1) file units.
std::vector<uint8_t> SlcFile(const std::string& header) {
  ByteImage img;
  img.Text(header).U8(0x0D).U8(0x0A).U8(0x1A).Zeros(256).U8(0);
  img.F32(0.5f).U32(1).U32(4).U32(0);
  img.F32(2).F32(1).F32(3).F32(1).F32(2).F32(2).F32(2).F32(1);
  img.F32(1.0f).U32(0xFFFFFFFFu);
  return img.Bytes();
}

std::vector<FileRow> FileRows() {
  std::vector<MSliceFileLayerEntry> layers;
  const std::vector<uint8_t> whole = OurCliFile(&layers);
  const auto cutAt = [&whole, &layers](size_t layer) {
    return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(layers[layer].Offset));
  };
  return {
      {"cli whole", kCli, whole, Expect::Valid, 4, 0, ""},
      {"cli cut at a layer boundary", kCli, cutAt(2), Expect::Damaged, 2, 0, ""},
      {"cli cut before its first layer", kCli, cutAt(0), Expect::Damaged, 0, 0, ""},
      // Without a declared count nothing tells a cut file from a whole one.
      {"cli cut, header without a layer count", kCli, Replaced(cutAt(2), "$$LAYERS/000004\n", ""), Expect::Valid,
       2, 0, ""},
      {"cli declaring fewer layers than it holds", kCli, Replaced(whole, "$$LAYERS/000004", "$$LAYERS/000003"),
       Expect::Valid, 4, 0, ""},
      {"cli layer count that is no number", kCli, Replaced(whole, "$$LAYERS/000004", "$$LAYERS/four!!"),
       Expect::HeaderFault, 0, 0, "the $$LAYERS value \"four!!\" is not a whole number"},
      {"slc with inch inside the package name", kSlc,
       SlcFile("-SLCVER 2.0 -UNIT MM -TYPE PART -PACKAGE PINCHOT-WINCH -EXTENTS 0,0 0,0 0,0"), Expect::Valid, 1,
       20000, ""},
      {"slc unit in lower case", kSlc, SlcFile("-slcver 2.0 -unit inch -package mm"), Expect::Valid, 1, 508000, ""},
      {"slc without a unit", kSlc, SlcFile("-SLCVER 2.0 -PACKAGE INCHES"), Expect::Valid, 1, 20000, ""},
      {"slc unit that is neither", kSlc, SlcFile("-SLCVER 2.0 -UNIT CM"), Expect::HeaderFault, 0, 0,
       "the -UNIT value \"CM\" is neither MM nor INCH"},
      // A vertex beyond the coordinate limit (107374.1808 mm) damages its layer.
      {"slc vertex beyond the coordinate limit", kSlc,
       Replaced(SlcFile("-UNIT MM"), std::string("\x00\x00\x00\x40", 4), std::string("\x00\x00\xd2\x47", 4)),
       Expect::Damaged, 0, 0, ""},
  };
}

TEST(ForeignSliceFiles, ScanToTheirLayersOrReportTheFault) {
  for (const FileRow& row : FileRows()) {
    SCOPED_TRACE(row.Name);
    TempFolder dir;
    testing::WriteAllBytes(dir.Path() / "file", row.Bytes);
    MSliceFile file(dir.WideFile("file"), row.Format, false, 0, true);
    switch (row.Outcome) {
      case Expect::Valid: {
        ASSERT_TRUE(file.IsValid()) << file.GetSliceIO()->HeaderFaultText();
        EXPECT_EQ(file.LayerCount(), row.Layers);
        if (row.Layers == 0) break;
        M2DSlice slice;
        file.ReadLayer(slice, 0);
        ASSERT_NE(slice.Contours.FirstContour, nullptr);
        if (row.Format == kSlc) {
          // The triangle (2, 1) (3, 1) (2, 2) file units, in the file's unit.
          int32_t minX, minY, maxX, maxY;
          slice.GetBoundingBox(minX, minY, maxX, maxY);
          EXPECT_EQ(minX, row.FirstX);
          EXPECT_EQ(maxX, row.FirstX * 3 / 2);
          EXPECT_EQ(minY, row.FirstX / 2);
        }
        break;
      }
      case Expect::Damaged:
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(file.ScanFault(), MSliceScanFault::DamagedLayer);
        EXPECT_EQ(file.DamagedLayer(), row.Layers);
        break;
      case Expect::HeaderFault:
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(file.ScanFault(), MSliceScanFault::HeaderFailed);
        EXPECT_EQ(file.GetSliceIO()->HeaderFaultText(), row.Fault);
        break;
    }
  }
}

}  // namespace
}  // namespace Vorpex
