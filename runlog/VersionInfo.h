#pragma once

#include <cstdint>
#include <string>

namespace Vorpex {

// Signature of loaded version information.
inline constexpr uint32_t kVersionInfoSignature = 0xFEEF04BD;

// The version information of this program. Program files carry no version
// resource on this system: the version is the build's project version
// (7.3.0.176), compiled in. Every field is 0 until Load.
class MVersionInfo {
 public:
  virtual ~MVersionInfo() = default;

  // Fills the fields with this program's version; true when the signature is
  // kVersionInfoSignature afterwards (always, here).
  bool Load();

  uint32_t Signature = 0;
  // The four 16-bit parts of a version: the high and the low word of the
  // most significant half, then the high and the low word of the least.
  uint32_t FileVersionMS = 0;
  uint32_t FileVersionLS = 0;
  uint32_t ProductVersionMS = 0;
  uint32_t ProductVersionLS = 0;
};

// The product version as its four parts in decimal joined by ".", e.g.
// "7.3.0.176"; "0.0.0.0" for information that was never loaded.
std::wstring FormatVersionText(const MVersionInfo& info);

}  // namespace Vorpex
