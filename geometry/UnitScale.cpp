#include "geometry/UnitScale.h"

namespace Vorpex {

namespace {
constexpr double kInchInMm = 25.4;
constexpr double kLargestInternal = 2147483647.0;

// Start-up set-up before main: the input unit is the millimetre.
const bool kStartupScale = [] {
  UnitScale::Instance()->SetInputUnit(0);
  return true;
}();
}  // namespace

UnitScale* UnitScale::Instance() {
  static UnitScale scale;
  return &scale;
}

void UnitScale::SetInputUnit(int inchFlag) {
  InputUnitInMm = inchFlag == 1 ? kInchInMm : 1.0;
  UnitsPerInputUnit = UnitsPerMm * InputUnitInMm;
}

double MaxCoordinateMm() { return kLargestInternal / UnitScale::Instance()->UnitsPerMm; }

}  // namespace Vorpex
