#pragma once

#include <cstdint>

namespace Vorpex {

// Lattice values that the connection code reads without a lattice at hand.
// They are process-wide, so one lattice exists at a time in the process.
// Written only by MDiamondGrid::SetUpLattice and (Penetration) by the
// bottom-connection pass, each on the thread that owns the lattice at that
// moment and before any reader starts; readers only read. Lengths in
// internal units.
struct MLatticeGlobals {
  int32_t HalfWidth = 0;              // HalfDiamondWidth
  int32_t Penetration = 0;            // TopPenetration; BottomPenetration from the bottom-connection pass on
  int32_t LayerStep = 0;              // the parts' layer step
  uint64_t LevelCount = 1;            // leg levels of a regular connection: always 1
  int32_t BeamDiameter = 0;           // laser beam diameter
  int32_t JoinStepBack = 1;           // subtracted when join heights are rounded: always 1
  int32_t VerticalPitch = 0;          // z distance of two lattice levels
  int32_t BorderSelfSupportRise = 0;  // rise a border contact supports by itself, whole layers
  uint64_t ColumnRatio = 0;           // ColumnHeightToWidthRatio
  uint64_t ColumnStepLimits[5] = {0, 0, 0, 0, 0};  // entries 0-3 are read; all bits set = no limit
};

// The one set of lattice globals of the process.
MLatticeGlobals& LatticeGlobals();

}  // namespace Vorpex
