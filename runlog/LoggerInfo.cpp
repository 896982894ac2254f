/*
 * Recognises a box nobody has set by its six markers and resets a record by assigning a
 * default-constructed one.
 */
#include "runlog/LoggerInfo.h"

namespace Vorpex {

bool LogDimensions::IsEmpty() const {
  return MinX == kEmptyBoxMin && MaxX == kEmptyBoxMax && MinY == kEmptyBoxMin &&
         MaxY == kEmptyBoxMax && MinZ == kEmptyBoxMin && MaxZ == kEmptyBoxMax;
}

void VyrVorpexLoggerInfo::Reset() { *this = VyrVorpexLoggerInfo{}; }

}  // namespace Vorpex
