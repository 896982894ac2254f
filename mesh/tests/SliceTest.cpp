/*
 * Exercises a slice held in memory: its height record, its contour, vector and point containers,
 * and the copying of contours between layers and a Border. Heights are inputs plus values derived
 * by Update, so the tests set modes, thickness and Z before calling it. Contours and blocks sit in
 * doubly linked lists, and a contour's points belong to a pool it may share with its layer.
 * Several tests therefore check links, order and pool identity together, since a move or copy has
 * to keep all three consistent.
 */
#include "mesh/Slice.h"

#include <gtest/gtest.h>

#include <climits>

#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::AddRing;
using testing::RingOf;
using testing::XY;

constexpr int32_t kUndefined = M2DSliceLayerHeight::UndefinedZ;

TEST(M2DSliceLayerHeight, NewSliceIsUndefined) {
  M2DSlice s;
  // With each byte 0xFE the signed value is -16843010, so an undefined height is a negative
  // number; test for it by comparing with the constant, not with zero.
  EXPECT_EQ(kUndefined, static_cast<int32_t>(0xFEFEFEFE));
  EXPECT_EQ(s.Height.Z, kUndefined);
  EXPECT_EQ(s.Height.Bottom, kUndefined);
  EXPECT_EQ(s.Height.Top, kUndefined);
  EXPECT_EQ(s.Height.ReportedZ, kUndefined);
  EXPECT_EQ(s.Height.PositionMode, 2);
  EXPECT_EQ(s.Height.ReportMode, 1);
  EXPECT_EQ(s.Height.Thickness, 0);
}

// Rows are filled by position: four inputs first, then the three values expected from Update.
struct HeightRow {
  int32_t position, report, thickness, z;
  int32_t bottom, top, reported;
};

TEST(M2DSliceLayerHeight, ModesTable) {
  // Position mode 0 takes Z as the top, 1 as the middle and 2 as the bottom; report mode 0 gives
  // the top, 1 the middle, 2 the bottom. In the row with Z -100 and thickness 5, half is 2, so the
  // bottom is -102 and the top -97. The reported -99 is their sum -199 halved toward zero; bottom
  // plus half the thickness would give -100 instead.
  const HeightRow rows[] = {
      {0, 1, 1000, 5000, 4000, 5000, 4500},
      {1, 1, 1000, 5000, 4500, 5500, 5000},
      {2, 1, 1000, 5000, 5000, 6000, 5500},
      {7, 1, 1000, 5000, 5000, 6000, 5500},  // any other position mode: z is the bottom
      {2, 0, 1000, 5000, 5000, 6000, 6000},
      {2, 2, 1000, 5000, 5000, 6000, 5000},
      {2, 9, 1000, 5000, 5000, 6000, 5500},  // any other report mode: the middle
      {1, 1, 5, 100, 98, 103, 100},          // thickness / 2 truncates
      {1, 1, 5, -100, -102, -97, -99},       // toward zero, also below 0
      {0, 0, 0, 42, 42, 42, 42},
  };
  for (const HeightRow& r : rows) {
    // All rows fail on the same source lines, so the trace is what tells which row broke.
    SCOPED_TRACE(::testing::Message() << "position " << r.position << " report " << r.report << " thickness "
                                      << r.thickness << " z " << r.z);
    M2DSliceLayerHeight h;
    h.PositionMode = r.position;
    h.ReportMode = r.report;
    h.Thickness = r.thickness;
    h.Z = r.z;
    h.Update();
    EXPECT_EQ(h.Bottom, r.bottom);
    EXPECT_EQ(h.Top, r.top);
    EXPECT_EQ(h.ReportedZ, r.reported);
  }
}

TEST(M2DSlice, EmptinessCountsPointsNotContainers) {
  M2DSlice s;
  EXPECT_TRUE(s.IsEmpty());
  s.Contours.AddContour();  // a contour without points
  s.Vectors.Append();       // a block without vectors
  s.Points.Append();
  EXPECT_TRUE(s.IsEmpty());
  s.Points.Last->Items.push_back({1, 2});
  EXPECT_FALSE(s.IsEmpty());
  // Each kind is cleared before the next gets an element, so every EXPECT_FALSE rests on one
  // container alone.
  s.Points.Clear();
  s.Vectors.Last->Items.push_back({0, 1, 0, 1});
  EXPECT_FALSE(s.IsEmpty());
  s.Vectors.Clear();
  s.Contours.LastContour->AppendPoint(3, 4, nullptr);
  EXPECT_FALSE(s.IsEmpty());
}

TEST(M2DSlice, BoundingBoxOrderAndContent) {
  M2DSlice s;
  // Starting from zeros shows that the outputs are written even for an empty slice, as an inverted
  // box whose minimum exceeds its maximum.
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  s.GetBoundingBox(minX, minY, maxX, maxY);
  EXPECT_EQ(minX, INT_MAX);
  EXPECT_EQ(minY, INT_MAX);
  EXPECT_EQ(maxX, INT_MIN);
  EXPECT_EQ(maxY, INT_MIN);

  // Only hatch vectors: both ends count.
  s.Vectors.Append()->Items.push_back({-5, 20, 7, -3});  // (x1 -5, y1 7) -> (x2 20, y2 -3)
  s.GetBoundingBox(minX, minY, maxX, maxY);
  EXPECT_EQ(minX, -5);
  EXPECT_EQ(minY, -3);
  EXPECT_EQ(maxX, 20);
  EXPECT_EQ(maxY, 7);

  // The final box mixes all three kinds: minX -50 comes from the point, minY -3 from the vector,
  // maxX 30 and maxY 100 from the ring.
  AddRing(s.Contours, {{0, 0}, {0, 100}, {30, 100}});
  s.Points.Append()->Items.push_back({-50, 1});
  s.GetBoundingBox(minX, minY, maxX, maxY);
  EXPECT_EQ(minX, -50);
  EXPECT_EQ(minY, -3);
  EXPECT_EQ(maxX, 30);
  EXPECT_EQ(maxY, 100);
}

TEST(M2DSlice, AssignContoursCopiesRingsFlagsAndBox) {
  M2DSlice s;
  M2DSliceBox box;
  Border empty;
  // This ring must vanish when an empty border is assigned, which shows that AssignContours
  // replaces and does not append.
  AddRing(s.Contours, {{1, 1}, {2, 2}, {3, 1}});
  s.AssignContours(box, empty);
  EXPECT_EQ(s.Contours.ContourCount, 0);
  EXPECT_EQ(s.Contours.FirstContour, nullptr);
  EXPECT_EQ(box.MinX, INT_MAX);
  EXPECT_EQ(box.MaxX, INT_MIN);
  EXPECT_EQ(box.MinY, INT_MAX);
  EXPECT_EQ(box.MaxY, INT_MIN);

  Border b;
  BorderContour* outer = AddRing(b, {{0, 0}, {0, 40}, {90, 40}, {90, 0}});
  // The 77 is just a marker carried in a pointer; it is compared later and must not be
  // dereferenced.
  outer->FirstPoint->User = reinterpret_cast<void*>(intptr_t{77});
  outer->FirstPoint->Attribute = 5;
  outer->Orientation = 1;
  outer->Flags1 = 3;
  outer->Flags2 = 4;
  outer->Attribute = 99;
  BorderContour* line = AddRing(b, {{-10, 5}, {200, -7}}, false);
  line->Orientation = 0;
  b.AddContour();  // an empty contour is copied as one

  // Has to be set before the assignment, because the new contours take their type and label from
  // here and not from the border.
  s.Contours.DefaultTypeInfo = {6, 8};
  s.AssignContours(box, b);
  EXPECT_EQ(box.MinX, -10);
  EXPECT_EQ(box.MaxX, 200);
  EXPECT_EQ(box.MinY, -7);
  EXPECT_EQ(box.MaxY, 40);
  ASSERT_EQ(s.Contours.ContourCount, 3);
  const M2DSliceContour* c = s.Contours.FirstContour;
  EXPECT_EQ(RingOf(*c), (std::vector<XY>{{0, 0}, {0, 40}, {90, 40}, {90, 0}}));
  EXPECT_EQ(c->FirstPoint->User, reinterpret_cast<void*>(intptr_t{77}));
  EXPECT_EQ(c->FirstPoint->Attribute, 0u);  // point attribute words are not copied
  EXPECT_EQ(c->Closed, 1);
  EXPECT_EQ(c->Flags1, 3);
  EXPECT_EQ(c->Flags2, 4);
  EXPECT_EQ(c->Attribute, 99u);
  EXPECT_EQ(c->TypeId, 6);
  EXPECT_EQ(c->LabelId, 8);
  c = c->Next;
  EXPECT_EQ(RingOf(*c), (std::vector<XY>{{-10, 5}, {200, -7}}));
  EXPECT_EQ(c->Closed, 0);
  EXPECT_EQ(c->Orientation, 0);
  EXPECT_EQ(c->Next->PointCount, 0u);
  EXPECT_EQ(s.Contours.LastContour, c->Next);
}

TEST(M2DSliceContourLayer, ContoursShareTheLayerPoolAndMoveInOrder) {
  M2DSliceContourLayer a;
  M2DSliceContourLayer b;
  EXPECT_EQ(a.PointPool(), nullptr);
  AddRing(a, {{1, 1}});
  AddRing(a, {{2, 2}});
  ASSERT_NE(a.PointPool(), nullptr);
  EXPECT_EQ(a.FirstContour->PointPoolShare, a.PointPool());
  EXPECT_EQ(a.LastContour->PointPoolShare, a.PointPool());
  EXPECT_EQ(a.FirstContour->TypeId, 0);
  EXPECT_EQ(a.FirstContour->LabelId, -1);

  AddRing(b, {{3, 3}});
  AddRing(b, {{4, 4}});
  // The receiving layer keeps its own contours first and the moved ones follow in their old order,
  // hence 3, 4, 1, 2.
  b.MoveContoursFrom(a);
  EXPECT_EQ(a.ContourCount, 0);
  EXPECT_EQ(a.FirstContour, nullptr);
  EXPECT_EQ(a.LastContour, nullptr);
  ASSERT_EQ(b.ContourCount, 4);
  std::vector<int32_t> order;
  for (const M2DSliceContour* c = b.FirstContour; c; c = c->Next) {
    order.push_back(c->FirstPoint->X);
    if (c->Next) {
      EXPECT_EQ(c->Next->Prev, c);
    }
  }
  EXPECT_EQ(order, (std::vector<int32_t>{3, 4, 1, 2}));
  EXPECT_EQ(b.LastContour->PointPoolShare, a.PointPool());  // moved contours keep their pool
  // One layer can now hold contours from two pools, so a contour's pool must be read from its own
  // PointPoolShare.
  EXPECT_NE(b.FirstContour->PointPoolShare, a.PointPool());
}

TEST(M2DSliceBlockList, AppendTakesCurrentTypeAndMoveKeepsOrder) {
  M2DSliceVectorBlockList a;
  M2DSliceVectorBlockList b;
  EXPECT_EQ(a.CurrentTypeInfo.TypeId, 0);
  EXPECT_EQ(a.CurrentTypeInfo.LabelId, -1);
  a.CurrentTypeInfo = {2, 5};
  a.Append()->Items.push_back({1, 0, 0, 0});
  // Append stamps the type current at that moment; changing it here leaves the first block at type
  // 2, label 5.
  a.CurrentTypeInfo = {3, -1};
  a.Append()->Items.push_back({2, 0, 0, 0});
  EXPECT_EQ(a.First->TypeId, 2);
  EXPECT_EQ(a.First->LabelId, 5);
  EXPECT_EQ(a.Last->TypeId, 3);

  b.Append()->Items.push_back({0, 0, 0, 0});
  b.MoveFrom(a);
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(a.First, nullptr);
  ASSERT_EQ(b.Count, 3);
  std::vector<int32_t> order;
  for (const M2DSliceVectorBlock* blk = b.First; blk; blk = blk->Next) order.push_back(blk->Items[0].X1);
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(b.Last->Prev->Prev, b.First);
  b.Clear();
  EXPECT_EQ(b.Count, 0);
  EXPECT_EQ(b.Last, nullptr);
}

TEST(M2DSlice, ClearKeepsHeightsPoolAndTypeInfo) {
  M2DSlice s;
  s.Height.Thickness = 100;
  s.Height.Z = 1000;
  s.Height.Update();
  s.Vectors.CurrentTypeInfo = {4, 2};
  AddRing(s.Contours, {{0, 0}, {5, 0}, {5, 5}});
  s.Vectors.Append()->Items.push_back({0, 1, 0, 1});
  s.Points.Append()->Items.push_back({1, 1});
  // Kept from before Clear so that the same pool can be recognised afterwards, with no live points
  // left in it.
  const auto pool = s.Contours.PointPool();
  s.Clear();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Contours.ContourCount, 0);
  EXPECT_EQ(s.Vectors.Count, 0);
  EXPECT_EQ(s.Points.Count, 0);
  EXPECT_EQ(s.Height.Z, kUndefined);
  EXPECT_EQ(s.Height.Thickness, 100);
  // Bottom still holds the 1000 derived before Clear although Z is undefined again, so derived
  // heights are stale until Z is set and Update runs.
  EXPECT_EQ(s.Height.Bottom, 1000);
  EXPECT_EQ(s.Contours.PointPool(), pool);
  EXPECT_EQ(pool->LiveCount(), 0u);
  EXPECT_EQ(s.Vectors.CurrentTypeInfo.TypeId, 4);
}

TEST(M2DSlice, BorderConversionKeepsEveryContour) {
  M2DSliceContourLayer layer;
  AddRing(layer, {{0, 0}, {0, 10}, {10, 10}})->FirstPoint->Attribute = 12;
  layer.AddContour();
  AddRing(layer, {{1, 2}, {3, 4}}, false);
  Border border;
  CopyContoursToBorder(layer, border);
  ASSERT_EQ(border.ContourCount, 3);
  EXPECT_EQ(RingOf(*border.FirstContour), (std::vector<XY>{{0, 0}, {0, 10}, {10, 10}}));
  // Point attributes survive this conversion, unlike in AssignContours, which leaves them 0.
  EXPECT_EQ(border.FirstContour->FirstPoint->Attribute, 12u);
  EXPECT_NE(border.FirstContour->PointPoolShare, border.LastContour->PointPoolShare);  // own pools
  EXPECT_EQ(border.LastContour->Closed, 0);

  M2DSliceContourLayer back;
  CopyContoursFromBorder(border, back);
  ASSERT_EQ(back.ContourCount, 3);
  EXPECT_EQ(RingOf(*back.LastContour), (std::vector<XY>{{1, 2}, {3, 4}}));
  // On the way back the contours leave their separate pools and share the one of the receiving
  // layer.
  EXPECT_EQ(back.FirstContour->PointPoolShare, back.PointPool());
}

}  // namespace
}  // namespace Vorpex
