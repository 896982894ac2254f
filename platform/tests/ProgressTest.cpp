/*
 * Drives small progress trees and checks the percent that arrives at each level. A child is
 * attached to a node with a weight and gets a slot; the test raises the slot's value and calls
 * Update, or calls Complete, and the node's percent becomes the weighted sum of its slots and goes
 * on to the parent. The threshold table adds a recording root and a delegate to show which changes
 * are passed on and which are held back. Completion is a value slightly above 100, so it is
 * compared by bit pattern or as "not below 100".
 */
#include "platform/Progress.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vorpex {
namespace {

// Comparing patterns makes a miss by one last-place unit plain in the failure message and also
// tells 0.0 from -0.0, which are equal as doubles.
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

// One unit near 33.3 is 2^-47, about 7.1e-15, so two units turn 33.333333333333336 (pattern ending
// in AB) into 33.33333333333335 (ending in AD). Zero is a case of its own: it must stay zero and
// not become a tiny subnormal number.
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
  // 0.5 * 40 + 0.5 * 60 gives 50 in the node, and the node's weight of 1.0 hands the same 50 to
  // the root.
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
  // Half of the completion value lies two last-place units above 50, so this check needs the
  // tolerance of EXPECT_DOUBLE_EQ, which is four units.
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
  // A weighted sum over no children would be 0, so Update must leave the completion value of a
  // childless node alone.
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
  // The three unclaimed slots add nothing: 0.25 * 100 = 25.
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
  // Attached children and claimed slots draw on the same child count, so with its one slot taken
  // the node gives null here too.
  EXPECT_EQ(node.ClaimSlot(1.0), nullptr);
  extra.Complete();  // harmless
  EXPECT_EQ(node.Percent.load(), 0.0);
}

// A root that records the whole percents it was told about.
class RecordingRoot : public QztProgressNode {
 public:
  using QztProgressNode::QztProgressNode;
  // The percent arrives with its fraction dropped: the rows below expect 99 for 99.5 and 2 for
  // 2.9.
  void OnProgressChanged(int32_t percent) override { Changes.push_back(percent); }
  std::vector<int32_t> Changes;
};

class RecordingDelegate : public QztProgressDelegate {
 public:
  void OnProgress(double percent) override { Received.push_back(percent); }
  std::vector<double> Received;
};

// root <- node (weight Weight) <- one leaf (weight 1), the leaf moved through Values.
struct ThresholdRow {
  const char* Name;
  double Weight;
  std::vector<double> Values;
  // Both percents are those after the last value; they stay 0 while no move was large enough to
  // pass.
  double NodePercent;
  double RootPercent;
  std::vector<int32_t> RootChanges;
  std::vector<double> Delegate;
};

void PrintTo(const ThresholdRow& row, std::ostream* out) { *out << row.Name; }

class ChangeThresholds : public ::testing::TestWithParam<ThresholdRow> {};

TEST_P(ChangeThresholds, PassOnlyWholePointsOrCompletion) {
  const ThresholdRow& row = GetParam();
  RecordingDelegate delegate;  // outlives the root, whose destruction reports to it
  RecordingRoot root(1);
  root.SetDelegate(&delegate);
  QztProgressNode node(1);
  QztProgressNode::AttachChild(&root, &node, row.Weight);
  MProgressNodeBase leaf;
  QztProgressNode::AttachChild(&node, &leaf, 1.0);
  for (double value : row.Values) {
    leaf.Slot->Value = value;
    node.Update();
  }
  EXPECT_DOUBLE_EQ(node.Percent.load(), row.NodePercent);
  EXPECT_DOUBLE_EQ(root.Percent.load(), row.RootPercent);
  EXPECT_EQ(root.Changes, row.RootChanges);
  // The sizes must agree before the loop indexes both lists. The root is still alive here, so its
  // report on destruction is not among the received values.
  ASSERT_EQ(delegate.Received.size(), row.Delegate.size());
  for (size_t i = 0; i < row.Delegate.size(); ++i) EXPECT_DOUBLE_EQ(delegate.Received[i], row.Delegate[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeThresholds,
    ::testing::Values(
        ThresholdRow{"point_nine_in_the_parent_stays_below", 0.5, {1.8}, 0, 0, {}, {}},
        ThresholdRow{"one_point_in_the_parent_passes", 0.5, {2.0}, 2, 1, {1}, {1}},
        ThresholdRow{"small_moves_add_up", 0.5, {1.0, 1.8, 2.2}, 2.2, 1.1, {1}, {1.1}},
        ThresholdRow{"moves_count_from_the_last_passed_value", 1.0, {0.9, 1.5, 2.0, 2.9}, 2.9, 2.9, {1, 2}, {1.5, 2.9}},
        ThresholdRow{"reaching_100_passes_below_a_point", 1.0, {99.5, 100.0}, 100, 100, {99, 100}, {99.5, 100}},
        // The node reaches 100 and updates the root, which moves by 0.1 points only.
        ThresholdRow{"reaching_100_passes_a_light_node", 0.001, {40.0, 100.0}, 100, 0, {}, {}},
        ThresholdRow{"nothing_after_100", 1.0, {100.0, 100.5}, 100, 100, {100}, {100}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Progress, IncompleteNodeHandsItsPercentToItsDelegateWhenDestroyed) {
  RecordingDelegate delegate;
  {
    QztProgressNode node(1);
    node.SetDelegate(&delegate);
    MProgressNodeBase leaf;
    QztProgressNode::AttachChild(&node, &leaf, 1.0);
    leaf.Slot->Value = 40.0;
    node.Update();
  }
  // The first 40 comes from Update, the second from the node's destructor. The leaf is declared
  // after the node and is therefore destroyed before it.
  EXPECT_EQ(delegate.Received, (std::vector<double>{40.0, 40.0}));

  RecordingDelegate after;
  {
    QztProgressNode node(1);
    node.SetDelegate(&after);
    MProgressNodeBase leaf;
    QztProgressNode::AttachChild(&node, &leaf, 1.0);
    leaf.Complete();
  }
  // Complete updates the node by itself, and a complete node sends no second report when it is
  // destroyed.
  EXPECT_EQ(after.Received, (std::vector<double>{kProgressComplete}));
}

TEST(ProgressDeathTest, UpdateUnderAnOrderedLockStopsTheProcess) {
#ifndef VORPEX_CHECKS
  GTEST_SKIP() << "checked in builds with invariant checks only";
#else
  // The threadsafe style runs the test program again for the death statement, so the lock taken
  // inside EXPECT_DEATH is counted in the child process only and this process goes on with none
  // held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QztProgressNode node(1);
  MProgressNodeBase leaf;
  QztProgressNode::AttachChild(&node, &leaf, 1.0);
  leaf.Slot->Value = 50.0;
  EXPECT_DEATH(
      {
        ProgressOrderedLockTaken();
        node.Update();
      },
      "progress node was updated");
  ProgressOrderedLockTaken();
  ProgressOrderedLockReleased();
  node.Update();  // allowed again once released
  EXPECT_EQ(node.Percent.load(), 50.0);
#endif
}

// Children on several threads attach, raise and complete at once: every one
// gets its own slot and the root ends complete.
TEST(Progress, ThreadsAttachAndRaiseTheirOwnSlots) {
  constexpr int kThreads = 8;
  QztProgressNode root(1);
  QztProgressNode node(kThreads);
  QztProgressNode::AttachChild(&root, &node, 1.0);
  // Sized before the first thread starts and never grown, so the references the threads take into
  // it stay valid.
  std::vector<MProgressNodeBase> items(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&node, &items, t] {
      MProgressNodeBase& item = items[t];
      QztProgressNode::AttachChild(&node, &item, 1.0 / kThreads);
      // Two units above a third of 100 keep the sum of three steps from ending below 100.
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
  // All threads have joined, so this pass sees eight complete slots. The eight shares may round
  // while they are summed, hence a check for "not below 100" instead of an exact value.
  node.Update();
  EXPECT_FALSE(node.Percent.load() < 100.0);
  EXPECT_FALSE(root.Percent.load() < 100.0);
}

}  // namespace
}  // namespace Vorpex
