// An exception thrown inside an OpenMP region, on any team member, reaches
// the thread that opened the region once the region has joined; without the
// carrier the runtime would end this test program.

#include "platform/RegionExceptions.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Vorpex {
namespace {

constexpr int kNobody = -1;

struct RegionRow {
  const char* Name;
  int Thrower;  // the team member (0: the calling thread) that throws, or kNobody
  bool CallerGetsBadAlloc;
};

void PrintTo(const RegionRow& row, std::ostream* os) { *os << row.Name; }

class RegionExceptionsRegion : public ::testing::TestWithParam<RegionRow> {};

TEST_P(RegionExceptionsRegion, ReachesTheCallerAfterTheJoin) {
  const RegionRow& row = GetParam();
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> team{0};
  std::atomic<int> throwerWasCaller{-1};
  std::atomic<int> finished{0};
  RegionExceptions failures;
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 0) team.store(omp_get_num_threads());
    const bool throws = omp_get_thread_num() == row.Thrower;
    if (throws) throwerWasCaller.store(std::this_thread::get_id() == caller ? 1 : 0);
    failures.Run([&] {
      if (throws) throw std::bad_alloc();
    });
    finished.fetch_add(1);
  }
  ASSERT_EQ(team.load(), 2) << "the runtime gave the region fewer than two threads";
  // Every member went on past its body: none was ended by the exception.
  EXPECT_EQ(finished.load(), 2);
  if (row.Thrower != kNobody) {
    EXPECT_EQ(throwerWasCaller.load(), row.Thrower == 0 ? 1 : 0);
  }
  EXPECT_EQ(failures.Failed(), row.CallerGetsBadAlloc);
  if (row.CallerGetsBadAlloc) {
    EXPECT_THROW(failures.Rethrow(), std::bad_alloc);
  } else {
    EXPECT_NO_THROW(failures.Rethrow());
  }
  EXPECT_EQ(std::this_thread::get_id(), caller);
}

INSTANTIATE_TEST_SUITE_P(Throwers, RegionExceptionsRegion,
                         ::testing::Values(RegionRow{"ThrownOnAMember", 1, true},
                                           RegionRow{"ThrownOnTheCallingThread", 0, true},
                                           RegionRow{"NoneThrown", kNobody, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A loop shared out statically over two threads: member 1 takes iterations
// 4 to 7. The iteration that throws ends its own thread's share; the other
// thread's iterations may still run, the loop is never left early.
struct LoopRow {
  const char* Name;
  int ThrowingIteration;  // kNobody: none throws
  std::vector<int> MustRun;
  std::vector<int> MustNotRun;
};

void PrintTo(const LoopRow& row, std::ostream* os) { *os << row.Name; }

class RegionExceptionsLoop : public ::testing::TestWithParam<LoopRow> {};

TEST_P(RegionExceptionsLoop, LaterIterationsOfTheFailedThreadAreSkipped) {
  const LoopRow& row = GetParam();
  constexpr int kIterations = 8;
  std::vector<std::atomic<int>> ran(kIterations);
  std::atomic<int> team{0};
  RegionExceptions failures;
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 0) team.store(omp_get_num_threads());
#pragma omp for schedule(static)
    for (int i = 0; i < kIterations; ++i) {
      failures.Run([&] {
        if (i == row.ThrowingIteration) throw std::bad_alloc();
        ran[static_cast<size_t>(i)].store(1);
      });
    }
  }
  ASSERT_EQ(team.load(), 2) << "the runtime gave the region fewer than two threads";
  for (int i : row.MustRun) EXPECT_EQ(ran[static_cast<size_t>(i)].load(), 1) << "iteration " << i << " did not run";
  for (int i : row.MustNotRun) {
    EXPECT_EQ(ran[static_cast<size_t>(i)].load(), 0) << "iteration " << i << " ran after its thread had failed";
  }
  if (row.ThrowingIteration == kNobody) {
    EXPECT_NO_THROW(failures.Rethrow());
  } else {
    EXPECT_THROW(failures.Rethrow(), std::bad_alloc);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Iterations, RegionExceptionsLoop,
    ::testing::Values(LoopRow{"MemberFailsAtItsFirst", 4, {}, {4, 5, 6, 7}},
                      LoopRow{"MemberFailsHalfWay", 5, {4}, {5, 6, 7}},
                      LoopRow{"CallerFailsAtItsFirst", 0, {}, {0, 1, 2, 3}},
                      LoopRow{"NoneFails", kNobody, {0, 1, 2, 3, 4, 5, 6, 7}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
