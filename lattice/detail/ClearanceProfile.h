#pragma once

// The shapes the part marking tests against a part layer: how far across a
// scan line a lattice member reaches at a given height, grown by a
// clearance, and how wide the contact cone under a node is.
//
// Heights are layer offsets W inside one cell array: W = 0 at the array's
// lower nodes, W = N (layers per pitch) at its own node; negative below,
// above N over the node. Extents are closed ranges in internal units across
// the scan line, relative to the lower node of a strut that rises toward
// +w (w = the node pitch), or to the node of the vertical member.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorpex::detail {

struct MExtent {
  int32_t Lo = 0;
  int32_t Hi = 0;
};

// The lattice dimensions a profile is built from (internal units).
struct ProfileFrame {
  int32_t HalfWidth = 0;     // w, the node pitch
  int32_t LayerStep = 0;     // s
  int32_t Pitch = 0;         // P = N x s
  int32_t LayersPerPitch = 0;  // N
};

class ClearanceProfile {
 public:
  // Profile of clearance radius r around a vertical member of half width d
  // and a strut of horizontal half span e. clamp keeps every strut extent
  // within the vertical members of its two ends.
  ClearanceProfile(const ProfileFrame& frame, int32_t r, int32_t d, int32_t e, bool clamp);

  // The profile applies to First < W < End.
  bool Applies(int64_t w) const { return First < w && w < End; }
  const MExtent& Strut(int64_t w) const { return strut_[static_cast<size_t>(w - First - 1)]; }
  const MExtent& Member(int64_t w) const { return member_[static_cast<size_t>(w - First - 1)]; }

  int64_t First = 0;  // -h - 1, h = r / s
  int64_t End = 0;    // N + 1 + h

 private:
  std::vector<MExtent> strut_;   // W = -h .. N + h
  std::vector<MExtent> member_;
};

// Half widths of the contact cone under a node: Width[i] for a part layer i
// layers above the cone's base (0 <= i < N), Q - trunc(i x Q / N) with
// Q = the bottom contact half width + w. The cone applies above First.
struct ContactCone {
  ContactCone(const ProfileFrame& frame, int32_t halfBottomContactWidth, int32_t beam);

  std::vector<int32_t> Width;
  int64_t First = 0;  // -(beam / s) - 2
};

}  // namespace Vorpex::detail
