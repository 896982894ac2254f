/*
 * Opens files by wide path; a path that cannot be converted to bytes gives null with errno EINVAL,
 * as a failed fopen would.
 */
#include "mesh/WideFile.h"

#include <cerrno>

#include "platform/TextConversion.h"

namespace Vorpex {

bool NarrowPath(const std::wstring& path, std::string& out) { return Platform::WStringToPathBytes(path, out); }

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::string narrow;
  if (!NarrowPath(path, narrow)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(narrow.c_str(), mode);
}

}  // namespace Vorpex
