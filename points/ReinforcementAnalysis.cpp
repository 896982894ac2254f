/*
 * Walks one part's layers from index 0 upwards, carrying a set of island clusters from layer to
 * layer and having it evaluated at each layer above the first. AnalysePartReinforcement resets the
 * input record, derives the constants and runs the walk. For each layer the walk feeds the cluster
 * list the border, the islands and then the supports, in that order, waiting for the ready mark
 * that covers each record before reading it. The contact capacities are computed separately and
 * must already be in the input record when the constants are made.
 */
#include "points/ReinforcementAnalysis.h"

#include <algorithm>
#include <cmath>

#include "geometry/UnitScale.h"
#include "mesh/SharedData.h"
#include "platform/Abort.h"
#include "platform/Progress.h"
#include "points/ReinforcementData.h"
#include "points/detail/PartClusters.h"

namespace Vorpex {

namespace {

// ComputeContactCapacity scales by this constant, while MakeReinforcementConstants divides by
// UnitScale's value; the two must agree for areas to convert back to square millimetres.
constexpr double kUnitsPerMm = 10000.0;

bool Aborted() { return AbortRequested().load() != 0; }

// The part's progress item: raised by one step per checked layer, reported
// when it moved the parent by at least one point.
class LayerProgress {
 public:
  LayerProgress(MReinforcementAnalysisInput& input, uint64_t layers) : input_(input) {
    if (input.ProgressNode != nullptr && input.Progress != nullptr) {
      QztProgressNode::AttachChild(input.ProgressNode, input.Progress, input.ProgressWeight);
    }
    step_ = layers > 0 ? RaiseInLastPlace(100.0 / static_cast<double>(layers), 2) : 0.0;
  }

  // value_ grows on every call, but the item is stored only once the unreported part, times the
  // slot's weight, reaches one point. With a weight of 0.25, the parent is updated after each 4
  // points of this item's own progress.
  void Advance() {
    value_ += step_;
    MProgressNodeBase* item = input_.Progress;
    if (item == nullptr || item->Slot == nullptr || item->Parent == nullptr) return;
    if ((value_ - item->Percent.load()) * item->Slot->Weight.load() >= 1.0) {
      item->Percent.store(value_);
      item->Slot->Value.store(value_);
      item->Parent->Update();
    }
  }

  // The walk advances once per layer above the first, so with 4 layers the steps reach only about
  // 75; this call closes the gap.
  void Finish() {
    if (input_.Progress != nullptr) input_.Progress->Complete();
  }

 private:
  MReinforcementAnalysisInput& input_;
  double step_ = 0.0;
  double value_ = 0.0;
};

// The walk's own reader of the part's layers, taken on the walking thread.
class LayerReader {
 public:
  // The copy is paired with the release in the destructor, which is why the class cannot be
  // copied.
  explicit LayerReader(MSharedData& part) : part_(part), map_(part.AddLayerMapCopy()) {}
  ~LayerReader() { part_.ReleaseLayerMapCopy(map_); }
  LayerReader(const LayerReader&) = delete;
  LayerReader& operator=(const LayerReader&) = delete;

  // The reference points at the one reused buffer, so the next Read overwrites the border returned
  // before.
  const Border& Read(uint64_t layer) {
    part_.GetLayerBorderFromMap(border_, map_, layer);
    return border_;
  }

 private:
  MSharedData& part_;
  uint64_t map_;
  Border border_;
};

bool WalkReinforcementLayers(MReinforcementAnalysisInput& input, const ReinforcementConstants& c,
                             MSharedData& part, ReachableBorderQueryOperator& lattice, bool restsOnPlatform,
                             LayerProgress& progress) {
  const uint64_t n = part.LayerCount();
  if (n == 0) return !Aborted();
  std::vector<MSharedDataLayer>& layers = part.Layers();
  // Island records are read only after the layer's islands mark.
  if (!layers[0].WaitReady(ReadyIslands)) return false;
  // The created points outlive the clusters that refer to them.
  MSupportPointList created;
  // Layer 0 only seeds the clusters; evaluation starts at layer 1.
  detail::PartClusterList clusters;
  clusters.Start(layers[0]);
  LayerReader reader(part);
  const Border& first = reader.Read(0);
  clusters.AccumulateLayer(first, c, layers[0].Z);
  if (restsOnPlatform) {
    clusters.AddPlatformSupports(first, layers[0], c, created);
  } else {
    // Only this branch reads the layer's own points, so only it needs the final mark.
    if (!layers[0].WaitReady(ReadyFinal)) return false;
    clusters.TakeLayerSupports(layers[0], c);
  }

  detail::QueryContext context;
  context.Radius = input.QueryRadius;
  context.RadiusSquared = context.Radius * context.Radius;
  context.Beam = input.Beam;
  context.Part = &part;
  context.Lattice = &lattice;
  for (uint64_t i = 1; i < n; ++i) {
    if (Aborted()) return false;
    const Border& border = reader.Read(i);
    if (!layers[i].WaitReady(ReadyIslands)) return false;
    // Matching needs the islands of both layers; the lower layer's mark was awaited in the
    // previous step.
    clusters.MatchIslands(layers[i - 1], layers[i]);
    clusters.AccumulateLayer(border, c, layers[i].Z);
    if (!layers[i].WaitReady(ReadyFinal)) return false;
    clusters.TakeLayerSupports(layers[i], c);
    context.Layer = i;
    context.LayerZ = layers[i].Z;
    context.LayerBorder = &border;
    context.LayerRecord = &layers[i];
    clusters.EvaluateClusters(input, c, context);
    progress.Advance();
  }
  return !Aborted();
}

}  // namespace

MContactCapacity ComputeContactCapacity(int32_t contactWidth, double allowableStress, int32_t edgeThickness,
                                        int32_t laserBeamDiameter) {
  const double x = contactWidth / kUnitsPerMm;
  const double f = (edgeThickness != 0 ? edgeThickness : laserBeamDiameter) / kUnitsPerMm;
  const double m = std::min(x, f);
  // Worked example: width 5000, thickness 0, beam 2000 and stress 10 give x = 0.5, f = m = 0.2.
  // Bending is 0.155 and shear about 0.167, so the moment capacity is 1550 and the area 12800000.
  const double bending = (m * x + x * x - m * m) * m * allowableStress / 4;
  const double shear = m * allowableStress * (3 * x * x - m * m) / 6 / std::sqrt(2.0);
  MContactCapacity capacity;
  capacity.MomentCapacity = std::min(bending, shear) * kUnitsPerMm;
  capacity.Area = (2 * x * m - m * m) * kUnitsPerMm * kUnitsPerMm * 0.8;
  return capacity;
}

ReinforcementConstants MakeReinforcementConstants(const MReinforcementAnalysisInput& input, int32_t layerStep) {
  using C = ReinforcementConstants;
  const double u = static_cast<double>(static_cast<int64_t>(UnitScale::Instance()->UnitsPerMm));
  const double stress = input.AllowableStress;
  ReinforcementConstants c;
  // The density difference becomes newtons per cubic millimetre, then per cubic unit, and the
  // layer step turns it into a load per area. A solid lighter than the liquid gives 0, not a
  // negative weight.
  c.Values[C::LayerWeight] =
      std::max(0.0, (input.DensitySolidPhase - input.DensityLiquidPhase) * 9.81 / 1000000 / u / u / u * layerStep);
  // Weights are relative to a border contact, so BorderContactArea must be nonzero.
  c.Values[C::AnchorWeight] = input.AnchorContactArea / input.BorderContactArea * 0.5;
  c.Values[C::BorderWeight] = 1.0;
  c.Values[C::InteriorWeight] = input.InteriorContactArea / input.BorderContactArea;
  c.Values[C::AnchorForce] = stress * input.AnchorContactArea / u / u * 0.5;
  // An area of 12800000 at stress 10 gives 0.64 N when u is 10000.
  c.Values[C::BorderForce] = stress * input.BorderContactArea / u / u * 0.5;
  c.Values[C::InteriorForce] = stress * input.InteriorContactArea / u / u * 0.5;
  c.Values[C::AnchorMoment] = input.AnchorMomentCapacity;
  c.Values[C::BorderMoment] = input.BorderMomentCapacity;
  c.Values[C::InteriorMoment] = input.InteriorMomentCapacity;
  c.Values[C::BorderArea] = input.BorderContactArea;
  c.Values[C::InfluenceRegion] = input.BorderPointInfluenceRegion;
  c.Values[C::Recoater] = input.RecoaterLoad;
  c.Values[C::Suction] = input.SuctionLoad;
  return c;
}

std::mutex& ReachableBorderQueryMutex() {
  static std::mutex mutex;
  return mutex;
}

bool AnalysePartReinforcement(MReinforcementAnalysisInput& input, MSharedData& part,
                              ReachableBorderQueryOperator& lattice, bool restsOnPlatform) {
  input.ResultCode = MReinforcementAnalysisInput::ResultOk;
  input.InputNoise = 0;
  input.InsufficientPoints = 0;
  const ReinforcementConstants constants = MakeReinforcementConstants(input, part.LayerStep());
  LayerProgress progress(input, part.LayerCount());
  const bool walked = WalkReinforcementLayers(input, constants, part, lattice, restsOnPlatform, progress);
  // Runs after an aborted walk too, so the progress item is completed either way.
  progress.Finish();
  return walked;
}

}  // namespace Vorpex
