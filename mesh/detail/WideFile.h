#pragma once

#include <cstdio>
#include <string>

namespace Vorpex::detail {

// Paths arrive as wide strings; the Linux file system takes bytes. The bytes
// are the path's UTF-8 form, whatever the process locale says. Characters that
// are not valid code points (lone surrogates, values above U+10FFFF) become
// U+FFFD so that a bad name fails to open instead of naming another file.
std::string NarrowPath(const std::wstring& path);

// fopen by wide path (mode as for fopen, e.g. "rb", "wb+"); null when the file
// cannot be opened. The caller closes the handle with fclose.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

}  // namespace Vorpex::detail
