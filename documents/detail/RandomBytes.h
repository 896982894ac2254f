#pragma once

#include <cstddef>

namespace VyrSDK::FileIO::detail {

// Fills `buffer` from the kernel's random source (getrandom). False when the
// source cannot deliver; the buffer is then unspecified.
bool FillRandomBytes(void* buffer, size_t length);

}  // namespace VyrSDK::FileIO::detail
