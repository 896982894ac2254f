/*
 * Builds a message in a fixed buffer, formatting numbers and quoting raw file bytes. The Add
 * methods all end in Put, which drops what no longer fits, so calls can be chained without
 * checking for room. AddQuoted steps through the value with CharacterLength to tell what can be
 * copied from what must be escaped.
 */
#include "mesh/SliceFaultText.h"

#include <charconv>

namespace Vorpex {
namespace {

bool Continues(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

// Bytes of the well-formed UTF-8 character at text[at] (none overlong, no
// surrogate, none above U+10FFFF); 0 when none starts there.
size_t CharacterLength(std::string_view text, size_t at) {
  // The byte at the start is read unchecked, so at must lie inside text; later bytes are read only
  // after left is tested.
  const auto b = [&text, at](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const size_t left = text.size() - at;
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && Continues(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    // E0 with a second byte below A0 would be overlong, and ED with one above 9F a surrogate: ED
    // A0 80 yields 0.
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return Continues(b(1), low, high) && Continues(b(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return Continues(b(1), low, high) && Continues(b(2)) && Continues(b(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void MSliceFaultText::Put(char c) {
  if (size_ < kCapacity) text_[size_++] = c;
}

MSliceFaultText& MSliceFaultText::Add(std::string_view text) {
  for (char c : text) Put(c);
  return *this;
}

MSliceFaultText& MSliceFaultText::AddNumber(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. No terminator is written; end.ptr gives the length.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  return Add(std::string_view(digits, static_cast<size_t>(end.ptr - digits)));
}

MSliceFaultText& MSliceFaultText::AddUnsigned(uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  return Add(std::string_view(digits, static_cast<size_t>(end.ptr - digits)));
}

MSliceFaultText& MSliceFaultText::AddFloat(double value) {
  char digits[40];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  return Add(std::string_view(digits, static_cast<size_t>(end.ptr - digits)));
}

MSliceFaultText& MSliceFaultText::AddQuoted(std::string_view value) {
  // The cut counts bytes and may split a character; its leading bytes are then escaped.
  const std::string_view shown = value.substr(0, kMaxQuoted);
  Put('"');
  for (size_t at = 0; at < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[at]);
    const size_t length = CharacterLength(shown, at);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      Add("\\x");
      Put(kHex[c >> 4]);
      Put(kHex[c & 15]);
      // Moves on by one byte only, since the next may begin a valid character. A tab comes out as
      // \x09.
      ++at;
      continue;
    }
    // A character that does not fit whole is left out: the text stays UTF-8.
    if (size_ + length <= kCapacity) Add(shown.substr(at, length));
    at += length;
  }
  // A value of exactly 64 bytes gets no dots, one of 65 does.
  if (value.size() > shown.size()) Add("...");
  Put('"');
  return *this;
}

}  // namespace Vorpex
