#pragma once

#include <cstddef>
#include <string>

#include "platform/TextConversion.h"

// The documents library's names for the platform's text conversions
// (platform/TextConversion.h), which are the one place where texts change
// encoding: a text that cannot be converted becomes an empty string, every
// result ends at the first zero character, surrogate pairs are joined.
namespace VyrSAX {

inline constexpr size_t kUpToTerminator = Vorpex::Platform::kUpToTerminator;

inline std::string WStringToUtf8(const std::wstring& text) { return Vorpex::Platform::WStringToUtf8(text); }
// `length` characters of `text`, or up to its terminator for kUpToTerminator.
inline std::string WStringToUtf8(const wchar_t* text, size_t length) {
  return Vorpex::Platform::WStringToUtf8(text, length);
}

inline std::wstring Utf8ToWString(const std::string& text) { return Vorpex::Platform::Utf8ToWString(text); }
// `length` bytes of `text`, or up to its terminator for kUpToTerminator.
inline std::wstring Utf8ToWString(const char* text, size_t length) {
  return Vorpex::Platform::Utf8ToWString(text, length);
}

// A narrow text in the multibyte encoding of the C library's current locale
// (LC_CTYPE); empty when it is not valid there.
std::wstring LocaleToWString(const std::string& text);

// UTF-16 code units (characters above U+FFFF as surrogate pairs); callers
// choose the byte order.
inline std::u16string WStringToUtf16(const std::wstring& text) { return Vorpex::Platform::WStringToUtf16(text); }
inline std::wstring Utf16ToWString(const std::u16string& text) { return Vorpex::Platform::Utf16ToWString(text); }

}  // namespace VyrSAX
