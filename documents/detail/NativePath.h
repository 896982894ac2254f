#pragma once

#include <filesystem>
#include <string>

#include "documents/TextConversion.h"

namespace VyrSAX::detail {

// File names on this system are byte strings (platform/TextConversion.h,
// ToFileSystemPath). A wide path that names no bytes becomes empty, which
// every file operation refuses.
inline std::filesystem::path ToNativePath(const std::wstring& path) {
  return Vorpex::Platform::ToFileSystemPath(path);
}

}  // namespace VyrSAX::detail
