/*
 * Creates the flag on first call, so even static initialisers may use it.
 */
#include "platform/Abort.h"

namespace Vorpex {

std::atomic<uint8_t>& AbortRequested() {
  static std::atomic<uint8_t> flag{0};
  return flag;
}

}  // namespace Vorpex
