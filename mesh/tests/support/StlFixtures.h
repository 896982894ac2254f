#pragma once

// Test fixtures of the mesh folder: small shapes as facet lists, their binary
// and ASCII STL bytes, and private temporary files.

#include "mesh/StlReader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Vorpex::test {

// One facet in file units (mm); corners counter-clockwise seen from outside.
struct Facet {
  std::array<std::array<float, 3>, 3> V{};
  uint16_t Attribute = 0;
};

// Axis-aligned cube of edge `size` with its lowest corner at origin, 12 facets.
std::vector<Facet> Cube(float size, std::array<float, 3> origin = {0, 0, 0});
// The twelve facets of the axis-parallel box from (x0, y0, z0) to (x1, y1, z1).
std::vector<Facet> Box(float x0, float y0, float z0, float x1, float y1, float z1);
// A closed square tube along z from z0 to z1: the square [x0, x1] x [y0, y1]
// with the square bore [bx0, bx1] x [by0, by1] through it, 32 facets.
std::vector<Facet> SquareTube(float x0, float y0, float x1, float y1, float bx0, float by0, float bx1, float by1,
                              float z0, float z1);
// The facets of every part, in order (an assembly of shells).
std::vector<Facet> Joined(std::vector<std::vector<Facet>> parts);
// A closed cube of edge `size` with its lowest corner at origin whose front
// face (y = origin y, two facets in Cube) is cut round a small triangle
// P Q R: P at (x + size / 2, zLow), Q 1 mm right of P, R at
// (x + size / 2, zHigh), z in absolute mm; 17 facets. Without the triangle
// (`holed`) its three edges are a hole that only layers between zLow and
// zHigh cross.
std::vector<Facet> CubeAroundFrontTriangle(float size, std::array<float, 3> origin, float zLow, float zHigh,
                                           bool holed);
// The cube without the two facets of its top face (an open mesh).
std::vector<Facet> CubeWithHole(float size);
// Two unit-size cubes of edge `size` side by side in x, sharing one face's
// four vertices (the shared face appears in both cubes).
std::vector<Facet> TwoTouchingCubes(float size);
// `count` facets around the vertex (0, 0, 0): corner 1 is the centre, the
// others lie on a circle of radius `radius` in the plane z = 0. Every facet
// is distinct; the centre is shared by all of them.
std::vector<Facet> Fan(uint32_t count, float radius = 100.0f);
// A wavy open sheet of n x n cells (2 facets each) centred on the origin, in
// steps of 0.5 mm, with z on five levels 0.25 mm apart, so that many vertices
// share a z and their order is decided by x and y. Attributes vary per facet.
std::vector<Facet> Sheet(int n);
// A shell of a sphere centred over (cx, cy) whose outer and inner faces
// (radii `outer` > `inner`, mm) are cut `depth` mm below the outer top (at
// most `outer`: a hemisphere), its lowest point at z `foot`: a dome, open
// below, whose inner face is all underside. `steps` rings from the top to
// the rim on each face, `sectors` around.
std::vector<Facet> SphericalShell(float cx, float cy, float outer, float inner, float depth, float foot, int steps,
                                  int sectors);
// The facets in a fixed pseudo-random order (the same on every platform).
std::vector<Facet> Shuffled(std::vector<Facet> facets, uint32_t seed);
// Degenerate facets: two equal corners, all three equal, and collinear ones.
std::vector<Facet> DegenerateFacets();

// Binary STL bytes: the 80 header bytes are `header` padded with NULs (cut
// at 80), the stored count is `count` (the number of facets when negative).
std::string BinaryStl(const std::vector<Facet>& facets, const std::string& header = "",
                      int64_t count = -1);
// ASCII STL text of one solid; keywords in capitals when `upper` is set.
std::string AsciiStl(const std::vector<Facet>& facets, const std::string& name = "part",
                     bool upper = false);

// A private temporary file (mkstemp, mode 0600), removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return NarrowPath; }
  std::wstring WidePath() const { return std::wstring(NarrowPath.begin(), NarrowPath.end()); }
  std::string Contents() const;

 private:
  std::string NarrowPath;
};

// A target that keeps every facet and solid name it is given.
class RecordingTarget : public IStlRawTriangleTarget {
 public:
  void Begin(const StlHeaderInfo& info) override {
    Info = info;
    ++Begins;
  }
  bool AddTriangle(const StlRawTriangle& triangle) override {
    Triangles.push_back(triangle);
    return true;
  }
  bool BeginSolid(const std::string& name) override {
    Solids.push_back(name);
    return true;
  }
  void End() override { ++Ends; }

  StlHeaderInfo Info;
  std::vector<StlRawTriangle> Triangles;
  std::vector<std::string> Solids;
  int Begins = 0;
  int Ends = 0;
};

}  // namespace Vorpex::test
