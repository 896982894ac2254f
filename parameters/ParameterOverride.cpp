/*
 * Turns one "Name=value" text into a change of a single record, or into an error message.
 * ApplyParameterOverride splits the text, lets FindByText pick the descriptor and ReadValue turn
 * the text into a double, then checks finiteness, wholeness and range. The write comes last, so
 * each refusal returns before the set is touched.
 */
#include "parameters/ParameterOverride.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include "parameters/ParameterTable.h"

namespace Vorpex {

namespace {

// For messages and for comparing choice names. Characters beyond ASCII become '?', so the unit of
// a density prints as "kg/dm?".
std::string Narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::string FullName(const ParameterDescriptor& d) { return Narrow(d.Section) + "/" + Narrow(d.Name); }

// The shortest text that reads back as value, without the locale.
std::string NumberText(double value) {
  // 32 characters hold the shortest form of any double, which needs at most 24, so "?" is only a
  // fallback.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// The record named "Name" (unique) or "Parent/Name" or "Section/Name".
const ParameterDescriptor* FindByText(const std::string& name, std::string& error) {
  const std::wstring wide(name.begin(), name.end());
  const std::size_t slash = wide.rfind(L'/');
  if (slash != std::wstring::npos) {
    const std::wstring parent = wide.substr(0, slash), leaf = wide.substr(slash + 1);
    // The full section is tried first. Failing that, the last component of the given parent is
    // compared with Parent(), so "BuildEnvelope/RectangularBuildEnvelope/MinX" is looked up as
    // RectangularBuildEnvelope and MinX.
    if (const ParameterDescriptor* d = FindParameterInSection(parent, leaf)) return d;
    const std::size_t last = parent.rfind(L'/');
    const std::wstring_view parentLeaf =
        last == std::wstring::npos ? std::wstring_view(parent) : std::wstring_view(parent).substr(last + 1);
    if (const ParameterDescriptor* d = FindParameter(parentLeaf, leaf)) return d;
    error = "unknown parameter \"" + name + "\"";
    return nullptr;
  }
  const ParameterDescriptor* found = nullptr;
  // The scan goes on after a match to detect shared names: "Width" is found under TopConnection
  // and again under BottomConnection, and the message then suggests the first one's parent.
  for (const ParameterDescriptor& d : ParameterTable()) {
    if (d.Name != wide) continue;
    if (found != nullptr) {
      error = "parameter name \"" + name + "\" is ambiguous: give its parent, e.g. \"" + Narrow(found->Parent()) +
              "/" + name + "\"";
      return nullptr;
    }
    found = &d;
  }
  if (found == nullptr) error = "unknown parameter \"" + name + "\"";
  return found;
}

bool ParseNumber(const std::string& text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars does not accept a leading plus sign, so it is skipped here. The final test demands
  // that the whole text was used, which refuses "1.5mm" and an empty text.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return first != last && ec == std::errc() && end == last;
}

// The value of text for the record: a number, or a choice's or bool's name.
bool ReadValue(const ParameterDescriptor& d, const std::string& text, double& value) {
  // Numbers come first, so an enumeration also accepts its index: FoundationType takes "2" as well
  // as "Grid". Names are case-sensitive.
  if (ParseNumber(text, value)) return true;
  if (d.Type == ParameterType::Enum) {
    for (std::size_t k = 0; k < d.EnumNames.size(); ++k) {
      if (Narrow(d.EnumNames[k]) == text) {
        value = static_cast<double>(k);
        return true;
      }
    }
  }
  if (d.Type == ParameterType::Bool && (text == "true" || text == "false")) {
    value = text == "true" ? 1.0 : 0.0;
    return true;
  }
  return false;
}

}  // namespace

bool ApplyParameterOverride(VyrVorpexParameters& set, const std::string& nameValue, std::string& error,
                            OverrideRange outside) {
  const std::size_t eq = nameValue.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "\"" + nameValue + "\" is not of the form Name=value";
    return false;
  }
  const std::string name = nameValue.substr(0, eq), text = nameValue.substr(eq + 1);
  const ParameterDescriptor* d = FindByText(name, error);
  if (d == nullptr) return false;
  double value = 0.0;
  if (!ReadValue(*d, text, value)) {
    error = "parameter " + FullName(*d) + ": \"" + text + "\" is not a value";
    return false;
  }
  // from_chars reads "inf" and "nan" as numbers, so they get this far and must be stopped before
  // the comparisons and casts below.
  if (!std::isfinite(value)) {
    error = "parameter " + FullName(*d) + ": " + text + " is not a finite value";
    return false;
  }
  if (d->Type != ParameterType::Double && d->Type != ParameterType::Float && value != std::floor(value)) {
    error = "parameter " + FullName(*d) + ": " + text + " is not a whole number";
    return false;
  }
  // Converting a double that its target type cannot hold is undefined, so AsGiven still needs this
  // test: 7 for FoundationType (0 to 2) fits int32_t and is stored, 3e9 does not and is refused.
  const bool fitsType = VisitRecord(
      *d,
      [&](auto& record) {
        using T = decltype(record.Value);
        if constexpr (std::is_floating_point_v<T>) {
          return std::abs(value) <= static_cast<double>(std::numeric_limits<T>::max());
        } else {
          return value >= static_cast<double>(std::numeric_limits<T>::min()) &&
                 value <= static_cast<double>(std::numeric_limits<T>::max());
        }
      },
      set);
  if ((value < d->Min || value > d->Max) && (outside == OverrideRange::Refused || !fitsType)) {
    // A char, not a one-letter string: g++ 12 takes the latter's insert for
    // an overlapping copy (-Wrestrict).
    const std::string unit = d->Unit.empty() ? "" : ' ' + Narrow(d->Unit);
    error = "parameter " + FullName(*d) + ": " + text + " is outside its range " + NumberText(d->Min) + " to " +
            NumberText(d->Max) + unit;
    return false;
  }
  VisitRecord(
      *d,
      [&](auto& record) {
        using T = decltype(record.Value);
        // Values inside the range are cast without consulting fitsType, so a record's Min and Max
        // must themselves fit its type.
        record.Value = static_cast<T>(value);
        record.IsSet = 1;
      },
      set);
  return true;
}

}  // namespace Vorpex
