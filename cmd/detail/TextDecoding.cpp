/*
 * Turns bytes of a command file into wide text, with a replacement for what is malformed instead
 * of an error. DecodeCommandFileBytes looks at the first two bytes and hands all of them to one of
 * the two decoders. Each decoder gathers valid stretches in a run for the library converter and
 * places the remaining characters itself. The run has to be flushed before such a character is
 * added, or the text would come out in the wrong order.
 */
#include "cmd/detail/TextDecoding.h"

#include <cstdint>

#include "documents/TextConversion.h"

namespace Vorpex::detail {
namespace {

// Length of the well-formed UTF-8 sequence at `pos` (1 to 4), or 0. The ranges
// of the second byte exclude overlong forms, surrogates and values above
// U+10FFFF.
size_t WellFormedLength(std::string_view bytes, size_t pos) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = at(pos);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes, so E0 9F is refused. ED 9F BF is
    // U+D7FF, the last value before the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end counts as malformed: E2 82 alone becomes U+00E2 and U+0082, one
  // byte at a time.
  if (pos + length > bytes.size()) return 0;
  if (at(pos + 1) < low || at(pos + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (at(pos + k) < 0x80 || at(pos + k) > 0xBF) return 0;
  }
  return length;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Well-formed runs go through the system's one converter; only the bytes it
// would refuse, and zeros (where it stops), are placed here.
std::wstring DecodeUtf8OrLatin1(std::string_view bytes) {
  std::wstring text;
  std::string run;
  const auto flush = [&] {
    text += VyrSAX::Utf8ToWString(run);
    run.clear();
  };
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t length = bytes[pos] == '\0' ? 0 : WellFormedLength(bytes, pos);
    if (length == 0) {
      flush();
      // Where char is signed, E9 would widen to a negative value without the inner cast; with it
      // the result is U+00E9.
      text += static_cast<wchar_t>(static_cast<uint8_t>(bytes[pos]));
      ++pos;
    } else {
      run.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  flush();
  return text;
}

std::wstring DecodeUtf16Le(std::string_view bytes) {
  std::wstring text;
  std::u16string run;
  const auto flush = [&] {
    text += VyrSAX::Utf16ToWString(run);
    run.clear();
  };
  const size_t units = bytes.size() / 2;
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                 (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = unit(i);
    // D83D DE00 stays together in the run, while D83D 0041 falls through and gives U+FFFD, then
    // "A".
    if (IsHighSurrogate(c) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
      run += c;
      run += unit(++i);
    } else if (c == 0) {
      flush();
      text += L'\0';
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      flush();
      text += L'\uFFFD';
    } else {
      run += c;
    }
  }
  flush();
  return text;
}

std::wstring DecodeCommandFileBytes(std::string_view bytes) {
  const bool utf16 = bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
                     static_cast<uint8_t>(bytes[1]) == 0xFE;
  std::wstring text = utf16 ? DecodeUtf16Le(bytes) : DecodeUtf8OrLatin1(bytes);
  // Both encodings decode their mark to U+FEFF, so one test serves them. Only the first is
  // dropped; a second stays as text.
  if (!text.empty() && text[0] == L'\uFEFF') text.erase(0, 1);
  return text;
}

}  // namespace Vorpex::detail
