#pragma once

// The input unit of the current run: process-wide, set by VorpexJob::Run at
// the start of every run (before any stage thread starts) and read by the
// steps that read and write STL files and by the slice and STL writers.

namespace Vorpex {

// True when the run's input files are in inches.
bool InchInput();
// Millimetres per input file unit: 1.0, or 25.4 for inch input.
double InputUnitFactor();
// Sets both, and the unit scale's input unit (geometry/UnitScale.h).
void SetRunInputUnit(bool inch);

}  // namespace Vorpex
