#pragma once

// Layer stacks made in code for the island classification: slice files
// written from rings, opened as a part, and the classification's records
// read back in a form tests compare.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/SharedData.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex::testing {

using Ring = std::vector<XY>;
using StackLayer = std::vector<Ring>;  // the rings of one layer; may be empty

// Layer i of a stack lies at z = kStackStep * (i + 1), internal units.
inline constexpr int32_t kStackStep = 1000;

// A clockwise rectangle (outer contour); Hole gives the counter-clockwise one.
Ring Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
Ring Hole(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Writes the stack as a millimetre slice file (format id 4 SLC, 0 CLI; 10000
// steps per mm for CLI) with the given layer z values, or the stack's own
// (kStackStep apart) when zs is empty. True when every step succeeded.
bool WriteStack(const std::wstring& path, const std::vector<StackLayer>& layers, uint16_t formatId = 4,
                const std::vector<int32_t>& zs = {});

// The part of a slice file (its file open, its grid set), or null when the
// file gives no layer records.
std::unique_ptr<MSharedData> OpenPart(const std::wstring& path, uint16_t formatId = 4);

// What the classification leaves in one layer record.
struct LayerIslands {
  std::vector<int32_t> ContourMap;
  std::vector<std::pair<int32_t, int32_t>> Links;  // Below, Above per island
  bool operator==(const LayerIslands&) const = default;
};
std::vector<LayerIslands> IslandsOf(const MSharedData& part);

// The index of the island whose outer contour holds (x, y) in the layer as
// the part's file gives it (read through map 0), counted over the border's
// outer contours; -1 when no outer contour holds the point. When outer
// contours nest, the innermost one counts.
int32_t IslandAt(MSharedData& part, uint64_t layer, int32_t x, int32_t y);

// A column of a field of many islands: present from layer From to layer To,
// of Kind 0 to 3 (each user gives the kinds their shapes).
struct SeededColumn {
  int From, To, Kind;
};

// count columns drawn in turn from a linear congruential generator started
// at seed, the same on every platform: each starts at a layer below
// startRange, ends minLength plus a number below lengthRange layers later,
// and has a kind below 4.
std::vector<SeededColumn> SeededColumns(int count, uint32_t seed, uint32_t startRange, int minLength,
                                        uint32_t lengthRange);

// Checks what any classified part must show, independently of the
// classifier: one island record per outer contour, every outer contour
// mapped to its position among the outer contours, every hole to the
// innermost outer contour holding it, links within the neighbouring layers'
// island counts and consistent both ways, every islands mark set. Reports
// through GoogleTest.
void ExpectConsistentIslands(MSharedData& part);

}  // namespace Vorpex::testing
