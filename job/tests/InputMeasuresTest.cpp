// The load limits of the top contacts, the undersides of a mesh by height,
// and the makers of readers and writers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "job/InputMeasures.h"
#include "job/Makers.h"
#include "job/detail/FacetsAcross.h"
#include "job/tests/support/JobFixtures.h"
#include "mesh/Slice.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

struct LoadRow {
  const char* Label;
  int32_t Width;          // internal units
  int32_t EdgeThickness;  // internal units, 0: the beam diameter (0.2 mm) counts
  double Moment, Area;    // worked out by hand
};
void PrintTo(const LoadRow& row, std::ostream* out) { *out << row.Label; }

class ContactLoadLimits : public ::testing::TestWithParam<LoadRow> {};

// Material: Young's modulus 1200 MPa, tensile strain 0.01: e = 8.4.
TEST_P(ContactLoadLimits, FollowTheContactAndEdgeGeometry) {
  const LoadRow& row = GetParam();
  MEngineSettings settings;
  settings.YoungModulusSolidPhaseNonUVFinished = 1200;
  settings.TensileStrain = 0.01;
  settings.Machine.LaserBeamDiameter = 2000;
  settings.Grid.EdgeThickness = row.EdgeThickness;
  const MContactLoadLimits limits = ComputeContactLoadLimits(row.Width, settings);
  EXPECT_NEAR(limits.MomentCapacity, row.Moment, 1e-6 * (1 + row.Moment));
  EXPECT_NEAR(limits.Area, row.Area, 1e-6 * (1 + row.Area));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ContactLoadLimits,
    ::testing::Values(
        // x = 0.5, c = 1, m = 0.5: min(0.25 * 0.5 * 8.4 / 4, 0.5 * 0.5 * 8.4 / 6 / sqrt 2) = 0.2474874;
        // (0.5 - 0.25) * 0.8 = 0.2.
        LoadRow{"narrow_contact", 5000, 10000, 2474.873734, 2.0e7},
        // x = 2, c = 1, m = 1: min(5 * 8.4 / 4, 11 * 8.4 / 6 / sqrt 2) = 10.5; (4 - 1) * 0.8 = 2.4.
        LoadRow{"wide_contact", 20000, 10000, 105000.0, 2.4e8},
        // x = 0.5, c = 0.2 (the beam), m = 0.2: min(0.31 * 0.2 * 8.4 / 4, 0.71 * 0.2 * 8.4 / 6 / sqrt 2)
        // = 0.1302; (0.2 - 0.04) * 0.8 = 0.128.
        LoadRow{"beam_thickness", 5000, 0, 1302.0, 1.28e7},
        LoadRow{"no_contact", 0, 10000, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.Label); });

// The undersides of a mesh by height: each row a few facets (mm, corners
// counter-clockwise seen from outside), the bins' height and the area of
// every bin worked out by hand (mm²).
struct UndersideRow {
  const char* Label;
  std::vector<test::Facet> (*Facets)();
  int32_t BinHeight;  // internal units
  std::vector<double> Bins;
};
void PrintTo(const UndersideRow& row, std::ostream* out) { *out << row.Label; }

// The box's bottom, 10 x 20 mm at z 5, lies in the lowest bin; its sides
// stand upright and its top faces up.
std::vector<test::Facet> FloatingBox() { return test::Box(100, 100, 5, 110, 120, 15); }

// One facet over the triangle (0, 0), (10, 0), (0, 10) mm, 50 mm² seen from
// below, its first corner at z 0 and the other two 4 mm up. Below height h
// lies (h / 4)² of it: per millimetre 1, 3, 5 and 7 sixteenths.
test::Facet SlopingFacet(bool down) {
  test::Facet facet;
  facet.V = {{{0, 0, 0}, {10, 0, 4}, {0, 10, 4}}};
  if (down) std::swap(facet.V[1], facet.V[2]);
  return facet;
}
std::vector<test::Facet> FacetSlopingDown() { return {SlopingFacet(true)}; }
std::vector<test::Facet> FacetSlopingUp() { return {SlopingFacet(false)}; }

// Two 2 mm cubes, the second 3 mm higher, each bottom in its own bin.
std::vector<test::Facet> TwoCubesApart() { return test::Joined({test::Cube(2, {0, 0, 1}), test::Cube(2, {5, 0, 4})}); }

const UndersideRow kUndersideRows[] = {
    {"ABoxBottomLiesInTheLowestBin", FloatingBox, 2500, [] {
       std::vector<double> bins(41, 0.0);
       bins[0] = 200;
       return bins;
     }()},
    {"AFacetSlopingDownSharesItsAreaAsItRunsWithHeight", FacetSlopingDown, 10000, {3.125, 9.375, 15.625, 21.875, 0}},
    {"AFacetFacingUpCountsNothing", FacetSlopingUp, 10000, {0, 0, 0, 0, 0}},
    {"BottomsAtTwoHeightsLieInTheirOwnBins", TwoCubesApart, 10000, {4, 0, 0, 4, 0, 0}},
};

class Undersides : public ::testing::TestWithParam<UndersideRow> {};

TEST_P(Undersides, LieInTheBinsOfTheirHeights) {
  const UndersideRow& row = GetParam();
  std::istringstream stream(test::BinaryStl(row.Facets()));
  MStlReader reader;
  reader.SetStream(&stream);
  reader.Scale = 10000;
  MStlBase mesh;
  reader.SetTarget(mesh);
  ASSERT_TRUE(reader.Read());
  const MMeshBounds box = GetMeshBounds(mesh);
  const MUndersideProfile profile = MeasureUndersides(mesh, box, row.BinHeight);
  EXPECT_EQ(profile.BottomZ, box.MinZ);
  EXPECT_EQ(profile.BinHeight, row.BinHeight);
  ASSERT_EQ(profile.Area.size(), row.Bins.size());
  for (size_t k = 0; k < row.Bins.size(); ++k) {
    EXPECT_NEAR(profile.Area[k] / 1e8, row.Bins[k], 1e-6) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, Undersides, ::testing::ValuesIn(kUndersideRows),
                         [](const auto& info) { return std::string(info.param.Label); });

// A mesh so high that bins of the height asked would be more than 65536
// gets bins twice as high, and again, until they are not; no area is lost.
TEST(Undersides, OfAVeryHighMeshLieInFewerHigherBins) {
  std::istringstream stream(test::BinaryStl(test::Joined({test::Box(0, 0, 0, 10, 10, 1), test::Box(0, 20, 30, 10, 30, 31)})));
  MStlReader reader;
  reader.SetStream(&stream);
  reader.Scale = 10000;
  MStlBase mesh;
  reader.SetTarget(mesh);
  ASSERT_TRUE(reader.Read());
  // 31 mm in bins of 1 unit: 310001 bins; of 8 units, 38751.
  const MUndersideProfile profile = MeasureUndersides(mesh, GetMeshBounds(mesh), 1);
  EXPECT_EQ(profile.BinHeight, 8);
  ASSERT_EQ(profile.Area.size(), 38751u);
  EXPECT_NEAR(profile.Area[0] / 1e8, 100, 1e-6);
  EXPECT_NEAR(profile.Area[300000 / 8] / 1e8, 100, 1e-6);
  EXPECT_NEAR(std::accumulate(profile.Area.begin(), profile.Area.end(), 0.0) / 1e8, 200, 1e-6);
}

// ---- the facets across the undersides' edges

// A cone over the origin (internal units): its flat bottom at z 0 is one
// fan of n facets around the centre, facing down; its side of n facets
// meets the apex 100000 up. The rim's chords, whose lengths add up to
// `perimeter`, are where the underside ends.
void BuildCone(MStlBase& mesh, uint32_t n, double radius, double& perimeter) {
  std::vector<MStlPoint*> rim(n);
  for (uint32_t k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    rim[k] = mesh.AddPoint(static_cast<int32_t>(std::lround(radius * std::cos(a))),
                           static_cast<int32_t>(std::lround(radius * std::sin(a))), 0);
  }
  perimeter = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const MStlPoint& p = *rim[k];
    const MStlPoint& q = *rim[(k + 1) % n];
    perimeter += std::hypot(double(q.X) - p.X, double(q.Y) - p.Y);
  }
  MStlPoint* centre = mesh.AddPoint(0, 0, 0);
  MStlPoint* apex = mesh.AddPoint(0, 0, 100000);
  for (uint32_t k = 0; k < n; ++k) ASSERT_NE(mesh.AddTriangle(centre, rim[(k + 1) % n], rim[k]), nullptr);
  for (uint32_t k = 0; k < n; ++k) ASSERT_NE(mesh.AddTriangle(rim[k], rim[(k + 1) % n], apex), nullptr);
}

struct FanRow {
  const char* Label;
  uint32_t Facets;  // in the cone's bottom fan
};
void PrintTo(const FanRow& row, std::ostream* out) { *out << row.Label; }

class UndersideFans : public ::testing::TestWithParam<FanRow> {};

// The time of a run grows no faster than n log n in the facets that meet
// at one vertex: the fan entries read and compared to find the facets
// across the bottom's edges stay within 8 n log2 n, where a scan of the
// centre's fan for each of its edges reads about n² / 2. Each of the 3 n
// edges of the bottom is asked about once.
TEST_P(UndersideFans, AreReadInNLogNVisits) {
  const FanRow& row = GetParam();
  MStlBase mesh;
  double perimeter = 0;
  BuildCone(mesh, row.Facets, 100000.0, perimeter);
  detail::MFacetsAcross across;
  const MUndersideProfile profile = detail::MeasureUndersides(mesh, GetMeshBounds(mesh), 10000, across);
  const double n = row.Facets;
  EXPECT_EQ(across.Asked, 3 * row.Facets);
  EXPECT_LE(static_cast<double>(across.Visits), 8 * n * std::log2(n));
  EXPECT_EQ(profile.Islands, 1u) << "the bottom's facets meet";
  // The bottom ends at the rim.
  ASSERT_FALSE(profile.Edge.empty());
  EXPECT_NEAR(profile.Edge[0], perimeter, 1e-9 * perimeter);
  EXPECT_NEAR(std::accumulate(profile.Edge.begin(), profile.Edge.end(), 0.0), profile.Edge[0], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cones, UndersideFans,
                         ::testing::Values(FanRow{"FanOf2000", 2000}, FanRow{"FanOf16000", 16000}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Random meshes whose facets share vertices and edges in every way: a few
// hubs where far more facets meet than a scan takes (fans), edges run by
// several facets either way, facets facing up and down.
struct RandomMeshRow {
  const char* Label;
  uint32_t Seed;
  uint32_t Vertices;
  uint32_t Hubs;      // of the vertices, the first this many are hubs
  uint32_t Facets;
  uint32_t HubShare;  // in 8ths: how often a facet's first corner is a hub
};
void PrintTo(const RandomMeshRow& row, std::ostream* out) { *out << row.Label; }

void BuildRandomMesh(MStlBase& mesh, const RandomMeshRow& row) {
  std::mt19937 random(row.Seed);
  std::vector<MStlPoint*> vertices;
  for (uint32_t k = 0; k < row.Vertices; ++k) {
    const auto x = static_cast<int32_t>(random() % 20000), y = static_cast<int32_t>(random() % 20000);
    vertices.push_back(mesh.AddPoint(x, y, static_cast<int32_t>(random() % 5001)));
  }
  const auto fill = [&] {
    while (mesh.Triangles().Count < row.Facets) {
      const uint32_t a = random() % 8 < row.HubShare ? random() % row.Hubs : random() % row.Vertices;
      const uint32_t b = random() % row.Vertices, c = random() % row.Vertices;
      mesh.AddTriangle(vertices[a], vertices[b], vertices[c]);
    }
  };
  fill();
  // Every third facet made anew: their records, used again, lie in memory
  // before facets that come earlier in the mesh.
  std::vector<MStlTriangleRecord*> removed;
  uint32_t k = 0;
  for (MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    if (k++ % 3 == 0) removed.push_back(r);
  }
  for (MStlTriangleRecord* r : removed) mesh.RemoveTriangle(r);
  fill();
}

// Twice the projected area, by the shoelace over the three corners.
double Shoelace(const MStlTriangle& t) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const MStlPoint& p = *t.Corner[k];
    const MStlPoint& q = *t.Corner[(k + 1) % 3];
    sum += double(p.X) * double(q.Y) - double(q.X) * double(p.Y);
  }
  return sum;
}

class UndersidesOfRandomMeshes : public ::testing::TestWithParam<RandomMeshRow> {};

// The undersides as read from every pair of facets: across an edge from A
// to B lies the first facet (in the mesh's order, in which every vertex
// lists its facets) that runs from B to A; facets facing down that meet so
// are one underside; the others' edges end it, their projected length
// shared among the bins in proportion to the height each bin holds.
TEST_P(UndersidesOfRandomMeshes, MatchAReadingOfEveryPairOfFacets) {
  const RandomMeshRow& row = GetParam();
  MStlBase mesh;
  BuildRandomMesh(mesh, row);
  std::vector<const MStlTriangleRecord*> facets;
  for (const MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) facets.push_back(r);
  uint32_t widest = 0;
  for (const auto* p = mesh.Points().First; p != nullptr; p = p->Next) widest = std::max<uint32_t>(widest, p->Data.TriangleCount);
  ASSERT_GT(widest, 3u * detail::MFacetsAcross::kScannedFan) << "no fan is looked up in the index";

  const MMeshBounds box = GetMeshBounds(mesh);
  constexpr int32_t kBin = 1000;
  const MUndersideProfile profile = MeasureUndersides(mesh, box, kBin);

  const size_t n = facets.size();
  std::vector<bool> down(n);
  for (size_t i = 0; i < n; ++i) down[i] = Shoelace(facets[i]->Data) < 0;
  std::vector<double> edge(profile.Edge.size(), 0.0);
  std::vector<std::vector<size_t>> joined(n);
  size_t openEdges = 0, sharedByMore = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!down[i]) continue;
    const MStlTriangle& t = facets[i]->Data;
    for (int c = 0; c < 3; ++c) {
      const MStlPoint* from = t.Corner[c];
      const MStlPoint* to = t.Corner[(c + 1) % 3];
      size_t across = n, runs = 0;
      for (size_t j = 0; j < n; ++j) {
        const MStlTriangle& u = facets[j]->Data;
        for (int d = 0; d < 3; ++d) {
          if (j != i && u.Corner[d] == to && u.Corner[(d + 1) % 3] == from) {
            ++runs;
            if (across == n) across = j;
          }
        }
      }
      openEdges += runs == 0 ? 1 : 0;
      sharedByMore += runs > 1 ? 1 : 0;
      if (across < n && down[across]) {
        joined[i].push_back(across);
        joined[across].push_back(i);
        continue;
      }
      const double length = std::hypot(double(to->X) - from->X, double(to->Y) - from->Y);
      const double low = double(std::min(from->Z, to->Z)) - box.MinZ;
      const double high = double(std::max(from->Z, to->Z)) - box.MinZ;
      for (size_t k = 0; k < edge.size(); ++k) {
        if (high == low) {
          edge[k] += k == static_cast<size_t>(low / kBin) ? length : 0.0;
        } else {
          const double overlap = std::min(high, double(k + 1) * kBin) - std::max(low, double(k) * kBin);
          edge[k] += overlap > 0 ? length * overlap / (high - low) : 0.0;
        }
      }
    }
  }
  ASSERT_GT(openEdges, 0u);
  ASSERT_GT(sharedByMore, 0u) << "no edge that several facets run";
  uint64_t islands = 0;
  std::vector<bool> seen(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (!down[i] || seen[i]) continue;
    ++islands;
    std::vector<size_t> stack{i};
    seen[i] = true;
    while (!stack.empty()) {
      const size_t k = stack.back();
      stack.pop_back();
      for (size_t j : joined[k]) {
        if (!seen[j]) stack.push_back(j), seen[j] = true;
      }
    }
  }
  EXPECT_EQ(profile.Islands, islands);
  ASSERT_EQ(profile.Edge.size(), edge.size());
  const double total = std::accumulate(edge.begin(), edge.end(), 0.0);
  ASSERT_GT(total, 0.0);
  for (size_t k = 0; k < edge.size(); ++k) EXPECT_NEAR(profile.Edge[k], edge[k], 1e-9 * total) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, UndersidesOfRandomMeshes,
    ::testing::Values(RandomMeshRow{"FewVerticesManySharedEdges", 1, 30, 2, 800, 4},
                      RandomMeshRow{"HubsAmongManyVertices", 2, 400, 3, 3000, 6},
                      RandomMeshRow{"OneHubEverywhere", 3, 60, 1, 2000, 8},
                      RandomMeshRow{"ManyHubs", 4, 200, 20, 4000, 7}),
    [](const auto& info) { return std::string(info.param.Label); });

struct MakerRow {
  const char* Label;
  std::unique_ptr<I2DSliceIO> (*Writer)();
  std::shared_ptr<I2DSliceIO> (*Reader)();
  int32_t Resolution;
};
void PrintTo(const MakerRow& row, std::ostream* out) { *out << row.Label; }

class WriterAndReader : public ::testing::TestWithParam<MakerRow> {};

// What a writer maker writes, its format's reader maker reads back through
// a slice file and a layer map.
TEST_P(WriterAndReader, ReadBackWhatTheWriterWrote) {
  const MakerRow& row = GetParam();
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("stack");
  M2DSlice low;
  M2DSlice high;
  testing::SetSliceZ(low, 100000);
  testing::SetSliceZ(high, 102000);
  for (M2DSlice* s : {&low, &high}) testing::AddRing(s->Contours, {{0, 0}, {0, 50000}, {50000, 50000}, {50000, 0}});
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 1000;
  std::unique_ptr<I2DSliceIO> writer = row.Writer();
  ASSERT_TRUE(testing::WriteSliceFile(*writer, path, {{&low}, {&high}}, {&kind}, row.Resolution));
  std::unique_ptr<MSliceFile> file = MakeSliceFile(path, row.Reader());
  ASSERT_TRUE(file->IsValid());
  std::unique_ptr<MSliceLayerMap> map = MakeSliceLayerMap(file.get());
  EXPECT_TRUE(map->IsRegular());
  EXPECT_EQ(map->EntryCount(), 2u);
  EXPECT_EQ(map->LayerStep(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Makers, WriterAndReader,
                         ::testing::Values(MakerRow{"slc", MakeSlcWriter, MakeSlcReader, 1},
                                           MakerRow{"sli", MakeSliWriter, MakeSliReader, 100},
                                           MakerRow{"cli", MakeCliWriter, MakeCliReader, 10000}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(Makers, ReplaceWriterDestroysTheWriterItReplaces) {
  std::unique_ptr<I2DSliceIO> slot = MakeSlcWriter();
  ReplaceWriter(slot, MakeCliWriter());
  EXPECT_EQ(slot->FormatId(), 0);
  EXPECT_EQ(MakeTriangleArray(3), std::vector<int32_t>(27, 0));
}

}  // namespace
}  // namespace Vorpex
