#pragma once

// The one place where texts change encoding: every library of the system
// converts through these functions.
//
// Wide texts hold one wchar_t (32 bits here) per Unicode character; a
// surrogate pair held in two wchar_t is accepted as the character it encodes.
// None of these raises: a text that cannot be converted (lone surrogate, value
// above U+10FFFF, malformed UTF-8 or UTF-16) becomes an empty string, and
// every result ends at the first zero character of its input.

#include <cstddef>
#include <limits>
#include <string>

namespace Vorpex::Platform {

inline constexpr size_t kUpToTerminator = std::numeric_limits<size_t>::max();

std::string WStringToUtf8(const std::wstring& text);
// `length` characters of `text`, or up to its terminator for kUpToTerminator.
std::string WStringToUtf8(const wchar_t* text, size_t length);

std::wstring Utf8ToWString(const std::string& text);
// `length` bytes of `text`, or up to its terminator for kUpToTerminator.
std::wstring Utf8ToWString(const char* text, size_t length);

// UTF-16 code units (characters above U+FFFF as surrogate pairs), for the
// files that are stored as UTF-16; callers choose the byte order.
std::u16string WStringToUtf16(const std::wstring& text);
std::wstring Utf16ToWString(const std::u16string& text);

}  // namespace Vorpex::Platform
