#include "mesh/WideFile.h"

#include <cerrno>

#include "platform/TextConversion.h"

namespace Vorpex {

bool NarrowPath(const std::wstring& path, std::string& out) {
  // The platform's conversion joins UTF-16 surrogate pairs and gives an empty
  // text for anything that is no character. It ends at a zero character,
  // which would name a shorter path: such a path has no form either.
  out.clear();
  if (path.find(L'\0') != std::wstring::npos) return false;
  out = Platform::WStringToUtf8(path);
  return !out.empty() || path.empty();
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::string narrow;
  if (!NarrowPath(path, narrow)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(narrow.c_str(), mode);
}

}  // namespace Vorpex
