/*
 * Turns element text into numbers and booleans and back, using the classic locale both ways so
 * that a decimal comma in the process locale changes nothing. ExtractFloat and ExtractDouble share
 * ExtractReal, which tries the C library's conversion first and consults the table of special
 * spellings only when the token was not consumed whole. The number formatters write through a
 * fresh stream from ClassicStream.
 */
#include "documents/ValueText.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <locale>
#include <map>

namespace VyrSAX {
namespace {

// Copies the bit pattern with memcpy, because reading it through a cast pointer would break the
// aliasing rules. A four-byte T uses only the low 32 bits.
template <class T>
T FromBits(uint64_t bits) {
  if constexpr (sizeof(T) == 4) {
    const uint32_t narrow = static_cast<uint32_t>(bits);
    T value;
    std::memcpy(&value, &narrow, 4);
    return value;
  } else {
    T value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
}

const std::map<std::wstring, bool>& BoolWords() {
  static const std::map<std::wstring, bool> words = {
      {L"0", false}, {L"1", true},  {L"true", true},
      {L"false", false}, {L"yes", true}, {L"no", false}};
  return words;
}

// The spellings of non-finite values that older files hold, by bit pattern
// (float bits, double bits).
struct SpecialSpelling {
  const wchar_t* Key;
  uint32_t FloatBits;
  uint64_t DoubleBits;
};

// Keys are in lower case because the lookup lowers the token first; a key with a capital would
// never match.
constexpr SpecialSpelling kSpecialSpellings[] = {
    {L"-1.#qnan", 0x7FC00000, 0x7FF8000000000000}, {L"1.#qnan", 0x7FC00000, 0x7FF8000000000000},
    {L"+1.#qnan", 0x7FC00000, 0x7FF8000000000000}, {L"-nan", 0x7FC00000, 0x7FF8000000000000},
    {L"nan", 0x7FC00000, 0x7FF8000000000000},      {L"+nan", 0x7FC00000, 0x7FF8000000000000},
    {L"-1.#ind", 0x7FC00000, 0x7FF8000000000000},  {L"1.#ind", 0x7FC00000, 0x7FF8000000000000},
    {L"+1.#ind", 0x7FC00000, 0x7FF8000000000000},  {L"1.#inf", 0x7F800000, 0x7FF0000000000000},
    {L"+1.#inf", 0x7F800000, 0x7FF0000000000000},  {L"inf", 0x7F800000, 0x7FF0000000000000},
    {L"infinity", 0x7F800000, 0x7FF0000000000000}, {L"+infinity", 0x7F800000, 0x7FF0000000000000},
    {L"+inf", 0x7F800000, 0x7FF0000000000000},     {L"-1.#inf", 0xFF800000, 0xFFF0000000000000},
    {L"-inf", 0xFF800000, 0xFFF0000000000000},     {L"-infinity", 0xFF800000, 0xFFF0000000000000},
    {L"-1.#snan", 0x7FC00001, 0x7FF8000000000001}, {L"1.#snan", 0x7FC00001, 0x7FF8000000000001},
    {L"+1.#snan", 0x7FC00001, 0x7FF8000000000001},
};

// Built once per T at first use, from the float or the double column.
template <class T>
const std::map<std::wstring, T>& SpecialValues() {
  static const std::map<std::wstring, T> table = [] {
    std::map<std::wstring, T> t;
    for (const SpecialSpelling& s : kSpecialSpellings) {
      t.emplace(s.Key, sizeof(T) == 4 ? FromBits<T>(s.FloatBits) : FromBits<T>(s.DoubleBits));
    }
    return t;
  }();
  return table;
}

std::wstring LowerAscii(std::wstring token) {
  for (wchar_t& c : token) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return token;
}

// The "C" locale as an object, so that conversions ignore the process locale.
locale_t ClassicCLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

template <class T>
T ConvertWithC(const wchar_t* begin, wchar_t** end) {
  if constexpr (sizeof(T) == 4) {
    return wcstof_l(begin, end, ClassicCLocale());
  } else {
    return wcstod_l(begin, end, ClassicCLocale());
  }
}

template <class T>
std::wistream& ExtractReal(std::wistream& in, T& value) {
  std::wstring token;
  in >> token;
  wchar_t* end = nullptr;
  const T converted = ConvertWithC<T>(token.c_str(), &end);
  // An empty token leaves end at its start, so it does not count as whole and falls through to the
  // value 0.
  const bool whole = end != token.c_str() && end == token.c_str() + token.size();
  if (whole) {
    value = converted;
    return in;
  }
  const auto& specials = SpecialValues<T>();
  const auto found = specials.find(LowerAscii(token));
  // "1.#INF" converts to 1 and stops at the #, so the table must overrule it with infinity;
  // "12abc" is not in the table and keeps 12.
  value = found != specials.end() ? found->second : converted;
  return in;
}

// The classic locale has no digit grouping, so 1234567 is written without separators.
std::wostringstream ClassicStream() {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

}  // namespace

MStreamTextIn::MStreamTextIn(const std::wstring& text) : std::wistringstream(text) {
  imbue(std::locale::classic());
  // "010" therefore reads as 10, not as octal 8.
  setf(std::ios::dec, std::ios::basefield);
  setf(std::ios::skipws);
}

std::wistream& ExtractBool(std::wistream& in, bool& value) {
  std::wstring token;
  in >> token;
  const auto found = BoolWords().find(LowerAscii(token));
  value = found != BoolWords().end() && found->second;
  return in;
}

std::wistream& ExtractFloat(std::wistream& in, float& value) { return ExtractReal(in, value); }

std::wistream& ExtractDouble(std::wistream& in, double& value) { return ExtractReal(in, value); }

// The precision counts digits after the point in fixed notation and significant digits otherwise:
// 1234567 with precision 6 gives "1.23457e+06", or "1234567.000000" when fixed.
std::wstring FormatValueText(double value, int precision, bool fixed) {
  std::wostringstream out = ClassicStream();
  out << std::showpoint;
  if (fixed) out << std::fixed;
  out.precision(precision);
  out << value;
  return out.str();
}

std::wstring FormatValueText(int64_t value) {
  std::wostringstream out = ClassicStream();
  out << value;
  return out.str();
}

std::wstring FormatValueText(uint64_t value) {
  std::wostringstream out = ClassicStream();
  out << value;
  return out.str();
}

std::wstring FormatValueText(bool value) { return value ? L"true" : L"false"; }

}  // namespace VyrSAX
