#pragma once

#include <cstdint>

namespace Vorpex {

// Largest magnitude of a coordinate (internal units, 1/10000 mm, so about
// 107 m) that the engine accepts: every x, y and z lies in
// [-kMaxCoordinate, kMaxCoordinate].
//
// Why: the polygon booleans decide with exact integer arithmetic. An edge
// vector of two such points spans at most 2^31 per axis, the cross product
// of two edge vectors is a difference of two products of at most 2^62 each,
// and so still fits a signed 64-bit integer. Coordinates closer to the ends
// of the int32 range would overflow those products (undefined behaviour), so
// the file readers refuse them where they enter the system.
constexpr int32_t kMaxCoordinate = int32_t{1} << 30;

// True when v lies within the accepted coordinate range.
constexpr bool WithinCoordinateLimit(int64_t v) { return v >= -int64_t{kMaxCoordinate} && v <= kMaxCoordinate; }

}  // namespace Vorpex
