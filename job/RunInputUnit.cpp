/*
 * Keeps the run's input unit in one process-wide atomic flag and passes each setting on to the
 * unit scale as well.
 */
#include "job/RunInputUnit.h"

#include <atomic>

#include "geometry/UnitScale.h"

namespace Vorpex {

namespace {

std::atomic<bool>& InchStore() {
  static std::atomic<bool> inch{false};
  return inch;
}

}  // namespace

bool InchInput() { return InchStore().load(); }

double InputUnitFactor() { return InchInput() ? 25.4 : 1.0; }

void SetRunInputUnit(bool inch) {
  InchStore().store(inch);
  UnitScale::Instance()->SetInputUnit(inch ? 1 : 0);
}

}  // namespace Vorpex
