#pragma once

#include <cstdint>
#include <sstream>
#include <string>

// Value texts: numbers and booleans as element texts. Nothing here depends on
// the process locale: texts are formatted and read in the classic ("C") locale.
namespace VyrSAX {

// Wide input stream over an element text: classic locale, decimal, leading
// white space skipped. Integer element texts are read through it.
class MStreamTextIn : public std::wistringstream {
 public:
  explicit MStreamTextIn(const std::wstring& text);
};

// One token, looked up case-insensitively (ASCII) among "0", "1", "true",
// "false", "yes", "no"; any other token, or none, gives false. Returns the stream.
std::wistream& ExtractBool(std::wistream& in, bool& value);
// One token: a whole number in wcstof/wcstod form ("C" locale), else one of the
// infinity and NaN spellings older files hold ("1.#INF", "-1.#IND", ...), else
// the value of the token's longest leading number (0 when none). No error is
// reported beyond the stream's state after the token extraction.
std::wistream& ExtractFloat(std::wistream& in, float& value);
std::wistream& ExtractDouble(std::wistream& in, double& value);

// The stored text of a value (without the one trailing blank that the writers
// append and drop). Doubles: decimal point always shown, fixed notation only
// when asked, otherwise general, `precision` digits; so 1.5 with precision 6
// gives "1.50000", fixed "1.500000". A float is formatted as the equal double.
std::wstring FormatValueText(double value, int precision, bool fixed);
std::wstring FormatValueText(int64_t value);
std::wstring FormatValueText(uint64_t value);
inline std::wstring FormatValueText(int32_t value) { return FormatValueText(int64_t{value}); }
inline std::wstring FormatValueText(uint32_t value) { return FormatValueText(uint64_t{value}); }
std::wstring FormatValueText(bool value);  // "true" or "false"

}  // namespace VyrSAX
