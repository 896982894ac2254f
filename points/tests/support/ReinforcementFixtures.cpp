/*
 * Supplies the reinforcement analysis with a border query, an input record and hand-placed points,
 * and reads the results back. Points and candidates go into islands that must already exist;
 * MarkPointsFinal then sets the marks that AddPoint leaves alone.
 */
#include "points/tests/support/ReinforcementFixtures.h"

#include <thread>

namespace Vorpex::testing {

bool FakeReachableBorder::QueryReachableBorder(Border& out, int32_t z) {
  // fetch_add returns the count before this call, so anything but 0 means another call is still
  // inside. The flag is never reset, so one overlap shows until the end.
  if (inside_.fetch_add(1) != 0) overlapped_.store(true);
  // Linger a little, so that a missing lock shows as an overlap.
  std::this_thread::yield();
  ++calls_;
  out.Clear();
  const auto found = byZ_.find(z);
  // Rings set for this z replace the default ones rather than adding to them. An empty list set
  // for a z gives an empty border and the result false.
  for (const Ring& ring : found != byZ_.end() ? found->second : rings_) AddRing(out, ring);
  inside_.fetch_sub(1);
  return out.ContourCount != 0;
}

MReinforcementAnalysisInput ResinInput() {
  MReinforcementAnalysisInput input;
  input.DensityLiquidPhase = 1.12;
  input.DensitySolidPhase = 1.3;
  // Comes to 8.4 and must be set before the three capacities below, which are computed from it.
  input.AllowableStress = 1200 * 0.7 * 0.01;
  // Lengths are in units of 1/10000 mm, so the width 5000 is 0.5 mm.
  const MContactCapacity anchor = ComputeContactCapacity(5000, input.AllowableStress, 10000, 2000);
  const MContactCapacity border = ComputeContactCapacity(2500, input.AllowableStress, 10000, 2000);
  const MContactCapacity interior = ComputeContactCapacity(1500, input.AllowableStress, 10000, 2000);
  input.AnchorMomentCapacity = anchor.MomentCapacity;
  input.BorderMomentCapacity = border.MomentCapacity;
  input.InteriorMomentCapacity = interior.MomentCapacity;
  input.AnchorContactArea = anchor.Area;
  input.BorderContactArea = border.Area;
  input.InteriorContactArea = interior.Area;
  input.BorderPointInfluenceRegion = 15000;
  // 5 N/m is 0.005 N/mm, or 5e-7 N per unit of length.
  input.RecoaterLoad = 5.0 / 1000 / 10000;
  // 10 kPa is 0.01 N/mm^2; dividing by 10000 twice, once per direction, gives 1e-10 N per square
  // unit.
  input.SuctionLoad = 10.0 * 1000 / 1000 / 1000 / 10000 / 10000;
  input.Beam = 2000;
  input.QueryRadius = 2000 + 10000;
  return input;
}

MSupportPoint& AddPoint(MSharedData& part, uint64_t layer, std::size_t island, int32_t x, int32_t y, uint8_t flags,
                        uint8_t connectionBits) {
  MSharedDataLayer& record = part.Layers()[layer];
  MSupportPoint& p = record.Islands[island].Points.AppendNew();
  p.X = x;
  p.Y = y;
  p.Z = record.Z;
  p.Flags = flags;
  p.ConnectionBits = connectionBits;
  return p;
}

MSupportPoint& AddCandidate(MSharedData& part, uint64_t layer, std::size_t island, int32_t x, int32_t y,
                            uint8_t stateByte) {
  MSharedDataLayer& record = part.Layers()[layer];
  // Candidates have their own list, so AnalysedPointsOf, which walks Points, does not show them
  // while they stay here.
  MSupportPoint& p = record.Islands[island].ReinforcementCandidates.AppendNew();
  p.X = x;
  p.Y = y;
  p.Z = record.Z;
  p.StateByte = stateByte;
  return p;
}

void MarkPointsFinal(MSharedData& part) { part.MarkAllLayersReady(ReadyPoints | ReadyFinal); }

std::vector<AnalysedPoint> AnalysedPointsOf(const MSharedData& part) {
  std::vector<AnalysedPoint> out;
  for (uint64_t k = 0; k < part.LayerCount(); ++k) {
    const MSharedDataLayer& layer = part.Layers()[k];
    for (std::size_t i = 0; i < layer.Islands.size(); ++i) {
      for (const auto* e = layer.Islands[i].Points.First; e; e = e->Next) {
        const MSupportPoint& p = e->Data;
        out.push_back({k, i, p.X, p.Y, p.Z, p.Category, p.State, p.Flags, p.ContactType, p.ConnectionBits,
                       {p.StateValues[0], p.StateValues[1]}});
      }
    }
  }
  return out;
}

std::vector<AnalysedPoint> OfCategory(const std::vector<AnalysedPoint>& points, uint8_t category) {
  std::vector<AnalysedPoint> out;
  for (const AnalysedPoint& p : points) {
    if (p.Category == category) out.push_back(p);
  }
  return out;
}

}  // namespace Vorpex::testing
