/*
 * Packs the compiled-in version numbers into pairs of 16-bit words and turns such words back into
 * dotted text.
 */
#include "runlog/VersionInfo.h"

#include "documents/ValueText.h"

namespace Vorpex {
namespace {

// Parts are cut to 16 bits; 7 and 3 give 0x00070003.
constexpr uint32_t Half(uint32_t high, uint32_t low) { return (high & 0xFFFF) << 16 | (low & 0xFFFF); }

}  // namespace

bool MVersionInfo::Load() {
  FileVersionMS = ProductVersionMS = Half(VORPEX_VERSION_MAJOR, VORPEX_VERSION_MINOR);
  FileVersionLS = ProductVersionLS = Half(VORPEX_VERSION_PATCH, VORPEX_VERSION_TWEAK);
  Signature = kVersionInfoSignature;
  return Signature == kVersionInfoSignature;
}

std::wstring FormatVersionText(const MVersionInfo& info) {
  // The mask drops the high word, so 0x00070003 gives 7 when shifted and 3 when not.
  const auto part = [](uint32_t word) { return VyrSAX::FormatValueText(word & 0xFFFF); };
  return part(info.ProductVersionMS >> 16) + L"." + part(info.ProductVersionMS) + L"." +
         part(info.ProductVersionLS >> 16) + L"." + part(info.ProductVersionLS);
}

}  // namespace Vorpex
