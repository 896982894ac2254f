#pragma once

#include <cstdint>
#include <string>

#include "documents/SAXPersist.h"

// Value texts of the parameter file and the GUI settings profile. Numbers are
// written followed by one blank ("16 ", "0.20000000000000001 "), booleans as
// "true " or "false ", strings unchanged. Nothing here depends on the process
// locale.
namespace Vorpex {

// The stored text of a value. double: %.17g; float: %.8g of the float.
std::wstring ValueText(double value);
std::wstring ValueText(float value);
std::wstring ValueText(int32_t value);
std::wstring ValueText(uint16_t value);
std::wstring ValueText(uint32_t value);
std::wstring ValueText(bool value);

// Parses a stored value text. Numbers: the text must be exactly one word
// (white space around it is allowed): a decimal integer within the type's range,
// or for double and float a decimal or exponent number whose value is finite.
// bool: the first word, "1", "true" or "yes" in any case giving true and every
// other word false. False, and `value` untouched, when the text holds no word
// or a number text is refused; a NaN or infinite number is refused, so it can
// never reach a record or a later integer conversion.
bool ParseValueText(const std::wstring& text, double& value);
bool ParseValueText(const std::wstring& text, float& value);
bool ParseValueText(const std::wstring& text, int32_t& value);
bool ParseValueText(const std::wstring& text, uint16_t& value);
bool ParseValueText(const std::wstring& text, uint32_t& value);
bool ParseValueText(const std::wstring& text, bool& value);
// Whether the text's first word is one the boolean reading knows: "0",
// "1", "true", "false", "yes" or "no" in any case. Every other word reads as
// false all the same.
bool IsTruthWord(const std::wstring& text);

// The current element's text through ParseValueText: false, and `value`
// untouched, when it is empty or refused.
template <class T>
bool ReadSAXValue(VyrSAX::ISAXReader& reader, T& value) {
  std::wstring text;
  reader.GetText(text);
  return ParseValueText(text, value);
}

// The value's text as the open element's text; the result of ISAXWriter::WriteText.
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, double value);
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, float value);
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, int32_t value);
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, uint16_t value);
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, uint32_t value);
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, bool value);
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, const std::wstring& text);
// Any other type (a wide literal would otherwise become a bool) does not compile.
template <class T>
bool WriteSAXValue(VyrSAX::ISAXWriter& writer, T value) = delete;

}  // namespace Vorpex
