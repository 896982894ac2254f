// Waits for ready marks end when the mark is set or when the job is aborted,
// through a part's layer record and through the wrapper alike.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "mesh/SharedData.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using namespace std::chrono_literals;

enum class Waiter { Layer, Wrapper };
enum class Event { MarkedBefore, MarkedLater, AbortLater, AbortBefore };

struct WaitCase {
  Event What;
  bool Expected;  // WaitReady's result
};

const char* Name(Waiter w) { return w == Waiter::Layer ? "Layer" : "Wrapper"; }
void PrintTo(Waiter w, std::ostream* os) { *os << Name(w); }
const char* Name(Event e) {
  switch (e) {
    case Event::MarkedBefore: return "MarkedBefore";
    case Event::MarkedLater: return "MarkedLater";
    case Event::AbortLater: return "AbortLater";
    case Event::AbortBefore: return "AbortBefore";
  }
  return "";
}

template <class Param>
class TwoPartWaits : public ::testing::TestWithParam<Param> {
 protected:
  // Two parts on one grid; global layer 2 is layer 1 of part b and layer 2 of
  // part a, so the wrapper waits for both.
  void SetUp() override {
    a.SetLayerGrid(0, 100, 4);
    b.SetLayerGrid(100, 100, 3);
    ASSERT_TRUE(wrapper.AddPart(&a, false));
    ASSERT_TRUE(wrapper.AddPart(&b, false));
  }

  void Mark() {
    a.Layers()[2].MarkReady(ReadyPoints);
    b.Layers()[1].MarkReady(ReadyPoints);
  }

  bool Wait(Waiter waiter) const {
    return waiter == Waiter::Layer ? a.Layers()[2].WaitReady(ReadyPoints) : wrapper.WaitLayerReady(ReadyPoints, 2);
  }

  MSharedData a, b;
  MMultipleSharedDataWrapper wrapper;
};

class ReadyWait : public TwoPartWaits<std::tuple<Waiter, WaitCase>> {};

TEST_P(ReadyWait, EndsOnTheMarkOrOnAbort) {
  const WaitCase& row = std::get<1>(GetParam());
  ScopedAbortRequest abort(row.What == Event::AbortBefore);
  if (row.What == Event::MarkedBefore) Mark();
  // Another layer's mark and another mark of the same layer do not end the wait.
  a.Layers()[1].MarkReady(ReadyPoints);
  a.Layers()[2].MarkReady(ReadyIslands);

  auto waiting = std::async(std::launch::async, [this] { return Wait(std::get<0>(GetParam())); });
  if (row.What == Event::MarkedLater || row.What == Event::AbortLater) {
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);  // still waiting
    if (row.What == Event::MarkedLater) {
      Mark();
    } else {
      abort.Raise();
    }
  }
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), row.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadyWait,
                         ::testing::Combine(::testing::Values(Waiter::Layer, Waiter::Wrapper),
                                            ::testing::Values(WaitCase{Event::MarkedBefore, true},
                                                              WaitCase{Event::MarkedLater, true},
                                                              WaitCase{Event::AbortLater, false},
                                                              WaitCase{Event::AbortBefore, false})),
                         [](const auto& info) {
                           return std::string(Name(std::get<0>(info.param))) + "_" +
                                  Name(std::get<1>(info.param).What);
                         });

class ReadyWaitCost : public TwoPartWaits<Waiter> {};

// A waiting stage takes no processor from the stages it waits for: over a
// wait of 200 ms its thread uses a small part of that in processor time (a
// thread that polled by yielding used all the processor it was given).
TEST_P(ReadyWaitCost, TheWaitingThreadSleeps) {
  const auto threadSeconds = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  auto waiting = std::async(std::launch::async, [&] {
    const double start = threadSeconds();
    const bool ready = Wait(GetParam());
    return std::pair(ready, threadSeconds() - start);
  });
  std::this_thread::sleep_for(200ms);
  Mark();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const auto [ready, seconds] = waiting.get();
  EXPECT_TRUE(ready);
  EXPECT_LT(seconds, 0.05) << "processor seconds of the waiting thread";
}

INSTANTIATE_TEST_SUITE_P(Table, ReadyWaitCost, ::testing::Values(Waiter::Layer, Waiter::Wrapper),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST(ReadyWait, MarkAllLayersReadySetsOnlyTheGivenMarksOnEveryLayer) {
  MSharedData part;
  part.SetLayerGrid(0, 100, 5);
  part.MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal);
  for (const MSharedDataLayer& layer : part.Layers()) {
    EXPECT_TRUE(layer.IsReady(ReadyIslands | ReadyPoints | ReadyFinal));
    EXPECT_FALSE(layer.IsReady(ReadyReinforcementSwept));
  }
}

}  // namespace
}  // namespace Vorpex
