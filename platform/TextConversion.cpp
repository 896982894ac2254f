/*
 * Converts text between wide strings, UTF-8, UTF-16 and the bytes of file names. The plain
 * conversions stop at the first zero and are strict: one malformed character empties the whole
 * result, so a caller tells failure from empty text by looking at its input. The path conversions
 * instead carry each byte outside well-formed UTF-8 as a wide value from 0xDC80 to 0xDCFF and turn
 * it back into that byte. Both kinds share DecodeUtf8 and AppendUtf8, which handle one code point
 * at a time. Results put a whole code point into one wchar_t, as Linux allows, while wide input
 * may also hold surrogate pairs.
 */
#include "platform/TextConversion.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace Vorpex::Platform {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Visits the characters of a wide text up to its first zero, joining surrogate
// pairs; false on the first character that is no Unicode scalar value.
template <class Emit>
bool ForEachWideChar(std::wstring_view text, Emit emit) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Going through uint32_t turns a negative wchar_t into a huge value, which the range check
    // below refuses.
    char32_t c = static_cast<char32_t>(static_cast<uint32_t>(text[i]));
    if (c == 0) break;
    if (IsHighSurrogate(c) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<char32_t>(static_cast<uint32_t>(text[i + 1])))) {
      char32_t low = static_cast<char32_t>(static_cast<uint32_t>(text[++i]));
      // 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > kMaxCodePoint) {
      return false;
    }
    // Characters before a bad one have already been emitted when false is returned, so callers
    // must drop what they collected.
    emit(c);
  }
  return true;
}

std::wstring_view WideView(const wchar_t* text, size_t length) {
  // A string view must not be built from a null pointer, so null counts as empty text.
  if (text == nullptr) return {};
  if (length == kUpToTerminator) return std::wstring_view(text);
  return std::wstring_view(text, length);
}

// Decodes one UTF-8 sequence at `pos`, advancing it; nothing for a malformed,
// overlong, truncated or surrogate sequence.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& pos) {
  // The caller must make sure that pos is inside the text. On failure pos may stand anywhere
  // within the bad sequence, so a caller that wants to go on from its start has to pass a copy.
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  for (int k = 0; k < extra; ++k) {
    if (pos >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[pos++]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 gives the
  // surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the last code point.
  if (c < minimum || c > kMaxCodePoint || IsHighSurrogate(c) || IsLowSurrogate(c)) {
    return std::nullopt;
  }
  return c;
}

// Checks nothing itself, so c must already be a scalar value. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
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

// A byte of a file name that is no part of well-formed UTF-8, as a wide value.
constexpr char32_t kEscapedByteBase = 0xDC00;
// Bytes below 0x80 decode by themselves and never need escaping. The range lies among the low
// surrogates, which DecodeUtf8 refuses, so an escaped byte cannot be mistaken for a decoded
// character.
bool IsEscapedByte(char32_t c) { return c >= kEscapedByteBase + 0x80 && c <= kEscapedByteBase + 0xFF; }

}  // namespace

std::string WStringToUtf8(const wchar_t* text, size_t length) {
  std::string out;
  const bool ok = ForEachWideChar(WideView(text, length), [&out](char32_t c) { AppendUtf8(c, out); });
  return ok ? out : std::string();
}

std::string WStringToUtf8(const std::wstring& text) {
  return WStringToUtf8(text.data(), text.size());
}

std::wstring Utf8ToWString(const char* text, size_t length) {
  if (text == nullptr) return {};
  const std::string_view in =
      length == kUpToTerminator ? std::string_view(text) : std::string_view(text, length);
  std::wstring out;
  for (size_t pos = 0; pos < in.size();) {
    const std::optional<char32_t> c = DecodeUtf8(in, pos);
    if (!c) return {};
    if (*c == 0) break;
    out += static_cast<wchar_t>(*c);
  }
  return out;
}

std::wstring Utf8ToWString(const std::string& text) {
  return Utf8ToWString(text.data(), text.size());
}

std::u16string WStringToUtf16(const std::wstring& text) {
  std::u16string out;
  const bool ok = ForEachWideChar(text, [&out](char32_t c) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give
      // 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  });
  return ok ? out : std::u16string();
}

std::wstring Utf16ToWString(const std::u16string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == 0) break;
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      // A surrogate without its partner discards what was converted so far. No upper limit is
      // needed, since a joined pair reaches 0x10FFFF at most.
      return {};
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

std::wstring PathBytesToWString(std::string_view bytes) {
  std::wstring out;
  for (size_t pos = 0; pos < bytes.size();) {
    if (bytes[pos] == '\0') break;
    // Decoding moves a copy, so that pos still marks the first byte if the sequence is malformed.
    size_t next = pos;
    const std::optional<char32_t> c = DecodeUtf8(bytes, next);
    if (c) {
      out += static_cast<wchar_t>(*c);
      pos = next;
    } else {
      // Only one byte is escaped and decoding starts again at the next: E2 82 41 becomes 0xDCE2,
      // 0xDC82 and 'A'.
      out += static_cast<wchar_t>(kEscapedByteBase + static_cast<unsigned char>(bytes[pos]));
      ++pos;
    }
  }
  return out;
}

bool WStringToPathBytes(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = static_cast<char32_t>(static_cast<uint32_t>(path[i]));
    // Pairs are tried before escapes because the low half of a pair may lie in the escape range.
    // Such a value stands for a byte only when no high surrogate comes right before it.
    if (IsHighSurrogate(c) && i + 1 < path.size() &&
        IsLowSurrogate(static_cast<char32_t>(static_cast<uint32_t>(path[i + 1])))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(static_cast<uint32_t>(path[++i])) - 0xDC00);
    } else if (IsEscapedByte(c)) {
      bytes += static_cast<char>(c - kEscapedByteBase);
      continue;
    } else if (c == 0 || IsHighSurrogate(c) || IsLowSurrogate(c) || c > kMaxCodePoint) {
      // Unlike the text conversions, a zero is an error here and does not end the input, so a path
      // is never silently shortened.
      bytes.clear();
      return false;
    }
    AppendUtf8(c, bytes);
  }
  return true;
}

std::filesystem::path ToFileSystemPath(const std::wstring& path) {
  std::string bytes;
  // A refused path comes out empty, as bytes is cleared on failure.
  WStringToPathBytes(path, bytes);
  return std::filesystem::path(std::move(bytes));
}

std::wstring FromFileSystemPath(const std::filesystem::path& path) { return PathBytesToWString(path.native()); }

}  // namespace Vorpex::Platform
