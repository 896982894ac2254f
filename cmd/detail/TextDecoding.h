#pragma once

#include <string>
#include <string_view>

namespace Vorpex::detail {

// UTF-8 bytes as text; a byte that does not start a well-formed sequence
// stands for its Latin-1 character. Zero bytes are kept.
std::wstring DecodeUtf8OrLatin1(std::string_view bytes);

// UTF-16 little-endian code units (a trailing odd byte is dropped); a lone
// surrogate becomes U+FFFD. Zero units are kept.
std::wstring DecodeUtf16Le(std::string_view bytes);

// The text of a command file's bytes: FF FE starts UTF-16LE, anything else is
// UTF-8 with the Latin-1 fallback. A leading byte order mark is dropped.
std::wstring DecodeCommandFileBytes(std::string_view bytes);

}  // namespace Vorpex::detail
