#pragma once

// Opening files by wide path. Paths arrive as wide strings; the Linux file
// system takes bytes: a path's bytes are its UTF-8 form, with the bytes that
// are no part of UTF-8 kept as they were (platform/TextConversion.h,
// WStringToPathBytes), whatever the process locale says. Every folder above
// mesh/ that opens a file by wide path goes through OpenFile.

#include <cstdio>
#include <string>

namespace Vorpex {

// The path's bytes: its UTF-8 form (a UTF-16 surrogate pair is joined into
// its character), a byte kept as 0xDC80 to 0xDCFF back as that byte. False
// for a path holding any other value that is no character (a lone surrogate,
// above U+10FFFF) or a zero character: such a name must fail to open rather
// than name another file.
bool NarrowPath(const std::wstring& path, std::string& out);

// fopen by wide path (mode as for fopen, e.g. "rb", "wb+"); null with errno
// EINVAL for a path without a UTF-8 form, else as fopen. The caller closes the
// handle with fclose.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

}  // namespace Vorpex
