#pragma once

#include <cstdint>
#include <utility>

#include "geometry/PooledList.h"

namespace Vorpex {

struct MIslandRecord;

// One support point or reinforcement candidate of an island. Lengths are
// internal units (10000 per mm). The default values are those of a new point.
//
// Writers, in the order of the layer's ready marks: the bubble filler creates
// points (State 0); the contact window moves them and sets Anchor, LoneIsland
// and ContactWidth until it marks the layer final; afterwards only the lattice
// (ConnectionBits) and the reinforcement stages (Category, State, ContactType,
// Flags bit 3, the working fields) write to a point.
struct MSupportPoint {
  // Category: the connection category the lattice files the point under.
  enum : uint8_t { CategoryNormal = 0, CategoryBalancing = 1, CategorySuction = 2 };
  // State: who placed the point.
  enum : uint8_t { StatePlaced = 0, StateReachableBorder = 1, StateLatticeCandidate = 2 };
  // Flags bits. The point cache keeps BorderPoint and Anchor only.
  enum : uint8_t { BorderPoint = 0x01, Anchor = 0x02, LoneIsland = 0x04, Removable = 0x08 };
  // ConnectionBits: bits 0-1 the lattice connects the point; bits 2-3 it is held back.
  enum : uint8_t { Connected = 0x03, HeldBack = 0x0C };
  // ContactType: contact type index written by the reinforcement analysis.
  enum : uint8_t { ContactAnchor = 0, ContactBorder = 1, ContactInterior = 2, ContactVirtualPlatform = 3 };

  int32_t X = 0;  // position; the contact window may move it
  int32_t Y = 0;
  int32_t Z = 0;  // z of the point's layer
  double Value = 0.0;  // the reinforcement analysis writes 0 into the points it adds
  uint8_t Category = CategoryNormal;
  uint8_t State = StatePlaced;
  uint8_t ConnectionBits = 0;
  uint8_t Flags = 0;
  uint32_t ContactWidth = 0;  // internal units, set by the contact window
  uint8_t ContactType = ContactAnchor;
  uint8_t StateByte = 1;
  // A point in State 1 carries a direction scaled by a length here; -1, -1 otherwise.
  int32_t StateValues[2] = {-1, -1};
  // Working fields of the reinforcement stages: the island record of a
  // lattice candidate, and a second value that holds the lattice level a
  // candidate came from while the sweep merges levels (a level index, exact
  // in a double) and later the cached distance (-1 = not yet computed).
  MIslandRecord* Island = nullptr;
  double CachedDistance = 0.0;
};

// Doubly linked list of point records with its element count. The list owns
// its records; moving a record to another list relinks it (Remove, then
// Append), it is never copied. A list can be moved as a whole (island
// records live in vectors).
class MSupportPointList : public D_LIST<MSupportPoint> {
 public:
  MSupportPointList() = default;
  MSupportPointList(MSupportPointList&& other) noexcept { Take(other); }
  MSupportPointList& operator=(MSupportPointList&& other) noexcept {
    if (this != &other) {
      Clear();
      Take(other);
    }
    return *this;
  }

  // A new record with the values of a new point, linked at the end.
  MSupportPoint& AppendNew() {
    Element* element = CreateElement();
    Append(element);
    return element->Data;
  }

 private:
  void Take(MSupportPointList& other) {
    First = std::exchange(other.First, nullptr);
    Last = std::exchange(other.Last, nullptr);
    Count = std::exchange(other.Count, 0);
  }
};

// One island of a layer; its index is its position in the layer's island
// list (the order of the outer contours in the layer's border). The island
// classification writes Below and Above before the layer's islands mark and
// never changes them afterwards.
struct MIslandRecord {
  // Lowest-numbered joined island of the layer below; -1 when nothing
  // carries this island (it starts in its layer).
  int32_t Below = -1;
  // Lowest-numbered joined island of the layer above; -1 when none.
  int32_t Above = -1;
  // The island's support points (bubble filler, point cache reader; the
  // reinforcement analysis appends reinforcement points).
  MSupportPointList Points;
  // Lattice nodes placed into the island by the reinforcement sweep; the
  // reinforcement analysis moves the ones it uses into Points.
  MSupportPointList ReinforcementCandidates;
};

}  // namespace Vorpex
