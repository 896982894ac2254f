/*
 * Builds and compares whole parameter sets by walking the parameter table, so a record added to
 * the table is covered without a change here.
 */
#include "parameters/tests/support/ParameterTestSupport.h"

#include <cmath>
#include <type_traits>

#include "documents/TextConversion.h"

namespace Vorpex::testing {

std::string Document(const std::string& content) {
  return "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile>" +
         content + "</VorpexParameterFile></vyr:ProjectFile>";
}

VyrVorpexParameters DistinctSet() {
  VyrVorpexParameters set;
  size_t index = 0;
  for (const ParameterDescriptor& d : ParameterTable()) {
    VisitRecord(
        d,
        [&](auto& r) {
          using T = decltype(r.Value);
          if constexpr (std::is_floating_point_v<T>) {
            // Steps one representable value towards Max, or towards Min when the default already
            // sits at Max.
            r.Value = std::nextafter(r.Default, r.Default < r.Max ? r.Max : r.Min);
          } else if constexpr (std::is_same_v<T, bool>) {
            // Has its own branch ahead of the integers, since true + 1 cast back to bool would
            // still be true.
            r.Value = !r.Default;
          } else {
            r.Value = static_cast<T>(r.Default < r.Max ? r.Default + 1 : r.Default - 1);
          }
          // The counter lives outside the visitor and starts at 0, so the second, fourth and later
          // even records get the mark.
          r.ForceConversion = index++ % 2;
        },
        set);
  }
  return set;
}

bool Identical(const VyrVorpexParameters& a, const VyrVorpexParameters& b) {
  if (a.Version != b.Version) return false;
  for (const ParameterDescriptor& d : ParameterTable()) {
    const bool same = VisitRecord(
        d,
        [](const auto& x, const auto& y) {
          // Plain ==, so a NaN makes a set differ even from itself.
          return x.IsSet == y.IsSet && x.ForceConversion == y.ForceConversion && x.Value == y.Value &&
                 x.Default == y.Default && x.Min == y.Min && x.Max == y.Max && x.Locked == y.Locked &&
                 x.Initialised == y.Initialised;
        },
        a, b);
    if (!same) return false;
  }
  return true;
}

std::string RecordName(const ParameterDescriptor& d) {
  return VyrSAX::WStringToUtf8(std::wstring(d.Section) + L"/" + std::wstring(d.Name));
}

}  // namespace Vorpex::testing
