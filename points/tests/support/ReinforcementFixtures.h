#pragma once

// Fixtures of the reinforcement analysis tests: a lattice stand-in that
// answers the reachable-border query with borders made in code, points and
// candidates placed by hand, and the points of a part read back in a form
// tests compare.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "geometry/tests/support/BorderBuilders.h"
#include "mesh/SharedData.h"
#include "points/ReinforcementAnalysis.h"
#include "points/ReinforcementData.h"

namespace Vorpex::testing {

// Answers every query with the same rings (or, when given, the rings of the
// z asked for), and counts the calls. It notes when two calls overlapped,
// which the analysis' mutex must prevent.
class FakeReachableBorder : public ReachableBorderQueryOperator {
 public:
  explicit FakeReachableBorder(std::vector<Ring> rings = {}) : rings_(std::move(rings)) {}

  // Rings for one z only (others get the default rings).
  void SetRingsAt(int32_t z, std::vector<Ring> rings) { byZ_[z] = std::move(rings); }

  bool QueryReachableBorder(Border& out, int32_t z) override;

  uint64_t Calls() const { return calls_.load(); }
  bool Overlapped() const { return overlapped_.load(); }

 private:
  std::vector<Ring> rings_;
  std::map<int32_t, std::vector<Ring>> byZ_;
  std::atomic<uint64_t> calls_{0};
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

// A resin part's record with the default parameter set's values: densities
// 1.12 / 1.3 kg/dm^3, stress 1200 x 0.7 x 0.01 MPa, contact widths 0.5 /
// 0.25 / 0.15 mm (anchor, border, interior) on 1 mm thick edges, border
// point influence region 1.5 mm, recoater 5 N/m, suction 10 kPa, beam
// 0.2 mm, top connection width 1 mm.
MReinforcementAnalysisInput ResinInput();

// Appends a support point to island `island` of layer `layer`, at the
// layer's z.
MSupportPoint& AddPoint(MSharedData& part, uint64_t layer, std::size_t island, int32_t x, int32_t y,
                        uint8_t flags = 0, uint8_t connectionBits = MSupportPoint::Connected);

// Appends a lattice candidate as the sweep would leave it (StateByte as
// given, every other field as a new point's, z the layer's).
MSupportPoint& AddCandidate(MSharedData& part, uint64_t layer, std::size_t island, int32_t x, int32_t y,
                            uint8_t stateByte = 1);

// Sets the points and final marks of every layer (the point stage done).
void MarkPointsFinal(MSharedData& part);

// One point of a part after the analysis.
struct AnalysedPoint {
  uint64_t Layer;
  std::size_t Island;
  int32_t X, Y, Z;
  uint8_t Category, State, Flags, ContactType, ConnectionBits;
  int32_t StateValues[2];
  bool operator==(const AnalysedPoint&) const = default;
};
std::vector<AnalysedPoint> AnalysedPointsOf(const MSharedData& part);

// The points of a category (0 normal, 1 balancing, 2 suction).
std::vector<AnalysedPoint> OfCategory(const std::vector<AnalysedPoint>& points, uint8_t category);

}  // namespace Vorpex::testing
