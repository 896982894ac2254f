#pragma once

// Conversion of a finished lattice into triangles and slices: STL meshes,
// face and solid slice files and the baseplate. The library builds on
// lattice/ and only reads the lattice.

namespace Vorpex {}
