#pragma once

#include <cstdint>

namespace Vorpex {

// Room the boolean engines need outside their input's bounds: both draw probe
// lines up to 10 units beyond the leftmost, rightmost and lowest point.
inline constexpr int32_t kEngineMargin = 16;

// Largest magnitude of a coordinate (internal units, 1/10000 mm, so about
// 107 m) that the engine accepts: every x, y and z lies in
// [-kMaxCoordinate, kMaxCoordinate]. The file readers refuse coordinates
// beyond it where they enter the system, and the boolean engines check it
// (VORPEX_INVARIANT) where borders enter them.
//
// Why: the polygon booleans decide with exact integer arithmetic. With the
// probe lines every point of their graphs lies strictly within +-2^30, so a
// coordinate difference lies strictly within +-2^31, a product of two
// differences below 2^62, and the difference of two such products (a cross
// product) below 2^63, which a signed 64-bit integer holds. At exactly 2^30
// the two diagonals of the square [-2^30, 2^30]^2 already have the cross
// product 2^63, one beyond it.
inline constexpr int32_t kMaxCoordinate = (int32_t{1} << 30) - kEngineMargin;

// True when v lies within the accepted coordinate range.
constexpr bool WithinCoordinateLimit(int64_t v) { return v >= -int64_t{kMaxCoordinate} && v <= kMaxCoordinate; }

// True when both coordinates of a point lie within the accepted range.
constexpr bool WithinCoordinateLimit(int64_t x, int64_t y) { return WithinCoordinateLimit(x) && WithinCoordinateLimit(y); }

}  // namespace Vorpex
