#pragma once

// The reinforcement analysis: checks, layer by layer, whether a part's
// support contacts hold it against three loads, and adds reinforcement
// points where they would not:
// - the suction on each new layer as it is pulled off the vat floor (a
//   tipping moment and a pull on the contacts);
// - the part's weight in the liquid material (from the two densities);
// - the recoater pushing across each new layer (a tipping moment and a pull).
//
// It runs once per part, after the lattice exists and after the
// reinforcement sweep has placed the lattice's candidate nodes into the
// part's islands (MIslandRecord::ReinforcementCandidates). Points it adds
// become ordinary members of their island's Points list:
// - a lattice candidate it uses gets State 2 (StateLatticeCandidate);
// - a point it places on the border the lattice can reach gets State 1
//   (StateReachableBorder) and its direction, scaled by the query radius,
//   in StateValues;
// - Category is 1 (balancing) or 2 (suction); Value is 0.
//
// Units: lengths are internal units (10000 per mm); forces newtons; moments
// newton internal units.

#include <cstdint>
#include <mutex>

namespace Vorpex {

class MSharedData;
class MProgressNodeBase;
class QztProgressNode;
class ReachableBorderQueryOperator;

// One part's analysis record, built by the caller (the job's worker), then
// read and updated by AnalysePartReinforcement.
struct MReinforcementAnalysisInput {
  enum : int32_t { ResultOk = 0, ResultBuilt = 1 };

  // 1 when built; the analysis sets 0 at its start. The caller copies it
  // into the run's result code.
  int32_t ResultCode = ResultBuilt;
  // Cleared at the start; the analysis does not set it.
  uint8_t InputNoise = 0;
  // Cleared at the start; set when a check still fails after no further
  // point could be added.
  uint8_t InsufficientPoints = 0;

  double DensityLiquidPhase = 0.0;  // kg/dm^3
  double DensitySolidPhase = 0.0;   // kg/dm^3
  // YoungModulusSolidPhaseNonUVFinished x 0.7 x TensileStrain (MPa).
  double AllowableStress = 0.0;
  // Per contact type, from ComputeContactCapacity: moment capacity (N unit)
  // and contact area (internal units squared).
  double AnchorMomentCapacity = 0.0;
  double BorderMomentCapacity = 0.0;
  double InteriorMomentCapacity = 0.0;
  double AnchorContactArea = 0.0;
  double BorderContactArea = 0.0;
  double InteriorContactArea = 0.0;
  // The part's BorderPointInfluenceRegion: how far a new point on the
  // reachable border must lie from every existing support.
  double BorderPointInfluenceRegion = 0.0;
  // MaxRecoaterLoadDistribution (N/m) / 1000 / 10000: N per internal unit.
  double RecoaterLoad = 0.0;
  // (MaxSuctionPressure (kPa) x 1000) / 1000 / 1000 / 10000 / 10000: N per
  // internal unit squared. 0 switches the suction checks off.
  double SuctionLoad = 0.0;
  int32_t Beam = 0;         // LaserBeamDiameter
  int32_t QueryRadius = 0;  // LaserBeamDiameter + the part's top connection Width

  // The part's progress item and the node it is attached to, with its
  // weight (part input size / total input size); both may be null.
  QztProgressNode* ProgressNode = nullptr;
  MProgressNodeBase* Progress = nullptr;
  double ProgressWeight = 0.0;
};

// Moment capacity and area of one contact type.
struct MContactCapacity {
  double MomentCapacity = 0.0;  // N internal units
  double Area = 0.0;            // internal units squared
};

// The capacity of a contact of width contactWidth (internal units), for an
// allowable stress in MPa, a lattice edge thickness (internal units; 0: the
// laser beam diameter stands for it) and the laser beam diameter. With x the
// width and f the thickness in mm and m = min(x, f):
//   moment = min((m x + x^2 - m^2) m stress / 4, m stress (3 x^2 - m^2) / 6 / sqrt 2) x 10000,
//   area   = (2 x m - m^2) x 10000^2 x 0.8.
MContactCapacity ComputeContactCapacity(int32_t contactWidth, double allowableStress, int32_t edgeThickness,
                                        int32_t laserBeamDiameter);

// The fourteen values the checks derive from a part's record once per part.
// Contact type t (0 anchor, 1 border, 2 interior) selects its support weight
// t + 1, force capacity t + 4 and moment capacity t + 7.
struct ReinforcementConstants {
  enum : int {
    LayerWeight = 0,          // weight per unit area of one layer (N per unit^2); never negative
    AnchorWeight = 1,         // support weight of an anchor contact, Aa / Ab x 0.5
    BorderWeight = 2,         // 1
    InteriorWeight = 3,       // Ai / Ab
    AnchorForce = 4,          // force capacities (N): stress x area / u^2 x 0.5
    BorderForce = 5,
    InteriorForce = 6,
    AnchorMoment = 7,         // moment capacities (N unit)
    BorderMoment = 8,
    InteriorMoment = 9,
    BorderArea = 10,          // Ab (unit^2)
    InfluenceRegion = 11,     // least distance of a new reachable-border point from every support
    Recoater = 12,            // recoater load per unit length
    Suction = 13,             // suction load per unit area
    Count = 14,
  };

  double operator[](int index) const { return Values[index]; }

  double Values[Count] = {};
};

// The constants of a part with layer step layerStep (internal units), with
// u = UnitScale's UnitsPerMm.
ReinforcementConstants MakeReinforcementConstants(const MReinforcementAnalysisInput& input, int32_t layerStep);

// The one mutex around every call of the lattice's reachable-border query:
// the lattice keeps one cached layer and is not safe for concurrent callers.
std::mutex& ReachableBorderQueryMutex();

// Analyses one part on the calling thread. Reads the part's layer borders
// through a layer map copy of its own (taken here, released at the end);
// waits for each layer's final mark before taking its points; asks the
// lattice for its reachable border under ReachableBorderQueryMutex(). Sets
// the record's result code to 0 and both flags to 0 first, attaches the
// progress item (when both are given) and completes it at the end.
// restsOnPlatform: the part's first layer stands on the build platform; its
// islands get four virtual supports each instead of their points.
//
// Returns false when AbortRequested() stopped the walk (the caller reports
// result code 18); true otherwise, also when points were insufficient (then
// input.InsufficientPoints is set). Writes only this part's records, so
// parts may be analysed on several threads at once.
bool AnalysePartReinforcement(MReinforcementAnalysisInput& input, MSharedData& part,
                              ReachableBorderQueryOperator& lattice, bool restsOnPlatform);

}  // namespace Vorpex
