#pragma once

// Exact helpers for the graph's rational coordinates. Products of a 64-bit
// remainder with a 64-bit denominator need 128 bits.

#include <cstdint>

namespace Vorpex::detail {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// Sign of a/b - c/d for non-negative numerators and positive denominators.
inline int CompareFractions(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  const UInt128 l = static_cast<UInt128>(a) * d;
  const UInt128 r = static_cast<UInt128>(c) * b;
  return l < r ? -1 : (l > r ? 1 : 0);
}

// Sign of n1/d1 - n2/d2 for signed numerators and positive denominators.
inline int CompareSignedFractions(int64_t n1, int64_t d1, int64_t n2, int64_t d2) {
  const Int128 l = static_cast<Int128>(n1) * d2;
  const Int128 r = static_cast<Int128>(n2) * d1;
  return l < r ? -1 : (l > r ? 1 : 0);
}

// Floor division of a 128-bit numerator by a positive denominator, with the
// non-negative remainder.
struct FloorQuotient {
  int64_t Quotient;
  uint64_t Remainder;
};
inline FloorQuotient FloorDivide(Int128 numerator, int64_t denominator) {
  Int128 q = numerator / denominator;
  Int128 r = numerator % denominator;
  if (r < 0) {
    q -= 1;
    r += denominator;
  }
  return {static_cast<int64_t>(q), static_cast<uint64_t>(r)};
}

}  // namespace Vorpex::detail
