#pragma once

#include <cstdint>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"

namespace Vorpex::testing {

// Degrees as the job converts them to radians.
inline double Degrees(double degrees) { return degrees * (3.141592653589793 / 180); }

// The parameters most lattice tests start from, in internal units:
// rectangular platform 0..2000000 (200 mm) in X and Y, envelope z 0..1000000,
// beam 1000; diamond width 40000 (or the width given) at 45 degrees, strut
// width 4000, strut thickness 3000, column ratio 5, inner hull reduction 2,
// hull reduction 1, margin 2000, at most 3 offset nodes, no rotation,
// self-support angle 60 degrees; top connection: penetration 1500, contact
// half widths 1000 and 1000, margin 1500, half width 2000, close-to-part
// width 3000; bottom connection: penetration 500, contact half width 1000,
// margin 0, half width 2000; no foundation; layer step 1000.
void SetBaseParameters(MDiamondGrid& grid, int64_t diamondWidth = 40000);

// A lattice of rows x columns nodes and the given number of cell arrays,
// node pitch 10000, strut width 2000, origin (0, 0), on a rectangular
// platform far larger than it, with its cells allocated (AllocateCells):
// for tests that work on the cells by hand.
void SizeLattice(MDiamondGrid& grid, uint64_t rows, uint64_t columns, uint64_t levels);

// Keeps the process-wide lattice globals of a test: saves them on
// construction and puts them back on destruction.
class ScopedLatticeGlobals {
 public:
  ScopedLatticeGlobals() : saved_(LatticeGlobals()) {}
  ~ScopedLatticeGlobals() { LatticeGlobals() = saved_; }
  ScopedLatticeGlobals(const ScopedLatticeGlobals&) = delete;
  ScopedLatticeGlobals& operator=(const ScopedLatticeGlobals&) = delete;

 private:
  MLatticeGlobals saved_;
};

// Every cell of every level, level after level.
std::vector<uint64_t> CellBits(const MDiamondGrid& grid);

// The upward connection (regular, then vertical) of the support point; null
// when the point has none.
const MUpwardsConnection* ConnectionOf(const MDiamondGrid& g, const MSupportPoint* p);

}  // namespace Vorpex::testing
