#pragma once

// Progress of a run as a weighted tree. Leaves are items that a stage raises
// from 0 to 100; a node's percent is the weighted sum of its children's slot
// values, passed on to its own parent.
//
// This is a stand-in until the job's progress tree exists: Update only sums
// and passes the sum up (no thresholds, no delegate, no log). Stages call only
// the operations below, so the job's tree can replace the bodies without
// changing a call site.
//
// Threads: AttachChild, ClaimSlot, Update and Complete may be called from any
// thread. Slots are claimed under the default (unnamed) OpenMP critical
// section, which the lattice also holds around other short steps. Slot values
// and percents are atomics: a child writes its slot while others sum it.

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

namespace Vorpex {

// The completion value of an item or node: 100 raised by two units in the
// last place (bit pattern 0x4059000000000002), so that every test whether a
// percent is below 100 is false for it.
inline constexpr double kProgressComplete = std::bit_cast<double>(uint64_t{0x4059000000000002});

// x raised by `units` units in the last place, as progress steps are nudged so
// that their sum reaches 100: the mantissa m of x, taken in [0.5, 1), plus
// units × 2^-53. 0, infinities and NaN come back unchanged.
double RaiseInLastPlace(double x, int units);

class QztProgressNode;

// One child entry of a node: the child's value (percent, 0 to 100) and its
// weight in the node.
struct QztProgressSlot {
  std::atomic<double> Value{0.0};
  std::atomic<double> Weight{0.0};
};

// A leaf progress item, also the base of every node. A stage raises its item
// by storing the value into Slot->Value and calling Parent->Update().
class MProgressNodeBase {
 public:
  MProgressNodeBase() = default;
  virtual ~MProgressNodeBase() = default;
  MProgressNodeBase(const MProgressNodeBase&) = delete;
  MProgressNodeBase& operator=(const MProgressNodeBase&) = delete;

  // The slot value := kProgressComplete (with a parent); when Percent is
  // below 100, Percent := kProgressComplete and the parent is updated.
  void Complete();

  QztProgressNode* Parent = nullptr;  // null while detached; not owned
  QztProgressSlot* Slot = nullptr;    // the parent's child entry this item feeds
  std::atomic<double> Percent{0.0};   // 0 to 100 (kProgressComplete when done)
};

// A weighted node with a fixed number of child entries.
class QztProgressNode : public MProgressNodeBase {
 public:
  // childCount entries of {0, 0}. A node of 0 children is complete at once
  // (Percent = kProgressComplete) and never changes.
  explicit QztProgressNode(uint64_t childCount);

  // Gives child the parent's next free entry, with value = the child's
  // Percent and the given weight, and makes parent the child's Parent. A
  // parent receives at most its child count of children (callers make sure);
  // a child beyond that stays detached.
  static void AttachChild(QztProgressNode* parent, MProgressNodeBase* child, double weight);

  // Takes the next free entry directly, for a caller that raises its value
  // itself (Value 0, the given weight) and then calls Update. Null when the
  // node has no free entry left.
  QztProgressSlot* ClaimSlot(double weight);

  // Percent := the sum of value × weight over the child entries; with a
  // parent, the node's slot takes the same value and the parent is updated.
  // Nothing happens for a node of 0 children or one already at 100 or above.
  // A node's percent never goes down, also when its children update it from
  // several threads at once.
  void Update();

  uint64_t ChildCount() const { return childCount_; }
  uint64_t AttachedCount() const { return attached_.load(); }

 private:
  QztProgressSlot* TakeSlot(double value, double weight);

  uint64_t childCount_;
  std::unique_ptr<QztProgressSlot[]> children_;
  std::atomic<uint64_t> attached_{0};
};

}  // namespace Vorpex
