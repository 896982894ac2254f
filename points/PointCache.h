#pragma once

// The point cache file (".vorpex_pnts"): one part's support points, and
// usually its island structure and the parameters the points were computed
// with, so that a later run with the same input and parameters loads them
// instead of computing them again.
//
// Layout (little-endian, no padding):
//   "vorpex_pnts" (11 bytes, no terminator)
//   section 1: u64 tag 1, u64 size 8 + 12 N, u64 N, per point i32 x, y, z
//   section 2 (optional, to the end of the file): u64 tag 0x8000000000000002,
//     u64 size (bytes after it), the 60-byte parameter block, one flag byte
//     per point (two i32 state values after it when bit 2 is set), then one
//     record per layer of the part: u32 4 M + width code, the M contour map
//     entries, per island Below and Above in the width, u32 point count.
// Points run layer by layer from the bottom, islands in index order, points
// in list order. Lengths are internal units (10000 per mm).
//
// Every operation reports by its result; none throws except std::bad_alloc.

#include <cstdint>
#include <cstdio>
#include <string>

namespace Vorpex {

class MSharedData;

// The parameters a part's points were computed with; a stored block that
// differs from the current settings makes the job compute the points again.
struct MPointCacheParameters {
  uint32_t Version = 12;  // always written as 12
  uint32_t LaserBeamDiameter = 0;
  double MinimumSelfSupportAngle = 0.0;  // degrees
  uint32_t PointInfluenceRegion = 0;
  uint32_t BorderPointInfluenceRegion = 0;
  uint32_t NoSupportOffset = 0;
  uint32_t XYOffset = 0;
  uint32_t WindowLength = 0;  // contact window length in layers: (penetration + step - 1) / step
  uint32_t BorderPointContactWidth = 0;
  uint32_t InteriorPointContactWidth = 0;
  uint32_t AnchorContactWidth = 0;
  uint32_t LayerThickness = 0;
  uint32_t SlicePosition = 0;  // 0 top, 1 middle, 2 bottom
  uint32_t InputCrc = 0;       // FileCrc32 of the part's input file

  bool operator==(const MPointCacheParameters&) const = default;
};

// Writes the whole file (both sections) from the part's layer records to
// file, opened for binary writing (and seeking) by the caller, and closes
// it. True when every write, the size patch and the close succeeded.
// Points of State 0, 1 or 2 keep their state, Flags bits 0-1 only.
bool WritePointCache(const MSharedData& part, const MPointCacheParameters& parameters, std::FILE* file);

// The 60-byte block at the file's position; the first word is 12 whatever
// the record holds. True when the stream shows no error.
bool WritePointCacheParameterBlock(std::FILE* file, const MPointCacheParameters& parameters);

// Loads a cache file of either kind into the part's layer records (which
// exist already, from its slice file). A points-only file gives every layer
// one island holding the points up to its z, in z order (points above the
// top layer are dropped); a full file restores contour maps, islands, links
// and points. False on any format or read error, on counts that disagree
// with the file's size or with each other, and on links to islands the
// neighbouring layers do not have; the layers are then left without islands
// and contour maps. On every return, true or false, the islands, points and
// final marks of every layer are set (once the file is read), so that no
// later stage waits for them.
bool ReadPointCache(const std::wstring& path, MSharedData& part, MPointCacheParameters& parameters);

// The block at the file's position: false when the first word cannot be
// read or is not 12, or when the rest meets a read error or the end of file.
bool ReadPointCacheParameterBlock(std::FILE* file, MPointCacheParameters& parameters);

// The parameter block of a two-section file, read from the file's start.
bool ReadPointCacheHeader(std::FILE* file, MPointCacheParameters& parameters);

// Whether the file (read from its start) has a valid section layout:
// section 1, optionally followed by section 2 reaching exactly to the end of
// the file. pointsOnly tells whether it holds section 1 alone. A section
// size reaching beyond the end of the file fails.
bool CheckPointCacheSections(std::FILE* file, bool& pointsOnly);

// CRC-32 (zip's) of every byte of the file; 0 when it cannot be opened.
uint32_t FileCrc32(const std::wstring& path);

}  // namespace Vorpex
