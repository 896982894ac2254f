#include "platform/Progress.h"

#include <cmath>

namespace Vorpex {

namespace {

// Children update their node from several threads without a lock; a sum taken
// before another child's raise must not overwrite the later, larger one.
void RaiseTo(std::atomic<double>& target, double value) {
  double current = target.load();
  while (current < value && !target.compare_exchange_weak(current, value)) {
  }
}

}  // namespace

double RaiseInLastPlace(double x, int units) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);
  return std::ldexp(mantissa + units * 0x1p-53, exponent);
}

void MProgressNodeBase::Complete() {
  if (Parent != nullptr && Slot != nullptr) Slot->Value.store(kProgressComplete);
  if (Percent.load() < 100.0) {
    Percent.store(kProgressComplete);
    if (Parent != nullptr) Parent->Update();
  }
}

QztProgressNode::QztProgressNode(uint64_t childCount) : childCount_(childCount) {
  if (childCount == 0) {
    Percent.store(kProgressComplete);
  } else {
    children_ = std::make_unique<QztProgressSlot[]>(childCount);
  }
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

void QztProgressNode::Update() {
  if (childCount_ == 0 || Percent.load() >= 100.0) return;
  double sum = 0.0;
  for (uint64_t i = 0; i < childCount_; ++i) sum += children_[i].Value.load() * children_[i].Weight.load();
  RaiseTo(Percent, sum);
  if (Parent != nullptr && Slot != nullptr) {
    RaiseTo(Slot->Value, sum);
    Parent->Update();
  }
}

}  // namespace Vorpex
