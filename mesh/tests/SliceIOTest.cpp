/*
 * Tests what the slice formats share: fixed-width number output, decimal input, the bookkeeping in
 * WriteLayer, header refusals, the factory and the inch flag. Most writing tests use the slc class
 * to reach the common base, and one runs cli and sli to show that a refusal by the format itself
 * leaves the totals alone. They open a file, write a header and then add layers; count, z range,
 * step and extents reflect the accepted layers.
 */
#include "mesh/SliceIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/SliceIOSli.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::AddRing;
using testing::ReadAllBytes;
using testing::TempFolder;
using testing::WriteAllBytes;

struct NumberRow {
  double value;
  int width;
  const char* text;  // without the separator
};

TEST(FormatFixedWidthNumber, Table) {
  // The width counts sign and point but not the separator. Whole digits come first and decimals
  // fill what is left: 0.123456789 in 6 has room for 4 decimals, and the next digit, 5, rounds
  // 0.1234 up to 0.1235. 9.9999996 in 8 becomes 10.00000, giving up a decimal for the new digit.
  // If the whole part does not fit, the field is filled with nines, with a minus taking one place.
  const NumberRow rows[] = {
      {0.0, 16, "0.00000000000000"},
      {1.0, 16, "1.00000000000000"},
      {-2.5, 6, "-2.500"},
      {0.1, 16, "0.10000000000000"},
      {0.3, 16, "0.30000000000000"},
      {1000.0, 16, "1000.00000000000"},
      {0.123456789, 6, "0.1235"},        // next decimal above 4 rounds up
      {0.123444, 6, "0.1234"},
      {12345678901234567.0, 16, "9999999999999999"},  // too wide
      {-123.0, 3, "-99"},
      {1234.0, 3, "999"},
      {12.5, 3, " 12"},   // integer only: .5 rounds down
      {12.6, 3, " 13"},
      {-12.3, 3, "-12"},  // full field keeps its sign first
      {-2.3, 3, " -2"},
      // Rounding carries into a new leading digit, which must not be lost.
      {9.9999996, 8, "10.00000"},
      {-9.9999996, 9, "-10.00000"},
      {99.7, 3, "100"},
      {999.7, 3, "999"},  // the carried value no longer fits
      {99999.99999999996, 16, "100000.000000000"},
  };
  for (const NumberRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.value << " width " << r.width);
    const std::string text = FormatFixedWidthNumber(r.value, r.width, ", ");
    EXPECT_EQ(text, std::string(r.text) + ", ");
    EXPECT_EQ(text.size(), static_cast<size_t>(r.width) + 2);
  }
}

// Not-a-number is written like positive infinity, so the field keeps its width for these inputs
// too.
TEST(FormatFixedWidthNumber, NonFiniteValuesSaturate) {
  EXPECT_EQ(FormatFixedWidthNumber(std::numeric_limits<double>::infinity(), 5, ""), "99999");
  EXPECT_EQ(FormatFixedWidthNumber(-std::numeric_limits<double>::infinity(), 5, ""), "-9999");
  EXPECT_EQ(FormatFixedWidthNumber(std::numeric_limits<double>::quiet_NaN(), 5, ""), "99999");
}

struct DecimalRow {
  const char* content;
  bool ok;
  uint16_t value;
  int64_t tell;
};

TEST(ReadDecimalU16, Table) {
  // Characters before the first digit are skipped, and the one behind the number is consumed: in
  // "abc 123 x" the read ends at 8, past the space. A number that is too large stops at the digit
  // that passes 65535, so 99999999 ends at 5 with the rest unread.
  const DecimalRow rows[] = {
      {"abc 123 x", true, 123, 8},
      {"65535,", true, 65535, 6},
      {"7", true, 7, 1},
      {"   ", false, 0, 3},
      {"65536 ", false, 0, 5},        // out of range is an error, not a wrapped value
      {"99999999 ", false, 0, 5},
      {"000000000042-", true, 42, 13},
  };
  TempFolder dir;
  for (const DecimalRow& r : rows) {
    SCOPED_TRACE(r.content);
    const std::string content = r.content;
    WriteAllBytes(dir.Path() / "n", std::vector<uint8_t>(content.begin(), content.end()));
    M2DSliceIO_slc io;
    ASSERT_TRUE(io.Open(dir.WideFile("n"), 0));
    // Starts at 1 so that the 0 expected in failing rows shows the read has set it.
    uint16_t v = 1;
    EXPECT_EQ(io.ReadDecimalU16(v), r.ok);
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(io.Tell(), r.tell);
  }
}

// A slice at z with one small contour (or none).
void FillSlice(M2DSlice& s, int32_t z, bool withContour) {
  s.Clear();
  s.Height.Z = z;
  s.Height.Update();
  if (withContour) AddRing(s.Contours, {{0, 0}, {0, 100}, {100, 100}});
}

TEST(I2DSliceIOWriteLayer, LayerStepIsTheGcdOfZDifferences) {
  struct Row {
    std::vector<int32_t> zs;
    int32_t step;
  };
  // The step need not be a difference itself: 0, 600, 1000, 1400 has differences 600, 400, 400 and
  // step 200. A single layer has no difference, so the step stays 0.
  const Row rows[] = {{{100, 300, 400, 700}, 100}, {{100, 300}, 200}, {{500}, 0}, {{0, 600, 1000, 1400}, 200}};
  TempFolder dir;
  MSliceLayerKind kind;
  for (const Row& r : rows) {
    // Each row needs a new writer, because the totals build up over a writer's layers.
    M2DSliceIO_slc io;
    ASSERT_TRUE(io.Open(dir.WideFile("steps.slc"), 1));
    ASSERT_TRUE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1));
    M2DSlice s;
    for (int32_t z : r.zs) {
      FillSlice(s, z, true);
      EXPECT_TRUE(io.WriteLayer({&kind}, {&s}));
    }
    EXPECT_EQ(io.LayerStep(), r.step);
    EXPECT_EQ(io.LayerCount(), r.zs.size());
    EXPECT_EQ(io.FirstZ(), r.zs.front());
    EXPECT_EQ(io.LastZ(), r.zs.back());
  }
}

TEST(I2DSliceIOWriteLayer, RefusedLayersLeaveNoTrace) {
  TempFolder dir;
  MSliceLayerKind kind;
  M2DSliceIO_slc io;
  M2DSlice a, b, c;
  FillSlice(a, 5, true);
  FillSlice(b, 7, false);  // the last slice gives the z, even when empty
  EXPECT_FALSE(io.WriteLayer({&kind}, {&a}));  // not open for writing

  ASSERT_TRUE(io.Open(dir.WideFile("r.slc"), 1));
  ASSERT_TRUE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1));
  // b makes the layer's z 7, which disagrees with the contour that a has at 5.
  EXPECT_FALSE(io.WriteLayer({&kind}, {&a, &b}));         // a non-empty slice at another z
  EXPECT_FALSE(io.WriteLayer({&kind}, {}));               // no slices
  EXPECT_FALSE(io.WriteLayer({&kind, &kind}, {&a, &a, &a}));  // neither one kind nor one per slice
  EXPECT_EQ(io.LayerCount(), 0u);
  // INT32_MAX is what the minima hold until a layer is accepted, so they mean nothing while the
  // layer count is 0.
  EXPECT_EQ(io.MinX(), INT32_MAX);
  EXPECT_EQ(io.FirstZ(), INT32_MAX);

  FillSlice(b, 5, false);
  FillSlice(c, 5, true);
  AddRing(c.Contours, {{-40, 7}, {-40, 9}, {-30, 9}});
  EXPECT_TRUE(io.WriteLayer({&kind}, {&a, &b, &c}));  // one kind serves all three
  EXPECT_EQ(io.LayerCount(), 1u);
  EXPECT_EQ(io.MinX(), -40);
  EXPECT_EQ(io.MaxX(), 100);
  EXPECT_EQ(io.MinY(), 0);
  EXPECT_EQ(io.MaxY(), 100);
}

// A layer the format itself refuses (a value beyond its 16-bit fields) is
// neither counted nor measured: every accessor keeps what the accepted
// layers gave, and the next accepted layer continues from there.
TEST(I2DSliceIOWriteLayer, LayerTheFormatRefusesChangesNoAccessor) {
  struct Row {
    const char* Name;
    uint16_t Format;
  } rows[] = {{"cli short form", 35}, {"sli", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TempFolder dir;
    std::unique_ptr<I2DSliceIO> io = CreateSliceIO(row.Format);
    MSliceLayerKind kind;
    kind.HatchSpacingX = kind.HatchSpacingY = 3000;
    ASSERT_TRUE(io->Open(dir.WideFile("refused"), 1));
    ASSERT_TRUE(io->WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1000));  // 10 units per step
    M2DSlice s;
    FillSlice(s, 100, true);
    ASSERT_TRUE(io->WriteLayer({&kind}, {&s}));
    FillSlice(s, 300, true);
    AddRing(s.Contours, {{-50, 700000}, {-50, 900000}, {0, 900000}});  // 90000 steps: too large
    EXPECT_FALSE(io->WriteLayer({&kind}, {&s}));
    EXPECT_EQ(io->WriteFault(), MSliceWriteFault::ValueOutOfRange);
    EXPECT_EQ(io->LayerCount(), 1u);
    EXPECT_EQ(io->FirstZ(), 100);
    EXPECT_EQ(io->LastZ(), 100);
    EXPECT_EQ(io->LayerStep(), 0);
    EXPECT_EQ(io->MinX(), 0);
    EXPECT_EQ(io->MaxX(), 100);
    EXPECT_EQ(io->MaxY(), 100);
    FillSlice(s, 250, true);
    ASSERT_TRUE(io->WriteLayer({&kind}, {&s}));
    EXPECT_EQ(io->LayerCount(), 2u);
    // 250 - 100 = 150. Had the refused z of 300 been counted, its difference of 200 to the first
    // layer would rule out a step of 150.
    EXPECT_EQ(io->LayerStep(), 150);
    EXPECT_EQ(io->LastZ(), 250);
  }
}

TEST(I2DSliceIOWriteHeader, RefusesForeignUnitScalesAndWritesNothing) {
  TempFolder dir;
  MSliceLayerKind kind;
  M2DSliceIO_slc io;
  EXPECT_FALSE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1));  // not writing
  ASSERT_TRUE(io.Open(dir.WideFile("h.slc"), 1));
  // 10001 is neither the metric scale, 10000, nor the inch scale, 254000.
  EXPECT_FALSE(io.WriteHeader({&kind}, 10001, 1));
  EXPECT_FALSE(io.WriteHeader({}, I2DSliceIO::MetricUnitScale(), 1));
  EXPECT_EQ(io.FileUnitScale(), 10000);
  io.File().Close();
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "h.slc"), 0u);
  EXPECT_EQ(I2DSliceIO::InchUnitScale(), 254000);
}

TEST(SliceIOFactory, GivesTheFormatForItsId) {
  auto slc = CreateSliceIO(4);
  ASSERT_NE(slc, nullptr);
  EXPECT_EQ(slc->FormatId(), 4);
  auto* typed = dynamic_cast<M2DSliceIO_slc*>(slc.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->SlcType, M2DSliceIO_slc::TypeWeb);
  EXPECT_EQ(slc->File().GetError(), 0);

  std::shared_ptr<I2DSliceIO> shared = MakeSharedSliceIO(4);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->FormatId(), 4);
  // Unknown ids give a null pointer from both functions rather than a default format, so callers
  // must check.
  for (uint16_t id : {uint16_t{7}, uint16_t{1}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(CreateSliceIO(id), nullptr);
    EXPECT_EQ(MakeSharedSliceIO(id), nullptr);
  }
  for (uint16_t id : {uint16_t{0}, uint16_t{8}, uint16_t{9}, uint16_t{35}, uint16_t{36}}) {
    SCOPED_TRACE(id);
    auto io = CreateSliceIO(id);
    auto* cli = dynamic_cast<M2DSliceIO_cli*>(io.get());
    ASSERT_NE(cli, nullptr);
    // These ids lead to the same class, which reports 0 whichever was asked for, so the id cannot
    // be recovered from FormatId. Among them only 35 turns the long form off.
    EXPECT_EQ(cli->FormatId(), 0);
    EXPECT_EQ(cli->LongFormFlag, id == 35 ? 0 : 1);
    EXPECT_EQ(cli->LabelsFlag, 0);
  }
  auto sli = MakeSharedSliceIO(3);
  ASSERT_NE(dynamic_cast<M2DSliceIO_sli_3ds*>(sli.get()), nullptr);
  EXPECT_EQ(sli->FormatId(), 3);
}

TEST(InchOutputFlag, GuardRestoresThePreviousValue) {
  ASSERT_FALSE(InchOutputFlag());
  {
    InchOutputFlagGuard inch(true);
    EXPECT_TRUE(InchOutputFlag());
    {
      // The inner guard must put back true, the outer guard's value, and not the initial false.
      // This is what lets guards nest in scopes.
      InchOutputFlagGuard mm(false);
      EXPECT_FALSE(InchOutputFlag());
    }
    EXPECT_TRUE(InchOutputFlag());
  }
  EXPECT_FALSE(InchOutputFlag());
}

}  // namespace
}  // namespace Vorpex
