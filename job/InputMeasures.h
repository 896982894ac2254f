#pragma once

// Measures the input stage takes of a part: the load limits of its contact
// widths, and the bounding box, surface area and volume of an STL mesh.
// Lengths are internal units (10000 per mm) unless a name says otherwise.

#include <cstdint>

#include "job/EngineSettings.h"
#include "job/RunRecords.h"

namespace Vorpex {

class MStlBase;

// The two load limits of a top contact of width w (internal units), from the
// run's material and edge settings. With x = w in mm, the allowable stress
// e = YoungModulusSolidPhaseNonUVFinished × 0.7 × TensileStrain and the edge
// thickness c in mm (EdgeThickness, or the laser beam diameter when
// EdgeThickness is 0), m = min(x, c):
//   MomentCapacity = min((m·x + x² − m²)·m·e / 4, (3x² − m²)·m·e / 6 / √2) × 10000
//   Area           = (2x·m − m²) × 10000 × 10000 × 0.8
// Every division by the unit scale is a floating-point division.
MContactLoadLimits ComputeContactLoadLimits(int32_t contactWidth, const MEngineSettings& settings);

// Bounding box of a mesh's vertices, internal units. Empty (Min > Max) for a
// mesh without vertices.
struct MMeshBounds {
  int32_t MinX = INT32_MAX, MaxX = INT32_MIN;
  int32_t MinY = INT32_MAX, MaxY = INT32_MIN;
  int32_t MinZ = INT32_MAX, MaxZ = INT32_MIN;
  bool Empty() const { return MinX > MaxX; }
};
MMeshBounds GetMeshBounds(const MStlBase& mesh);

// Adds half the length of the cross product of two edges of the triangle
// (a, b, c) to area (internal units squared).
void AddTriangleArea(double& area, const int32_t a[3], const int32_t b[3], const int32_t c[3]);
// Adds det(a, b, c) / 6, the signed volume of the tetrahedron of the origin
// and the triangle, to volume (internal units cubed). Summed over a closed
// mesh whose facets run counter-clockwise seen from outside, it gives the
// enclosed volume.
void AddTetrahedronVolume(double& volume, const int32_t a[3], const int32_t b[3], const int32_t c[3]);

// Surface area and signed volume summed over every triangle of the mesh.
struct MMeshMeasures {
  double Area = 0;    // internal units squared
  double Volume = 0;  // internal units cubed
  uint64_t Triangles = 0;
};
MMeshMeasures MeasureMesh(const MStlBase& mesh);

// The undersides of a closed mesh (its facets that face down): their
// projected area and the projected length of the edges where they end (to
// a facet that does not face down), in bins of `binHeight` from `box`'s
// MinZ up (higher bins when there would be more than 65536). A facet's area
// below a height grows with it as the triangular distribution of its three
// heights; an edge's length evenly. Turns the mesh's adjacency on.
MUndersideProfile MeasureUndersides(MStlBase& mesh, const MMeshBounds& box, int32_t binHeight);

}  // namespace Vorpex
