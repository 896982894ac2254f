#include "platform/Progress.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Vorpex {

namespace {

// The node-update lock: one for all nodes of the process.
std::mutex& NodeUpdateLock() {
  static std::mutex lock;
  return lock;
}

thread_local int t_orderedLocksHeld = 0;

// Updating a node while holding a lock that OnProgressChanged takes can
// deadlock against a root update on another thread; the order is fixed in
// Progress.h.
void CheckLockOrder() {
#ifdef VORPEX_CHECKS
  if (t_orderedLocksHeld != 0) {
    std::fprintf(stderr,
                 "Vorpex invariant failed: a progress node was updated while this thread held a lock that "
                 "progress updates take (the run lock)\n");
    std::abort();
  }
#endif
}

// The integer percent handed to OnProgressChanged: truncated toward zero; a
// value outside the int32 range (a weight above 1 would make one) is limited,
// NaN gives 0.
int32_t TruncatedPercent(double percent) {
  if (!(percent > 0.0)) return 0;
  if (percent >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(percent);
}

}  // namespace

void ProgressOrderedLockTaken() { ++t_orderedLocksHeld; }
void ProgressOrderedLockReleased() { --t_orderedLocksHeld; }
int ProgressOrderedLocksHeld() { return t_orderedLocksHeld; }

double RaiseInLastPlace(double x, int units) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);
  return std::ldexp(mantissa + units * 0x1p-53, exponent);
}

void MProgressNodeBase::Complete() {
  CheckLockOrder();
  bool raised = false;
  {
    // Under the node lock, so that an update of this item (when it is a node)
    // running on another thread cannot store a smaller percent afterwards.
    std::lock_guard<std::mutex> lock(NodeUpdateLock());
    if (Parent != nullptr && Slot != nullptr) Slot->Value.store(kProgressComplete, std::memory_order_relaxed);
    if (Percent.load(std::memory_order_relaxed) < 100.0) {
      Percent.store(kProgressComplete, std::memory_order_relaxed);
      raised = true;
    }
  }
  if (raised && Parent != nullptr) Parent->Update();
}

QztProgressNode::QztProgressNode(uint64_t childCount) : childCount_(childCount) {
  if (childCount == 0) {
    Percent.store(kProgressComplete);
  } else {
    children_ = std::make_unique<QztProgressSlot[]>(childCount);
  }
}

QztProgressNode::~QztProgressNode() {
  if (!(Percent.load() < 100.0)) return;
  CheckLockOrder();
  if (Parent != nullptr) Parent->Update();
  if (QztProgressDelegate* delegate = delegate_.load()) delegate->OnProgress(Percent.load());
  Percent.store(kProgressComplete);
}

QztProgressSlot* QztProgressNode::TakeSlot(double value, double weight) {
  QztProgressSlot* slot = nullptr;
  // The count is an atomic as well, so that checkers that do not see OpenMP's
  // lock still see the hand-over of the entry.
#pragma omp critical
  {
    const uint64_t index = attached_.load();
    if (index < childCount_) {
      attached_.store(index + 1);
      slot = &children_[index];
      slot->Value.store(value);
      slot->Weight.store(weight);
    }
  }
  return slot;
}

void QztProgressNode::AttachChild(QztProgressNode* parent, MProgressNodeBase* child, double weight) {
  QztProgressSlot* slot = parent->TakeSlot(child->Percent.load(), weight);
  if (slot == nullptr) return;
  child->Slot = slot;
  child->Parent = parent;
}

QztProgressSlot* QztProgressNode::ClaimSlot(double weight) { return TakeSlot(0.0, weight); }

void QztProgressNode::OnProgressChanged(int32_t) {}

double QztProgressNode::ChildSum() const {
  double sum = 0.0;
  for (uint64_t i = 0; i < childCount_; ++i) {
    sum += children_[i].Value.load(std::memory_order_relaxed) * children_[i].Weight.load(std::memory_order_relaxed);
  }
  return sum;
}

void QztProgressNode::Update() {
  CheckLockOrder();
  const double before = Percent.load(std::memory_order_relaxed);
  if (childCount_ == 0 || !(before < 100.0)) return;
  double sum = ChildSum();
  // Lock-free pre-tests: most updates end here.
  if (sum - before < 1.0 && sum < 100.0) return;
  QztProgressNode* parent = Parent;
  QztProgressSlot* slot = Slot;
  const bool hasParent = parent != nullptr && slot != nullptr;
  // The root counts its own points; a child node the points it moves its parent by.
  const double weight = hasParent ? slot->Weight.load(std::memory_order_relaxed) : 1.0;
  if (hasParent && (sum - before) * weight < 1.0 && sum < 100.0) return;

  bool changed = false;
  QztProgressDelegate* delegate = nullptr;
  {
    std::lock_guard<std::mutex> lock(NodeUpdateLock());
    // Another thread may have moved the node meanwhile: test again with the
    // current percent. A node at 100 no longer changes.
    const double current = Percent.load(std::memory_order_relaxed);
    if (current < 100.0 && ((sum - current) * weight >= 1.0 || sum >= 100.0)) {
      // Take the children's latest values; should a child have gone down
      // meanwhile, keep the tested sum so that the percent never falls.
      const double latest = ChildSum();
      if (latest > sum) sum = latest;
      if (hasParent) slot->Value.store(sum, std::memory_order_relaxed);
      Percent.store(sum, std::memory_order_relaxed);
      OnProgressChanged(TruncatedPercent(sum));
      delegate = delegate_.load();
      changed = true;
    }
  }
  if (!changed) return;
  if (hasParent) parent->Update();
  if (delegate != nullptr) delegate->OnProgress(sum);
}

}  // namespace Vorpex
