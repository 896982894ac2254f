// Where upward connections end and the paths they take: the attachment to
// grid and gusset joins, part-to-part and platform legs, offset starts,
// level-0 nodes and the foundation pads.
//
// The lattice: 4 x 4 nodes 10000 apart from (0, 0), three arrays 10000
// apart above level 0 at z 0 (array k at z 10000 (k + 1)). A test
// connection's legs: margin end at depth 1000, transition end at 3000,
// tip top 1000 above the contact.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using Points = std::vector<MConnectionPoint>;
using Leg = MConnectionLeg;

// Runs the grid's join steps on small lattices whose nodes are marked by hand, then compares the
// connection's kind, path points and node marks with literal values. Most tests are tables: a row
// gets a fresh AttachmentLattice and one connection, its Setup edits nodes or connection, one grid
// step runs, and the result is checked. ChooseGridJoins puts GridJoin on nodes, AttachConnections
// reads that mark and builds the path, and ShapeFoundationConnections then reworks the platform
// legs. The attachment tests write GridJoin themselves, so a failure there does not come from the
// choosing step; the last test runs attachment and shaping in that order.
constexpr int32_t kPitch = 10000;
// Together with GridJoin this one member is enough for a node to be accepted as a grid join; a
// single diagonal in its place is not.
constexpr uint64_t kStable = Cell::NodeVertical;

// Owns everything a test connection points to: the regular connection's legs and the vertical
// one's support point live here, while the connections themselves sit in the grid. A copied
// fixture would hold connections that still point into the original. There is one leg block, so a
// second call of Regular would reset and share the legs of the first.
struct AttachmentLattice {
  // Declared first, so it is constructed before the grid and destroyed after it.
  testing::ScopedLatticeGlobals keep;
  MDiamondGrid g;
  MConnectionLegBlock legs{};
  MSupportPoint point;  // of the vertical connections: it spans two levels

  // Clears the cell bits but leaves the column marks as SizeLattice set them, so a foundation test
  // starts with its nodes on the platform and takes OnPlatform away where it needs to.
  explicit AttachmentLattice(uint64_t rows = 4, uint64_t columns = 4) {
    testing::SizeLattice(g, rows, columns, 3);
    g.VerticalPitch = kPitch;
    g.LatticeBottomZ = 0;
    // The 30000 between the lattice bottom and this height is the depth of a pad that reaches down
    // to the platform.
    g.EnvelopeMinZ = -30000;
    g.HalfTopWidth = 2000;
    // Bare nodes: every test names the members and marks it needs.
    for (uint64_t k = 0; k < g.LevelCount; ++k) {
      for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits = 0;
    }
  }

  // Takes the column before the row, while the cells are stored row by row: Node(1, 2, 1) on four
  // columns is cell 1 * 4 + 2 = 6 of array 1, at (20000, 10000, 20000). Indices are not checked.
  Cell& Node(uint64_t k, uint64_t column, uint64_t row) { return g.LevelCells[k][row * g.CellsPerRow + column]; }

  // Depths count downwards from the contact, so a path height is the contact's z minus the depth.
  // A contact at 50000 gives 51000 for the tip top, 49000 for the margin end and 47000 for the
  // transition end, the three heights that recur in the expected paths.
  static Leg MakeLeg() {
    Leg leg;
    leg.ContactStart = 0;
    leg.MarginEnd = 1000;
    leg.TransitionStart = kUnsetDepth;
    leg.TransitionEnd = 3000;
    leg.TipTop = -1000;
    // Without this flag a leg is no candidate for a join; the rows for legs that did not land set
    // the flags back to 0.
    leg.LegFlags = Leg::LegLanded;
    return leg;
  }

  MUpwardsRegularConnection& Regular(MConnectionPoint contact, int32_t joinZ) {
    MUpwardsRegularConnection& c = g.RegularConnections.emplace_back();
    c.Points = {contact};
    c.JoinZ = joinZ;
    c.Stem = MakeLeg();
    // All four legs start out equal, so a choice between them depends on their nodes and on what a
    // row's Setup changes. Setup must run after this call, which would overwrite its edits.
    for (Leg& leg : legs) leg = MakeLeg();
    c.Legs = legs.data();
    return c;
  }

  MUpwardsVerticalConnection& Vertical(MConnectionPoint contact, int32_t joinZ) {
    MUpwardsVerticalConnection& c = g.VerticalConnections.emplace_back();
    c.Points = {contact};
    c.JoinZ = joinZ;
    c.Stem = MakeLeg();
    c.Type = ConnectionVertical;
    // With a join at array 1 and one level left, a span of two starts the search at array 1 + 2 -
    // 1 = 2 and ends it at array 1.
    point.StateByte = 2;
    c.SupportPoint = &point;
    return c;
  }
};

// The grid joins chosen before the lattice is thinned, on a lattice of
// 2 x 2 nodes (too small for the window patterns, so a node's width class
// is 1 when it has an X member, a Y member and its vertical, else 0).
// Regular connections join at array 0 from contact cell (0, 0): legs 0-3
// reach nodes (0, 0), (1, 0), (0, 1), (1, 1). Vertical connections join at
// array 1 and search arrays 2 and 1 of column (0, 0).
TEST(ConnectionAttachment, GridJoinsChosenByWidthClassThenDistance) {
  constexpr uint64_t kClassOne = Cell::EdgePlusX | Cell::EdgePlusY | Cell::NodeVertical;
  // The array loop runs from 0 to 2 and never equals -1, so such a row expects GridJoin on no node
  // at all.
  constexpr int kNone = -1;
  struct Row {
    const char* Label;
    bool VerticalConnection;
    int32_t X, Y;
    std::function<void(AttachmentLattice&, MUpwardsConnection&)> Setup;
    int JoinArray;  // the array whose node (JoinColumn, JoinRow) gets GridJoin; kNone: no node
    uint64_t JoinColumn, JoinRow;
    bool Unattached;
  };
  // The returned lambda holds its own copy of the node list, so it stays valid inside the row's
  // std::function after the argument is gone. It assigns Bits and thereby drops whatever the node
  // held before.
  const auto classOne = [=](std::vector<std::pair<uint64_t, uint64_t>> nodes) {
    return [=](AttachmentLattice& l, MUpwardsConnection&) {
      for (const auto& [column, row] : nodes) l.Node(0, column, row).Bits = kClassOne;
    };
  };
  const auto all = classOne({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  // A vertical alone leaves a node in class 0, which is too little for a regular connection, yet
  // it is all that a vertical connection looks for. The same helper therefore serves as a failing
  // setup for one kind and a matching one for the other.
  const auto verticals = [](std::vector<uint64_t> arrays) {
    return [=](AttachmentLattice& l, MUpwardsConnection&) {
      for (const uint64_t k : arrays) l.Node(k, 0, 0).Bits = Cell::NodeVertical;
    };
  };
  // In the first row (0, 0) is nearest to (3000, 2000) but bare, so the class 1 node (1, 1) wins.
  // In the second, (7000, 6000) is 3000 and 4000 away from node (1, 1), which makes it the nearest
  // of four equals.
  const Row rows[] = {
      {"the larger width class beats the nearer node", false, 3000, 2000, classOne({{1, 1}}), 0, 1, 1, false},
      {"equal classes: the nearer node", false, 7000, 6000, all, 0, 1, 1, false},
      {"equal classes and distances: the lower leg", false, 5000, 5000, all, 0, 0, 0, false},
      {"a leg that did not land is no candidate", false, 7000, 6000,
       [=](AttachmentLattice& l, MUpwardsConnection& c) {
         all(l, c);
         // With leg 3 out, node (1, 0) is next: it lies 3000 and 6000 away from the contact,
         // against 7000 and 4000 for (0, 1) and 7000 and 6000 for (0, 0).
         static_cast<MUpwardsRegularConnection&>(c).Legs[3].LegFlags = 0;
       },
       0, 1, 0, false},
      {"no node of class 1: still unattached", false, 3000, 2000, verticals({0}), kNone, 0, 0, true},
      {"no node of class 1 under a downward connection: no longer unattached", false, 3000, 2000,
       [=](AttachmentLattice& l, MUpwardsConnection& c) {
         verticals({0})(l, c);
         // The cells are those of the row before; this flag alone turns the expected FinalPassMark
         // from set to clear.
         c.Flags2 |= MUpwardsConnection::UnderDownward;
       },
       kNone, 0, 0, false},
      {"a classified connection is left alone", false, 3000, 2000,
       [=](AttachmentLattice& l, MUpwardsConnection& c) {
         all(l, c);
         // All four nodes would qualify, so a GridJoin anywhere would show that a connection with
         // a kind already set was processed again.
         c.Kind = UGr2P;
       },
       kNone, 0, 0, false},
      {"vertical: the first group-A vertical from the top", true, 3000, 2000, verticals({2, 1}), 2, 0, 0, false},
      {"vertical: the lower searched array", true, 3000, 2000, verticals({1, 0}), 1, 0, 0, false},
      {"vertical: nothing above the searched arrays' bottom", true, 3000, 2000, verticals({0}), kNone, 0, 0, true},
      {"vertical: a stem that did not land searches nothing", true, 3000, 2000,
       [=](AttachmentLattice& l, MUpwardsConnection& c) {
         verticals({2, 1})(l, c);
         c.Stem.LegFlags = 0;
       },
       kNone, 0, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    AttachmentLattice l(2, 2);
    // A mark left by the classification goes first.
    l.Node(2, 1, 1).Bits = Cell::GridJoin | Cell::ReachSeed;
    MUpwardsConnection& c = row.VerticalConnection
                                ? static_cast<MUpwardsConnection&>(l.Vertical({row.X, row.Y, 50000}, 20000))
                                : l.Regular({row.X, row.Y, 50000}, 10000);
    // Comes after the connection is built, because the setups change legs, flags and kind that
    // Regular and Vertical have just filled in.
    row.Setup(l, c);
    l.g.ChooseGridJoins();
    for (uint64_t k = 0; k < 3; ++k) {
      for (uint64_t column = 0; column < 2; ++column) {
        for (uint64_t rowIndex = 0; rowIndex < 2; ++rowIndex) {
          // All twelve nodes are compared, so a join on a wrong node fails as well as a missing
          // one. This also proves that the stale GridJoin on node (1, 1) of array 2 was removed.
          const bool join = int(k) == row.JoinArray && column == row.JoinColumn && rowIndex == row.JoinRow;
          EXPECT_EQ(l.Node(k, column, rowIndex).Has(Cell::GridJoin), join) << k << " " << column << " " << rowIndex;
          EXPECT_FALSE(l.Node(k, column, rowIndex).Has(Cell::ReachSeed));
        }
      }
    }
    // FinalPassMark is how the choosing step records that a connection found no join and is still
    // unattached.
    EXPECT_EQ((c.Flags2 & MUpwardsConnection::FinalPassMark) != 0, row.Unattached);
  }
}

// Regular connections joining at array 1 (z 20000) from a contact at z
// 50000; the four candidate nodes of contact cell (1, 1) are (1, 1), (2, 1),
// (1, 2) and (2, 2). Grid candidates are the nodes the grid-join choice
// marked (GridJoin on entry).
TEST(ConnectionAttachment, RegularConnectionsAtTheirJoinArray) {
  struct Row {
    const char* Label;
    int32_t X, Y;
    std::function<void(AttachmentLattice&, MUpwardsRegularConnection&)> Setup;
    uint8_t Kind;
    Points Path;
    uint64_t Mark;  // GridJoin or GussetJoin on the path's last node; 0: none
  };
  // Marks all four candidates as chosen and stable, so that distance and leg order alone decide
  // until a row weakens one of them.
  const auto allJoins = [](AttachmentLattice& l, MUpwardsRegularConnection&) {
    for (uint64_t column : {1, 2}) {
      for (uint64_t row : {1, 2}) l.Node(1, column, row).Bits = Cell::GridJoin | kStable;
    }
  };
  // From (17000, 16000) the nodes in order of distance are (2, 2) at offsets 3000 and 4000, (2, 1)
  // at 3000 and 6000, (1, 2) at 7000 and 4000, and (1, 1) at 7000 and 6000. A row that rules out
  // (2, 2) therefore ends at (20000, 10000). The contact (15000, 15000) is equally far from all
  // four and falls to leg 0, node (1, 1).
  const Row rows[] = {
      {"the nearest of four chosen stable nodes", 17000, 16000, allJoins, UGr2P,
       {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 20000, 20000}}, Cell::GridJoin},
      {"equal distances go to the lower leg", 15000, 15000, allJoins, UGr2P,
       {{15000, 15000, 51000}, {15000, 15000, 49000}, {15000, 15000, 47000}, {10000, 10000, 20000}}, Cell::GridJoin},
      {"a node with one diagonal member is not stable", 17000, 16000,
       [&](AttachmentLattice& l, MUpwardsRegularConnection& c) {
         allJoins(l, c);
         // Keeps GridJoin but swaps the vertical for one diagonal, so being chosen is not enough:
         // the node must also be stable when the connection is attached.
         l.Node(1, 2, 2).Bits = Cell::GridJoin | Cell::EdgeMinusX;
       },
       UGr2P, {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 10000, 20000}},
       Cell::GridJoin},
      {"a leg that did not land is no candidate", 17000, 16000,
       [&](AttachmentLattice& l, MUpwardsRegularConnection& c) {
         allJoins(l, c);
         c.Legs[3].LegFlags = 0;
       },
       UGr2P, {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 10000, 20000}},
       Cell::GridJoin},
      {"a group-B column beats a nearer gusset alternative", 17000, 16000,
       [](AttachmentLattice& l, MUpwardsRegularConnection&) {
         // Two gusset members on the nearest node still lose to the FootprintVertical of the
         // farthest one: a column is preferred first and distance counts afterwards.
         l.Node(1, 2, 2).Bits = Cell::FootprintMinusX | Cell::FootprintPlusY;
         l.Node(1, 1, 1).Bits = Cell::FootprintVertical;
       },
       UGu2P, {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {10000, 10000, 20000}},
       Cell::GussetJoin},
      {"the nearer of two gusset alternatives without a column", 17000, 16000,
       [](AttachmentLattice& l, MUpwardsRegularConnection&) {
         l.Node(1, 2, 2).Bits = Cell::FootprintMinusX;
         l.Node(1, 1, 1).Bits = Cell::FootprintPlusX;
       },
       UGu2P, {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 20000, 20000}},
       Cell::GussetJoin},
      {"an offset start keeps its contact height and starts at the support point", 17000, 16000,
       [&](AttachmentLattice& l, MUpwardsRegularConnection& c) {
         allJoins(l, c);
         // The offset is added to the contact to give the path's start: (17000 + 2000, 16000 -
         // 1000) is (19000, 15000). Both that point and the contact stay at 50000, so the tip top
         // at 51000 does not appear in this path.
         c.Flags2 |= MUpwardsConnection::Offset;
         c.OffsetX = 2000;
         c.OffsetY = -1000;
       },
       UGr2P,
       {{19000, 15000, 50000}, {17000, 16000, 50000}, {17000, 16000, 49000}, {17000, 16000, 47000},
        {20000, 20000, 20000}},
       Cell::GridJoin},
      {"nothing below: part to part", 17000, 16000, [](AttachmentLattice&, MUpwardsRegularConnection&) {}, UP2P,
       {{17000, 16000, 50000}}, 0},
      {"an offset part-to-part connection keeps its contact alone (the bottom pass adds the offset piece)", 17000,
       16000,
       [](AttachmentLattice&, MUpwardsRegularConnection& c) {
         c.Flags2 |= MUpwardsConnection::Offset;
         c.OffsetX = 2000;
       },
       UP2P, {{17000, 16000, 50000}}, 0},
      {"a gusset alternative on the part: part to part for a normal point", 17000, 16000,
       [](AttachmentLattice& l, MUpwardsRegularConnection&) {
         l.Node(1, 2, 2).Bits = Cell::FootprintVertical | Cell::OnPart;
       },
       UP2P, {{17000, 16000, 50000}}, 0},
      {"a gusset alternative on the part: gusset join for a reinforcement point", 17000, 16000,
       [](AttachmentLattice& l, MUpwardsRegularConnection& c) {
         l.Node(1, 2, 2).Bits = Cell::FootprintVertical | Cell::OnPart;
         // The node is the same as in the row before; the category decides whether a gusset
         // standing on the part may be joined.
         c.Category = CategoryBalancing;
       },
       UGu2P, {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 20000, 20000}},
       Cell::GussetJoin},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    AttachmentLattice l;
    MUpwardsRegularConnection& c = l.Regular({row.X, row.Y, 50000}, 20000);
    row.Setup(l, c);
    l.g.AttachConnections();
    EXPECT_EQ(c.Kind, row.Kind);
    EXPECT_EQ(c.Points, row.Path);
    // Part-to-part rows end at the contact itself, which is no lattice node, so there is no mark
    // to look up. For grid rows GridJoin was set on entry and must have survived; GussetJoin is
    // set by no row and must come from the attachment.
    if (row.Mark != 0) {
      const MConnectionPoint& end = c.Points.back();
      const Cell& node = l.Node(1, static_cast<uint64_t>(end.X / kPitch), static_cast<uint64_t>(end.Y / kPitch));
      EXPECT_TRUE(node.Has(row.Mark));
    }
  }
}

// Part-to-part connections that saw a node on the part below go down free
// of the lattice (FreeBelow); those that saw none do not.
TEST(ConnectionAttachment, PartToPartIsFreeBelowWhenANodeStandsOnThePart) {
  for (const bool onPart : {false, true}) {
    SCOPED_TRACE(onPart);
    AttachmentLattice l;
    MUpwardsRegularConnection& c = l.Regular({17000, 16000, 50000}, 20000);
    // This is the candidate node of leg 2, given no members at all. The kind is thus part to part
    // in both runs, and the flag is the one difference.
    if (onPart) l.Node(1, 1, 2).Bits = Cell::OnPart;
    l.g.AttachConnections();
    EXPECT_EQ(c.Kind, UP2P);
    EXPECT_EQ((c.Flags & MUpwardsConnection::FreeBelow) != 0, onPart);
  }
}

// Connections whose join lies at or below the lattice bottom end at level 0
// or on the platform.
TEST(ConnectionAttachment, FoundationConnectionsEndAtLevelZeroOrTheirPlatformLeg) {
  struct Row {
    const char* Label;
    bool VerticalConnection;
    MConnectionPoint Contact;
    std::function<void(AttachmentLattice&, MUpwardsConnection&)> Setup;
    Points Path;
  };
  const auto none = [](AttachmentLattice&, MUpwardsConnection&) {};
  // A platform leg drops straight down from the contact to the bottom at 0 and ends at -2000. For
  // a contact at 2000 the bends would be 3000, 1000 and -1000; the last lies below the bottom and
  // is left out.
  const Row rows[] = {
      {"the nearest level-0 node an open leg reaches", false, {17000, 16000, 50000}, none,
       {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 20000, 0}}},
      {"a node off the platform is skipped", false, {17000, 16000, 50000},
       [](AttachmentLattice& l, MUpwardsConnection&) { l.g.Columns[2 * 4 + 2].Marks &= ~ColumnRecord::OnPlatform; },
       {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {20000, 10000, 0}}},
      {"a contact at most one pitch above the bottom takes the platform leg", false, {17000, 16000, 10000}, none,
       {{17000, 16000, 11000}, {17000, 16000, 9000}, {17000, 16000, 7000}, {17000, 16000, 0}, {17000, 16000, -2000}}},
      {"the platform leg keeps only the bends above the bottom", false, {17000, 16000, 2000}, none,
       {{17000, 16000, 3000}, {17000, 16000, 1000}, {17000, 16000, 0}, {17000, 16000, -2000}}},
      {"no leg with its transition set: the platform leg", false, {17000, 16000, 50000},
       [](AttachmentLattice&, MUpwardsConnection& c) {
         // The stem keeps its own transition end, which is why the platform leg still bends at
         // 47000 although no leg has that depth.
         for (int j = 0; j < 4; ++j) c.Legs[j].TransitionEnd = kUnsetDepth;
       },
       {{17000, 16000, 51000}, {17000, 16000, 49000}, {17000, 16000, 47000}, {17000, 16000, 0},
        {17000, 16000, -2000}}},
      {"a vertical contact halfway between nodes rounds down", true, {15000, 25000, 8000}, none,
       {{15000, 25000, 9000}, {15000, 25000, 7000}, {15000, 25000, 5000}, {10000, 20000, 0}}},
      {"one unit past halfway rounds up", true, {15001, 25001, 8000}, none,
       {{15001, 25001, 9000}, {15001, 25001, 7000}, {15001, 25001, 5000}, {20000, 30000, 0}}},
      {"a stem without transition end gets no bend for it", true, {15000, 25000, 8000},
       [](AttachmentLattice&, MUpwardsConnection& c) { c.Stem.TransitionEnd = kUnsetDepth; },
       {{15000, 25000, 9000}, {15000, 25000, 7000}, {10000, 20000, 0}}},
      {"a stem without any depth gets the join point only", true, {15000, 25000, INT32_MAX - 10},
       [](AttachmentLattice&, MUpwardsConnection& c) {
         // The contact lies 10 below INT32_MAX, where adding 1000 for a tip top would not fit.
         // With the three depths unset its height must come through unchanged.
         c.Stem.MarginEnd = kUnsetDepth;
         c.Stem.TransitionEnd = kUnsetDepth;
         c.Stem.TipTop = kUnsetDepth;
       },
       {{15000, 25000, INT32_MAX - 10}, {10000, 20000, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    AttachmentLattice l;
    MUpwardsConnection& c = row.VerticalConnection ? static_cast<MUpwardsConnection&>(l.Vertical(row.Contact, 0))
                                                   : l.Regular(row.Contact, 0);
    row.Setup(l, c);
    l.g.AttachConnections();
    // The kind is the same whether the path ends on a level-0 node or on the platform; the two
    // differ in their points alone.
    EXPECT_EQ(c.Kind, UF2P);
    EXPECT_EQ(c.Points, row.Path);
  }
}

// Vertical connections search their column from the level their span
// reaches down.
TEST(ConnectionAttachment, VerticalConnectionsJoinDownTheirColumn) {
  struct Row {
    const char* Label;
    std::function<void(AttachmentLattice&, MUpwardsVerticalConnection&)> Setup;
    uint8_t Kind;
    // Zero can stand for no node because the lowest array lies at z 10000.
    int32_t JoinNodeZ;  // 0: no join node
  };
  const Row rows[] = {
      {"the first reached stable node from the top", [](AttachmentLattice& l, MUpwardsVerticalConnection&) {
         l.Node(2, 1, 1).Bits = Cell::GridJoin | kStable;
         l.Node(1, 1, 1).Bits = Cell::GridJoin | kStable;
       },
       UGr2P, 30000},
      {"a gusset node above a grid node: the grid node wins", [](AttachmentLattice& l, MUpwardsVerticalConnection&) {
         // Being higher does not help the gusset node: the whole searched column is checked for a
         // grid join before a gusset is accepted.
         l.Node(2, 1, 1).Bits = Cell::FootprintVertical;
         l.Node(1, 1, 1).Bits = Cell::GridJoin | kStable;
       },
       UGr2P, 20000},
      {"only a gusset node", [](AttachmentLattice& l, MUpwardsVerticalConnection&) {
         l.Node(1, 1, 1).Bits = Cell::FootprintVertical;
       },
       UGu2P, 20000},
      {"only a gusset node on the part, normal point: part to part",
       [](AttachmentLattice& l, MUpwardsVerticalConnection&) {
         l.Node(1, 1, 1).Bits = Cell::FootprintVertical | Cell::OnPart;
       },
       UP2P, 0},
      {"only a gusset node on the part, suction point: gusset join",
       [](AttachmentLattice& l, MUpwardsVerticalConnection& c) {
         l.Node(1, 1, 1).Bits = Cell::FootprintVertical | Cell::OnPart;
         c.Category = CategorySuction;
       },
       UGu2P, 20000},
      {"a closed stem searches nothing", [](AttachmentLattice& l, MUpwardsVerticalConnection& c) {
         l.Node(1, 1, 1).Bits = Cell::GridJoin | kStable;
         // Added to the flags rather than assigned, so the stem still counts as landed and closing
         // it is what stops the search.
         c.Stem.LegFlags |= Leg::LegClosed;
       },
       UP2P, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    AttachmentLattice l;
    // Joined at array 1 spanning two levels, one left: arrays 2 and 1 are searched.
    MUpwardsVerticalConnection& c = l.Vertical({13000, 12000, 50000}, 20000);
    row.Setup(l, c);
    l.g.AttachConnections();
    EXPECT_EQ(c.Kind, row.Kind);
    if (row.JoinNodeZ == 0) {
      EXPECT_EQ(c.Points.size(), 1u);
      continue;
    }
    EXPECT_EQ(c.Points.back(), (MConnectionPoint{10000, 10000, row.JoinNodeZ}));
    // The array index is z / pitch - 1, so a join node at 30000 is looked up in array 2.
    EXPECT_TRUE(l.Node(static_cast<uint64_t>(row.JoinNodeZ / kPitch - 1), 1, 1)
                    .Has(row.Kind == UGr2P ? Cell::GridJoin : Cell::GussetJoin));
  }
}

// The foundation pad under a point of node cell (1, 1) (nodes at 10000 and
// 20000): the cell widened by 2001 on each side, EdgeWidth (2000) deep when
// the foundation closes the cell, else down to the platform (30000).
TEST(ConnectionAttachment, FoundationFootprintAndItsPlatformClips) {
  struct Row {
    const char* Label;
    bool Closed;
    std::function<void(MDiamondGrid&)> Platform;
    MDiamondGrid::MFoundationPad Pad;  // depth, x min, x max, y min, y max
  };
  const auto rectangle = [](int32_t minX, int32_t minY, int32_t maxX, int32_t maxY) {
    return [=](MDiamondGrid& g) {
      g.PlatformMinX = minX;
      g.PlatformMinY = minY;
      g.PlatformMaxX = maxX;
      g.PlatformMaxY = maxY;
    };
  };
  const auto circle = [](int32_t x, int32_t y, int32_t r) {
    return [=](MDiamondGrid& g) {
      // The rectangle helper leaves this field alone and relies on the fixture's value, so each
      // row needs its new lattice.
      g.RectangularPlatform = 0;
      g.PlatformCenterX = x;
      g.PlatformCenterY = y;
      g.PlatformRadius = r;
    };
  };
  // A quarter turn: the machine point of lattice point (x, y) is (-y, x).
  const auto turned = [](int32_t minX, int32_t minY, int32_t maxX, int32_t maxY) {
    return [=](MDiamondGrid& g) {
      g.Rotated = 1;
      // One coefficient set makes the quarter turn and the other undoes it, so they have to be
      // changed together.
      g.Rotation = MGridRotation{{0, 1, 0, -1, 0, 0}, {0, -1, 0, 1, 0, 0}};
      g.PlatformMinX = minX;
      g.PlatformMinY = minY;
      g.PlatformMaxX = maxX;
      g.PlatformMaxY = maxY;
    };
  };
  const auto wide = rectangle(-1000000, -1000000, 1000000, 1000000);
  // A cut side also loses the shallow depth: a closed cell goes from 2000 to 30000. Touching the
  // platform's edge exactly is no cut. For the circle around (20000, 15000), x starts at 20000 -
  // 8000 = 12000; y is measured at the point's x, 5000 off centre, giving 15000 - sqrt(8000² -
  // 5000²) = 8755. In the last turned row machine x is -y, so a platform minimum of -15000 limits
  // y to 15000.
  const Row rows[] = {
      {"open cell", false, wide, {30000, 7999, 22001, 7999, 22001}},
      {"closed cell", true, wide, {2000, 7999, 22001, 7999, 22001}},
      {"closed cell on the platform's edge", true, rectangle(7999, 7999, 22001, 22001), {2000, 7999, 22001, 7999, 22001}},
      {"clipped at both x sides", true, rectangle(9000, 0, 21000, 100000), {30000, 9000, 21000, 7999, 22001}},
      {"clipped at the y maximum", true, rectangle(0, 0, 100000, 20000), {30000, 7999, 22001, 7999, 20000}},
      {"a circle cuts the x and y minimum (the maximum end is not tested then)", true, circle(15000, 15000, 6000),
       {30000, 9000, 22001, 9000, 22001}},
      {"a circle off centre", true, circle(20000, 15000, 8000), {30000, 12000, 22001, 8755, 22001}},
      {"a circle holding the pad", true, circle(15000, 15000, 100000), {2000, 7999, 22001, 7999, 22001}},
      {"turned: every end inside", true, turned(-100000, 0, 100000, 100000), {2000, 7999, 22001, 7999, 22001}},
      {"turned: the x extent enters the platform's y slab", true, turned(-100000, 12000, 100000, 100000),
       {30000, 12000, 22001, 7999, 22001}},
      {"turned: the y extent leaves the platform's x slab halfway", true, turned(-15000, 0, 100000, 100000),
       {30000, 7999, 22001, 7999, 15000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    AttachmentLattice l;
    MDiamondGrid& g = l.g;
    g.LatticeBottomZ = 0;
    g.EnvelopeMinZ = -30000;
    // A cell's near sides are marked on its own column and the far ones on its neighbours: the X
    // side at row 2, the Y side at column 2. Walls and bars are mixed on both axes, so either kind
    // must count as closing a side.
    if (row.Closed) {
      g.Columns[1 * 4 + 1].Marks |= ColumnRecord::FoundationWallX | ColumnRecord::FoundationBarY;
      g.Columns[2 * 4 + 1].Marks |= ColumnRecord::FoundationBarX;
      g.Columns[1 * 4 + 2].Marks |= ColumnRecord::FoundationWallY;
    }
    row.Platform(g);
    const MDiamondGrid::MFoundationPad pad = g.FoundationFootprint({15000, 15000, -500});
    EXPECT_EQ(pad.Depth, row.Pad.Depth);
    EXPECT_EQ(pad.MinX, row.Pad.MinX);
    EXPECT_EQ(pad.MaxX, row.Pad.MaxX);
    EXPECT_EQ(pad.MinY, row.Pad.MinY);
    EXPECT_EQ(pad.MaxY, row.Pad.MaxY);
  }
}

// A platform leg's pad goes into the fourth leg and lowers the leg's end
// by the pad's depth below the lattice bottom.
TEST(ConnectionAttachment, PlatformLegsGetTheirFoundationPads) {
  AttachmentLattice l;
  MUpwardsRegularConnection& c = l.Regular({15000, 15000, 10000}, 0);
  l.g.AttachConnections();
  // Pins the end before shaping, since the next step replaces this height; without it the later
  // check could not show that the pad moved it.
  ASSERT_EQ(c.Points.back(), (MConnectionPoint{15000, 15000, -2000}));
  l.g.ShapeFoundationConnections();
  // No foundation marks are set, so the cell is open and the pad 30000 deep. The end becomes 0 -
  // 30000, measured from the lattice bottom and not from the earlier -2000.
  EXPECT_EQ(c.Points.back(), (MConnectionPoint{15000, 15000, -30000}));
  // After shaping, this leg's fields no longer mean depths along a leg: HalfWidth holds the pad's
  // depth, and the two start and end pairs hold its extents on the two axes. Code that reads leg 3
  // as a leg has to run before this step.
  const Leg& slot = c.Legs[3];
  EXPECT_EQ(slot.HalfWidth, 30000);
  EXPECT_EQ(slot.ContactStart, 7999);
  EXPECT_EQ(slot.MarginEnd, 22001);
  EXPECT_EQ(slot.TransitionStart, 7999);
  EXPECT_EQ(slot.TransitionEnd, 22001);
}

}  // namespace
}  // namespace Vorpex
