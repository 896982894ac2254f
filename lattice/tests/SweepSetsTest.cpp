// The sweeps' pooled sets keep every crossing and take their nodes from
// their owner's chain.

#include <gtest/gtest.h>

#include <vector>

#include "geometry/MemoryPool.h"
#include "lattice/SweepSets.h"

namespace Vorpex {
namespace {

TEST(SweepSets, CrossingsAtOnePositionAreAllKeptInOrder) {
  DualPoolChain chain;
  {
    PooledDoubleSet crossings{CyclicPoolAllocator<double>(&chain)};
    // Two edges meeting at a vertex on the scan line (at 10) both cross it.
    for (double x : {30.0, 10.0, 10.0, 20.0}) crossings.insert(x);
    EXPECT_EQ(std::vector<double>(crossings.begin(), crossings.end()), (std::vector<double>{10.0, 10.0, 20.0, 30.0}));
    EXPECT_NE(chain.First, nullptr);  // the nodes came from the chain
  }
  DestroyDualPoolChain(chain);
  EXPECT_EQ(chain.First, nullptr);
}

TEST(SweepSets, LinesOfEqualLowerEndKeepTheirInsertionOrder) {
  DualPoolChain chain;
  {
    PooledSweepLineSet lines{CyclicPoolAllocator<MLineSweepLine>(&chain)};
    lines.insert({5, 20, 6, 30, 0.1});
    lines.insert({1, 10, 2, 40, 1.0 / 30});
    lines.insert({3, 10, 3, 12, 0.0});
    lines.insert({0, -5, 9, 10, 0.6});
    std::vector<int32_t> order;
    for (const MLineSweepLine& line : lines) order.push_back(line.X0);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 3, 5}));
  }
  DestroyDualPoolChain(chain);
}

}  // namespace
}  // namespace Vorpex
