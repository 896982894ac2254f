#pragma once

// How the lattice reads and writes a support point. The point is the one
// record of the point stages (MSupportPoint, mesh/IslandRecords.h); the
// lattice's view of it maps onto its fields as follows, and no second record
// type exists:
//
//   lattice's field             MSupportPoint field
//   category                    Category
//   type                        State: 1 gusset point (StateReachableBorder,
//                               with its offset in StateValues), 2 part-to-part
//                               point (StateLatticeCandidate), other: ordinary
//   result                      ConnectionBits
//   flags                       Flags bits 0-1 (BorderPoint, Anchor)
//   part-to-part level count    StateByte
//   offset x, y                 StateValues; -1, -1 = no offset

#include <cstdint>

#include "mesh/IslandRecords.h"

namespace Vorpex {

enum SupportPointType : uint8_t {
  SupportPointOrdinary = 0,
  SupportPointGusset = 1,
  SupportPointPartToPart = 2,
};

inline SupportPointType TypeOf(const MSupportPoint& point) {
  switch (point.State) {
    case MSupportPoint::StateReachableBorder:
      return SupportPointGusset;
    case MSupportPoint::StateLatticeCandidate:
      return SupportPointPartToPart;
    default:
      return SupportPointOrdinary;
  }
}

// The horizontal offset of the point's contact; false (and 0, 0) when the
// point has none.
inline bool OffsetOf(const MSupportPoint& point, int32_t& x, int32_t& y) {
  const bool has = !(point.StateValues[0] == -1 && point.StateValues[1] == -1);
  x = has ? point.StateValues[0] : 0;
  y = has ? point.StateValues[1] : 0;
  return has;
}

// The lattice levels a part-to-part point's connection spans; the lattice
// lowers it in the record itself in one case.
inline uint8_t& PartToPartLevelCount(MSupportPoint& point) { return point.StateByte; }
inline uint8_t PartToPartLevelCount(const MSupportPoint& point) { return point.StateByte; }

// 0 until the lattice evaluates a connection for the point; a non-zero value
// keeps the point from getting connections in a later classification.
inline uint8_t& ResultOf(MSupportPoint& point) { return point.ConnectionBits; }

// Bit 0 border point, bit 1 anchor point.
inline uint8_t FlagsOf(const MSupportPoint& point) {
  return point.Flags & (MSupportPoint::BorderPoint | MSupportPoint::Anchor);
}

}  // namespace Vorpex
