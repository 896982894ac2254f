#pragma once

#include <cstdint>

namespace Vorpex {

// Every length inside the engine is a signed 32-bit integer in internal units:
// 10000 units per millimetre (1 unit = 0.1 micrometre).
//
// UnitScale is the one process-wide record of that scale and of the unit the
// current run's input files use. The engine's own operations read UnitsPerMm
// only; the two input-unit fields are set by the job before its worker threads
// start and are read-only afterwards.
struct UnitScale {
  double UnitsPerMm = 10000.0;         // never changes after construction
  double UnitsPerInputUnit = 10000.0;  // UnitsPerMm, or UnitsPerMm * 25.4 for inch input
  double InputUnitInMm = 1.0;          // 1.0 or 25.4

  // The process-wide record, built on the first call (thread-safe); lives until exit.
  static UnitScale* Instance();

  // Sets the run's input unit from the job's units flag: 1 = inch, 0 = millimetre.
  void SetInputUnit(int inchFlag);
};

// Largest length in millimetres that still fits an internal coordinate:
// 2147483647 / UnitsPerMm = 214748.3647 mm. Length parameters are bounded by
// -MaxCoordinateMm() .. +MaxCoordinateMm().
double MaxCoordinateMm();

// Conversions of doubles to internal lengths. No engine code casts a double
// that may lie outside the int32 range directly: the cast is undefined there.

// Truncation toward zero, the conversion of computed offsets and raster
// positions. NaN, or a value whose truncation lies outside the int32 range,
// gives -2147483648 (INT32_MIN).
int32_t TruncateToInt32(double value);

// Parameter values: out := floor(value + 0.5), limited to 2147483647 from
// above and -2147483648 from below. NaN and infinities give false and leave
// out unchanged. (A plain (int)(value + 0.5) truncates negatives toward zero,
// -1 mm would become -9999 units, and is undefined for NaN.)
bool RoundToInt32(double value, int32_t& out);

// A length in millimetres as internal units: RoundToInt32(mm * UnitsPerMm).
// The job's settings conversion converts through this.
bool MmToUnits(double mm, int32_t& out);

}  // namespace Vorpex
