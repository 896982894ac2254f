#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex::testing {

void SetBaseParameters(MDiamondGrid& grid) {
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
  grid.SetGridParameters(40000, Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, 0.0, 0, Degrees(60));
  grid.MaxFoundationHeight = 0;
  grid.AllowableStress = 1.0;
  grid.LayerStep = 1000;
}

}  // namespace Vorpex::testing
