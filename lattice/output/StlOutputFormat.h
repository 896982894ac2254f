#pragma once

// The binary STL output of a finished lattice: the output format that
// collects the lattice's triangles in two meshes (lattice and foundation;
// connections) and writes them through an MStlBinaryWriter, and the driver
// ConvertGridToStl.
//
// Colour tags (0xRRGGBB; the writer turns them into facet attributes only
// when its colour flag is on): lattice triangles keep the mesh's "no
// colour" tag 0x80FFFFFF, the foundation is 0x979797, connections take the
// entry category x 5 + kind of the table (StlConnectionColour).
//
// Memory: at each level flush a mesh of more than 100000 triangles is
// written; the lattice mesh is first simplified (flat vertex fans removed)
// below the previous flush height, and its triangles reaching that height
// are held back and re-merged for the geometry still to come.
//
// The vertices of the triangles collected between two flushes are merged
// by their coordinates as they come and sorted into the mesh once, when the
// flush reads the mesh: the meshes, the simplification and the bytes
// written are those of inserting every vertex at its sorted place at once.
//
// Failures: the format reports none. A write failure leaves the writer
// failing; the caller tests the file (the stream's error state and the
// close) after ConvertGridToStl returns.

#include <climits>
#include <cstdint>
#include <vector>

#include "lattice/output/GridConversion.h"
#include "mesh/StlBinaryWriter.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

inline constexpr int32_t kStlFoundationColour = 0x979797;
inline constexpr uint64_t kStlFlushTriangleLimit = 100000;

// The colour of connections of a category (0 normal, 1 balancing, 2
// suction) and kind (0 ugr2p .. 4 uf2p).
int32_t StlConnectionColour(uint8_t category, uint8_t kind);

// Removes vertices whose fans are flat (within 0.5 degree), that lie on a
// straight crease between two flat halves, or that lie on a straight
// boundary (within 3 units), by collapsing each into a ring neighbour.
// Visits the vertices with from <= z < to in the mesh's (z, x, y) order.
// Fans mixing tags are collapsed only by the flat rule, and only where the
// tags along the collapsed edge stay apart. The mesh needs adjacency on.
void SimplifyFlatVertexFans(MStlBase& mesh, int32_t from, int32_t to);

class MDiamondGridConvertorOutputStlFormat final : public IDiamondGridConvertorOutputFormat {
 public:
  // Writes the header at once (";SOLID" when solid, else ";FACES").
  // writer: not owned; must outlive the format.
  MDiamondGridConvertorOutputStlFormat(MStlBinaryWriter& writer, bool solid);
  // Writes what is left and finishes the writer (facet count patched); its
  // result is not examined here.
  ~MDiamondGridConvertorOutputStlFormat() override;

  void BeginGridOutput() override;
  void BeginFoundationOutput() override;
  void BeginConnectionOutput(uint8_t category, uint8_t kind) override;
  void SetVertex(int slot, int32_t x, int32_t y, int32_t z) override;
  void AddTriangle(int a, int b, int c) override;
  void FlushLayersUpTo(int32_t z) override;
  void Finish(int32_t z) override;

  // The lattice-to-machine transform {a11, a12, tx, a21, a22, ty}; applied
  // (x and y rounded to nearest) only when it is not the identity.
  void SetTransform(const double transform[6]);

  uint8_t TransformNeeded = 0;
  double Transform[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  double AreaSum = 0.0;    // units²
  double VolumeSum = 0.0;  // units³; only for a solid
  int32_t MinX = INT32_MAX, MaxX = INT32_MIN, MinY = INT32_MAX, MaxY = INT32_MIN, MinZ = INT32_MAX,
          MaxZ = INT32_MIN;
  uint64_t TriangleCounter = 0;    // every AddTriangle call
  int32_t LastFlushHeight = 0;     // set to the platform z by the driver
  int32_t LastSimplifiedHeight = INT32_MIN;

  // The meshes as they stand, with the triangles still being collected
  // merged in first.
  const MStlBase& LatticeMesh();
  const MStlBase& ConnectionMesh();

 private:
  // A mesh and the fill that collects its triangles: vertices are merged
  // as they come and linked into the mesh's sorted vertex list when the
  // mesh is next read (a flush, Finish), in one pass.
  struct Collector {
    MStlBase Mesh;
    MStlBulkFill Fill{Mesh};
  };

  // Transforms, widens the box and writes: false when the writer failed.
  bool WriteTriangle(const MStlTriangle& t);
  void WriteMesh(MStlBase& mesh);
  void FlushLattice();

  MStlBinaryWriter* writer_;
  // A triangle of the lattice mesh kept through a flush: its corners
  // (x, y, z) and its tag.
  struct HeldTriangle {
    int32_t Corners[3][3];
    int32_t Tag;
  };

  Collector lattice_;  // lattice and foundation
  Collector connections_;
  std::vector<HeldTriangle> holdBack_;  // only inside a flush
  Collector* current_;
  // Corners (x, y, z) of the three vertex slots, internal units.
  int32_t slots_[3][3] = {};
  const int32_t* colour_ = nullptr;
  int32_t foundationColour_ = kStlFoundationColour;
  int32_t connectionColours_[15];
  uint8_t solid_;
};

// Converts the lattice into the writer's file, with the lattice's inverse
// rotation when it is rotated: through the Beams generator as a closed solid
// (";SOLID") when HalfEdgeThickness is not 0, else through the Faces
// generator as walls (";FACES"). The file must be open "wb+" at its start;
// the caller closes it and tests it. out (may be null) receives the facets
// written, area, volume (Beams: the signed mesh volume; Faces: BeamDiameter
// x area) and box.
// progress and the result: as ConvertGridCells.
int32_t ConvertGridToStl(MStlBinaryWriter& writer, MGeometryProperties* out, const MDiamondGrid& grid,
                         QztProgressNode* progress);

}  // namespace Vorpex
