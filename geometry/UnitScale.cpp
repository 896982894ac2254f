#include "geometry/UnitScale.h"

#include <cmath>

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

int32_t TruncateToInt32(double value) {
  // Both bounds are exact doubles; everything strictly between them truncates
  // into the range. NaN fails both comparisons.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool RoundToInt32(double value, int32_t& out) {
  if (!std::isfinite(value)) return false;
  const double rounded = std::floor(value + 0.5);
  if (rounded >= kLargestInternal) {
    out = INT32_MAX;
  } else if (rounded < -2147483648.0) {
    out = INT32_MIN;
  } else {
    out = static_cast<int32_t>(rounded);
  }
  return true;
}

bool MmToUnits(double mm, int32_t& out) { return RoundToInt32(mm * UnitScale::Instance()->UnitsPerMm, out); }

}  // namespace Vorpex
