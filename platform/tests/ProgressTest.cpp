#include "platform/Progress.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vorpex {
namespace {

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

struct RaiseRow {
  const char* Label;
  double Input;
  int Units;
  double Expected;
};

class RaiseInLastPlaceTable : public ::testing::TestWithParam<RaiseRow> {};

TEST_P(RaiseInLastPlaceTable, AddsUnitsToTheMantissa) {
  const RaiseRow& row = GetParam();
  EXPECT_EQ(Bits(RaiseInLastPlace(row.Input, row.Units)), Bits(row.Expected))
      << RaiseInLastPlace(row.Input, row.Units);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RaiseInLastPlaceTable,
    ::testing::Values(
        // The point generator's step for 3 layers: not 33.333333333333336.
        RaiseRow{"three_layers_by_two", 100.0 / 3.0, 2, 33.33333333333335},
        RaiseRow{"completion_value", 100.0, 2, std::bit_cast<double>(uint64_t{0x4059000000000002})},
        RaiseRow{"lattice_nudge_by_one", 100.0 / 3.0, 1, std::bit_cast<double>(uint64_t{0x4040AAAAAAAAAAAC})},
        RaiseRow{"mantissa_one_half", 1.0, 1, 1.0000000000000002},
        RaiseRow{"zero_stays", 0.0, 2, 0.0}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(Progress, CompletionValueIsOneHundredPlusTwoUnits) {
  EXPECT_EQ(Bits(kProgressComplete), 0x4059000000000002u);
  EXPECT_FALSE(kProgressComplete < 100.0);
  EXPECT_EQ(kProgressComplete, 100.00000000000003);
}

TEST(Progress, NodeIsTheWeightedSumOfItsChildrenAndPassesItUp) {
  QztProgressNode root(1);
  QztProgressNode node(2);
  QztProgressNode::AttachChild(&root, &node, 1.0);
  MProgressNodeBase first, second;
  first.Percent = 40.0;  // a child brings its current percent into the slot
  QztProgressNode::AttachChild(&node, &first, 0.5);
  QztProgressNode::AttachChild(&node, &second, 0.5);
  EXPECT_EQ(node.AttachedCount(), 2u);
  ASSERT_EQ(second.Parent, &node);
  second.Slot->Value = 60.0;
  node.Update();
  EXPECT_EQ(node.Percent.load(), 50.0);
  EXPECT_EQ(root.Percent.load(), 50.0);
}

TEST(Progress, CompleteSetsTheCompletionValueAndUpdatesTheParent) {
  QztProgressNode node(2);
  MProgressNodeBase item, other;
  QztProgressNode::AttachChild(&node, &item, 0.5);
  QztProgressNode::AttachChild(&node, &other, 0.5);
  item.Complete();
  EXPECT_EQ(Bits(item.Slot->Value.load()), 0x4059000000000002u);
  EXPECT_EQ(Bits(item.Percent.load()), 0x4059000000000002u);
  EXPECT_DOUBLE_EQ(node.Percent.load(), 50.0);
  other.Complete();
  EXPECT_FALSE(node.Percent.load() < 100.0);

  MProgressNodeBase detached;  // no parent: only its own percent
  detached.Complete();
  EXPECT_EQ(Bits(detached.Percent.load()), 0x4059000000000002u);
}

TEST(Progress, NodeWithoutChildrenIsCompleteAtOnce) {
  QztProgressNode empty(0);
  EXPECT_EQ(Bits(empty.Percent.load()), 0x4059000000000002u);
  empty.Update();
  EXPECT_EQ(Bits(empty.Percent.load()), 0x4059000000000002u);
  EXPECT_EQ(empty.ClaimSlot(1.0), nullptr);
}

TEST(Progress, ClaimedSlotIsRaisedByItsCaller) {
  QztProgressNode lattice(4);
  QztProgressSlot* classification = lattice.ClaimSlot(0.25);
  ASSERT_NE(classification, nullptr);
  EXPECT_EQ(classification->Value.load(), 0.0);
  classification->Value = 100.0;
  lattice.Update();
  EXPECT_EQ(lattice.Percent.load(), 25.0);
}

TEST(Progress, ChildBeyondTheChildCountStaysDetached) {
  QztProgressNode node(1);
  MProgressNodeBase first, extra;
  QztProgressNode::AttachChild(&node, &first, 1.0);
  QztProgressNode::AttachChild(&node, &extra, 1.0);
  EXPECT_EQ(node.AttachedCount(), 1u);
  EXPECT_EQ(extra.Parent, nullptr);
  EXPECT_EQ(extra.Slot, nullptr);
  EXPECT_EQ(node.ClaimSlot(1.0), nullptr);
  extra.Complete();  // harmless
  EXPECT_EQ(node.Percent.load(), 0.0);
}

// Children on several threads attach, raise and complete at once: every one
// gets its own slot and the root ends complete.
TEST(Progress, ThreadsAttachAndRaiseTheirOwnSlots) {
  constexpr int kThreads = 8;
  QztProgressNode root(1);
  QztProgressNode node(kThreads);
  QztProgressNode::AttachChild(&root, &node, 1.0);
  std::vector<MProgressNodeBase> items(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&node, &items, t] {
      MProgressNodeBase& item = items[t];
      QztProgressNode::AttachChild(&node, &item, 1.0 / kThreads);
      const double step = RaiseInLastPlace(100.0 / 3.0, 2);
      double value = 0.0;
      for (int layer = 0; layer < 3; ++layer) {
        value += step;
        item.Slot->Value = value;
        node.Update();
      }
      item.Complete();
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<const QztProgressSlot*> slots;
  for (const MProgressNodeBase& item : items) slots.insert(item.Slot);
  EXPECT_EQ(slots.size(), size_t{kThreads});
  node.Update();
  EXPECT_FALSE(node.Percent.load() < 100.0);
  EXPECT_FALSE(root.Percent.load() < 100.0);
}

}  // namespace
}  // namespace Vorpex
