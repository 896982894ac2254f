#pragma once

// The lattice's two plain records: the 8-byte cell of a node and the 4-byte
// column record of a level-0 node. Every bit is named here once; where the
// passes give a bit several roles one after the other, its comment lists
// them in run order.
//
// Node, members and levels: cell array k of the lattice holds the nodes of
// level k + 1 (z = LatticeBottomZ + (k + 1) x VerticalPitch); each cell holds
// its node and the five members that run down from it to level k: the struts
// toward column - 1 (-x), column + 1 (+x), row - 1 (-y), row + 1 (+y) and the
// vertical member. Level 0 has no cells; the column records stand for it.
// An edge between two nodes is held twice (the plus bit of one, the minus bit
// of the other); passes update both together.

#include <cstdint>
#include <type_traits>

namespace Vorpex {

struct Cell {
  enum : uint64_t {
    // Group A, bits 0-4: the working members, the ones the converters draw.
    EdgeMinusX = 1ull << 0,
    EdgePlusX = 1ull << 1,
    EdgeMinusY = 1ull << 2,
    EdgePlusY = 1ull << 3,
    NodeVertical = 1ull << 4,
    // Group B, bits 5-9: the same five members as the lattice border and the
    // platform allow them (cell construction); later a working set for paths
    // that end on parts or at downward connections.
    FootprintMinusX = 1ull << 5,
    FootprintPlusX = 1ull << 6,
    FootprintMinusY = 1ull << 7,
    FootprintPlusY = 1ull << 8,
    FootprintVertical = 1ull << 9,
    // Bits 10-19: the snapshot of bits 0-9 (10-14 group A, 15-19 group B).
    // Reinforcement-data fill: node just below a part underside. Then a grid
    // connection joins here (classification, final passes).
    GridJoin = 1ull << 20,
    // Counts as reached at the start of some top-down sweeps of the final passes.
    ReachSeed = 1ull << 21,
    // Copied from GridJoin where the connection evaluation keeps a join.
    JoinKept = 1ull << 22,
    // A gusset connection (kind ugu2p) joins here: an evaluated landing node
    // that has any of bits 5-9.
    GussetJoin = 1ull << 23,
    // Part marking: the node stands on or close above a part; cleared
    // outside the part offset area (cell construction); the final passes
    // read it as a node on a part surface.
    OnPart = 1ull << 24,
    // A downward connection (kind dgu2p) starts here (final passes,
    // bottom-connection pass).
    DownwardsStart = 1ull << 25,
    // Column pass: copy of PartShadow; rewritten by the reinforcement-data
    // fill and read by the reachable-border file (which must read it free of
    // races with the classification's writes to other bits); then the final
    // passes' interior mark: all five group-A members present.
    InteriorNode = 1ull << 26,
    // Node on the hull of the lattice (hull classification); in final passes
    // 2 and 3 it marks cells whose width count is 0.
    HullNode = 1ull << 27,
    // No group-A member (final passes).
    EmptyNode = 1ull << 28,
    // Reinforcement-data fill: copy of Chosen, which places its node records;
    // later the hull reduction's mark.
    SkinNode = 1ull << 29,
    // Cells whose bits 0-4 survive the reinforcement-data fill and the column
    // pass; later the hull reduction's run mark along x.
    ReinforcementKeep = 1ull << 30,
    // The column pass's footprint mark; later the hull reduction's run mark
    // along y.
    ColumnFootprint = 1ull << 31,
    // Bits 32-47: the height field (HeightField below). Bits 32-36 are also
    // the hull reduction's KeepEdges (the five members in group order).
    KeepEdges = 0x1Full << 32,
    // Set in every freshly allocated cell; cleared by the part marking where
    // the part lies just below the node; then the grounding and sweep mark of
    // the reinforcement-data fill, the column growth and the final passes.
    // Lies inside the height field: writing the field overwrites it.
    Reached = 1ull << 37,
    // Part marking: the node's vertical line crosses the part in the pitch
    // below the node; then the reinforcement-data fill, the column growth and
    // the path choice. Inside the height field.
    Chosen = 1ull << 38,
    // Working bit of the part marking's last pass and of the
    // reinforcement-data fill. Inside the height field.
    MarkingWork = 1ull << 39,
    // Part marking: the node lies within the contact cone of a part layer;
    // the column pass copies it into InteriorNode. Inside the height field.
    PartShadow = 1ull << 40,
    // Hull reduction: the x-wall and the y-wall continuation marks. Inside
    // the height field.
    HullWallX = 1ull << 41,
    HullWallY = 1ull << 42,
    // Bits 48-63: StackCount (below).
  };

  // Bit groups.
  static constexpr uint64_t GroupA = 0x1F;          // bits 0-4
  static constexpr uint64_t GroupB = 0x1Full << 5;  // bits 5-9
  static constexpr uint64_t Members = 0x3FF;        // bits 0-9, groups A and B
  static constexpr uint64_t SnapshotA = 0x1Full << 10;
  static constexpr uint64_t SnapshotB = 0x1Full << 15;
  static constexpr uint64_t Snapshot = 0x3FFull << 10;  // bits 10-19
  static constexpr uint64_t LowWord = 0xFFFFFFFFull;    // bits 0-31: members and marks
  static constexpr int GroupBShift = 5;    // group B = group A << 5
  static constexpr int SnapshotShift = 10; // snapshot = bits 0-9 << 10
  static constexpr int HeightFieldShift = 32;
  static constexpr int StackCountShift = 48;

  // The five members in the order passes try them (vertical, -x, +x, -y,
  // +y; the earlier wins a tie), as group-A bits.
  static constexpr uint64_t MemberOrder[5] = {NodeVertical, EdgeMinusX, EdgePlusX, EdgeMinusY, EdgePlusY};

  // Bits 32-47 as one u16: the height count of the width counts (column
  // growth) and the height budget of the reinforcement-data fill.
  uint16_t HeightField() const { return static_cast<uint16_t>(Bits >> HeightFieldShift); }
  void SetHeightField(uint16_t value) {
    Bits = (Bits & ~(0xFFFFull << HeightFieldShift)) | (uint64_t{value} << HeightFieldShift);
  }
  // Bits 48-63 as one u16: the width of the width counts (column growth),
  // then the count of the reinforcement-data fill (at most
  // ReinforcementDepthLimit), then the counters of the path choice and the
  // hull reduction. 65533, 65534 and 65535 mean unreachable or none, as each
  // pass states.
  uint16_t StackCount() const { return static_cast<uint16_t>(Bits >> StackCountShift); }
  void SetStackCount(uint16_t value) {
    Bits = (Bits & ~(0xFFFFull << StackCountShift)) | (uint64_t{value} << StackCountShift);
  }

  bool Has(uint64_t mask) const { return (Bits & mask) != 0; }

  uint64_t Bits;  // no initialiser: cells are plain records in large blocks
};

static_assert(sizeof(Cell) == 8 && std::is_trivial_v<Cell>, "cells are plain 8-byte records");

// The group-A struts among bits of the cell at (column, row) of a level
// array of columns x rows that lead to a node outside the array: the -x
// strut in column 0, the +x strut in the last column, the same along y. A
// finished lattice has none (MembersStayOnGrid, lattice/FinalPassSequence.h).
constexpr uint64_t StrutsOffGrid(uint64_t bits, uint64_t column, uint64_t row, uint64_t columns, uint64_t rows) {
  uint64_t off = 0;
  if (column == 0) off |= Cell::EdgeMinusX;
  if (column + 1 >= columns) off |= Cell::EdgePlusX;
  if (row == 0) off |= Cell::EdgeMinusY;
  if (row + 1 >= rows) off |= Cell::EdgePlusY;
  return bits & off;
}

// One per level-0 node (row-major), with one guard row before and after.
struct ColumnRecord {
  // Marks bits: the foundation marks and the platform test.
  enum : uint8_t {
    FoundationWallX = 0x01,  // a foundation wall runs along x to the next column (also a working mark)
    FoundationWallY = 0x02,  // a wall runs along y to the next row (also a working mark)
    FoundationBarX = 0x04,   // a notch bar runs along x (before: the x-landing working mark)
    FoundationBarY = 0x08,   // a notch bar runs along y (before: the y-landing working mark)
    FoundationNode = 0x10,   // the foundation reaches this node (on entry: the hull reduction's mark)
    NoBaseplate = 0x20,      // no foundation or baseplate under this node; starts set
    NeedsFoundation = 0x40,  // a lattice member or a foundation connection lands here
    OnPlatform = 0x80,       // the node's footprint lies on the platform; starts set
  };
  // Flags bits.
  enum : uint8_t {
    InOffsetArea = 0x01,     // the column keeps lattice cells; the grounding pass seeds from it
    FoundationAdded = 0x02,  // foundation grid: a record added by the block step
    WallEndX = 0x04,         // foundation grid: an x wall ends here
    WallEndY = 0x08,         // foundation grid: a y wall ends here
  };
  static constexpr uint8_t InitialMarks = NoBaseplate | OnPlatform;  // 0xA0

  uint8_t Marks;   // byte 0
  uint8_t Flags;   // byte 1
  uint16_t Count;  // bytes 2-3: the hull reduction's counters, the foundation grid's neighbour count
};

static_assert(sizeof(ColumnRecord) == 4 && std::is_trivial_v<ColumnRecord>, "column records are 4 bytes");

}  // namespace Vorpex
