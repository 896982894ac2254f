#pragma once

#include <cstdint>

namespace Vorpex {

// The rotation of the lattice frame against the machine frame: the machine
// frame moved so that the centre c of the parts' XY box is the origin, then
// rotated by the angle a. Twelve doubles, in this order:
//   forward (machine -> lattice): {cos a, sin a, tx}, {-sin a, cos a, ty}
//   inverse (lattice -> machine): {cos(-a), sin(-a), cx}, {-sin(-a), cos(-a), cy}
// with the shift (sx, sy) = -c, tx = sx cos a + sy sin a,
// ty = -sx sin a + sy cos a, cx = -sx, cy = -sy. So
// x' = cos a x + sin a y + tx maps a machine point into the lattice frame
// and the inverse maps it back. Lengths in internal units; a in radians.
// A default rotation is the identity in both directions.
struct MGridRotation {
  double Forward[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  double Inverse[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};

  // Builds both transforms from the angle (radians) and the shift (minus the
  // centre of the parts' box).
  static MGridRotation FromAngleAndShift(double angle, int32_t shiftX, int32_t shiftY);

  // True when sin a is not 0; a NaN angle counts as rotated. Users apply
  // the transforms only then.
  bool IsRotated() const { return !(Forward[1] == 0.0); }

  // The twelve values in order (forward, then inverse), as the reinforcement
  // data carries them.
  void CopyTo(double out[12]) const;

  // x' = trunc(m0 x + m1 y + m2), y' = trunc(m3 x + m4 y + m5), evaluated in
  // double; a result outside int32 gives -2147483648.
  void ToLattice(int32_t x, int32_t y, int32_t& outX, int32_t& outY) const;
  void ToMachine(int32_t x, int32_t y, int32_t& outX, int32_t& outY) const;
};

}  // namespace Vorpex
