#pragma once

// Fixtures of the point generator, contact window and driver tests: parts
// made in code as slice stacks or STL files, and the final point records
// read back in a form tests compare.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/SharedData.h"
#include "mesh/tests/support/SliceTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"
#include "points/tests/support/IslandStacks.h"

namespace Vorpex::testing {

// A slice stack written as an SLC file in a scratch folder and opened as a
// part (its layer grid set), classified with contact distance 500 unless
// told not to. Part is null when the file gives no layers.
struct StackPart {
  TempFolder Dir;
  std::unique_ptr<MSharedData> Part;

  explicit StackPart(const std::vector<StackLayer>& layers, bool classify = true,
                     const std::vector<int32_t>& zs = {});
};

// One support point as the later stages see it.
struct FinalPoint {
  uint64_t Layer;
  std::size_t Island;
  int32_t X, Y, Z;
  uint8_t Flags;
  uint32_t ContactWidth;
  bool operator==(const FinalPoint&) const = default;
};
std::vector<FinalPoint> FinalPointsOf(const MSharedData& part);
// Number of points per layer.
std::vector<std::size_t> PointCounts(const MSharedData& part);

// True when every layer carries every mark of mask.
bool AllLayersReady(const MSharedData& part, uint32_t mask);

using test::Box;
using test::Joined;

// Writes binary STL bytes into the folder and returns the file's wide path.
std::wstring WriteStl(const TempFolder& dir, const std::string& name, const std::string& bytes);

}  // namespace Vorpex::testing
