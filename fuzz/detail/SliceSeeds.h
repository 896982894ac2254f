#pragma once

// Slice files made in code with the mesh library's writers, for the seeds of
// the slice targets and the part the point cache target loads into.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Vorpex::Fuzz::detail {

// What one layer of a written slice file holds: closed squares (outer
// contours) of about 1 mm, a square with a square hole, an open polyline,
// a square with hatches, nothing, or the outline of a part: a wavy ring of
// kOutlinePoints points about 10 mm across with a hatch across it.
enum class Content { Square, SquareWithHole, TwoSquares, OpenPolyline, Hatches, Empty, Outline };

inline constexpr int kOutlinePoints = 96;

struct SeedLayer {
  int32_t Z;  // internal units
  Content What;
};

// Writes the layers with the writer of the format (CreateSliceIO id) in the
// given unit scale; resolution in stored steps per file unit. False when any
// step failed.
bool WriteSliceFile(const std::filesystem::path& path, uint16_t formatId, const std::vector<SeedLayer>& layers,
                    int32_t unitScale, int32_t resolution);

}  // namespace Vorpex::Fuzz::detail
