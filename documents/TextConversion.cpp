/*
 * Calls mbstowcs twice, first to count the wide characters and then to fill a string of exactly
 * that size.
 */
#include "documents/TextConversion.h"

#include <cstdlib>

namespace VyrSAX {

std::wstring LocaleToWString(const std::string& text) {
  const size_t needed = std::mbstowcs(nullptr, text.c_str(), 0);
  if (needed == static_cast<size_t>(-1) || needed == 0) return {};
  std::wstring out(needed, L'\0');
  if (std::mbstowcs(out.data(), text.c_str(), needed) != needed) return {};
  return out;
}

}  // namespace VyrSAX
