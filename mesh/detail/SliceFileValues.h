#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "geometry/CoordinateLimit.h"
#include "mesh/File.h"

// Little-endian values of the slice files, moved through the file's window.
// Writes report only through the file's error; reads return false when the
// file ends first.
namespace Vorpex::detail {

inline void WriteU8(MFile& f, uint8_t v) { f.Write(&v, 1, 1); }

inline void WriteU16(MFile& f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  f.Write(b, 1, 2);
}

inline void WriteU32(MFile& f, uint32_t v) { f.Write4Swapped(v); }

inline void WriteF32(MFile& f, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  f.Write4Swapped(bits);
}

inline void WriteText(MFile& f, std::string_view text) { f.Write(text.data(), text.size(), 1); }

inline bool ReadU8(MFile& f, uint8_t& v) { return f.Read(&v, 1, 1) == 1; }

inline bool ReadU16(MFile& f, uint16_t& v) {
  uint8_t b[2];
  if (f.Read(b, 1, 2) != 1) return false;
  v = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

inline uint32_t DecodeU32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline float DecodeF32(const uint8_t* b) {
  const uint32_t bits = DecodeU32(b);
  float v = 0;
  std::memcpy(&v, &bits, 4);
  return v;
}

inline bool ReadU32(MFile& f, uint32_t& v) {
  uint8_t b[4];
  if (f.Read(b, 1, 4) != 1) return false;
  v = DecodeU32(b);
  return true;
}

inline bool ReadF32(MFile& f, float& v) {
  uint8_t b[4];
  if (f.Read(b, 1, 4) != 1) return false;
  v = DecodeF32(b);
  return true;
}

// A stored value times unit (internal units per stored step), rounded half
// away from zero; false for a result that is not a finite number within
// +-kMaxCoordinate, the range every engine stage can take.
inline bool ToInternal(double stored, double unit, int32_t& out) {
  const double v = std::round(stored * unit);
  if (!(v >= -kMaxCoordinate && v <= kMaxCoordinate)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// An internal value as an unsigned 16-bit stored value: value / unit, plus
// 0.5 when rounding, truncated toward zero. False when the result does not
// fit 0 to 65535 (a 16-bit field would wrap it).
inline bool ToStoredU16(int64_t value, double unit, bool round, uint16_t& out) {
  const double v = std::trunc(static_cast<double>(value) / unit + (round ? 0.5 : 0.0));
  if (!(v >= 0 && v <= 65535)) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace Vorpex::detail
