/*
 * Prepares grids for the lattice tests and reads their state back. A grid gets either the full
 * parameter set, ready for initiation, or just the sizes and cells needed to work on cells by
 * hand; the readers then copy the cells out or look up a point's connection.
 */
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex::testing {

void SetBaseParameters(MDiamondGrid& grid, int64_t diamondWidth) {
  grid.BeamDiameter = 1000;
  grid.EnvelopeMinZ = 0;
  grid.EnvelopeMaxZ = 1000000;
  grid.RectangularPlatform = 1;
  grid.PlatformMinX = 0;
  grid.PlatformMinY = 0;
  grid.PlatformMaxX = 2000000;
  grid.PlatformMaxY = 2000000;
  grid.TopPenetration = 1500;
  grid.HalfBorderContactWidth = 1000;
  grid.HalfInteriorContactWidth = 1000;
  grid.TopContactMargin = 1500;
  grid.HalfTopWidth = 2000;
  grid.CloseToPartWidth = 3000;
  grid.BottomPenetration = 500;
  grid.HalfBottomContactWidth = 1000;
  grid.BottomContactMargin = 0;
  grid.HalfBottomWidth = 2000;
  grid.SetGridParameters(diamondWidth, Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, 0.0, 0, Degrees(60));
  grid.MaxFoundationHeight = 0;
  grid.AllowableStress = 1.0;
  grid.LayerStep = 1000;
}

void SizeLattice(MDiamondGrid& grid, uint64_t rows, uint64_t columns, uint64_t levels) {
  grid.HalfDiamondWidth = 10000;
  grid.EdgeWidth = 2000;
  grid.HalfEdgeWidth = 1000;
  grid.RectangularPlatform = 1;
  grid.PlatformMinX = -1000000;
  grid.PlatformMinY = -1000000;
  grid.PlatformMaxX = 1000000;
  grid.PlatformMaxY = 1000000;
  // The sizes go in before AllocateCells. 3 rows of 4 columns give CellsPerLevel 12.
  grid.RowCount = rows;
  grid.CellsPerRow = columns;
  grid.CellsPerLevel = rows * columns;
  grid.LevelCount = levels;
  grid.ColumnOriginX = 0;
  grid.RowOriginY = 0;
  grid.AllocateCells();
}

std::vector<uint64_t> CellBits(const MDiamondGrid& grid) {
  std::vector<uint64_t> bits;
  bits.reserve(grid.LevelCount * grid.CellsPerLevel);
  // Cell i of level k lands at k * CellsPerLevel + i. Guard rows around a level are not copied.
  for (uint64_t k = 0; k < grid.LevelCount; ++k) {
    for (uint64_t i = 0; i < grid.CellsPerLevel; ++i) bits.push_back(grid.LevelCells[k][i].Bits);
  }
  return bits;
}

// Points are matched by address, so a copy of a support point finds nothing. The result points
// into the grid's own lists.
const MUpwardsConnection* ConnectionOf(const MDiamondGrid& g, const MSupportPoint* p) {
  for (const MUpwardsConnection& c : g.RegularConnections) {
    if (c.SupportPoint == p) return &c;
  }
  for (const MUpwardsConnection& c : g.VerticalConnections) {
    if (c.SupportPoint == p) return &c;
  }
  return nullptr;
}

}  // namespace Vorpex::testing
