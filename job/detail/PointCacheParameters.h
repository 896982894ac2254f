#pragma once

// The point cache parameter block of a part, as the pipeline writes it and
// compares it with a stored one.

#include <cstdint>

#include "job/RunRecords.h"
#include "points/PointCache.h"

namespace Vorpex::detail {

// The contact window length in layers: ceil(penetration / layer step), 0
// when either is not positive.
uint32_t WindowLength(int32_t penetration, int32_t layerStep);

// The part's current block: the run's laser beam diameter, the part's point
// distribution settings and contact widths, the window length over the
// part's layer step, the run's layer thickness and slice position, and the
// CRC-32 of the input file when withCrc is set (else 0).
MPointCacheParameters PartCacheParameters(const MInput& input, const MInputPart& part, bool withCrc);

}  // namespace Vorpex::detail
