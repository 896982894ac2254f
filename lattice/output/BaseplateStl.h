#pragma once

// The baseplate as one closed triangle mesh, written as a binary STL solid
// (header ";SOLID", facets without colour). The plate is built from the
// lattice's baseplate layers (MDiamondGrid::LevelBorders): layer k spans
// FirstZ + k LayerStep to FirstZ + (k + 1) LayerStep; a bottom cap under
// layer 0 (facing down), the wall band of layer 0, a band between every two
// consecutive outlines (upright where they coincide), a top cap (facing up);
// then every vertex whose fan is flat, or that lies on a straight crease,
// is collapsed (SimplifyFlatVertexFans), so flat faces keep only their
// corners.
// Internal units in; the writer's scale gives the file units.

#include <filesystem>

#include "mesh/SliceIO.h"
#include "mesh/StlBinaryWriter.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

// Replaces mesh's contents by the baseplate's triangles, in the order they
// are written, after the flat-fan simplification; nothing for a stack
// without layers. Triangles with two corners on one vertex are not added.
// False, the mesh empty, when the abort flag (platform/Abort.h) stopped it:
// it is looked at before every layer's cap, and a tall baseplate has
// hundreds of caps of thousands of points each.
bool BuildBaseplateMesh(MStlBase& mesh, const MBorderLayerStack& layers);

// Header, the baseplate's facets in mesh order, Finish. A stack without
// layers writes nothing, not even a header, and returns true. False when
// the writer fails; it then stops at the first failure. False, writing
// nothing, when the mesh stopped for the abort flag.
bool WriteBaseplate(MStlBinaryWriter& writer, const MBorderLayerStack& layers);

// The baseplate STL file at path: written into a private working file
// beside it (1 MiB buffer) and renamed over it only when every write
// succeeded; a stack without layers leaves an empty file. scale: file
// units per internal unit (1 / UnitsPerMm for millimetres); colours: the
// writer's colour flag. False, with the target unchanged, on any failure.
bool WriteBaseplateFile(const std::filesystem::path& path, const MBorderLayerStack& layers, double scale,
                        bool colours);

}  // namespace Vorpex
