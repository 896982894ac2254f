#pragma once

// Conversion of a finished lattice into triangles and slices. The library
// builds on lattice/ and only reads the lattice.
//
// - lattice/output/GridConversion.h: the walk over the lattice (ConvertGridCells),
//   the generator and format interfaces, MGeometryProperties;
// - lattice/output/BeamsGenerator.h: the Beams generator (closed struts of real thickness);
// - lattice/output/FacesGenerator.h: the Faces generator (walls without thickness);
// - lattice/output/StlOutputFormat.h: the binary STL format and ConvertGridToStl.
//
// Rules for every stage of this library:
// - The conversion runs on the calling thread; its output does not depend
//   on the thread count of the stages before it.
// - Where the order of equal keys is left open, sort stably or by a full key;
//   no comparator falls back to an address.
// - The level walk polls AbortRequested() (platform/Abort.h) before every
//   level and every few hundred connections and stops there; Finish still
//   runs, so every file stays well-formed, but the slice formats cut no
//   layer once it is raised (an aborted run's files are discarded).

#include "lattice/output/BeamsGenerator.h"
#include "lattice/output/FacesGenerator.h"
#include "lattice/output/GridConversion.h"
#include "lattice/output/StlOutputFormat.h"
