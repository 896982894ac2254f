/*
 * Builds the texts that say where an input failure lies, from slice file faults, box limits and
 * mesh edges. Most lengths pass through RunLength and take their unit from RunUnit; both read the
 * process-wide input unit, so that unit must be set before a text is made.
 */
#include "job/detail/FailurePlaces.h"

#include <charconv>
#include <cmath>

#include "geometry/CoordinateLimit.h"
#include "job/EngineSettings.h"
#include "job/RunInputUnit.h"
#include "mesh/MeshSurface.h"
#include "mesh/SliceFile.h"
#include "platform/TextConversion.h"

namespace Vorpex::detail {

namespace {

constexpr double kUnitsPerMm = 10000.0;

// "x a to b, y c to d"
std::wstring XYRange(int64_t minX, int64_t maxX, int64_t minY, int64_t maxY) {
  return L"x " + RunLength(minX) + L" to " + RunLength(maxX) + L", y " + RunLength(minY) + L" to " +
         RunLength(maxY);
}

}  // namespace

std::wstring RunLength(int64_t units) {
  // Units become millimetres and then the run's unit: 254000 units are 25.4 mm, shown as "25.4",
  // or as "1" with inch input.
  const double value = static_cast<double>(units) / (kUnitsPerMm * InputUnitFactor());
  // Micrometres, or a ten-thousandth of an inch: below that a box shows the
  // float rounding of cut points rather than the part.
  const int decimals = InchInput() ? 4 : 3;
  char text[64];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // Fixed format with three or four decimals writes a point, which stops the trimming of zeros:
  // "100.000" becomes "100." and then "100", not "1".
  std::string digits(text, end.ptr);
  while (digits.back() == '0') digits.pop_back();
  if (digits.back() == '.') digits.pop_back();
  // A small negative length can round to nothing: -4 units are -0.0004 mm, written "-0.000" and
  // trimmed to "-0".
  if (digits == "-0") digits = "0";
  return std::wstring(digits.begin(), digits.end());
}

const wchar_t* RunUnit() { return InchInput() ? L"inch" : L"mm"; }

std::wstring SliceFilePlace(const MSliceFile& file) {
  switch (file.ScanFault()) {
    case MSliceScanFault::OpenFailed:
      return L"cannot be opened";
    case MSliceScanFault::HeaderFailed: {
      // A file without a reader has no reason to give and gets the short text.
      const std::string_view why = file.GetSliceIO() != nullptr ? file.GetSliceIO()->HeaderFaultText() : "";
      if (why.empty()) return L"the header cannot be read";
      return L"the header cannot be read: " + Platform::Utf8ToWString(why.data(), why.size());
    }
    case MSliceScanFault::DamagedLayer: {
      // The file counts its layers from 0 and the text from 1, so index 0 reads "layer 1".
      const std::wstring layer = L"layer " + std::to_wstring(file.DamagedLayer() + 1) + L" cannot be read";
      const std::string_view why = file.DamageText();
      if (why.empty()) return layer;
      return layer + L": " + Platform::Utf8ToWString(why.data(), why.size());
    }
    // Listed one by one without a default, so that a compiler can point out a fault added to the
    // enumeration later.
    case MSliceScanFault::None:
    case MSliceScanFault::NoReader:
    case MSliceScanFault::NotScanned:
    case MSliceScanFault::Aborted:
      break;
  }
  return {};
}

std::wstring EnvelopePlace(const MBuildEnvelopeSettings& envelope, int64_t minX, int64_t maxX, int64_t minY,
                           int64_t maxY, int64_t firstZ, int64_t halfBeam) {
  std::wstring text = L"build envelope ";
  int64_t minZ = 0, maxZ = 0;
  if (envelope.PlatformShape == 1) {
    const MCircularEnvelopeSettings& c = envelope.Circular;
    // Widened to 64 bits before the radius is taken off or added, so the sums cannot overflow 32
    // bits.
    text += L"(the round platform's bounding square) " +
            XYRange(int64_t{c.CenterX} - c.Radius, int64_t{c.CenterX} + c.Radius, int64_t{c.CenterY} - c.Radius,
                    int64_t{c.CenterY} + c.Radius);
    minZ = c.MinZ;
    maxZ = c.MaxZ;
  } else {
    const MRectangularEnvelopeSettings& r = envelope.Rectangular;
    text += XYRange(r.MinX, r.MaxX, r.MinY, r.MaxY);
    minZ = r.MinZ;
    maxZ = r.MaxZ;
  }
  text += L", z " + RunLength(minZ) + L" to " + RunLength(maxZ) + L" " + RunUnit();
  // With half a beam of 500 units, a box from 0 to 100000 in x shows as "x -0.05 to 10.05" in
  // millimetres.
  text += L"; part, as the laser draws it, " +
          XYRange(minX - halfBeam, maxX + halfBeam, minY - halfBeam, maxY + halfBeam) + L", first layer at z " +
          RunLength(firstZ) + L" " + RunUnit();
  return text;
}

std::wstring MeshEdgeText(const MMeshEdge& edge) {
  const auto point = [](const std::array<int32_t, 3>& p) {
    return L"x " + RunLength(p[0]) + L", y " + RunLength(p[1]) + L", z " + RunLength(p[2]);
  };
  return L"from " + point(edge.Low) + L" to " + point(edge.High) + L" " + RunUnit();
}

std::wstring CoordinateLimitText() {
  const double value = kMaxCoordinate / (kUnitsPerMm * InputUnitFactor());
  char text[64];
  // Not left to RunLength, whose three decimals would turn 107374.1808 mm into 107374.181, a value
  // above the limit.
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  return L"+-" + std::wstring(text, end.ptr) + L" " + RunUnit();
}

std::wstring FoundationRoomPlace(const std::wstring& part, int64_t needed, bool atLeast, int64_t room) {
  const std::wstring which = part.empty() ? std::wstring(L"the lowest part") : part;
  // With no part name, 20000 needed, atLeast false and a room of 15000, the text asks for "more
  // than 2 mm" below the lowest part and says that it is 1.5 mm above the platform.
  return which + L": the grid foundation needs " + (atLeast ? L"at least " : L"more than ") + RunLength(needed) +
         L" " + RunUnit() + L" between the platform and the part's first layer, which is " + RunLength(room) + L" " +
         RunUnit() + L" above it";
}

}  // namespace Vorpex::detail
