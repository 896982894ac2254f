// The column pass and the path choice on a real lattice: a sliced sphere,
// initiated as a job initiates it, with joins scattered over its nodes.
// After each pass the members the lattice keeps must still describe struts
// inside the lattice and must stand on what the pass kept below them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"

namespace Vorpex {
namespace {

using testing::CellBits;
using testing::Rings;
using testing::ScopedLatticeGlobals;
using testing::SetBaseParameters;
using testing::SlicedParts;
using testing::XY;

constexpr uint64_t kStraight[4] = {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY};

// A sphere of radius 12 mm centred at (100, 100, 112) mm, sliced every
// 0.1 mm into 32-gons on the 0.1 mm grid.
std::vector<Rings> SphereLayers() {
  constexpr double kRadius = 120000;
  std::vector<Rings> layers;
  for (int i = 0; i < 240; ++i) {
    const double dz = (i + 0.5) * 1000 - kRadius;
    const double r = std::sqrt(kRadius * kRadius - dz * dz);
    std::vector<XY> ring;
    for (int j = 0; j < 32; ++j) {
      const double a = -6.283185307179586 * j / 32;
      ring.emplace_back(1000000 + 1000 * static_cast<int32_t>(std::lround(r * std::cos(a) / 1000)),
                        1000000 + 1000 * static_cast<int32_t>(std::lround(r * std::sin(a) / 1000)));
    }
    layers.push_back({ring});
  }
  return layers;
}

// Where member m of cell i lands in the array below; false when it would
// leave the array.
bool Lands(const MDiamondGrid& g, uint64_t i, uint64_t m, uint64_t& j) {
  const uint64_t c = i % g.CellsPerRow;
  const uint64_t r = i / g.CellsPerRow;
  if (m == Cell::EdgeMinusX) {
    j = i - 1;
    return c > 0;
  }
  if (m == Cell::EdgePlusX) {
    j = i + 1;
    return c + 1 < g.CellsPerRow;
  }
  if (m == Cell::EdgeMinusY) {
    j = i - g.CellsPerRow;
    return r > 0;
  }
  if (m == Cell::EdgePlusY) {
    j = i + g.CellsPerRow;
    return r + 1 < g.RowCount;
  }
  j = i;
  return true;
}

class SphereLattice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { parts_ = new SlicedParts(SphereLayers(), 100000, 1000); }
  static void TearDownTestSuite() {
    delete parts_;
    parts_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(parts_->Ok());
    SetBaseParameters(g_);
    g_.SetGridParameters(40000, 3.141592653589793 / 4, 4000, 3000, 5, 2, 1, 2000, 3, 0.0, 0, 1.0);
    ASSERT_TRUE(g_.InitiateGrid(parts_->Wrapper(), nullptr)) << g_.Result;
    ASSERT_GT(g_.LevelCount, 3u);
  }

  // Marks every n-th node (from a fixed seed) that holds members of the
  // group with the given bits.
  void Scatter(uint64_t group, uint64_t bits, uint64_t n) {
    uint64_t state = 12345;
    for (uint64_t k = 0; k < g_.LevelCount; ++k) {
      for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        Cell& cell = g_.LevelCells[k][i];
        if (cell.Has(group) && (state >> 33) % n == 0) cell.Bits |= bits;
      }
    }
  }

  // No member of either group points out of its array.
  void ExpectMembersInside() {
    for (uint64_t k = 0; k < g_.LevelCount; ++k) {
      for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
        const uint64_t bits = g_.LevelCells[k][i].Bits;
        for (uint64_t m : kStraight) {
          uint64_t j = 0;
          if ((bits & (m | (m << Cell::GroupBShift))) != 0) {
            ASSERT_TRUE(Lands(g_, i, m, j)) << "array " << k << " cell " << i;
          }
        }
      }
    }
  }

  // Above the lowest array a node keeps members of the group only when it
  // carries mark, and each member lands on a node that carries it; on the
  // lowest array a node with members carries mark and its struts end at
  // neighbours that carry it (and, with also, those bits too).
  void ExpectMembersOnMarked(int shift, uint64_t mark, uint64_t lowestAlso, int64_t& kept) {
    kept = 0;
    for (uint64_t k = 0; k < g_.LevelCount; ++k) {
      const Cell* level = g_.LevelCells[k];
      for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
        const uint64_t members = (level[i].Bits >> shift) & Cell::GroupA;
        if (members == 0) continue;
        ++kept;
        ASSERT_TRUE(level[i].Has(mark)) << "array " << k << " cell " << i;
        for (uint64_t m : Cell::MemberOrder) {
          uint64_t j = 0;
          if ((members & m) == 0 || !Lands(g_, i, m, j)) continue;
          if (k > 0) {
            ASSERT_TRUE(g_.LevelCells[k - 1][j].Has(mark)) << "array " << k << " cell " << i << " member " << m;
          } else if (m != Cell::NodeVertical) {
            ASSERT_TRUE(level[j].Has(mark)) << "cell " << i << " member " << m;
            ASSERT_EQ(level[j].Bits & lowestAlso, lowestAlso) << "cell " << i << " member " << m;
          }
        }
      }
    }
  }

  static SlicedParts* parts_;
  ScopedLatticeGlobals keep_;
  MDiamondGrid g_;
};

SlicedParts* SphereLattice::parts_ = nullptr;

TEST_F(SphereLattice, ColumnsKeepMembersOnlyOnKeptNodes) {
  const std::vector<uint64_t> before = CellBits(g_);
  Scatter(Cell::GroupA, Cell::GridJoin, 23);
  Scatter(Cell::GridJoin, Cell::JoinKept, 3);
  for (const uint8_t flag : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(flag));
    g_.GrowColumns(flag);
    ExpectMembersInside();
    int64_t kept = 0;
    ExpectMembersOnMarked(0, Cell::ReinforcementKeep, 0, kept);
    EXPECT_GT(kept, 0);
  }
  // The pass thinned the lattice.
  int64_t membersBefore = 0, membersAfter = 0;
  for (uint64_t bits : before) membersBefore += (bits & Cell::GroupA) != 0;
  for (uint64_t bits : CellBits(g_)) membersAfter += (bits & Cell::GroupA) != 0;
  EXPECT_LT(membersAfter, membersBefore);
}

TEST_F(SphereLattice, PathsKeepGroupBOnlyBetweenReachedNodes) {
  Scatter(Cell::GroupB, Cell::GussetJoin, 11);
  g_.ChoosePaths();
  ExpectMembersInside();
  int64_t kept = 0;
  ExpectMembersOnMarked(Cell::GroupBShift, Cell::Reached, Cell::FootprintVertical, kept);
  EXPECT_GT(kept, 0);
  // The lowest array keeps group B only under its group-B vertical.
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    const uint64_t bits = g_.LevelCells[0][i].Bits;
    if ((bits & Cell::GroupB) != 0) {
      EXPECT_TRUE(bits & Cell::FootprintVertical) << i;
    }
  }
}

}  // namespace
}  // namespace Vorpex
