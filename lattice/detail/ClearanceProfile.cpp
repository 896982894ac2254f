#include "lattice/detail/ClearanceProfile.h"

#include <algorithm>
#include <cmath>

#include "geometry/UnitScale.h"

namespace Vorpex::detail {

ClearanceProfile::ClearanceProfile(const ProfileFrame& frame, int32_t r, int32_t d, int32_t e, bool clamp) {
  const int64_t w = frame.HalfWidth;
  const int64_t s = frame.LayerStep;
  const int64_t n = frame.LayersPerPitch;
  const double dw = static_cast<double>(w);
  const double dp = static_cast<double>(frame.Pitch);
  const double dr = static_cast<double>(r);
  const int64_t h = r / s;
  First = -h - 1;
  End = n + 1 + h;
  strut_.assign(static_cast<size_t>(n + 2 * h + 1), MExtent{});
  member_.assign(strut_.size(), MExtent{});
  const auto strut = [&](int64_t at) -> MExtent& { return strut_[static_cast<size_t>(at + h)]; };
  const auto member = [&](int64_t at) -> MExtent& { return member_[static_cast<size_t>(at + h)]; };

  // R: horizontal reach of a clearance r normal to a strut face, per unit
  // of r. S: sine of the strut's slope against the vertical; below S x r a
  // layer lies beside the strut's face, beyond it beside its end.
  const double bigR = std::sqrt(dw * dw / (dp * dp) + 1.0);
  const double bigS = std::sqrt(dw * dw / (dp * dp + dw * dw));
  const int64_t c = static_cast<int64_t>(bigS * dr / static_cast<double>(s));
  const int32_t d0 = TruncateToInt32(dr * (bigR - 1.0));

  for (int64_t at = 0; at <= n; ++at) member(at) = {-d, d};
  for (int64_t at = 0; at < n; ++at) {
    const int64_t v = at * w / n;  // the strut's middle at this height
    int64_t grow = d0;
    if (c + at >= n) {  // beside the upper end
      const double l = static_cast<double>((n - at) * s);
      grow = int64_t{TruncateToInt32(std::sqrt(dr * dr - l * l) + dw * l / dp)} - r;
    }
    strut(at).Hi = static_cast<int32_t>(v + e + grow);
    strut(n - at).Lo = static_cast<int32_t>(w - strut(at).Hi);
  }
  strut(n).Hi = static_cast<int32_t>(w + e);
  strut(0).Lo = -e;
  for (int64_t i = 1; i <= h; ++i) {
    const double depth = static_cast<double>(i * s);
    const int64_t g = int64_t{TruncateToInt32(std::sqrt(dr * dr - depth * depth))} - r;
    strut(n + i).Hi = static_cast<int32_t>(w + e + g);
    strut(-i).Lo = static_cast<int32_t>(-e - g);
    member(-i) = member(n + i) = {static_cast<int32_t>(-(d + g)), static_cast<int32_t>(d + g)};
    if (i - 1 < c) {  // beside the strut's face
      const int64_t face = TruncateToInt32(dr * (bigR - 1.0) - static_cast<double>(i * w) / static_cast<double>(n));
      strut(-i).Hi = static_cast<int32_t>(e + face);
      strut(n + i).Lo = static_cast<int32_t>(w - e - face);
    } else {  // beside the strut's end: the end's corner grown, as on the other side
      strut(-i).Hi = static_cast<int32_t>(e + g);
      strut(n + i).Lo = static_cast<int32_t>(w - e - g);
    }
  }
  if (clamp) {
    for (int64_t at = -h; at <= n + h; ++at) {
      strut(at).Lo = std::max(strut(at).Lo, member(at).Lo);
      strut(at).Hi = static_cast<int32_t>(std::min<int64_t>(strut(at).Hi, w + member(at).Hi));
    }
  }
}

ContactCone::ContactCone(const ProfileFrame& frame, int32_t halfBottomContactWidth, int32_t beam) {
  const int64_t n = frame.LayersPerPitch;
  const int64_t q = int64_t{halfBottomContactWidth} + frame.HalfWidth;
  Width.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) Width[static_cast<size_t>(i)] = static_cast<int32_t>(q - i * q / n);
  First = -(beam / frame.LayerStep) - 2;
}

}  // namespace Vorpex::detail
