#pragma once

// Progress of a run as a weighted tree. Leaves are items that a stage raises
// from 0 to 100; a node's percent is the weighted sum of its children's slot
// values, passed on to its own parent. The root of a job's tree writes the run
// log; its delegate moves the progress bar and the front end's progress cell.
//
// A change travels up only when it moves the parent by at least one
// percentage point, or when the node reaches 100, so the root moves in steps
// of at least one point and most updates end without taking a lock.
//
// Threads. AttachChild, ClaimSlot, Update and Complete may be called from any
// thread, also from the threads of OpenMP regions. Slots are claimed under the
// default (unnamed) OpenMP critical section, which the lattice also holds
// around other short steps. A node's percent and slot are changed under one
// process-wide node-update lock; parents are updated after that lock is left,
// so no thread ever holds two node locks, and delegates are called outside
// every lock. Slot values and percents are atomics: a child writes its slot
// while others sum it.
//
// Lock order. OnProgressChanged runs inside the node-update lock, and the
// job's root takes its run lock there. A lock that OnProgressChanged may take
// therefore comes after the node-update lock: a thread that holds one must
// not update a node (Update, Complete, or destroying an incomplete node).
// Such locks report themselves with ProgressOrderedLockTaken/Released; builds
// with invariant checks (VORPEX_CHECKS) stop the process with a message when
// a node is updated while one is held.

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

// The calling thread takes or releases a lock that a node's OnProgressChanged
// may take (see Lock order above). Calls nest; every Taken needs a Released on
// the same thread.
void ProgressOrderedLockTaken();
void ProgressOrderedLockReleased();
// How many such locks the calling thread holds.
int ProgressOrderedLocksHeld();

// Receives the percent of a node that changed (typically the root), on the
// thread that made the change, outside every progress lock. Implementations
// must be safe to call from any thread. Not owned by the node, and must
// outlive it: an incomplete node reports to its delegate when destroyed.
class QztProgressDelegate {
 public:
  virtual ~QztProgressDelegate() = default;
  virtual void OnProgress(double percent) = 0;
};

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
  // childCount entries of {0, 0}, no delegate. A node of 0 children is
  // complete at once (Percent = kProgressComplete) and never changes.
  explicit QztProgressNode(uint64_t childCount);
  // An incomplete node updates its parent once more, hands its current
  // percent to its delegate and becomes complete. Children are destroyed
  // before their parents.
  ~QztProgressNode() override;

  // Gives child the parent's next free entry, with value = the child's
  // Percent and the given weight, and makes parent the child's Parent. A
  // parent receives at most its child count of children (callers make sure);
  // a child beyond that stays detached.
  static void AttachChild(QztProgressNode* parent, MProgressNodeBase* child, double weight);

  // Takes the next free entry directly, for a caller that raises its value
  // itself (Value 0, the given weight) and then calls Update. Null when the
  // node has no free entry left.
  QztProgressSlot* ClaimSlot(double weight);

  // Called by a child after it raised its slot value. With sum = the sum of
  // value × weight over the child entries, the node takes sum as its percent
  // (and its slot value) when that moves its parent by at least one point
  // (the root: itself), or when sum reaches 100; then OnProgressChanged
  // runs with sum truncated, the parent is updated and the delegate gets sum.
  // Nothing happens for a node of 0 children or one already at 100 or above.
  // A node's percent never goes down.
  void Update();

  // The node changed to `percent` (truncated toward zero). Runs inside the
  // node-update lock: it must be short and must not update a node. Does
  // nothing by default.
  virtual void OnProgressChanged(int32_t percent);

  // The delegate (may be null; not owned) receives every change of this node.
  void SetDelegate(QztProgressDelegate* delegate) { delegate_.store(delegate); }
  QztProgressDelegate* Delegate() const { return delegate_.load(); }

  uint64_t ChildCount() const { return childCount_; }
  uint64_t AttachedCount() const { return attached_.load(); }

 private:
  QztProgressSlot* TakeSlot(double value, double weight);
  double ChildSum() const;

  uint64_t childCount_;
  std::unique_ptr<QztProgressSlot[]> children_;
  std::atomic<uint64_t> attached_{0};
  std::atomic<QztProgressDelegate*> delegate_{nullptr};
};

}  // namespace Vorpex
