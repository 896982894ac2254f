/*
 * Hands every caller the same mutex, built on the first call.
 */
#include "points/ReinforcementData.h"

namespace Vorpex {

std::mutex& ReachableBorderQueryLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace Vorpex
