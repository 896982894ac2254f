#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "mesh/Slice.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex::testing {

// What a test layer holds.
enum class LayerContent {
  Square,    // one clockwise square, side 10000 + 1000 * layer index, lower left at the origin
  Star,      // one clockwise star of StarPoints points (a long layer), size by layer index
  HatchOnly, // one hatch vector, no contour
  Empty,     // nothing
};

struct TestLayer {
  int32_t Z = 0;  // internal units
  LayerContent Content = LayerContent::Square;
};

constexpr int kStarPoints = 600;

// Writes a millimetre SLC file with the SLC writer, one layer per entry in
// order; true when every step succeeded.
bool WriteSlcFile(const std::wstring& path, const std::vector<TestLayer>& layers);
// The same in any slice format (format id as CreateSliceIO takes it) at the
// given resolution (stored steps per millimetre).
bool WriteSliceFile(const std::wstring& path, const std::vector<TestLayer>& layers, uint16_t formatId,
                    int32_t resolution);
// Layers at the given z values, each a Square.
std::vector<TestLayer> SquaresAt(const std::vector<int32_t>& zs);

// The side of the square written for layer index i.
inline int32_t SquareSide(int i) { return 10000 + 1000 * i; }

// Rings of every contour of a slice or border, in order, for comparisons.
template <class Layer>
std::vector<std::vector<XY>> RingsOf(const Layer& layer) {
  std::vector<std::vector<XY>> out;
  for (const auto* c = layer.FirstContour; c; c = c->Next) out.push_back(RingOf(*c));
  return out;
}

// Width of the box over every contour point of a border; 0 when empty.
int32_t BorderWidth(const Border& border);

}  // namespace Vorpex::testing
