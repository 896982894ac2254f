/*
 * Runs MSupportPointGenerator over small stacked parts and checks the settings it lowers or
 * derives, the progress it reports, the layers that get points, and what it leaves behind when it
 * fails or is aborted. A test builds a part, fills a generator through Configure, changes the
 * settings it is about, calls Generate, then reads the generator's fields and the part's layers.
 * The order matters: Configure overwrites the settings it covers, and Generate writes lowered
 * values back into them. Where the marks are checked, after success, failure or abort alike, every
 * layer must carry ReadyPoints.
 */
#include "points/SupportPointGenerator.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "geometry/CoordinateLimit.h"
#include "mesh/SharedData.h"
#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "platform/Abort.h"
#include "platform/Progress.h"
#include "points/ContactWindow.h"
#include "points/IslandClassifier.h"
#include "points/tests/support/FillerFixtures.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using testing::Circle;
using testing::PointCounts;
using testing::Rect;
using testing::StackLayer;
using testing::StackPart;

constexpr double kDegrees = 3.141592653589793 / 180.0;

// Radii 0.3 / 0.15 mm, no-support offset 0.2 mm, 45 degrees, a 0.05 mm beam.
void Configure(MSupportPointGenerator& g) {
  // Lengths are in units of 0.0001 mm, so 3000 is 0.3 mm. BottomSupported and Progress are not set
  // here and keep the generator's defaults unless a test sets them.
  g.PointInfluenceRegion = 3000;
  g.BorderPointInfluenceRegion = 1500;
  g.NoSupportOffset = 2000;
  g.ContactWidthLimit = 500;
  g.SelfSupportAngle = 45 * kDegrees;
  g.LaserBeamDiameter = 500;
}

// Equal outlines on top of each other leave nothing overhanging, so a part made this way needs
// points on its first layer at most.
std::vector<StackLayer> Repeated(const StackLayer& layer, int count) { return std::vector<StackLayer>(count, layer); }

// ---- settings ----

struct ClampRow {
  const char* Label;
  int32_t Interior, Border, NoSupport, ContactLimit;
  int32_t ExpectedNoSupport, ExpectedContactLimit;
};

class GeneratorClamps : public ::testing::TestWithParam<ClampRow> {};

// The no-support offset may be at most twice the smaller of the two radii: with radii 1000 and 800
// an offset of 3000 comes down to 1600, while 1200 stays. A contact width limit of 5000 comes down
// to the border radius, 800. Both are read from the generator after the call because Generate
// changes its own settings.
TEST_P(GeneratorClamps, NoSupportOffsetAndContactWidthLimitAreLowered) {
  const ClampRow& row = GetParam();
  StackPart stack(Repeated({Rect(0, 0, 10000, 10000)}, 2));
  ASSERT_NE(stack.Part, nullptr);
  MSupportPointGenerator g;
  Configure(g);
  g.PointInfluenceRegion = row.Interior;
  g.BorderPointInfluenceRegion = row.Border;
  g.NoSupportOffset = row.NoSupport;
  g.ContactWidthLimit = row.ContactLimit;
  ASSERT_TRUE(g.Generate(*stack.Part));
  EXPECT_EQ(g.NoSupportOffset, row.ExpectedNoSupport);
  EXPECT_EQ(g.ContactWidthLimit, row.ExpectedContactLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeneratorClamps,
    ::testing::Values(ClampRow{"border_radius_smaller", 1000, 800, 3000, 500, 1600, 500},
                      ClampRow{"interior_radius_smaller", 800, 1000, 3000, 500, 1600, 500},
                      ClampRow{"offset_within_limit", 1000, 800, 1200, 500, 1200, 500},
                      ClampRow{"contact_limit_above_border_radius", 1000, 800, 1200, 5000, 1200, 800}),
    [](const auto& info) { return std::string(info.param.Label); });

struct OverhangRow {
  const char* Label;
  int32_t Step;
  double Degrees;
  int32_t Expected;
};

class GeneratorOverhang : public ::testing::TestWithParam<OverhangRow> {};

TEST_P(GeneratorOverhang, IsTheLayerStepOverTheTangentTruncated) {
  const OverhangRow& row = GetParam();
  // The two heights are one step apart, so the layer step the generator finds in the part is the
  // row's Step.
  StackPart stack(Repeated({Rect(0, 0, 10000, 10000)}, 2), true, {row.Step, 2 * row.Step});
  ASSERT_NE(stack.Part, nullptr);
  MSupportPointGenerator g;
  Configure(g);
  g.SelfSupportAngle = row.Degrees * kDegrees;
  ASSERT_TRUE(g.Generate(*stack.Part));
  EXPECT_EQ(g.LayerStep, row.Step);
  EXPECT_EQ(g.OverhangDistance, row.Expected);
}

// 500 / tan 60 degrees is 288.67 and must give 288, not 289. At 90 degrees the tangent is huge but
// finite, and the quotient truncates to 0.
INSTANTIATE_TEST_SUITE_P(Table, GeneratorOverhang,
                         ::testing::Values(OverhangRow{"step_500_at_45", 500, 45, 500},
                                           OverhangRow{"step_500_at_60", 500, 60, 288},
                                           OverhangRow{"step_1000_at_90", 1000, 90, 0}),
                         [](const auto& info) { return std::string(info.param.Label); });

struct ProgressRow {
  const char* Label;
  int Layers;
  bool BottomSupported;
  double Step;
};

class GeneratorProgress : public ::testing::TestWithParam<ProgressRow> {};

// The step is 100 / (layers to process) raised by two units in the last
// place; the item ends at 100 plus two units and reports it to its node.
TEST_P(GeneratorProgress, StepIsRaisedAndTheItemEndsComplete) {
  const ProgressRow& row = GetParam();
  StackPart stack(Repeated({Rect(0, 0, 10000, 10000)}, row.Layers));
  ASSERT_NE(stack.Part, nullptr);
  QztProgressNode node(1);
  MProgressNodeBase item;
  QztProgressNode::AttachChild(&node, &item, 1.0);
  MSupportPointGenerator g;
  Configure(g);
  g.BottomSupported = row.BottomSupported;
  g.Progress = &item;
  ASSERT_TRUE(g.Generate(*stack.Part));
  // The bits are compared because EXPECT_DOUBLE_EQ accepts values up to four units in the last
  // place apart and would not notice a missing raise of two.
  EXPECT_EQ(std::bit_cast<uint64_t>(g.ProgressStep), std::bit_cast<uint64_t>(row.Step)) << g.ProgressStep;
  EXPECT_EQ(std::bit_cast<uint64_t>(item.Percent.load()), 0x4059000000000002u);
  EXPECT_FALSE(node.Percent.load() < 100.0);
}

// A bottom-supported part does not process its first layer, so four layers give the same step as
// three hovering ones, 100 / 3. With two layers the step is 50 plus two units in the last place.
INSTANTIATE_TEST_SUITE_P(
    Table, GeneratorProgress,
    ::testing::Values(ProgressRow{"three_layers", 3, false, 33.33333333333335},
                      ProgressRow{"four_layers_bottom_supported", 4, true, 33.33333333333335},
                      ProgressRow{"two_layers", 2, false, 0x1.9000000000002p+5}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- which layers get points ----

TEST(SupportPointGenerator, UprightCylinderGetsPointsOnItsFirstLayerOnly) {
  StackPart stack(Repeated({Circle(0, 0, 10000, 64, true)}, 8));
  ASSERT_NE(stack.Part, nullptr);
  MSupportPointGenerator g;
  Configure(g);
  ASSERT_TRUE(g.Generate(*stack.Part));
  const std::vector<std::size_t> counts = PointCounts(*stack.Part);
  // BottomSupported is left at its default here, so the first layer has nothing carrying it and
  // must get points.
  EXPECT_GT(counts[0], 0u);
  for (std::size_t k = 1; k < counts.size(); ++k) EXPECT_EQ(counts[k], 0u) << "layer " << k;
  EXPECT_TRUE(testing::AllLayersReady(*stack.Part, ReadyPoints));
}

// A stem of 0.6 mm, then a bar 6 mm wide: the bar's arms reach far beyond
// what the stem carries: the covered area ends 0.2 mm (the no-support
// offset) beyond the stem, at |x| = 5000.
TEST(SupportPointGenerator, TShapeGetsPointsOnItsFirstLayerAndUnderItsArmsOnly) {
  const StackLayer stem{Rect(-3000, -3000, 3000, 3000)};
  const StackLayer bar{Rect(-30000, -3000, 30000, 3000)};
  // Stem and bar have the same extent in y, so the bar overhangs along x alone. Layers 5 and 6
  // repeat the bar and rest fully on layer 4, which is why they must stay without points.
  StackPart stack({stem, stem, stem, stem, bar, bar, bar});
  ASSERT_NE(stack.Part, nullptr);
  MSupportPointGenerator g;
  Configure(g);
  ASSERT_TRUE(g.Generate(*stack.Part));
  const std::vector<std::size_t> counts = PointCounts(*stack.Part);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    EXPECT_EQ(counts[k] > 0, k == 0 || k == 4) << "layer " << k << ": " << counts[k] << " points";
  }
  // The count alone would also pass with points under one arm, so both sides are looked for.
  bool left = false, right = false;
  for (const testing::PlacedPoint& p : testing::PointsOf(stack.Part->Layers()[4])) {
    EXPECT_GE(std::abs(p.X), 5000) << p.X << ", " << p.Y;
    left = left || p.X < 0;
    right = right || p.X > 0;
  }
  EXPECT_TRUE(left && right);
}

// Layer 0 and the first non-empty layer above it count as carried; gap
// layers between them get their marks and no points. Layer 5 overhangs.
TEST(SupportPointGenerator, BottomSupportedPartSkipsItsFirstLayersAndLeadingGaps) {
  const StackLayer small{Rect(0, 0, 10000, 10000)};
  const StackLayer wide{Rect(0, 0, 40000, 10000)};
  // Each setting gets a new part, so points and marks left by the first run cannot count in the
  // second.
  for (bool bottomSupported : {true, false}) {
    SCOPED_TRACE(bottomSupported ? "bottom supported" : "hovering");
    // z 1000, then nothing at 2000 and 3000 (gaps), then 4000 onwards.
    StackPart fresh({small, wide, wide, wide}, true, {1000, 4000, 5000, 6000});
    ASSERT_NE(fresh.Part, nullptr);
    ASSERT_EQ(fresh.Part->LayerCount(), 6u);
    MSupportPointGenerator g;
    Configure(g);
    g.BottomSupported = bottomSupported;
    ASSERT_TRUE(g.Generate(*fresh.Part));
    const std::vector<std::size_t> counts = PointCounts(*fresh.Part);
    EXPECT_EQ(counts[0] > 0, !bottomSupported);
    // The counts are unsigned, so a sum of zero means that both layers are empty.
    EXPECT_EQ(counts[1] + counts[2], 0u);
    // Hovering, the gaps leave nothing carried below layer 3.
    EXPECT_EQ(counts[3] > 0, !bottomSupported);
    EXPECT_EQ(counts[4] + counts[5], 0u);
    EXPECT_TRUE(testing::AllLayersReady(*fresh.Part, ReadyPoints));
  }
}

TEST(SupportPointGenerator, PartOfEmptyLayersIsMarkedWithoutReadingBeyondItsLast) {
  MSharedData part;
  part.SetLayerGrid(1000, 1000, 4);
  // No classifier runs on this part, so the islands mark is set by hand.
  for (MSharedDataLayer& layer : part.Layers()) layer.MarkReady(ReadyIslands);
  for (bool bottomSupported : {false, true}) {
    SCOPED_TRACE(bottomSupported ? "bottom supported" : "hovering");
    MSupportPointGenerator g;
    Configure(g);
    g.BottomSupported = bottomSupported;
    EXPECT_TRUE(g.Generate(part));
    EXPECT_EQ(g.ResultCode, 0);
    EXPECT_TRUE(testing::AllLayersReady(part, ReadyPoints));
    // Layers 0 (or 1) to 3, none beyond.
    EXPECT_EQ(g.Statistics().LayersRead, bottomSupported ? 3u : 4u);
  }
}

// ---- failures: every points mark is set, so a contact window beside the
// generator returns ----

struct FailureRow {
  const char* Label;
  bool OpenContour;
  int32_t InteriorRadius;
  int32_t BeamDiameter;
  int32_t ExpectedCode;
  int32_t Left = 0;  // of the square
};

class GeneratorFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(GeneratorFailure, SetsItsCodeAndEveryPointsMark) {
  const FailureRow& row = GetParam();
  // In the coordinate limit row the right side is at kMaxCoordinate - 500, so the input itself is
  // within range; growing it by 1000 would end 500 beyond the limit.
  const StackLayer square{Rect(row.Left, 0, row.Left + 10000, 10000)};
  StackLayer broken = square;
  if (row.OpenContour) broken.push_back({{20000, 0}, {20000, 5000}, {25000, 5000}});
  std::vector<StackLayer> layers{square, square, broken, square, square};
  // WriteStack writes closed rings; the open one is written by hand here.
  testing::TempFolder dir;
  {
    // The slices own the data and stack holds plain pointers to them, so slices must live until
    // the file is written. The block also ends the writer's life before the part is opened from
    // that file.
    std::vector<std::unique_ptr<M2DSlice>> slices;
    std::vector<std::vector<M2DSlice*>> stack;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
      testing::SetSliceZ(*slice, 1000 * static_cast<int32_t>(i + 1));
      // The first ring of a layer is closed. A second ring exists in the broken layer alone and is
      // written open, which makes the contour that must fail with code 6.
      for (std::size_t r = 0; r < layers[i].size(); ++r) testing::AddRing(slice->Contours, layers[i][r], r == 0);
      stack.push_back({slice.get()});
    }
    std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
    MSliceLayerKind kind;
    ASSERT_TRUE(testing::WriteSliceFile(*io, dir.WideFile("part.slc"), stack, {&kind}, 1));
  }
  // The folder object is declared before the part and so is destroyed after it, keeping the file
  // in place while the part is in use.
  std::unique_ptr<MSharedData> part = testing::OpenPart(dir.WideFile("part.slc"));
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(MIslandClassifier::Classify(*part, 500, 1));

  // The launch policy must be async: a deferred call would not run beside the generator, and
  // wait_for would report deferred instead of ready. The future is declared after part, so its
  // destructor joins the thread before the part it refers to is gone.
  std::future<bool> window = std::async(std::launch::async, [&] {
    return ComputeContactWindow(*part, 300, row.BeamDiameter, 2, 250, 150, 500);
  });
  MSupportPointGenerator g;
  Configure(g);
  g.PointInfluenceRegion = row.InteriorRadius;
  g.LaserBeamDiameter = row.BeamDiameter;
  EXPECT_FALSE(g.Generate(*part));
  EXPECT_EQ(g.ResultCode, row.ExpectedCode);
  EXPECT_TRUE(testing::AllLayersReady(*part, ReadyPoints));
  // The time limit turns a window still waiting for a points mark into a test failure with a
  // message.
  ASSERT_EQ(window.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the contact window hangs";
  // A failed generator does not fail the window: in each row it returns true and sets its own
  // ReadyFinal marks.
  EXPECT_TRUE(window.get());
  EXPECT_TRUE(testing::AllLayersReady(*part, ReadyFinal));
}

INSTANTIATE_TEST_SUITE_P(Table, GeneratorFailure,
                         ::testing::Values(FailureRow{"open_contour", true, 3000, 500, 6},
                                           FailureRow{"interior_radius_zero", false, 0, 500, 14},
                                           FailureRow{"beam_diameter_zero", false, 3000, 0, 14},
                                           // The right side 0.05 mm inside the coordinate limit: the
                                           // carried area grown by 0.1 mm would pass it.
                                           FailureRow{"grown_beyond_the_coordinate_limit", false, 3000, 500, 16,
                                                      kMaxCoordinate - 10500}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(SupportPointGenerator, AbortSetsEighteenAndEveryPointsMark) {
  StackPart stack(Repeated({Rect(0, 0, 10000, 10000)}, 4));
  ASSERT_NE(stack.Part, nullptr);
  // The request stands before Generate is called, so the run has to stop before it places a point,
  // as the empty first layer shows below.
  ScopedAbortRequest abort;
  MSupportPointGenerator g;
  Configure(g);
  EXPECT_FALSE(g.Generate(*stack.Part));
  EXPECT_EQ(g.ResultCode, 18);
  EXPECT_TRUE(testing::AllLayersReady(*stack.Part, ReadyPoints));
  EXPECT_EQ(PointCounts(*stack.Part)[0], 0u);
}

}  // namespace
}  // namespace Vorpex
