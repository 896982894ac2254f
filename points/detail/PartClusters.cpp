/*
 * Carries clusters upwards through the layers, each gathering mass, centre of mass, supports and
 * candidates from the islands it covers. Start gives each island of the first layer its own
 * cluster; MatchIslands passes clusters on along the islands' Below and Above links, merges those
 * that grow together and recycles those that end. Both fill current_ (by island) and contours_ (by
 * contour), where the other steps look clusters up, so those steps must be given the same layer.
 * AccumulateLayer has to run before AddPlatformSupports, which reads the area and centroid it
 * computes.
 */
#include "points/detail/PartClusters.h"

#include <algorithm>
#include <cmath>

#include "geometry/UnitScale.h"

namespace Vorpex::detail {

namespace {

// The island index of contour c of the layer, or -1.
int32_t IslandOfContour(const MSharedDataLayer& layer, std::size_t c) {
  // A hole that no island encloses has -1 in the map; an index outside either list gives the same
  // result, so callers test one value before indexing by island.
  if (c >= layer.ContourMap.size()) return -1;
  const int32_t island = layer.ContourMap[c];
  return island >= 0 && static_cast<std::size_t>(island) < layer.Islands.size() ? island : -1;
}

// The moments of an island's contours about (cx, cy), with the signs of the
// line integrals of -y^3/3 dx, x^3/3 dy and -x y^2/2 dx over the contours in
// their stored direction (clockwise outer contours give minus the second
// moments). The closed forms below are exact per side.
struct IslandMoments {
  double Sxx = 0.0, Syy = 0.0, Sxy = 0.0;

  void AddSide(double x1, double y1, double x2, double y2) {
    // Over one side the integral of y^3 dx is (x2 - x1)(y1 + y2)(y1^2 + y2^2) / 4, and the factor
    // 1/3 makes the 12. A clockwise rectangle 4 wide and 2 high about its centre gives Sxx = -8/3,
    // Syy = -32/3 and Sxy = 0.
    Sxx += -(x2 - x1) * (y1 + y2) * (y1 * y1 + y2 * y2) / 12;
    Syy += (y2 - y1) * (x1 + x2) * (x1 * x1 + x2 * x2) / 12;
    Sxy += -(x2 - x1) / 24 * (x1 * (3 * y1 * y1 + 2 * y1 * y2 + y2 * y2) + x2 * (y1 * y1 + 2 * y1 * y2 + 3 * y2 * y2));
  }
};

// The aspect of an island from its moments: the ratio f of its extent along
// e2 to that along e1, with e1 and e2 unit axes. The principal axes are used
// when the product of inertia is not negligible, whatever its sign (a
// footprint turned one way or the other gets mirrored supports); else the
// coordinate axes. Degenerate moments give the coordinate axes, and f = 1
// when the ratio is not a positive finite number.
void IslandAspect(const IslandMoments& s, double& f, double e1[2], double e2[2]) {
  if (std::fabs(s.Sxy) > 1) {
    const double t = s.Sxx + s.Syy;
    const double d = s.Sxx * s.Syy - s.Sxy * s.Sxy;
    double lambda1 = t, lambda2 = 0.0;
    // With a determinant near zero lambda2 stays 0, the ratio a / b is not finite, and the
    // coordinate axes are used.
    if (!(std::fabs(d) < 10 * kMatrixEpsilon)) {
      const double r = std::sqrt(4 * s.Sxy * s.Sxy + (s.Sxx - s.Syy) * (s.Sxx - s.Syy));
      lambda1 = (t + r) / 2;
      lambda2 = (t - r) / 2;
    }
    // The one larger in magnitude, (t - r) / 2 on a tie.
    const double a = std::fabs(lambda1) > std::fabs(lambda2) ? lambda1 : lambda2;
    const double b = a == lambda1 && std::fabs(lambda1) > std::fabs(lambda2) ? lambda2 : lambda1;
    MMatrix2x2 m;
    m.Entries[0] = s.Sxx;
    m.Entries[1] = -s.Sxy;
    m.Entries[2] = -s.Sxy;
    m.Entries[3] = s.Syy;
    f = std::sqrt(a / b);
    // As a is the larger in magnitude, f is at least 1 here, with e1 along the short extent and e2
    // along the long one. Opposite signs of a and b give the root of a negative number, which
    // isfinite rejects; axes already written are then overwritten below.
    if (std::isfinite(f) && f > 0 && m.Eigenvector(e1, a) && m.Eigenvector(e2, b)) return;
  }
  // Clockwise contours have negative moments, so Sxx > Syy means longer along x. The 4 by 2
  // rectangle gives f = sqrt((8/3) / (32/3)) = 0.5 with e1 along x.
  if (s.Sxx > s.Syy) {
    f = std::sqrt(s.Sxx / s.Syy);
    e1[0] = 1, e1[1] = 0, e2[0] = 0, e2[1] = 1;
  } else {
    f = std::sqrt(s.Syy / s.Sxx);
    e1[0] = 0, e1[1] = 1, e2[0] = 1, e2[1] = 0;
  }
  // A zero moment can make the ratio 0, infinite or 0 / 0; the caller divides by f, so it must be
  // positive and finite.
  if (!(std::isfinite(f) && f > 0)) f = 1.0;
}

}  // namespace

// The walk would not end on a cycle of links, so Unite does not link a cluster to itself.
PartCluster* RootOf(PartCluster* cluster) {
  while (cluster->Link != nullptr) cluster = cluster->Link;
  return cluster;
}

// Run when a new or recycled cluster is given to an island. Active must be true afterwards:
// MatchIslands retires clusters without it, even if an island still points at them.
void PartCluster::Reset() {
  Mass = 0.0;
  CentreOfMass = {};
  Active = true;
  Continued = false;
  Changed = false;
  Added = false;
  RefinementWanted = false;
  Link = nullptr;
  Age = 0;
  Supports.Reset();
  Candidates.Clear();
}

// Keeps a running weighted mean: mass 3 at height 10 plus load 1 at height 30 gives (30 + 30) / 4
// = 15. A centroid that is not a number must not enter it, as it would spoil the centre for the
// layers that follow.
void PartCluster::AddMass(double load, double x, double y, double z) {
  const double total = Mass + load;
  // Nothing to weigh (equal densities, say): the centre stays where it was,
  // instead of becoming 0 / 0.
  if (total != 0) {
    // A layer without load adds nothing, also when its section has no
    // finite centroid.
    const double lx = load == 0 ? 0.0 : load * x;
    const double ly = load == 0 ? 0.0 : load * y;
    const double lz = load == 0 ? 0.0 : load * z;
    CentreOfMass = {(Mass * CentreOfMass[0] + lx) / total, (Mass * CentreOfMass[1] + ly) / total,
                    (Mass * CentreOfMass[2] + lz) / total};
  }
  Mass = total;
}

// Weighs both centres with the old masses, so Mass is updated afterwards: 2 at x = 0 and 6 at x =
// 8 give 6. With a total of 0 the centre stays as it was.
void PartCluster::Absorb(PartCluster& other) {
  const double total = Mass + other.Mass;
  if (total != 0) {
    for (int k = 0; k < 3; ++k) {
      CentreOfMass[k] = (Mass * CentreOfMass[k] + other.Mass * other.CentreOfMass[k]) / total;
    }
  }
  Mass = total;
  other.Mass = 0.0;
  other.CentreOfMass = {};
  Supports.Absorb(other.Supports);
  // The elements themselves change lists, so each is removed from the old one before it is
  // appended.
  while (MSupportPointList::Element* e = other.Candidates.First) {
    other.Candidates.Remove(e);
    Candidates.Append(e);
  }
  BorderReserve.insert(BorderReserve.end(), other.BorderReserve.begin(), other.BorderReserve.end());
  InteriorReserve.insert(InteriorReserve.end(), other.InteriorReserve.begin(), other.InteriorReserve.end());
  other.BorderReserve.clear();
  other.InteriorReserve.clear();
  Added = Added || other.Added;
  if (Added) RefinementWanted = true;
  // The greater age survives, so the merged body keeps its precedence in later calls of Unite.
  Age = std::max(Age, other.Age);
  // A cluster covering several islands occurs more than once in previous_; with the flag cleared,
  // MatchIslands does not absorb it again.
  other.Continued = false;
  Changed = true;
}

// Each cluster is its own allocation, so pointers to it hold while store_ grows.
PartCluster* PartClusterList::NewCluster() {
  store_.push_back(std::make_unique<PartCluster>(&sweep_));
  return store_.back().get();
}

// Needs current_ filled for this layer. Contours without an island stay null and are passed over
// by AccumulateLayer.
void PartClusterList::MapContours(const MSharedDataLayer& layer) {
  contours_.assign(layer.ContourMap.size(), nullptr);
  for (std::size_t c = 0; c < contours_.size(); ++c) {
    const int32_t island = IslandOfContour(layer, c);
    if (island >= 0) contours_[c] = current_[static_cast<std::size_t>(island)];
  }
}

void PartClusterList::Start(const MSharedDataLayer& layer) {
  current_.assign(layer.Islands.size(), nullptr);
  for (PartCluster*& cluster : current_) {
    cluster = NewCluster();
    cluster->Reset();
    active_.push_back(cluster);
  }
  MapContours(layer);
}

// Sums per cluster, not per island, as several islands may share one. Clockwise outer contours add
// area and counter-clockwise holes subtract it. A clockwise square of side 2 with a corner at the
// origin has cross sum 8, so area 4, and ShoelaceX 24, so CentroidX 24 / (6 * 4) = 1.
void PartClusterList::AccumulateLayer(const Border& border, const ReinforcementConstants& c, int32_t z) {
  for (PartCluster* k : active_) {
    if (!k->Active) continue;
    k->ShoelaceSum = k->ShoelaceX = k->ShoelaceY = 0.0;
    k->Outline.Clear();
  }
  std::size_t index = 0;
  // The index also advances past skipped contours, because contours_ goes by position in the
  // border.
  for (const BorderContour* contour = border.FirstContour; contour; contour = contour->Next, ++index) {
    PartCluster* k = index < contours_.size() ? contours_[index] : nullptr;
    if (k == nullptr || contour->FirstPoint == nullptr) continue;
    ClusterOutline& outline = k->Outline;
    const uint32_t first = static_cast<uint32_t>(outline.Vertices.size());
    const BorderPoint* p = contour->FirstPoint;
    do {
      // For 32-bit coordinates the difference of the two products can reach 2^63, too large for a
      // signed 64-bit integer, hence the 128-bit arithmetic.
      const BorderPoint* q = p->Next;
      const double cross =
          static_cast<double>(static_cast<__int128>(q->X) * p->Y - static_cast<__int128>(q->Y) * p->X);
      k->ShoelaceSum += cross;
      k->ShoelaceX += (double(q->X) + p->X) * cross;
      k->ShoelaceY += (double(q->Y) + p->Y) * cross;
      const uint32_t count = static_cast<uint32_t>(outline.Vertices.size());
      // Repeated points are stored once: A, A, B gives vertices A, B and one edge. The test
      // against first keeps a contour from being compared with, or joined to, the last vertex of
      // the one before.
      if (count == first || outline.Vertices.back().X != p->X || outline.Vertices.back().Y != p->Y) {
        outline.Vertices.push_back({p->X, p->Y});
        if (count > first) outline.Edges.push_back({count - 1, count});
      }
      p = q;
    } while (p != contour->FirstPoint);
    // The ring closes on its first vertex; a last vertex equal to it is the
    // same vertex.
    uint32_t last = static_cast<uint32_t>(outline.Vertices.size()) - 1;
    if (last > first && outline.Vertices[last].X == outline.Vertices[first].X &&
        outline.Vertices[last].Y == outline.Vertices[first].Y) {
      // Points A, B, C, A arrive as vertices 0 to 3 with edges 0-1, 1-2 and 2-3; without vertex 3
      // and its edge, the closing edge runs 2-0.
      outline.Vertices.pop_back();
      outline.Edges.pop_back();
      --last;
    }
    // A contour reduced to a single vertex gets no edge.
    if (last > first) outline.Edges.push_back({last, first});
  }
  for (PartCluster* k : active_) {
    if (!k->Active) continue;
    k->Area = k->ShoelaceSum / 2;
    // An area of 0 leaves the centroid not finite; AddMass then ignores it because the load is 0,
    // and AddPlatformSupports tests for it.
    k->CentroidX = k->ShoelaceX / (6 * k->Area);
    k->CentroidY = k->ShoelaceY / (6 * k->Area);
    k->AddMass(k->Area * c[ReinforcementConstants::LayerWeight], k->CentroidX, k->CentroidY, z);
  }
}

void PartClusterList::AddPlatformSupports(const Border& border, const MSharedDataLayer& layer,
                                          const ReinforcementConstants& c, MSupportPointList& created) {
  std::vector<std::vector<const BorderContour*>> contoursOf(layer.Islands.size());
  std::size_t index = 0;
  for (const BorderContour* contour = border.FirstContour; contour; contour = contour->Next, ++index) {
    const int32_t island = IslandOfContour(layer, index);
    if (island >= 0) contoursOf[static_cast<std::size_t>(island)].push_back(contour);
  }
  for (std::size_t j = 0; j < layer.Islands.size(); ++j) {
    PartCluster* k = current_[j];
    const double a = k->Area;
    // Written as a negation so that an area that is not a number is skipped too.
    if (!(a > 0) || !std::isfinite(k->CentroidX) || !std::isfinite(k->CentroidY)) continue;
    IslandMoments moments;
    for (const BorderContour* contour : contoursOf[j]) {
      const BorderPoint* p = contour->FirstPoint;
      if (p == nullptr) continue;
      do {
        moments.AddSide(p->X - k->CentroidX, p->Y - k->CentroidY, p->Next->X - k->CentroidX,
                        p->Next->Y - k->CentroidY);
        p = p->Next;
      } while (p != contour->FirstPoint);
    }
    double f = 1.0, e1[2], e2[2];
    IslandAspect(moments, f, e1, e2);
    // Sides of a rectangle with the island's area and aspect: m * o = a and m / o = f. Area 8 with
    // f = 0.5 gives m = 2 along e2 and o = 4 along e1, so the four points fall on the corners of
    // the 4 by 2 rectangle.
    const double m = std::sqrt(a * f), o = std::sqrt(a / f);
    const double t = std::sqrt(a / c[ReinforcementConstants::BorderArea]);
    for (double s1 : {1.0, -1.0}) {
      for (double s2 : {1.0, -1.0}) {
        MSupportPoint& point = created.AppendNew();
        point.X = TruncateToInt32(k->CentroidX + s1 * o / 2 * e1[0] + s2 * m / 2 * e2[0]);
        point.Y = TruncateToInt32(k->CentroidY + s1 * o / 2 * e1[1] + s2 * m / 2 * e2[1]);
        point.Z = layer.Z;
        point.ContactType = MSupportPoint::ContactVirtualPlatform;
        k->Supports.Add(&point, t / 4);
      }
    }
  }
}

// Ages 3 and 7 link first to the root of second; on equal ages second is linked to the root of
// first.
void PartClusterList::Unite(PartCluster* first, PartCluster* second) {
  PartCluster* rootOfFirst = RootOf(first);
  PartCluster* rootOfSecond = RootOf(second);
  // The younger body joins the older one; the cluster itself is linked,
  // not its root.
  if (rootOfFirst->Age < rootOfSecond->Age) {
    if (first != rootOfSecond) first->Link = rootOfSecond;
  } else if (second != rootOfFirst) {
    second->Link = rootOfFirst;
  }
}

// Works in a fixed order: unite clusters whose islands merge, give roots to the islands that go
// on, absorb the rest, then reuse free clusters. Absorbing must precede reuse, since Reset wipes
// mass and supports.
void PartClusterList::MatchIslands(const MSharedDataLayer& below, const MSharedDataLayer& layer) {
  previous_.swap(current_);
  for (PartCluster* k : active_) {
    ++k->Age;
    k->Active = false;
    // Stays true until an island of the new layer takes the cluster directly or another cluster
    // absorbs it.
    k->Continued = true;
    k->Link = nullptr;
  }
  const std::size_t nb = below.Islands.size(), n = layer.Islands.size();
  for (std::size_t j = 0; j < nb; ++j) {
    const int32_t above = below.Islands[j].Above;
    if (above == -1 || previous_[j] == nullptr) continue;
    for (std::size_t l = j + 1; l < nb; ++l) {
      if (below.Islands[l].Above == above && previous_[l] != nullptr) Unite(previous_[j], previous_[l]);
    }
  }
  current_.assign(n, nullptr);
  for (std::size_t r = 0; r < n; ++r) {
    const int32_t b = layer.Islands[r].Below;
    if (b < 0 || static_cast<std::size_t>(b) >= nb || previous_[static_cast<std::size_t>(b)] == nullptr) continue;
    PartCluster* root = RootOf(previous_[static_cast<std::size_t>(b)]);
    // Islands that split from one island below have the same Below and so share its cluster.
    current_[r] = root;
    root->Continued = false;
  }
  // Clusters whose islands do not go on directly: the united ones into their
  // roots first, so that a root absorbed afterwards carries them along.
  for (PartCluster* k : previous_) {
    if (k != nullptr && k->Continued && k->Link != nullptr) RootOf(k)->Absorb(*k);
  }
  // A cluster whose island has nothing above it is not absorbed; it stays inactive and is free for
  // reuse.
  for (std::size_t j = 0; j < nb; ++j) {
    PartCluster* k = previous_[j];
    if (k == nullptr || !k->Continued || k->Link != nullptr) continue;
    const int32_t above = below.Islands[j].Above;
    if (above < 0 || static_cast<std::size_t>(above) >= n) continue;
    PartCluster* into = current_[static_cast<std::size_t>(above)];
    if (into != nullptr && into != k) into->Absorb(*k);
  }
  for (PartCluster* k : current_) {
    if (k != nullptr) k->Active = true;
  }
  std::size_t cursor = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (current_[r] != nullptr) continue;
    PartCluster* k = nullptr;
    // The cursor does not go back between islands, so active_ is scanned once in total; retired
    // clusters and then new ones serve when it runs out.
    while (cursor < active_.size() && k == nullptr) {
      if (!active_[cursor]->Active) k = active_[cursor];
      ++cursor;
    }
    if (k == nullptr && !retired_.empty()) {
      k = retired_.front();
      retired_.pop_front();
      active_.push_back(k);
    }
    if (k == nullptr) {
      k = NewCluster();
      active_.push_back(k);
    }
    k->Reset();
    current_[r] = k;
  }
  std::vector<PartCluster*> stillActive;
  stillActive.reserve(active_.size());
  for (PartCluster* k : active_) {
    // Retired clusters go to the front, where the reuse above takes them, so the latest retired is
    // used first.
    if (k->Active) stillActive.push_back(k);
    else retired_.push_front(k);
  }
  active_.swap(stillActive);
  MapContours(layer);
}

void PartClusterList::TakeLayerSupports(MSharedDataLayer& layer, const ReinforcementConstants& c) {
  for (std::size_t j = 0; j < layer.Islands.size(); ++j) {
    PartCluster* k = current_[j];
    if (k == nullptr) continue;
    MIslandRecord& island = layer.Islands[j];
    for (MSupportPointList::Element* e = island.Points.First; e; e = e->Next) k->TakeSupportPoint(&e->Data, c);
    // Tested after the island's own points are taken, so the reserve is tried only while the
    // cluster has no support.
    if (k->Supports.Count() == 0) k->UseNearestReservedPoint(c);
    // Points stay in the island's list, but candidates are moved out of it, leaving it empty; each
    // keeps a pointer to its island record, which must therefore stay in place.
    while (MSupportPointList::Element* e = island.ReinforcementCandidates.First) {
      island.ReinforcementCandidates.Remove(e);
      e->Data.Island = &island;
      e->Data.CachedDistance = -1.0;
      k->Candidates.Append(e);
    }
  }
}

void PartClusterList::EvaluateClusters(MReinforcementAnalysisInput& input, const ReinforcementConstants& c,
                                       QueryContext& context) {
  // This is the address of contours_ itself, so the next MapContours changes what the context
  // sees.
  context.ContourClusters = &contours_;
  for (PartCluster* k : active_) k->Stabilise(input, context.LayerZ, c, context);
  context.Reachable.Clear();
  context.Section.Clear();
}

}  // namespace Vorpex::detail
