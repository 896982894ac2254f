#pragma once

#include <cstdint>
#include <vector>

#include "mesh/StlMesh.h"

namespace Vorpex::detail {

// Direct-mapped cache in front of MStlBase::AddPoint for one file read.
// Facets of an STL file name each vertex about six times, mostly close
// together in the file; a hit skips the sorted-list lookup and returns the
// very vertex AddPoint would. Valid only while no vertex is removed from the
// mesh (the read only adds).
class VertexCache {
 public:
  explicit VertexCache(MStlBase& mesh) : Mesh(mesh), Slots(kSlots) {}

  MStlPoint* AddPoint(int32_t x, int32_t y, int32_t z) {
    const uint32_t h = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u) ^
                       (static_cast<uint32_t>(z) * 0xC2B2AE3Du);
    Slot& slot = Slots[(h ^ (h >> 15)) & (kSlots - 1)];
    if (slot.Point != nullptr && slot.X == x && slot.Y == y && slot.Z == z) return slot.Point;
    MStlPoint* point = Mesh.AddPoint(x, y, z);
    slot = Slot{x, y, z, point};
    return point;
  }

 private:
  static constexpr uint32_t kSlots = 1u << 16;
  struct Slot {
    int32_t X = 0, Y = 0, Z = 0;
    MStlPoint* Point = nullptr;
  };
  MStlBase& Mesh;
  std::vector<Slot> Slots;
};

}  // namespace Vorpex::detail
