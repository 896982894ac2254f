#pragma once

// Sweep lists of the solid slice formats: records keyed by heights (internal
// units), taken from the low end as the cut rises. Records of equal height
// always keep the order in which they were filed, so nothing taken from
// these lists depends on addresses. Single-threaded.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorpex::detail {

// Records taken from the low end by the height Key. Records filed between two
// takes are sorted into place by Settle; equal heights keep the filing order
// (as a std::multimap keeps equal keys), also across settles.
template <class T, int32_t T::*Key>
class HeightQueue {
 public:
  void Push(const T& r) { items_.push_back(r); }
  // Sorts what was filed since the last call into place; call before Front.
  void Settle() {
    if (sorted_ == items_.size()) return;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    sorted_ -= head_;
    head_ = 0;
    const auto byKey = [](const T& a, const T& b) { return a.*Key < b.*Key; };
    const auto mid = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    std::stable_sort(mid, items_.end(), byKey);
    std::inplace_merge(items_.begin(), mid, items_.end(), byKey);
    sorted_ = items_.size();
  }
  // The lowest settled record, or null.
  const T* Front() const { return head_ < sorted_ ? &items_[head_] : nullptr; }
  // Takes the front record.
  void Pop() {
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = sorted_ = 0;
    }
  }
  std::size_t Size() const { return items_.size() - head_; }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;    // records before it are taken
  std::size_t sorted_ = 0;  // records before it are in key order
};

// Records that span a height range [Low, High): filed as pending, they
// become active once the cut reaches Low and leave once it reaches High.
// The active list runs by High; a record entering behind the active ones of
// equal High, and the records entering together by (Low, filing order).
template <class T, int32_t T::*Low, int32_t T::*High>
class SpanSweep {
 public:
  void File(const T& r) { pending_.Push(r); }

  // Moves the pending records with Low <= h into the active list, then
  // hands every active record with High <= h to leave(const T&), in list
  // order, and drops it.
  template <class Leave>
  void Advance(int32_t h, Leave&& leave) {
    entering_.clear();
    pending_.Settle();
    for (const T* r = pending_.Front(); r && (*r).*Low <= h; r = pending_.Front()) {
      entering_.push_back(*r);
      pending_.Pop();
    }
    if (entering_.empty() && (active_.empty() || active_.front().*High > h)) return;
    std::stable_sort(entering_.begin(), entering_.end(), [](const T& a, const T& b) { return a.*High < b.*High; });
    merged_.clear();
    merged_.reserve(active_.size() + entering_.size());
    std::size_t i = 0, j = 0;
    while (i < active_.size() || j < entering_.size()) {
      const bool fromActive =
          j == entering_.size() || (i < active_.size() && active_[i].*High <= entering_[j].*High);
      const T& r = fromActive ? active_[i++] : entering_[j++];
      if (r.*High > h) {
        merged_.push_back(r);
      } else {
        leave(r);
      }
    }
    active_.swap(merged_);
  }

  const std::vector<T>& Active() const { return active_; }
  std::size_t PendingCount() const { return pending_.Size(); }

 private:
  HeightQueue<T, Low> pending_;
  std::vector<T> active_;    // by High, then entry order
  std::vector<T> entering_;  // scratch kept between calls
  std::vector<T> merged_;
};

// std::lround without the library call for the values a trace meets:
// half away from zero. Values of 2^52 and more (whole numbers in a double)
// and non-finite values take the library call.
inline int64_t RoundHalfAway(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return std::lround(v);
  int64_t i = static_cast<int64_t>(v);                 // toward zero
  const double fraction = v - static_cast<double>(i);  // exact below 2^52
  if (fraction >= 0.5) {
    ++i;
  } else if (fraction <= -0.5) {
    --i;
  }
  return i;
}

}  // namespace Vorpex::detail
