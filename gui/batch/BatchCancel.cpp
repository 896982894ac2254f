/*
 * Keeps the flag in a function-local static that starts lowered.
 */
#include "gui/batch/BatchCancel.h"

namespace VorpexGUI {

std::atomic<uint8_t>& BatchCancelRequested() {
  static std::atomic<uint8_t> flag{0};
  return flag;
}

}  // namespace VorpexGUI
