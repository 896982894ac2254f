#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "mesh/File.h"

// Little-endian values of the slice files, moved through the file's window.
// Writes report only through the file's error; reads return false when the
// file ends first.
namespace Vorpex::detail {

inline void WriteU8(MFile& f, uint8_t v) { f.Write(&v, 1, 1); }

inline void WriteU32(MFile& f, uint32_t v) { f.Write4Swapped(v); }

inline void WriteF32(MFile& f, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  f.Write4Swapped(bits);
}

inline void WriteText(MFile& f, std::string_view text) { f.Write(text.data(), text.size(), 1); }

inline bool ReadU32(MFile& f, uint32_t& v) {
  uint8_t b[4];
  if (f.Read(b, 1, 4) != 1) return false;
  v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

inline bool ReadF32(MFile& f, float& v) {
  uint32_t bits = 0;
  if (!ReadU32(f, bits)) return false;
  std::memcpy(&v, &bits, 4);
  return true;
}

}  // namespace Vorpex::detail
