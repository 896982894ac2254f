#pragma once

// The NES file of a finished lattice (State 6): a compact binary record of
// the lattice's geometry, one 4-bit value per column, every level's cells
// run-length coded, and the support connections grouped by kind.
//
// Layout (little-endian, nothing padded): "NES"; u64 columns along x, u64
// rows along y, u64 levels; i32 first column x, first row y, lattice base z,
// level pitch, column pitch (half the diamond width), envelope lowest z,
// envelope highest z, half edge width, layer step; u8 minimize-perforations;
// f64 rotation about z (radians, 0 when not rotated); i32 rotation centre
// offsets x and y (0 when not rotated); i32 foundation notch height. Then
// the low 4 bits of every column record, two per byte (even column in bits
// 0-3); per level a stream of u16 words (bit 15 set: a literal of the low 5
// bits of three cells; clear: a run of 3-2047 all-zero cells); then five
// lists, each a u64 count and its records: grid-to-part, gusset-to-part,
// foundation-to-part, part-to-part (upward connections) and downward
// gusset-to-part connections. Lengths are internal units (10000 per mm) in
// the lattice's own frame.

#include <cstdint>
#include <cstdio>
#include <string>

#include "lattice/DiamondGrid.h"

namespace Vorpex {

// Writes the whole file at the handle's position (opened for binary
// writing; the caller closes it). True when the handle shows no error after
// the last write has been flushed. False, with nothing written, when a
// connection has more than 255 points (the point count is one byte). False
// too when the run's abort flag (platform/Abort.h), read before each level
// of cells, is raised: the rest is not written. A file left partly written
// by a write error or an abort stays as it is; the caller discards it.
bool WriteNesFile(std::FILE* file, const MDiamondGrid& grid);

// The cell stream of one level (K cells), as the file stores it: appended to
// out as little-endian u16 words.
void AppendNesCellStream(const Cell* cells, uint64_t count, std::string& out);

}  // namespace Vorpex
