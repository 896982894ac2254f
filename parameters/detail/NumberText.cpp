#include "parameters/detail/NumberText.h"

#include <algorithm>
#include <charconv>

namespace Vorpex::detail {

std::wstring FormatGeneral(double value, int significantDigits) {
  // 17 digits already tell every double apart; the clamp keeps the text within the buffer.
  const int digits = std::clamp(significantDigits, 1, 17);
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  return std::wstring(text, result.ptr);
}

}  // namespace Vorpex::detail
