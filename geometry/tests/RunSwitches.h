#pragma once

#include <cstdint>

namespace Vorpex::testing {

// The value of UseGraphBooleanForBorders before the tests set it to 0.
extern uint8_t BorderSwitchAtProgramStart;

}  // namespace Vorpex::testing
