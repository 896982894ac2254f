// The STL output format: colour attributes, the flat-fan simplification,
// the flush with hold-back, area and signed volume, the transform, and
// ConvertGridToStl on a small hand-built lattice (also into a full disk).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lattice/output/StlOutputFormat.h"
#include "lattice/output/tests/support/AdmeshChecks.h"
#include "lattice/output/tests/support/LevelFixtures.h"
#include "lattice/output/tests/support/StlFacetChecks.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/StlReader.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

// The stream must be open for reading as well as writing. The flush and the rewind are what allow
// it to change from output to input; the loop then appends blocks until a read returns zero bytes,
// so the position ends at the end of the file.
std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  return bytes;
}
// Copies the bytes instead of casting the pointer, since offsets in an STL need not be aligned.
// The caller must make sure that offset + 4 lies within b; the value is taken in the host's byte
// order.
uint32_t U32At(const std::string& b, std::size_t offset) {
  uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
// A binary STL has an 80-byte header and a 4-byte count, then 50 bytes per facet: 12 for the
// normal, 36 for the corners and 2 for the attribute. Facet 0 thus has its attribute at 84 + 48 =
// 132, the last two bytes of a 134-byte file.
uint16_t AttributeOfFacet(const std::string& b, std::size_t facet) {
  uint16_t v;
  std::memcpy(&v, b.data() + 84 + 50 * facet + 48, 2);
  return v;
}
float FloatAt(const std::string& b, std::size_t offset) {
  float v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// One triangle (0,0,0) (1000,0,0) (0,1000,0) through the format after begin().
template <class Begin>
std::string OneTriangleFile(bool colours, Begin begin, const double* transform = nullptr) {
  std::FILE* f = std::tmpfile();
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns a string.
  EXPECT_NE(f, nullptr);
  {
    // The inner block destroys the format and then the writer before the file is read back, so
    // nothing they still do on destruction is missed.
    MStlBinaryWriter writer(f, 1.0, colours);
    MDiamondGridConvertorOutputStlFormat format(writer, false);
    // The transform goes in before the first vertex, so that all three corners pass through it.
    if (transform != nullptr) format.SetTransform(transform);
    begin(format);
    format.SetVertex(0, 0, 0, 0);
    format.SetVertex(1, 1000, 0, 0);
    format.SetVertex(2, 0, 1000, 0);
    format.AddTriangle(0, 1, 2);
    format.Finish(0);
  }
  std::string bytes = ReadAll(f);
  std::fclose(f);
  return bytes;
}

struct AttributeCase {
  // Becomes the suffix of the test name, so it has to be unique in its table and made of letters,
  // digits and underscores.
  const char* Name;
  int Output;  // -1 grid, -2 foundation, else category x 5 + kind
  bool Colours;
  uint16_t Attribute;
};
class StlAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(StlAttributes, PerCategoryAndKind) {
  const AttributeCase& c = GetParam();
  const std::string bytes = OneTriangleFile(c.Colours, [&](MDiamondGridConvertorOutputStlFormat& f) {
    // The two negative values are taken out first; the rest is split back into its parts, for
    // example 13 into category 13 / 5 = 2 and kind 13 % 5 = 3.
    if (c.Output == -1) f.BeginGridOutput();
    else if (c.Output == -2) f.BeginFoundationOutput();
    else f.BeginConnectionOutput(static_cast<uint8_t>(c.Output / 5), static_cast<uint8_t>(c.Output % 5));
  });
  // Fatal on a wrong size, since the reads below use fixed offsets into these 134 bytes.
  ASSERT_EQ(bytes.size(), 84u + 50u);
  EXPECT_EQ(U32At(bytes, 80), 1u);
  EXPECT_EQ(AttributeOfFacet(bytes, 0), c.Attribute);
}

// A colour is packed as five bits each of red, green and blue from bit 10 downwards. The balancing
// row spells it out: 0x00, 0x97 and 0xFF shifted right by 3 give 0, 18 and 31, which makes 0x25F.
// Without colours the attribute is expected to be 0, whatever the output.
INSTANTIATE_TEST_SUITE_P(
    Table, StlAttributes,
    ::testing::Values(AttributeCase{"lattice", -1, true, 0xFFFF}, AttributeCase{"foundation", -2, true, 0x4A52},
                      AttributeCase{"normal_ugr2p", 0, true, 0x7C00}, AttributeCase{"suction_ugr2p", 10, true, 0x0000},
                      AttributeCase{"suction_dgu2p_as_normal_dgu2p", 13, true, 0x03E0},
                      AttributeCase{"balancing_ugu2p", 6, true, (0x00 >> 3) << 10 | (0x97 >> 3) << 5 | (0xFF >> 3)},
                      AttributeCase{"lattice_without_colour", -1, false, 0},
                      AttributeCase{"normal_ugr2p_without_colour", 0, false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StlFormat, HeaderSaysFacesAndTheTransformRoundsOnlyWhenNeeded) {
  // Selects no output at all, so these files also show that the format accepts vertices in its
  // initial state.
  const auto none = [](MDiamondGridConvertorOutputStlFormat&) {};
  const std::string plain = OneTriangleFile(false, none);
  EXPECT_NE(plain.substr(0, 80).find(";FACES"), std::string::npos);
  EXPECT_EQ(FloatAt(plain, 84 + 12 + 12), 1000.0f) << "second corner x as given";
  // A quarter turn and a shift: (1000, 0) -> (0.4 + 0, 1000.6) rounded.
  const double turn[6] = {0.0, -1.0, 0.4, 1.0, 0.0, 0.6};
  // The six numbers are two rows of x factor, y factor and shift: x' = -y + 0.4 and y' = x + 0.6.
  // The second corner (1000, 0) becomes (0.4, 1000.6). Expecting 1001 and not 1000 tells rounding
  // to nearest from cutting off.
  const std::string turned = OneTriangleFile(false, none, turn);
  EXPECT_EQ(FloatAt(turned, 84 + 12 + 12), 0.0f);
  EXPECT_EQ(FloatAt(turned, 84 + 12 + 16), 1001.0f);
}

// ---- SimplifyFlatVertexFans ----

double MeshArea(const MStlBase& mesh) {
  // Uses X and Y alone, so this is the area projected along z: an upright triangle adds nothing
  // and one facing down counts negative. Tests compare the sum before and after a simplification
  // to find gaps, overlaps and flips.
  double area = 0.0;
  for (auto* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    const MStlPoint& a = *r->Data.Corner[0];
    const MStlPoint& b = *r->Data.Corner[1];
    const MStlPoint& c = *r->Data.Corner[2];
    const double ux = b.X - a.X, uy = b.Y - a.Y, vx = c.X - a.X, vy = c.Y - a.Y;
    area += (ux * vy - uy * vx) / 2;  // signed: a flipped triangle would subtract
  }
  return area;
}

TEST(SimplifyFlatVertexFans, FlatSubdividedSquareLosesItsInteriorVerticesAndKeepsItsArea) {
  MStlBase mesh;
  MStlPoint* p[5][5];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) p[i][j] = mesh.AddPoint(i * 1000, j * 1000, 500);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Both triangles of a cell run counter-clockwise seen from above, so their signed areas add
      // up: 16 cells of 1000 x 1000 give the 16e6 expected below.
      mesh.AddTriangle(p[i][j], p[i + 1][j], p[i + 1][j + 1]);
      mesh.AddTriangle(p[i][j], p[i + 1][j + 1], p[i][j + 1]);
    }
  }
  SimplifyFlatVertexFans(mesh, INT_MIN, INT_MAX);
  // The points are read through the pointers taken before the pass, so the test relies on an
  // unused point keeping its record, with a triangle count of 0.
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) EXPECT_EQ(p[i][j]->TriangleCount, 0) << i << " " << j;
  EXPECT_DOUBLE_EQ(MeshArea(mesh), 16e6);
  // Taking one interior vertex out of a flat fan saves two triangles. The nine interior vertices
  // save 18 of the 32, so at most 14 may remain; straight boundary vertices that also go make it
  // fewer.
  EXPECT_LT(mesh.Triangles().Count, 32u - 18u + 1u);
}

TEST(SimplifyFlatVertexFans, VerticesOutsideTheBandStay) {
  MStlBase mesh;
  MStlPoint* c = mesh.AddPoint(0, 0, 100);
  MStlPoint* ring[4] = {mesh.AddPoint(1000, 0, 100), mesh.AddPoint(0, 1000, 100), mesh.AddPoint(-1000, 0, 100),
                        mesh.AddPoint(0, -1000, 100)};
  // The modulo closes the ring: the last triangle runs from ring[3] back to ring[0], leaving c
  // with a full fan and no open side.
  for (int k = 0; k < 4; ++k) mesh.AddTriangle(c, ring[k], ring[(k + 1) % 4]);
  // The three calls pin down the band as half open, bottom <= z < top. With z = 100 the vertex is
  // outside [INT_MIN, 100) and [101, INT_MAX) but inside [100, 101).
  SimplifyFlatVertexFans(mesh, INT_MIN, 100);
  EXPECT_EQ(c->TriangleCount, 4) << "z 100 is not below the band's top";
  SimplifyFlatVertexFans(mesh, 101, INT_MAX);
  EXPECT_EQ(c->TriangleCount, 4) << "z 100 is below the band's bottom";
  SimplifyFlatVertexFans(mesh, 100, 101);
  EXPECT_EQ(c->TriangleCount, 0);
  // The four ring points are true corners of the square and have to stay, and a square needs two
  // triangles.
  EXPECT_EQ(mesh.Triangles().Count, 2u);
}

struct TagCase {
  const char* Name;
  bool Crease;  // else a straight boundary
  bool Mixed;   // foundation and lattice tags in the fan
  // Collapsing c takes away one triangle on each side of the line it lies on: the crease goes from
  // 4 to 2, the boundary from 2 to 1. A mixed fan must keep its full count.
  uint64_t TrianglesAfter;
};
class FanTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(FanTags, MixedFansAreNotCollapsedByTheCreaseOrBoundaryRules) {
  const TagCase& tc = GetParam();
  MStlBase mesh;
  std::vector<MStlTriangleRecord*> made;
  MStlPoint* c = mesh.AddPoint(1000, 0, 0);
  if (tc.Crease) {
    // A fold along x through c: one half in z = 0 (y > 0), one in y = 0 (z < 0).
    MStlPoint* t = mesh.AddPoint(0, 0, 0);
    MStlPoint* s = mesh.AddPoint(2000, 0, 0);
    MStlPoint* up = mesh.AddPoint(1000, 1000, 0);
    MStlPoint* down = mesh.AddPoint(1000, 0, -1000);
    // The first two triangles lie in y = 0 and the last two in z = 0; c sits halfway between t and
    // s on the fold that both halves share.
    made = {mesh.AddTriangle(c, t, down), mesh.AddTriangle(c, down, s), mesh.AddTriangle(c, s, up),
            mesh.AddTriangle(c, up, t)};
  } else {
    MStlPoint* d = mesh.AddPoint(0, 0, 0);
    MStlPoint* e = mesh.AddPoint(2000, 0, 0);
    MStlPoint* apex = mesh.AddPoint(1000, 1000, 0);
    // Nothing lies on the other side of d-c-e, which makes c a vertex on a straight open edge.
    made = {mesh.AddTriangle(d, c, apex), mesh.AddTriangle(c, e, apex)};
  }
  // Retags a single triangle, so its coplanar neighbour carries another tag. Removing c would
  // stretch one of the two colours over the area of the other.
  if (tc.Mixed) made[0]->Data.Tag = kStlFoundationColour;
  SimplifyFlatVertexFans(mesh, INT_MIN, INT_MAX);
  EXPECT_EQ(mesh.Triangles().Count, tc.TrianglesAfter);
}

INSTANTIATE_TEST_SUITE_P(Rules, FanTags,
                         ::testing::Values(TagCase{"uniform_crease", true, false, 2},
                                           TagCase{"mixed_crease", true, true, 4},
                                           TagCase{"uniform_boundary", false, false, 1},
                                           TagCase{"mixed_boundary", false, true, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The bottom edge of a wall: c on the segment t-s along x, the wall above it
// in y = 0 (facing -y), the bottom face in z = 0 (y > 0, facing down). The
// ring of c beyond s on the bottom face is s, b, a; collapsing c into t
// would leave (t, a, b), which a places on the line t-b (no area) or beyond
// it (turned up, lying on the bottom face). Collapsing into s keeps every
// triangle facing as before.
struct CreaseCase {
  const char* Name;
  // Position of a on the bottom face. Twice the signed area of (t, a, b) is AX * 1000 - AY * 2000:
  // for (1000, 500) that is 0, a triangle without area; for (1200, 400) it is +400000, which faces
  // up where the bottom must face down.
  int32_t AX, AY;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const CreaseCase& row, std::ostream* out) { *out << row.Name; }
class CreaseCollapse : public ::testing::TestWithParam<CreaseCase> {};

TEST_P(CreaseCollapse, LeavesNoTriangleWithoutAreaOrTurned) {
  MStlBase mesh;
  MStlPoint* c = mesh.AddPoint(1000, 0, 0);
  MStlPoint* t = mesh.AddPoint(0, 0, 0);
  MStlPoint* s = mesh.AddPoint(2000, 0, 0);
  MStlPoint* up = mesh.AddPoint(1000, 0, 1000);
  MStlPoint* b = mesh.AddPoint(2000, 1000, 0);
  MStlPoint* a = mesh.AddPoint(GetParam().AX, GetParam().AY, 0);
  // Each pair completes a triangle with c, the first two on the wall and the last three on the
  // bottom. Each ring point occurs once as first and once as second entry, so the fan closes
  // around c with consistent facing.
  const std::array<std::array<MStlPoint*, 2>, 5> ring = {{{up, t}, {s, up}, {b, s}, {a, b}, {t, a}}};
  for (const auto& q : ring) ASSERT_NE(mesh.AddTriangle(c, q[0], q[1]), nullptr);
  // The upright wall projects to nothing, so this is the bottom face alone, and negative because
  // it faces down: -1000000 in the first case.
  const double bottomArea = MeshArea(mesh);
  SimplifyFlatVertexFans(mesh, INT_MIN, INT_MAX);
  EXPECT_EQ(c->TriangleCount, 0) << "c still goes, into s";
  for (auto* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    const MStlPoint &p = *r->Data.Corner[0], &q = *r->Data.Corner[1], &w = *r->Data.Corner[2];
    const double ux = q.X - p.X, uy = q.Y - p.Y, uz = q.Z - p.Z, vx = w.X - p.X, vy = w.Y - p.Y, vz = w.Z - p.Z;
    // Tests the z component of the normal here and the y component for the wall. The strict
    // comparison also fails a triangle without area, whose components are 0.
    if (p.Z == 0 && q.Z == 0 && w.Z == 0) EXPECT_LT(ux * vy - uy * vx, 0.0) << "the bottom keeps facing down";
    else EXPECT_LT(uz * vx - ux * vz, 0.0) << "the wall keeps facing -y";
  }
  EXPECT_DOUBLE_EQ(MeshArea(mesh), bottomArea);
}

INSTANTIATE_TEST_SUITE_P(Rules, CreaseCollapse,
                         ::testing::Values(CreaseCase{"into_t_without_area", 1000, 500},
                                           CreaseCase{"into_t_turned_up", 1200, 400}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Flush, area, volume ----

TEST(StlFormat, FlushHoldsBackWhatReachesTheLastFlushHeightAndReMergesIt) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  uint32_t written = 0;
  {
    MStlBinaryWriter writer(f, 1.0, false);
    MDiamondGridConvertorOutputStlFormat format(writer, false);
    // Sets the hold-back limit of the coming flush: triangles with a corner at z 0 or above must
    // stay in memory.
    format.LastFlushHeight = 0;
    // 100002 separate triangles below z 0 ...
    for (int32_t i = 0; i < 100002; ++i) {
      // Each triangle spans x from 10i to 10i + 5, so neighbours share no vertex and there is no
      // fan to simplify. That keeps the facet total exact.
      format.SetVertex(0, i * 10, 0, -20);
      format.SetVertex(1, i * 10 + 5, 0, -20);
      format.SetVertex(2, i * 10, 0, -10);
      format.AddTriangle(0, 1, 2);
    }
    // ... and two triangles reaching z 0, sharing an edge with each other
    // and a point with the first one below.
    format.SetVertex(0, 0, 0, -10);
    // This point is also the tip of the second triangle below, so the held-back pair touches
    // written triangles at two points.
    format.SetVertex(1, 10, 0, -10);
    format.SetVertex(2, 0, 0, 0);
    format.AddTriangle(0, 1, 2);
    // Slots 1 and 2 keep their vertices. The new triangle runs along their common edge in the
    // opposite direction, as neighbours with the same facing do.
    format.SetVertex(0, 10, 0, 0);
    format.AddTriangle(2, 1, 0);
    // Guards the test itself: at or below the limit the flush would have nothing to write and the
    // checks after it would prove little.
    EXPECT_GT(format.LatticeMesh().Triangles().Count, kStlFlushTriangleLimit);
    format.FlushLayersUpTo(1000);
    EXPECT_EQ(format.LastFlushHeight, 1000);
    // The flush works up to the previous flush height, 0, and not up to the 1000 passed in; 1000
    // becomes the limit for the next one.
    EXPECT_EQ(format.LastSimplifiedHeight, 0);
    const MStlBase& kept = format.LatticeMesh();
    EXPECT_EQ(kept.Triangles().Count, 2u);
    uint64_t used = 0;
    std::set<std::tuple<int32_t, int32_t, int32_t>> distinct;
    for (auto* p = kept.Points().First; p != nullptr; p = p->Next) {
      // The point list can still hold points that no triangle uses, and these must not be counted.
      if (p->Data.TriangleCount == 0) continue;
      ++used;
      distinct.insert({p->Data.X, p->Data.Y, p->Data.Z});
    }
    // Two triangles have six corners; the two ends of the shared edge merge, leaving four. Six
    // used points would mean the pair was put back unmerged.
    EXPECT_EQ(used, 4u) << "the shared edge's points merged again";
    EXPECT_EQ(distinct.size(), 4u);
    // Putting the held-back triangles back must not count them a second time.
    EXPECT_EQ(format.TriangleCounter, 100004u);
    format.Finish(1000);
    // Read after Finish, so that the two held-back triangles are included, and before the writer
    // goes out of scope. The total of 100004 shows that none was lost or written twice.
    written = writer.FacetTotal();
  }
  const std::string bytes = ReadAll(f);
  std::fclose(f);
  EXPECT_EQ(U32At(bytes, 80), written);
  EXPECT_EQ(bytes.size(), 84u + 50u * written);
  EXPECT_EQ(written, 100004u);
}

TEST(StlFormat, SignedVolumeAndAreaOfAClosedCube) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    MStlBinaryWriter writer(f, 1.0, false);
    MDiamondGridConvertorOutputStlFormat format(writer, true);
    const int32_t s = 1000;
    const int32_t v[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
    // All faces are wound to face outwards; one turned face would change the signed volume.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& t : faces) {
      // The shift moves the cube off the origin, where faces through the origin would add nothing
      // to a sum of signed tetrahedra. The volume must still come out as 1000 cubed.
      for (int k = 0; k < 3; ++k) format.SetVertex(k, v[t[k]][0] + 5000, v[t[k]][1] - 300, v[t[k]][2] + 70);
      format.AddTriangle(0, 1, 2);
    }
    EXPECT_NEAR(format.VolumeSum, 1e9, 1e-3);
    EXPECT_DOUBLE_EQ(format.AreaSum, 6e6);
    // A degenerate triangle counts but adds nothing.
    format.AddTriangle(0, 0, 1);
    EXPECT_EQ(format.TriangleCounter, 13u);
    EXPECT_DOUBLE_EQ(format.AreaSum, 6e6);
  }
  const std::string bytes = ReadAll(f);
  std::fclose(f);
  EXPECT_NE(bytes.substr(0, 80).find(";SOLID"), std::string::npos);
}

// ---- The format against the one-by-one path ----

// The format as the mesh's one-by-one calls describe it: every vertex found
// or inserted at its sorted place as it comes (AddPoint), every triangle
// registered at once, the triangles reaching the last flush height copied
// into a hold-back mesh and merged back. The format collects in bulk and
// must write the same bytes.
class OneByOneStl {
 public:
  // The writer is held by reference and finished in the destructor, so it must outlive this
  // object; declare it first.
  explicit OneByOneStl(MStlBinaryWriter& writer) : writer_(writer) { writer_.WriteHeader(false); }
  ~OneByOneStl() { writer_.Finish(); }

  // Grid and foundation share one mesh, so that their common vertices merge and just the tag tells
  // them apart. Connections go to a mesh of their own.
  void Grid() { current_ = &a_, colour_ = kStlNoColour; }
  void Foundation() { current_ = &a_, colour_ = kStlFoundationColour; }
  void Connection(uint8_t category, uint8_t kind) {
    current_ = &b_, colour_ = StlConnectionColour(category, kind);
  }
  // A slot points into the mesh that was current at this call. After a change between lattice and
  // connections, or after a flush that clears the mesh, all the slots must be set again before the
  // next triangle.
  void Vertex(int slot, int32_t x, int32_t y, int32_t z) { slots_[slot] = current_->AddPoint(x, y, z); }
  void Triangle(int p, int q, int r) {
    MStlTriangleRecord* t = current_->AddTriangle(slots_[p], slots_[q], slots_[r]);
    // The mesh returns null for a triangle it does not take, such as one with a repeated corner,
    // and then there is nothing to tag.
    if (t != nullptr) t->Data.Tag = colour_;
  }
  void Flush(int32_t z) {
    if (a_.Triangles().Count > kStlFlushTriangleLimit) {
      ++LatticeFlushes;
      // Simplifies from where the last pass stopped up to the previous flush height. It runs
      // before the split, while the fans below that height still have all their triangles.
      SimplifyFlatVertexFans(a_, simplified_, flushed_);
      simplified_ = flushed_;
      for (MStlTriangleRecord* r = a_.Triangles().First; r != nullptr;) {
        // Fetched first, because the record r may be gone after RemoveTriangle.
        MStlTriangleRecord* next = r->Next;
        if (Reaches(r->Data, flushed_)) {
          Copy(r->Data, hold_);
          a_.RemoveTriangle(r);
        }
        r = next;
      }
      Write(a_);
      a_.Clear();
      // Going through AddPoint again merges the corners that held-back triangles share, so the
      // next level can connect to them.
      for (const MStlTriangleRecord* r = hold_.Triangles().First; r != nullptr; r = r->Next) Copy(r->Data, a_);
      hold_.Clear();
    }
    // Connection triangles are neither simplified nor held back; the whole mesh is written and
    // emptied.
    if (b_.Triangles().Count > kStlFlushTriangleLimit) {
      ++ConnectionFlushes;
      Write(b_);
      b_.Clear();
    }
    // Moves on even when nothing was written. simplified_ stays behind in that case, so the next
    // pass covers the levels skipped here.
    flushed_ = z;
  }
  // Writes what is left, lattice before connections. The meshes are not emptied, so a second call
  // would write their triangles twice.
  void Finish() {
    SimplifyFlatVertexFans(a_, simplified_, flushed_);
    Write(a_);
    Write(b_);
  }

  int LatticeFlushes = 0, ConnectionFlushes = 0;

 private:
  static bool Reaches(const MStlTriangle& t, int32_t z) {
    // A corner exactly at z counts as reaching it, since the next level starts on those vertices.
    return t.Corner[0]->Z >= z || t.Corner[1]->Z >= z || t.Corner[2]->Z >= z;
  }
  static void Copy(const MStlTriangle& t, MStlBase& to) {
    MStlPoint* p[3];
    for (int k = 0; k < 3; ++k) p[k] = to.AddPoint(t.Corner[k]->X, t.Corner[k]->Y, t.Corner[k]->Z);
    to.AddTriangle(p[0], p[1], p[2])->Data.Tag = t.Tag;
  }
  void Write(const MStlBase& mesh) {
    // Facets go out in list order, and the comparison of bytes depends on that order as well as on
    // the coordinates.
    for (const MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
      int32_t c[3][3];
      for (int k = 0; k < 3; ++k) {
        c[k][0] = r->Data.Corner[k]->X, c[k][1] = r->Data.Corner[k]->Y, c[k][2] = r->Data.Corner[k]->Z;
      }
      writer_.AddTriangle(c[0], c[1], c[2], r->Data.Tag);
    }
  }

  MStlBinaryWriter& writer_;
  MStlBase a_, b_, hold_;
  MStlBase* current_ = &a_;
  MStlPoint* slots_[3] = {};
  int32_t colour_ = kStlNoColour;
  // The starting height 0 matches the LastFlushHeight the test gives the format; the lowest
  // integer leaves the first simplification band open downwards.
  int32_t flushed_ = 0, simplified_ = INT32_MIN;
};

// The format driven through the same calls.
struct FormatCalls {
  // Gives the format the method names of OneByOneStl, so that the same template can drive both.
  MDiamondGridConvertorOutputStlFormat& F;
  void Grid() { F.BeginGridOutput(); }
  void Foundation() { F.BeginFoundationOutput(); }
  void Connection(uint8_t category, uint8_t kind) { F.BeginConnectionOutput(category, kind); }
  void Vertex(int slot, int32_t x, int32_t y, int32_t z) { F.SetVertex(slot, x, y, z); }
  void Triangle(int p, int q, int r) { F.AddTriangle(p, q, r); }
  void Flush(int32_t z) { F.FlushLayersUpTo(z); }
  void Finish() { F.Finish(0); }
};

// Levels of 1000 units: two subdivided walls meeting at a right angle
// (flat fans inside, a crease along the corner, straight boundaries at the
// far ends), every seventh wall vertex bent out a little, a band of
// foundation colour across the first wall, and a fan of connection
// triangles of changing kinds, some of them degenerate. Each level starts
// on the vertices the level below ended on, so that the flushes hold back
// and merge again.
template <class Calls>
void EmitLevels(Calls& out) {
  // A level gives 2 x 60 x 150 x 2 = 36000 wall triangles and 28000 connection triangles, 289 of
  // them degenerate. Four levels reach 144000 and 110844, both above the 100004 that the flush
  // test shows to exceed the limit. Smaller numbers could leave a flush untested.
  constexpr int kColumns = 150, kRows = 60, kLevels = 4;
  constexpr int32_t kStep = 100, kRise = 1000 / kRows;
  const auto wallVertex = [&](int slot, int wall, int i, int32_t z) {
    // The bend depends on column and height alone, so all the triangles meeting at a vertex get
    // the same coordinates and it still merges.
    const int32_t along = i * kStep, bend = (i * 31 + z) % 7 == 0 ? 3 : 0;
    if (wall == 0) out.Vertex(slot, along, bend, z);
    else out.Vertex(slot, kColumns * kStep + bend, along, z);
  };
  for (int level = 0; level < kLevels; ++level) {
    for (int wall = 0; wall < 2; ++wall) {
      for (int j = 0; j < kRows; ++j) {
        // The integer step is 1000 / 60 = 16, so 59 rows end at 944. The last row is stretched to
        // the full 1000, which makes the next level start on exactly these vertices.
        const int32_t z0 = level * 1000 + j * kRise, z1 = j + 1 == kRows ? (level + 1) * 1000 : z0 + kRise;
        for (int i = 0; i < kColumns; ++i) {
          if (wall == 0 && i >= 40 && i < 50) out.Foundation();
          else out.Grid();
          // The same two triangles with their corners rotated by i.
          const int r = i % 3;
          wallVertex(0, wall, i, z0);
          wallVertex(1, wall, i + 1, z0);
          wallVertex(2, wall, i + 1, z1);
          // Rotating the corners keeps the facing but changes which corner comes first, so the
          // test also covers the order of corners in the output.
          out.Triangle(r, (r + 1) % 3, (r + 2) % 3);
          wallVertex(1, wall, i, z1);
          // Gives 0,2,1 then 2,1,0 then 1,0,2 for r = 0, 1, 2: rotations of one order, with the
          // same facing as the first triangle. Starting from 3, 5 and 4 keeps the operands
          // positive.
          out.Triangle((3 - r) % 3, (5 - r) % 3, (4 - r) % 3);
        }
      }
    }
    for (int k = 0; k < 28000; ++k) {
      // Fifteen consecutive k run through all the pairs of three categories and five kinds.
      out.Connection(static_cast<uint8_t>(k % 3), static_cast<uint8_t>(k / 3 % 5));
      // The offset of 40000 keeps this fan well clear of the walls, which end near 15000.
      const int32_t x = 40000 + k % 200 * 50, y = 40000 + k / 200 * 50, z = level * 1000 + k % 11 * 90;
      out.Vertex(0, x, y, z);
      out.Vertex(1, x + 50, y, z);
      if (k % 97 == 0) out.Vertex(2, x + 50, y, z);  // the second corner again
      else out.Vertex(2, x, y + 50, z + 90);
      out.Triangle(0, 1, 2);
    }
    out.Flush((level + 1) * 1000);
  }
  out.Finish();
}

TEST(StlFormat, BulkCollectionWritesTheBytesOfTheOneByOnePath) {
  std::FILE* expectedFile = std::tmpfile();
  std::FILE* actualFile = std::tmpfile();
  ASSERT_NE(expectedFile, nullptr);
  ASSERT_NE(actualFile, nullptr);
  int latticeFlushes = 0, connectionFlushes = 0;
  uint64_t emitted = 0;
  {
    MStlBinaryWriter writer(expectedFile, 1.0, true);
    OneByOneStl reference(writer);
    EmitLevels(reference);
    latticeFlushes = reference.LatticeFlushes;
    connectionFlushes = reference.ConnectionFlushes;
  }
  {
    MStlBinaryWriter writer(actualFile, 1.0, true);
    MDiamondGridConvertorOutputStlFormat format(writer, false);
    format.LastFlushHeight = 0;
    FormatCalls calls{format};
    EmitLevels(calls);
    // Degenerate triangles are counted too, so four levels give 256000; the size check below then
    // allows fewer than 230400 facets.
    emitted = format.TriangleCounter;
  }
  const std::string expected = ReadAll(expectedFile);
  const std::string actual = ReadAll(actualFile);
  std::fclose(expectedFile);
  std::fclose(actualFile);
  // The stream passes both flushes, and the simplification removes a tenth at least.
  EXPECT_GE(latticeFlushes, 1);
  EXPECT_GE(connectionFlushes, 1);
  ASSERT_GT(expected.size(), 84u + 50u * 1000);
  EXPECT_LT(expected.size(), 84u + 50u * (emitted - emitted / 10));
  // Fatal, because the mismatch search below walks expected for the length of actual.
  ASSERT_EQ(actual.size(), expected.size());
  // Compares inside EXPECT_TRUE so that a failure prints the first differing offset and not two
  // files of several megabytes.
  EXPECT_TRUE(actual == expected) << "the files differ first at byte "
                                  << std::mismatch(actual.begin(), actual.end(), expected.begin()).first -
                                         actual.begin();
}

// ---- ConvertGridToStl ----

class ConvertToStl : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SizeEmptyLevels(grid_);
    grid_.NodeHalfHeight = 1500;
    grid_.StrutHalfSpan = 2500;
    grid_.StrutRise = 1000;
    // Index 4 is row 1 x 3 + column 1, the middle of the 3 x 3 cells.
    grid_.LevelCells[0][4].Bits = Cell::NodeVertical | Cell::EdgeMinusX;
    grid_.LevelCells[1][4].Bits = Cell::EdgePlusY;
  }
  MDiamondGrid grid_;
};

TEST_F(ConvertToStl, FacesOutputReportsAreaVolumeAndBox) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  MGeometryProperties properties;
  // Values the conversion cannot arrive at by leaving the fields alone: both must be overwritten,
  // Length with 0.
  properties.Count = 99;
  properties.Length = 99;
  {
    MStlBinaryWriter writer(f, 1.0, true);
    ConvertGridToStl(writer, &properties, grid_, nullptr);
  }
  const std::string bytes = ReadAll(f);
  std::fclose(f);
  ASSERT_GE(bytes.size(), 84u);
  const uint32_t facets = U32At(bytes, 80);
  EXPECT_GT(facets, 0u);
  EXPECT_EQ(bytes.size(), 84u + 50u * facets);
  EXPECT_NE(bytes.substr(0, 80).find(";FACES"), std::string::npos);
  EXPECT_EQ(properties.Count, int64_t{facets}) << "the facets written";
  EXPECT_EQ(properties.Length, 0.0) << "an STL has no contours";
  EXPECT_GT(properties.Area, 0.0);
  // Faces enclose no volume, so it is expected as area times a thickness of 1000. The fixture sets
  // both the layer step and the beam diameter to 1000, so this check does not tell which of them
  // is used.
  EXPECT_DOUBLE_EQ(properties.Volume, 1000.0 * properties.Area);
  // Column (1,1) from z 5000 to 15000, the strut down to column 0, the y
  // strut up to row 2 at z 25000.
  EXPECT_GE(properties.MinZ, 5000);
  EXPECT_LT(properties.MinZ, 15000);
  EXPECT_EQ(properties.MaxZ, 25000);
  EXPECT_LE(properties.MinX, 0);
}

TEST_F(ConvertToStl, WriteFailureIsSeenByTheCallersFileCheck) {
  // On Linux this device opens normally but fails writes with a full-disk error.
  std::FILE* f = std::fopen("/dev/full", "wb+");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  // Declared outside the block because the stream may still use it until fclose. Output that fits
  // into this 1 MiB is not written out before a flush or the close, so the error can show up as
  // late as that.
  std::vector<char> buffer(1 << 20);
  {
    MStlBinaryWriter writer(f, 1e-4, false);
    writer.SetBuffer(buffer.data(), buffer.size());
    ConvertGridToStl(writer, nullptr, grid_, nullptr);
  }
  // Has to be asked before fclose, after which f is no longer valid.
  const bool streamFailed = std::ferror(f) != 0;
  const bool closeFailed = std::fclose(f) != 0;
  EXPECT_TRUE(streamFailed || closeFailed);
}

// Small beams lattices (45° struts, edges 1 mm wide and 0.6 mm thick) with
// and without a grid foundation, written through ConvertGridToStl: the
// simplified file is a closed solid, no facet is without area and nothing
// on the platform faces up.
struct BeamsCase {
  const char* Name;
  std::vector<std::array<uint64_t, 3>> Members;     // column, row, cell bits of level array 0
  std::vector<std::array<uint8_t, 3>> Foundation;  // column, row, column record marks
  int32_t NotchHeight;
  uint8_t Rigid;
};
void PrintTo(const BeamsCase& row, std::ostream* out) { *out << row.Name; }
class ConvertBeamsToStl : public ::testing::TestWithParam<BeamsCase> {};

TEST_P(ConvertBeamsToStl, IsAClosedSolidWithoutFacetsThatBuildProcessorsReject) {
  const BeamsCase& bc = GetParam();
  MDiamondGrid grid;
  testing::SizeEmptyLevels(grid);
  // Replaces the fixture's plain sizes with a consistent set: 707 is 1000 / √2 rounded, the edge
  // width seen at 45°, and 1207 is that plus the half width of 500.
  grid.HalfDiamondWidth = 10000;
  grid.HalfEdgeWidth = 500;
  grid.EdgeWidth = 1000;
  grid.HalfEdgeThickness = 300;
  grid.StrutHalfSpan = 707;
  grid.NodeHalfHeight = 1207;
  grid.StrutRise = 707;
  grid.GridFoundation = bc.Foundation.empty() ? 0 : 1;
  grid.FoundationNotchHeight = bc.NotchHeight;
  grid.RigidFoundationStart = bc.Rigid;
  // Column and row must be below 3 to stay within the fixture's lattice. Bits are or-ed in, so
  // several rows may add to one cell.
  for (const auto& [column, row, bits] : bc.Members) grid.LevelCells[0][row * 3 + column].Bits |= bits;
  for (const auto& [column, row, marks] : bc.Foundation) grid.Columns[row * 3 + column].Marks |= marks;
  Platform::testing::TempFolder dir;
  const std::filesystem::path path = dir.Path() / "supports.stl";
  std::FILE* f = std::fopen(path.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  {
    MStlBinaryWriter writer(f, 1e-4, false);
    ConvertGridToStl(writer, nullptr, grid, nullptr);
  }
  // Closed before the checks, which open the file by its path and would otherwise miss buffered
  // bytes.
  ASSERT_EQ(std::fclose(f), 0);
  const testing::StlFacetFigures figures = testing::StlFacetFiguresOfFile(path);
  EXPECT_TRUE(figures.Clean()) << figures.Text();
  testing::ExpectClosedSolid(path);
}

constexpr uint8_t kWallX = ColumnRecord::FoundationWallX, kWallY = ColumnRecord::FoundationWallY;

// The case on crossing walls marks (1,1) with both wall directions, so the vertical column stands
// exactly where the two walls meet.
INSTANTIATE_TEST_SUITE_P(
    Lattices, ConvertBeamsToStl,
    ::testing::Values(
        BeamsCase{"single_strut", {{1, 1, Cell::EdgeMinusX}}, {}, 0, 0},
        BeamsCase{"crossed_struts", {{1, 1, Cell::EdgeMinusX}, {0, 1, Cell::EdgePlusX}}, {}, 0, 0},
        BeamsCase{"column", {{1, 1, Cell::NodeVertical}}, {}, 0, 0},
        BeamsCase{"column_on_crossing_walls",
                  {{1, 1, Cell::NodeVertical | Cell::EdgeMinusY}},
                  {{0, 1, kWallX}, {1, 1, kWallX | kWallY}, {1, 0, kWallY}},
                  2000,
                  0},
        BeamsCase{"struts_on_rigid_walls",
                  {{1, 1, Cell::EdgeMinusX}, {0, 1, Cell::EdgePlusX}},
                  {{0, 1, kWallX}, {1, 1, kWallX}},
                  0,
                  1}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
