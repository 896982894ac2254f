/*
 * Builds sliced parts out of rectangular plates, initiates a lattice under them and flattens what
 * the classification wrote into one list of integers. Plates become rings per layer, the rings
 * become a sliced part, and the grid is initiated on that part once its parameters are set. Points
 * are then added by hand and the layers marked ready, before a test runs the classification and
 * takes its snapshot. Two snapshots can be compared with a plain vector comparison.
 */
#include "lattice/tests/support/ClassificationFixtures.h"

namespace Vorpex::testing {

std::vector<Rings> PlateLayers(const std::vector<MPlate>& plates, uint64_t layerCount) {
  std::vector<Rings> layers(layerCount);
  for (const MPlate& p : plates) {
    // Last is inclusive, and a plate reaching past the part is cut at layerCount. Plates sharing a
    // layer each add their own ring; overlapping ones are not merged.
    for (uint64_t i = p.First; i <= p.Last && i < layerCount; ++i) {
      layers[i].push_back(Rectangle(p.X0, p.Y0, p.X1, p.Y1));
    }
  }
  return layers;
}

// A part that could not be written leaves ok_ false and the grid uninitiated, so callers check
// Ok() first. Members are destroyed in reverse order: the grid goes before the parts it was given,
// and the saved globals come back last.
PlateLattice::PlateLattice(const std::vector<MPlate>& plates, uint64_t layerCount, double rotation)
    : parts_(PlateLayers(plates, layerCount), kPlateFirstZ, kPlateLayerStep), grid_(std::make_unique<MDiamondGrid>()) {
  if (!parts_.Ok()) return;
  SetBaseParameters(*grid_);
  if (rotation != 0.0) {
    // Apart from the rotation these are the values SetBaseParameters passes; a change there has to
    // be repeated here, or rotated and unrotated lattices differ in more than their angle.
    grid_->SetGridParameters(40000, Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, Degrees(rotation), 0, Degrees(60));
  }
  ok_ = grid_->InitiateGrid(parts_.Wrapper(), nullptr);
}

MSupportPoint& PlateLattice::AddPoint(uint64_t layer, int32_t x, int32_t y) {
  // at() throws on a layer the part does not have.
  MSharedDataLayer& record = Part().Layers().at(layer);
  if (record.Islands.empty()) record.Islands.emplace_back();
  MSupportPoint& p = record.Islands.front().Points.AppendNew();
  p.X = x;
  p.Y = y;
  p.Z = record.Z;
  return p;
}

void PlateLattice::MarkAllReady() { Part().MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal); }

std::vector<uint8_t> PlateLattice::Results() {
  std::vector<uint8_t> results;
  for (const MSharedDataLayer& layer : Part().Layers()) {
    for (const MIslandRecord& island : layer.Islands) {
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next) results.push_back(e->Data.ConnectionBits);
    }
  }
  return results;
}

std::unique_ptr<PlateLattice> HoveringPlate() {
  auto lattice = std::make_unique<PlateLattice>(std::vector<MPlate>{{900000, 900000, 1100000, 1100000, 0, 29}}, 30);
  if (!lattice->Ok()) return lattice;
  // y is the outer loop, so the list runs row by row: (925000, 925000) is first and the anchor at
  // (1075000, 925000) fourth. Results() reports the bytes in this order.
  for (const int32_t y : {925000, 975000, 1025000, 1075000}) {
    for (const int32_t x : {925000, 975000, 1025000, 1075000}) {
      MSupportPoint& p = lattice->AddPoint(0, x, y);
      if (x == 925000) p.Flags |= MSupportPoint::BorderPoint;
      if (x == 1075000 && y == 925000) p.Flags |= MSupportPoint::Anchor;
      if (x == 975000 && y == 975000) {
        p.State = MSupportPoint::StateReachableBorder;
        p.StateValues[0] = -2000;
        p.StateValues[1] = 0;
      }
      if (x == 1025000 && y == 1025000) {
        p.State = MSupportPoint::StateLatticeCandidate;
        p.StateByte = 2;
      }
    }
  }
  lattice->MarkAllReady();
  return lattice;
}

std::unique_ptr<PlateLattice> StackedPlates() {
  // Layers 30 to 49 carry no contour, which leaves a gap of 20 layers between the plates.
  return std::make_unique<PlateLattice>(std::vector<MPlate>{{900000, 900000, 1100000, 1100000, 0, 29},
                                                            {900000, 900000, 1120000, 1100000, 50, 79}},
                                        80);
}

namespace {

void Append(std::vector<int64_t>& out, const MUpwardsConnection& c) {
  out.push_back(c.Kind);
  out.push_back(c.Type);
  out.push_back(c.Flags);
  out.push_back(c.Flags2);
  out.push_back(c.JoinZ);
  out.push_back(c.Depth);
  for (const MConnectionPoint& p : c.Points) {
    out.push_back(p.X);
    out.push_back(p.Y);
    out.push_back(p.Z);
  }
  const auto leg = [&](const MConnectionLeg& l) {
    out.push_back(l.LegFlags);
    out.push_back(l.LegMarks);
    out.push_back(l.TransitionEnd);
    out.push_back(l.HalfWidth);
  };
  leg(c.Stem);
  // A connection without legs adds only its stem, so the length of an entry varies.
  if (c.Legs != nullptr) {
    for (int j = 0; j < 4; ++j) leg(c.Legs[j]);
  }
}

}  // namespace

std::vector<int64_t> ClassificationState(PlateLattice& lattice) {
  std::vector<int64_t> out;
  for (const uint64_t bits : CellBits(lattice.Grid())) out.push_back(static_cast<int64_t>(bits));
  for (const MUpwardsRegularConnection& c : lattice.Grid().RegularConnections) Append(out, c);
  // The -1 closes each list, so a connection moving from the end of the regular list to the start
  // of the vertical one still changes the snapshot.
  out.push_back(-1);
  for (const MUpwardsVerticalConnection& c : lattice.Grid().VerticalConnections) Append(out, c);
  out.push_back(-1);
  for (const uint8_t r : lattice.Results()) out.push_back(r);
  return out;
}

}  // namespace Vorpex::testing
