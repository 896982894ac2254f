/*
 * Turns parameter values into file text and back. For numbers, reading strips the surrounding
 * blanks, checks the spelling character by character and only then lets a stream convert the word;
 * the target is written last, so refused text leaves it unchanged. Bools skip the spelling check,
 * which IsTruthWord offers separately. Writing formats a number or bool with a trailing blank,
 * which reading passes over, and hands it to the writer.
 */
#include "parameters/SAXValue.h"

#include "documents/ValueText.h"
#include "parameters/detail/NumberText.h"

#include <cmath>
#include <limits>

namespace Vorpex {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The text without the white space around it; empty when it is not one word.
std::wstring_view SingleWord(const std::wstring& text) {
  // A view into `text`, so the string must outlive the result.
  std::wstring_view word(text);
  while (!word.empty() && IsBlank(word.front())) word.remove_prefix(1);
  while (!word.empty() && IsBlank(word.back())) word.remove_suffix(1);
  // L" 12 " gives 12, but L"1 2" gives an empty word, which both spelling checks refuse for lack
  // of a digit.
  for (wchar_t c : word)
    if (IsBlank(c)) return {};
  return word;
}

// Digits from `pos`; returns how many.
size_t SkipDigits(std::wstring_view word, size_t& pos) {
  const size_t start = pos;
  while (pos < word.size() && IsDigit(word[pos])) ++pos;
  return pos - start;
}

void SkipSign(std::wstring_view word, size_t& pos) {
  if (pos < word.size() && (word[pos] == L'+' || word[pos] == L'-')) ++pos;
}

// [sign] digits
bool IsIntegerWord(std::wstring_view word) {
  size_t pos = 0;
  SkipSign(word, pos);
  // SkipDigits must run before the end is compared, as it moves pos: "12a" stops at 2 of 3
  // characters and fails.
  return SkipDigits(word, pos) > 0 && pos == word.size();
}

// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits]: no hexadecimal
// form and none of the infinity and NaN spellings.
bool IsDecimalWord(std::wstring_view word) {
  size_t pos = 0;
  SkipSign(word, pos);
  // Digits on both sides of the point count together: "5." and ".5" have one each and pass, "."
  // has none and fails.
  size_t mantissa = SkipDigits(word, pos);
  if (pos < word.size() && word[pos] == L'.') {
    ++pos;
    mantissa += SkipDigits(word, pos);
  }
  if (mantissa == 0) return false;
  if (pos < word.size() && (word[pos] == L'e' || word[pos] == L'E')) {
    ++pos;
    SkipSign(word, pos);
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (SkipDigits(word, pos) == 0) return false;
  }
  return pos == word.size();
}

template <class T>
bool ParseInteger(const std::wstring& text, T& value) {
  const std::wstring_view word = SingleWord(text);
  if (!IsIntegerWord(word)) return false;
  VyrSAX::MStreamTextIn in{std::wstring(word)};
  long long parsed = 0;
  if (!(in >> parsed)) return false;  // beyond 64 bits
  // Tested while still a long long, so nothing wraps: for uint16_t, -1 and 70000 are refused. The
  // limits of T must themselves fit into long long.
  if (parsed < static_cast<long long>(std::numeric_limits<T>::min()) ||
      parsed > static_cast<long long>(std::numeric_limits<T>::max()))
    return false;
  value = static_cast<T>(parsed);
  return true;
}

template <class T>
bool ParseReal(const std::wstring& text, T& value) {
  const std::wstring_view word = SingleWord(text);
  if (!IsDecimalWord(word)) return false;
  VyrSAX::MStreamTextIn in{std::wstring(word)};
  T parsed{};
  if constexpr (sizeof(T) == sizeof(float)) {
    VyrSAX::ExtractFloat(in, parsed);
  } else {
    VyrSAX::ExtractDouble(in, parsed);
  }
  if (!std::isfinite(parsed)) return false;  // e.g. 1e999
  value = parsed;
  return true;
}

std::wstring NumberText(std::wstring digits) { return digits + L' '; }

}  // namespace

std::wstring ValueText(double value) { return NumberText(detail::FormatGeneral(value, 17)); }
std::wstring ValueText(float value) { return NumberText(detail::FormatGeneral(value, 8)); }
std::wstring ValueText(int32_t value) { return NumberText(VyrSAX::FormatValueText(value)); }
// Widened to go the same way as a uint32_t; the braces would reject a narrowing conversion.
std::wstring ValueText(uint16_t value) { return NumberText(VyrSAX::FormatValueText(uint32_t{value})); }
std::wstring ValueText(uint32_t value) { return NumberText(VyrSAX::FormatValueText(value)); }
std::wstring ValueText(bool value) { return value ? L"true " : L"false "; }

bool ParseValueText(const std::wstring& text, double& value) { return ParseReal(text, value); }
bool ParseValueText(const std::wstring& text, float& value) { return ParseReal(text, value); }
bool ParseValueText(const std::wstring& text, int32_t& value) { return ParseInteger(text, value); }
bool ParseValueText(const std::wstring& text, uint16_t& value) { return ParseInteger(text, value); }
bool ParseValueText(const std::wstring& text, uint32_t& value) { return ParseInteger(text, value); }

bool ParseValueText(const std::wstring& text, bool& value) {
  VyrSAX::MStreamTextIn in(text);
  // Reaching the end while skipping blanks need not make std::ws fail, so a text of nothing but
  // blanks needs the eof test.
  if (!(in >> std::ws) || in.eof()) return false;  // no word
  VyrSAX::ExtractBool(in, value);
  // True says only that a word was there, not that it was a truth word; IsTruthWord tells that.
  return true;
}

bool IsTruthWord(const std::wstring& text) {
  VyrSAX::MStreamTextIn in(text);
  std::wstring word;
  // Takes the first word and ignores what follows, so L"yes 5" passes.
  if (!(in >> word)) return false;
  for (wchar_t& c : word) {
    // Lowers A to Z alone, whatever the locale, so "YES" and "True" match below.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return word == L"0" || word == L"1" || word == L"true" || word == L"false" || word == L"yes" || word == L"no";
}

bool WriteSAXValue(VyrSAX::ISAXWriter& writer, double value) { return writer.WriteText(ValueText(value)); }
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, float value) { return writer.WriteText(ValueText(value)); }
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, int32_t value) { return writer.WriteText(ValueText(value)); }
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, uint16_t value) { return writer.WriteText(ValueText(value)); }
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, uint32_t value) { return writer.WriteText(ValueText(value)); }
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, bool value) { return writer.WriteText(ValueText(value)); }
// Text goes out as it is, with no blank added. Pass a std::wstring: among these overloads a string
// literal would pick bool, since pointer to bool beats the conversion to std::wstring.
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, const std::wstring& text) { return writer.WriteText(text); }

}  // namespace Vorpex
