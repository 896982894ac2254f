#pragma once

#include <filesystem>
#include <string>

#include "documents/TextConversion.h"

namespace VyrSAX::detail {

// File names on this system are byte strings; ours are their UTF-8 form. A
// wide path that has no UTF-8 form becomes empty, which every file operation refuses.
inline std::filesystem::path ToNativePath(const std::wstring& path) {
  return std::filesystem::path(WStringToUtf8(path));
}

}  // namespace VyrSAX::detail
