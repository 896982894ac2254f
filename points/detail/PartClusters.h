#pragma once

// Part clusters: the connected bodies of a part as the reinforcement walk
// tracks them through the layers, with their mass, their supports and the
// stability checks of each layer.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "geometry/Border.h"
#include "mesh/SharedData.h"
#include "points/ReinforcementAnalysis.h"
#include "points/ReinforcementData.h"
#include "points/RecoaterLoad.h"
#include "points/detail/SupportPointCluster.h"

namespace Vorpex::detail {

class PartCluster;

// Evaluation states.
enum : int { ClusterStable = 0, ClusterTipping = 1, ClusterPulledOff = 2 };

struct ClusterEvaluation {
  int State = ClusterStable;
  FailureAxes Axes;
};

// What a cluster's check needs to ask the lattice for the border it can
// reach at the checked layer and to read the part's section there.
struct QueryContext {
  double Radius = 0.0;  // beam + top connection width
  double RadiusSquared = 0.0;
  int32_t Beam = 0;
  uint64_t Layer = 0;  // the checked layer
  int32_t LayerZ = 0;
  MSharedData* Part = nullptr;
  ReachableBorderQueryOperator* Lattice = nullptr;
  // The checked layer's border as the walk read it (through its own layer
  // map copy), its record, and the cluster of each of its contours.
  const Border* LayerBorder = nullptr;
  MSharedDataLayer* LayerRecord = nullptr;
  const std::vector<PartCluster*>* ContourClusters = nullptr;
  // Working borders: the lattice's reachable border and the cluster's section.
  Border Reachable;
  Border Section;
};

// One vertex of the border a new reachable-border point may be placed from:
// its position and the section vertex (with its island) it refers to.
struct ReachableVertex {
  int32_t X, Y;
  const BorderPoint* Section;
  MIslandRecord* Island;
};

// The border of QueryClusterReachableBorder: Empty when it holds no contour;
// Vertices lists the ones that refer to a section vertex, in contour order.
struct ReachableBorder {
  bool Empty = true;
  std::vector<ReachableVertex> Vertices;
  // Every vertex of the cluster's own section at the layer, each referring
  // to itself, in contour order: the border used when nothing is reachable.
  std::vector<ReachableVertex> SectionVertices;
};

class PartCluster {
 public:
  enum class Kind { Balancing, Suction };

  explicit PartCluster(RecoaterLoadSweep* sweep) : sweep_(sweep) {}
  PartCluster(const PartCluster&) = delete;
  PartCluster& operator=(const PartCluster&) = delete;

  // A new island's cluster: zero mass and centre, active, nothing changed,
  // added or wanted, no supports or candidates, age 0. The reserves, the
  // union link and the last evaluation stay.
  void Reset();
  // Takes over other's mass (mass-weighted centre), supports, candidates and
  // reserves; other is emptied of them and no longer continued.
  void Absorb(PartCluster& other);
  // Mixes a layer of load `load` at (x, y, z) into the centre of mass.
  void AddMass(double load, double x, double y, double z);

  // The per-layer check (suction loops, weight and recoater loop,
  // refinement). False when the cluster has no supports.
  bool Stabilise(MReinforcementAnalysisInput& input, double z, const ReinforcementConstants& c, QueryContext& context);
  void TakeSupportPoint(MSupportPoint* point, const ReinforcementConstants& c);
  void UseNearestReservedPoint(const ReinforcementConstants& c);
  void UseReservedPoint(MSupportPoint* point, const ReinforcementConstants& c);
  void UseAddedPoint(MSupportPoint* point, const ReinforcementConstants& c);

  // Returns the state; *moment receives f x c.
  int EvaluateSuction(const ReinforcementConstants& c, double* moment = nullptr);
  int EvaluateWeightAndRecoater(double z, const ReinforcementConstants& c);
  RecoaterLoadResult ComputeRecoaterLoad(double z, const Vector3& origin, const Vector3& axis,
                                         const ReinforcementConstants& c);
  bool AddPointForMoment(Kind kind, uint8_t category, const ReinforcementConstants& c, QueryContext* context);
  bool AddPointsForSuctionForce(const ReinforcementConstants& c);
  void Refine(double z, const ReinforcementConstants& c);

  // Current section (the contours of the cluster's islands at the layer).
  double ShoelaceSum = 0.0, ShoelaceX = 0.0, ShoelaceY = 0.0;
  double Area = 0.0;
  double CentroidX = 0.0, CentroidY = 0.0;
  ClusterOutline Outline;

  bool Active = false;
  bool Continued = false;
  bool Changed = false;
  bool Added = false;
  bool RefinementWanted = false;
  PartCluster* Link = nullptr;  // union link of the matching step
  uint64_t Age = 0;

  double Mass = 0.0;            // N
  Vector3 CentreOfMass{};
  SupportPointCluster Supports;
  // Lattice candidates that landed in the cluster's islands (owned here
  // until one is moved into its island's Points).
  MSupportPointList Candidates;
  // Points that exist but do not count yet (not owned).
  std::vector<MSupportPoint*> BorderReserve;
  std::vector<MSupportPoint*> InteriorReserve;
  ClusterEvaluation Evaluation;

 private:
  int TestAxis(double z, const Vector3& origin, const Vector3& axis, double momentCapacity,
               const double* forceCapacity, const ReinforcementConstants& c);
  void RefreshCandidateDistances(const ReinforcementConstants& c);
  bool AddReachableBorderPoint(Kind kind, uint8_t category, const ReinforcementConstants& c, QueryContext& context);

  RecoaterLoadSweep* sweep_;
};

// The reachable border of the context's layer, cut to the cluster's own
// section (see the .cpp). Calls the lattice under ReachableBorderQueryMutex().
ReachableBorder QueryClusterReachableBorder(QueryContext& context, const PartCluster& cluster);

// The walk's clusters: the active and retired lists, the island -> cluster
// vectors of the previous and current layer and the contour -> cluster
// vector of the current layer.
class PartClusterList {
 public:
  PartClusterList() = default;
  PartClusterList(const PartClusterList&) = delete;
  PartClusterList& operator=(const PartClusterList&) = delete;

  // Layer 0: a fresh cluster for every island.
  void Start(const MSharedDataLayer& layer);
  // Section sums and outlines of the active clusters from the layer's border
  // (contours in the order of its contour map), then their mass.
  void AccumulateLayer(const Border& border, const ReinforcementConstants& c, int32_t z);
  // Four virtual supports per island of a part's first layer that rests on
  // the platform; the points go to `created`.
  void AddPlatformSupports(const Border& border, const MSharedDataLayer& layer, const ReinforcementConstants& c,
                           MSupportPointList& created);
  // Carries the clusters from layer `below` to `layer`.
  void MatchIslands(const MSharedDataLayer& below, const MSharedDataLayer& layer);
  // The points and candidates of the layer's islands, to their clusters.
  void TakeLayerSupports(MSharedDataLayer& layer, const ReinforcementConstants& c);
  // Stabilise for every active cluster at the context's layer; the
  // context's borders are emptied afterwards.
  void EvaluateClusters(MReinforcementAnalysisInput& input, const ReinforcementConstants& c, QueryContext& context);

  const std::vector<PartCluster*>& Active() const { return active_; }
  const std::deque<PartCluster*>& Retired() const { return retired_; }
  const std::vector<PartCluster*>& IslandClusters() const { return current_; }
  const std::vector<PartCluster*>& ContourClusters() const { return contours_; }

 private:
  PartCluster* NewCluster();
  // Union of the clusters of two islands of the layer below with the same
  // island above.
  static void Unite(PartCluster* first, PartCluster* second);
  // contours_ from current_ through the layer's contour map.
  void MapContours(const MSharedDataLayer& layer);

  RecoaterLoadSweep sweep_;
  std::vector<std::unique_ptr<PartCluster>> store_;
  std::vector<PartCluster*> active_;
  std::deque<PartCluster*> retired_;  // most recently retired first
  std::vector<PartCluster*> previous_, current_, contours_;
};

// The root of a cluster's union links.
PartCluster* RootOf(PartCluster* cluster);

}  // namespace Vorpex::detail
