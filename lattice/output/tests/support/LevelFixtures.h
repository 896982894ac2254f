#pragma once

// A small empty lattice for the grid conversion and STL output tests.

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex::testing {

// Sizes grid to 3 x 3 cells and 2 levels with every cell empty: level 0 at
// z 5000 over a platform at 0, pitch 10000, layer step and beam diameter
// 1000 (internal units).
inline void SizeEmptyLevels(MDiamondGrid& grid) {
  SizeLattice(grid, 3, 3, 2);
  for (Cell* level : grid.LevelCells)
    for (uint64_t i = 0; i < grid.CellsPerLevel; ++i) level[i].Bits = 0;
  grid.VerticalPitch = 10000;
  grid.LatticeBottomZ = 5000;
  grid.EnvelopeMinZ = 0;
  grid.LayerStep = 1000;
  grid.BeamDiameter = 1000;
}

}  // namespace Vorpex::testing
