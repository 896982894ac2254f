#pragma once

// Triangles from the polygon triangulation (geometry/Triangulation.h) into a
// triangle mesh: the corners the triangulation hands on are the mesh's own
// vertices (MStlPoint* of the mesh, carried as the border points' user
// values), in the order given.

#include "geometry/Triangulation.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

class MStlTriangleTarget final : public ITriangleTarget {
 public:
  // mesh: not owned; must outlive the target.
  explicit MStlTriangleTarget(MStlBase& mesh) : Mesh(mesh) {}

  // corner1..3: MStlPoint* of the mesh. False when the mesh refuses the
  // triangle (two corners the same vertex, or a vertex already carrying
  // the most triangles it can); the mesh is then unchanged.
  bool AddTriangle(void* corner1, void* corner2, void* corner3) override {
    return Mesh.AddTriangle(static_cast<MStlPoint*>(corner1), static_cast<MStlPoint*>(corner2),
                            static_cast<MStlPoint*>(corner3)) != nullptr;
  }

 private:
  MStlBase& Mesh;
};

}  // namespace Vorpex
