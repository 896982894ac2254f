/*
 * Fills a buffer by calling getrandom until every byte has come, since one call may deliver fewer;
 * an interrupted call is simply repeated.
 */
#include "documents/detail/RandomBytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace VyrSDK::FileIO::detail {

bool FillRandomBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = ::getrandom(bytes, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace VyrSDK::FileIO::detail
