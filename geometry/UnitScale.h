#pragma once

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

}  // namespace Vorpex
