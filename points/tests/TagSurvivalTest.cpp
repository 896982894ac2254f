// Island tags travel in the points' user values through every boolean and
// offset the bubble filler runs, on either boolean engine. A kernel change
// that drops or mixes them fails here, naming the operation and the engines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/Offsetter.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Describe;
using testing::Ring;

void* TagValue(intptr_t tag) { return reinterpret_cast<void*>(tag); }
intptr_t TagOf(const BorderPoint* p) { return reinterpret_cast<intptr_t>(p->User); }

BorderContour* AddTagged(Border& border, const Ring& ring, intptr_t tag) {
  BorderContour* c = testing::AddRing(border, ring);
  BorderPoint* p = c->FirstPoint;
  do {
    p->User = TagValue(tag);
    p = p->Next;
  } while (p != c->FirstPoint);
  return c;
}

Ring Reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

// The layer: island 0 (tag 1) a square with a hole (tag -1), island 1 (tag 2)
// a square beside it. The covered area (tag 0) crosses both islands.
void MakeLayer(Border& layer, Border& covered) {
  layer.Clear();
  AddTagged(layer, Box(0, 0, 100000, 100000), 1);
  AddTagged(layer, Reversed(Box(30000, 30000, 70000, 70000)), -1);
  AddTagged(layer, Box(150000, 0, 200000, 60000), 2);
  covered.Clear();
  AddTagged(covered, Box(50000, -20000, 170000, 40000), 0);
}

struct Side {
  double X0, Y0, X1, Y1;
  intptr_t Tag;
};

std::vector<Side> SidesOf(const Border& b) {
  std::vector<Side> sides;
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    do {
      sides.push_back({double(p->X), double(p->Y), double(p->Next->X), double(p->Next->Y), TagOf(p)});
      p = p->Next;
    } while (p != c->FirstPoint);
  }
  return sides;
}

double DistanceToSide(const Side& s, double x, double y) {
  const double dx = s.X1 - s.X0, dy = s.Y1 - s.Y0, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((x - s.X0) * dx + (y - s.Y0) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(s.X0 + t * dx - x, s.Y0 + t * dy - y);
}

// Every side of result must carry (in its start point) the tag of the input
// side it lies on (within slack units; an offset side lies `slack` away).
// Returns the first mismatch as text, or "" when all sides agree.
std::string CheckSides(const Border& result, const std::vector<Side>& inputs, double slack) {
  for (const Side& s : SidesOf(result)) {
    const double mx = (s.X0 + s.X1) / 2, my = (s.Y0 + s.Y1) / 2;
    double best = 1e300;
    std::set<intptr_t> nearest;
    for (const Side& in : inputs) {
      const double d = DistanceToSide(in, mx, my);
      if (d < best - 1e-6) {
        best = d;
        nearest = {in.Tag};
      } else if (std::fabs(d - best) <= 1e-6) {
        nearest.insert(in.Tag);
      }
    }
    if (best > slack + 1) return "a side at (" + std::to_string(mx) + "," + std::to_string(my) + ") lies on no input side";
    if (!nearest.count(s.Tag)) {
      return "side at (" + std::to_string(mx) + "," + std::to_string(my) + ") carries tag " + std::to_string(s.Tag) +
             ", its input side " + std::to_string(*nearest.begin());
    }
  }
  return "";
}

enum class Operation { MutualDifferenceFirst, MutualDifferenceSecond, Union, Intersection, Difference, Shrink, Grow };

struct TagRow {
  const char* Name;
  Operation Op;
  uint8_t BorderSwitch;
  uint8_t OffsetSwitch;
};

class TagSurvival : public ::testing::TestWithParam<TagRow> {};

TEST_P(TagSurvival, EverySideKeepsTheTagOfTheSideItComesFrom) {
  const TagRow& row = GetParam();
  ScopedGraphBooleanForBorders borders(row.BorderSwitch);
  ScopedGraphBooleanForOffsets offsets(row.OffsetSwitch);
  Border layer, covered, result, other;
  MakeLayer(layer, covered);
  std::vector<Side> inputs = SidesOf(layer);
  const std::vector<Side> coveredSides = SidesOf(covered);
  inputs.insert(inputs.end(), coveredSides.begin(), coveredSides.end());
  double slack = 0;
  switch (row.Op) {
    case Operation::MutualDifferenceFirst: layer.MutualDifference(covered, result, other); break;
    case Operation::MutualDifferenceSecond: layer.MutualDifference(covered, other, result); break;
    case Operation::Union: layer.Union(covered, result); break;
    case Operation::Intersection: layer.Intersection(covered, result); break;
    case Operation::Difference: layer.Difference(covered, result); break;
    case Operation::Shrink:
    case Operation::Grow: {
      // Offsets of the layer alone: every moved side keeps its contour's tag.
      // Sides lie 2000 units from their input side; the cuts of the corners
      // (miter limit 1.1) up to 2200 from the corner.
      inputs = SidesOf(layer);
      slack = 2200;
      OffsetOptions options;
      options.RoundJoins = 0;
      options.MiterLimit = 1.0;
      OffsetBorder(layer, result, row.Op == Operation::Shrink ? 2000 : -2000, &options);
      break;
    }
  }
  ASSERT_GT(result.ContourCount, 0) << row.Name;
  std::set<intptr_t> tags;
  for (const Side& s : SidesOf(result)) tags.insert(s.Tag);
  EXPECT_GT(tags.size(), 1u) << "only one tag left in\n" << Describe(result);
  const std::string fault = CheckSides(result, inputs, slack);
  EXPECT_EQ(fault, "") << row.Name << "\n" << Describe(result);
}

const TagRow kTagRows[] = {
    {"MutualDifferenceUncovered", Operation::MutualDifferenceFirst, 0, 0},
    {"MutualDifferenceCoveredOutside", Operation::MutualDifferenceSecond, 0, 0},
    {"MutualDifferenceUncoveredGraphSwitchesOn", Operation::MutualDifferenceFirst, 1, 1},
    {"UnionBoolean2D", Operation::Union, 0, 0},
    {"UnionGraph", Operation::Union, 1, 0},
    {"IntersectionBoolean2D", Operation::Intersection, 0, 0},
    {"IntersectionGraph", Operation::Intersection, 1, 0},
    {"DifferenceBoolean2D", Operation::Difference, 0, 0},
    {"DifferenceGraph", Operation::Difference, 1, 0},
    {"ShrinkBoolean2D", Operation::Shrink, 0, 0},
    {"ShrinkGraph", Operation::Shrink, 0, 1},
    {"GrowBoolean2D", Operation::Grow, 0, 0},
    {"GrowGraph", Operation::Grow, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Kernel, TagSurvival, ::testing::ValuesIn(kTagRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
