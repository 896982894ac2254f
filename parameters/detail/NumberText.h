#pragma once

#include <string>

namespace Vorpex::detail {

// `value` in general notation with the given number of significant digits and
// trailing zeros dropped, exactly as printf's "%.*g" in the "C" locale writes it
// (6 digits: the default of a wide string stream). Never depends on the process
// locale. Digits are taken within 1 .. 17.
std::wstring FormatGeneral(double value, int significantDigits);

}  // namespace Vorpex::detail
