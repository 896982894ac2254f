#pragma once

// Parts made of plates, with a lattice initiated under them and support
// points placed by hand, for the tests of the connection classification
// and the bottom-connection pass. Internal units; layer step 1000 (0.1 mm)
// from z = 100000 (10 mm); the lattice takes SetBaseParameters (2 mm node
// pitch, 2 mm vertical pitch, lattice bottom at z 0).

#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"

namespace Vorpex::testing {

inline constexpr int32_t kPlateFirstZ = 100000;
inline constexpr int32_t kPlateLayerStep = 1000;

// An axis-parallel rectangle [X0, X1] x [Y0, Y1] on layers First to Last.
struct MPlate {
  int32_t X0, Y0, X1, Y1;
  uint64_t First, Last;
};

// The layers of a part made of plates; a layer without a plate is empty.
std::vector<Rings> PlateLayers(const std::vector<MPlate>& plates, uint64_t layerCount);

// A lattice initiated under a part made of plates (Ok() tells whether the
// part was written and the lattice initiated). Keeps the lattice globals of
// the test. The layers carry no island until a point is added.
class PlateLattice {
 public:
  // rotation: the lattice's rotation about z, degrees (0: none).
  PlateLattice(const std::vector<MPlate>& plates, uint64_t layerCount, double rotation = 0.0);
  PlateLattice(const PlateLattice&) = delete;
  PlateLattice& operator=(const PlateLattice&) = delete;

  bool Ok() const { return ok_; }
  MDiamondGrid& Grid() { return *grid_; }
  MSharedData& Part() { return parts_.Part(); }
  MMultipleSharedDataWrapper& Wrapper() { return parts_.Wrapper(); }

  // A new ordinary normal point at (x, y) on the layer (z of the layer),
  // in the layer's first island (made when the layer has none).
  MSupportPoint& AddPoint(uint64_t layer, int32_t x, int32_t y);
  // Every mark (islands, points, final) on every layer.
  void MarkAllReady();
  // The result bytes of all points, layer by layer in list order.
  std::vector<uint8_t> Results();

 private:
  ScopedLatticeGlobals keep_;
  SlicedParts parts_;
  std::unique_ptr<MDiamondGrid> grid_;
  bool ok_ = false;
};

// The 20 x 20 mm plate, 3 mm thick, hovering 10 mm above the platform
// (x, y 90..110 mm; layers 0-29), with 16 points: a 4 x 4 grid at 92.5,
// 97.5, 102.5 and 107.5 mm, of which the one at (97.5, 97.5) is a gusset
// point (offset (-2000, 0)), the one at (102.5, 102.5) a part-to-part point
// spanning 2 levels, those of x = 92.5 mm border points and the one at
// (107.5, 92.5) an anchor. Every mark is set.
std::unique_ptr<PlateLattice> HoveringPlate();

// Two plates 3 mm thick: the lower one 20 x 20 mm on layers 0-29 (x, y
// 90..110 mm), the upper one on layers 50-79 overhanging it by 2 mm toward
// +x (x 90..112 mm). No point yet; no mark set.
std::unique_ptr<PlateLattice> StackedPlates();

// One snapshot of everything the classification writes: cells, the two
// upward lists (points, kind, type, flags, leg flags and marks) and the
// points' result bytes.
std::vector<int64_t> ClassificationState(PlateLattice& lattice);

}  // namespace Vorpex::testing
