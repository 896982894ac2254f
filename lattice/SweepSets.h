#pragma once

// The pooled ordered containers of the lattice's layer sweeps. Their nodes
// come from the dual pools of a DualPoolChain (geometry/MemoryPool.h): a
// container made with CyclicPoolAllocator<T>(&chain) takes its head node on
// its first insertion and its nodes afterwards from the chain's pool of that
// node size; erasing a node returns it to the pool. The owner of the chain
// destroys the containers first and then calls DestroyDualPoolChain.
// A chain and its containers belong to one thread.

#include <cstdint>
#include <functional>
#include <set>

#include "geometry/MemoryPool.h"

namespace Vorpex {

// One edge of a part contour in a scan frame: y runs across the scan lines,
// x along them; Y0 <= Y1, (X0, Y0) and (X1, Y1) are its ends, and
// Slope = (X1 - X0) / (Y1 - Y0), 0 for Y0 = Y1. Internal units.
struct MLineSweepLine {
  int32_t X0 = 0;
  int32_t Y0 = 0;
  int32_t X1 = 0;
  int32_t Y1 = 0;
  double Slope = 0.0;
};

// Orders sweep lines by their lower end only; lines of equal Y0 keep their
// insertion order in a multiset.
struct ByLowerY {
  bool operator()(const MLineSweepLine& a, const MLineSweepLine& b) const { return a.Y0 < b.Y0; }
};

using PooledSweepLineSet = std::multiset<MLineSweepLine, ByLowerY, CyclicPoolAllocator<MLineSweepLine>>;

// Crossing positions of a scan line, read in pairs (first with second, third
// with fourth, ...) as inside ranges. Equal positions are all kept: two
// edges that meet at a vertex on the scan line both cross it, and dropping
// one would shift every later pair.
using PooledDoubleSet = std::multiset<double, std::less<double>, CyclicPoolAllocator<double>>;

}  // namespace Vorpex
