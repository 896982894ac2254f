#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace Vorpex {

// Carries an exception out of an OpenMP parallel region. An exception may not
// leave a region, nor a section, critical block or loop iteration in it (the
// runtime ends the process), so every piece of a region's work runs through
// Run, which keeps the first exception any team member throws; after the
// region, on the thread that opened it, Rethrow throws it as serial code
// would have. Once one member has failed, later Run calls skip their work:
// the region's result is thrown away anyway.
//
//   RegionExceptions failures;
//   #pragma omp parallel
//   {
//   #pragma omp for
//     for (...) failures.Run([&] { ... });
//   }
//   failures.Rethrow();
class RegionExceptions {
 public:
  RegionExceptions() = default;
  RegionExceptions(const RegionExceptions&) = delete;
  RegionExceptions& operator=(const RegionExceptions&) = delete;

  // Runs work unless a member has failed already. True when work ran to its
  // end; false when it threw (its exception kept unless an earlier one is)
  // or was skipped.
  template <typename Work>
  bool Run(Work&& work) noexcept {
    if (failed_.load(std::memory_order_acquire)) return false;
    try {
      std::forward<Work>(work)();
      return true;
    } catch (...) {
      Keep(std::current_exception());
      return false;
    }
  }

  bool Failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  // Throws the kept exception, if any. After the region's join, on the
  // thread that opened it.
  void Rethrow() {
    std::exception_ptr first;
    {
      std::lock_guard<std::mutex> lock(lock_);
      first = first_;
    }
    if (first) std::rethrow_exception(first);
  }

 private:
  void Keep(std::exception_ptr thrown) noexcept {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (!first_) first_ = std::move(thrown);
    }
    failed_.store(true, std::memory_order_release);
  }

  std::mutex lock_;
  std::exception_ptr first_;
  std::atomic<bool> failed_{false};
};

}  // namespace Vorpex
