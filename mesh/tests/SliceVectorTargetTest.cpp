/*
 * Runs vectors through an adapter that writes them into a slice, mostly by way of the layer
 * optimizer. WriteLayer drives the target: old content goes, a block with the optimizer's type and
 * label receives the vectors, and the heights are derived anew from the given Z and the modes the
 * slice already had. Calling the target directly covers vectors that arrive before any block.
 */
#include "mesh/SliceVectorTarget.h"

#include <gtest/gtest.h>

#include "geometry/VectorLayerOptimizer.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

const double kIdentity[6] = {1, 0, 0, 0, 1, 0};

// A slice holding a contour, a point block and an old vector block, in
// middle position mode with a thickness.
void FillOldLayer(M2DSlice& s) {
  testing::AddRing(s.Contours, {{0, 0}, {100, 0}, {100, 100}});
  s.Points.Append()->Items.push_back({5, 5});
  s.Vectors.Append()->Items.push_back({1, 2, 3, 4});
  s.Height.PositionMode = 1;
  s.Height.ReportMode = 0;
  s.Height.Thickness = 1000;
  // Differs from the Z values passed to WriteLayer, so a height left over from the old layer would
  // show.
  s.Height.Z = 777;
  s.Height.Update();
}

TEST(MSliceVectorTarget, OptimizerReplacesTheLayerByOneVectorBlockAtItsHeight) {
  M2DSlice slice;
  FillOldLayer(slice);
  // The last two arguments, 3 and 7, come back as the block's TypeId and LabelId.
  MVectorLayerOptimizer optimizer(0, 0, 1000, 1000, kIdentity, 100, 3, 7);
  optimizer.AddVector(10, 10, 500, 10, 0);
  optimizer.AddVector(500, 10, 500, 400, 0);
  MSliceVectorTarget target(slice);
  VectorLayerBox box;
  double length = 0;
  optimizer.WriteLayer(target, box, length, 5000);

  EXPECT_EQ(slice.Contours.ContourCount, 0);
  EXPECT_EQ(slice.Points.Count, 0);
  ASSERT_EQ(slice.Vectors.Count, 1);
  const M2DSliceVectorBlock& block = *slice.Vectors.First;
  EXPECT_EQ(block.TypeId, 3);
  EXPECT_EQ(block.LabelId, 7);
  ASSERT_EQ(block.Items.size(), 2u);
  // Chained: the second vector starts where the first ends.
  EXPECT_EQ(block.Items[0].X2, block.Items[1].X1);
  EXPECT_EQ(block.Items[0].Y2, block.Items[1].Y1);
  // 500 - 10 along X plus 400 - 10 along Y.
  EXPECT_DOUBLE_EQ(length, 490.0 + 390.0);
  // Heights derived from the kept modes and thickness: middle position, top reported.
  EXPECT_EQ(slice.Height.Z, 5000);
  EXPECT_EQ(slice.Height.Thickness, 1000);
  EXPECT_EQ(slice.Height.Bottom, 4500);
  EXPECT_EQ(slice.Height.Top, 5500);
  EXPECT_EQ(slice.Height.ReportedZ, 5500);
  EXPECT_FALSE(slice.IsEmpty());
}

TEST(MSliceVectorTarget, AnEmptyOptimizerLeavesAnEmptySlice) {
  M2DSlice slice;
  FillOldLayer(slice);
  MVectorLayerOptimizer optimizer(0, 0, 1000, 1000, kIdentity, 100, 0, -1);
  MSliceVectorTarget target(slice);
  VectorLayerBox box;
  double length = 1;
  optimizer.WriteLayer(target, box, length, 2000);
  // Even with no vectors to write, the old contour, point and vector are removed and Z is set.
  EXPECT_TRUE(slice.IsEmpty());
  EXPECT_EQ(slice.Height.Z, 2000);
  EXPECT_EQ(box.MinX, INT32_MAX);
}

TEST(MSliceVectorTarget, VectorsWithoutABlockGetADefaultOne) {
  M2DSlice slice;
  MSliceVectorTarget target(slice);
  target.AppendVector(1, 2, 3, 4);
  ASSERT_EQ(slice.Vectors.Count, 1);
  EXPECT_EQ(slice.Vectors.First->TypeId, 0);
  EXPECT_EQ(slice.Vectors.First->LabelId, -1);
  // AppendVector takes x1, y1, x2, y2 while the item stores x1, x2, y1, y2, so 1, 2, 3, 4 becomes
  // 1, 3, 2, 4.
  EXPECT_EQ(slice.Vectors.First->Items[0], (M2DSliceVector{1, 3, 2, 4}));
  target.Clear();
  EXPECT_TRUE(slice.IsEmpty());
  EXPECT_EQ(slice.Height.Z, M2DSliceLayerHeight::UndefinedZ);
}

}  // namespace
}  // namespace Vorpex
