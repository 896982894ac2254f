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
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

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

// File names. The file system names files by bytes, whatever the locale
// says. A name as a wide text is its UTF-8 form, and each byte that is no
// part of well-formed UTF-8 stands for itself as the value 0xDC00 + byte
// (0xDC80 to 0xDCFF: lone surrogates, values that no character has and that
// the text conversions above refuse). The two directions undo each other,
// so any name a user gives or the file system lists reaches the file system
// again as the same bytes. Every library turns wide paths into file-system
// names through these, never through std::filesystem::path's own wide
// conversion, which depends on the locale.

// The wide form of a file name's bytes; ends at the first zero byte.
std::wstring PathBytesToWString(std::string_view bytes);
// The bytes of a wide file name: characters as UTF-8 (a surrogate pair
// joined), 0xDC80 to 0xDCFF as their byte. False, with `bytes` empty, for a
// name holding a zero character or any other value that is no character:
// such a name must fail rather than name another file.
bool WStringToPathBytes(const std::wstring& path, std::string& bytes);
// The same through std::filesystem::path; an empty path for a name without
// bytes.
std::filesystem::path ToFileSystemPath(const std::wstring& path);
std::wstring FromFileSystemPath(const std::filesystem::path& path);

}  // namespace Vorpex::Platform
