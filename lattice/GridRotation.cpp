/*
 * Builds a shift-then-rotate transform and its inverse as double coefficients, and applies either
 * to integer points, truncating only the final sums.
 */
#include "lattice/GridRotation.h"

#include <cmath>

#include "geometry/UnitScale.h"

namespace Vorpex {

namespace {

void Apply(const double m[6], int32_t x, int32_t y, int32_t& outX, int32_t& outY) {
  const double dx = x;
  const double dy = y;
  outX = TruncateToInt32(m[0] * dx + m[1] * dy + m[2]);
  outY = TruncateToInt32(m[3] * dx + m[4] * dy + m[5]);
}

}  // namespace

MGridRotation MGridRotation::FromAngleAndShift(double angle, int32_t shiftX, int32_t shiftY) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Widened before negation, so a shift of -2147483648 cannot overflow below.
  const double sx = shiftX;
  const double sy = shiftY;
  MGridRotation r;
  r.Forward[0] = c;
  r.Forward[1] = s;
  // Apply adds this term after rotating, so the shift must be rotated too: a quarter turn with
  // shift (-10, 0) takes (10, 5) to (5, 0), up to rounding.
  r.Forward[2] = sx * c + sy * s;
  r.Forward[3] = -s;
  r.Forward[4] = c;
  r.Forward[5] = -sx * s + sy * c;
  const double ci = std::cos(-angle);
  const double si = std::sin(-angle);
  r.Inverse[0] = ci;
  r.Inverse[1] = si;
  // Undoing rotates first, so the plain negated shift suffices: (5, 0) turns to (0, 5), then moves
  // to (10, 5).
  r.Inverse[2] = -sx;
  r.Inverse[3] = -si;
  r.Inverse[4] = ci;
  r.Inverse[5] = -sy;
  return r;
}

void MGridRotation::CopyTo(double out[12]) const {
  for (int i = 0; i < 6; ++i) {
    out[i] = Forward[i];
    out[6 + i] = Inverse[i];
  }
}

void MGridRotation::ToLattice(int32_t x, int32_t y, int32_t& outX, int32_t& outY) const {
  Apply(Forward, x, y, outX, outY);
}

// Both directions truncate, so a round trip need not return the exact starting point.
void MGridRotation::ToMachine(int32_t x, int32_t y, int32_t& outX, int32_t& outY) const {
  Apply(Inverse, x, y, outX, outY);
}

}  // namespace Vorpex
