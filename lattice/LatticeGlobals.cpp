/*
 * Creates the shared values with their defaults on first call.
 */
#include "lattice/LatticeGlobals.h"

namespace Vorpex {

MLatticeGlobals& LatticeGlobals() {
  static MLatticeGlobals globals;
  return globals;
}

}  // namespace Vorpex
