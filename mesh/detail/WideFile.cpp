#include "mesh/detail/WideFile.h"

#include <cerrno>

namespace Vorpex::detail {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

bool NarrowPath(const std::wstring& path, std::string& out) {
  out.clear();
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char32_t c = static_cast<char32_t>(path[i]);
    // wchar_t is 32 bits here, but text that came through UTF-16 may still
    // carry surrogate pairs; join them.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size()) {
      const char32_t low = static_cast<char32_t>(path[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (IsSurrogate(c) || c > 0x10FFFF) return false;
    AppendUtf8(out, c);
  }
  return true;
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::string narrow;
  if (!NarrowPath(path, narrow)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(narrow.c_str(), mode);
}

}  // namespace Vorpex::detail
