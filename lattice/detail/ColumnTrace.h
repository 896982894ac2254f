#pragma once

// The trace of a column at one cell of a level, as the column pass carries
// it from level to level, and the two steps that settle columns among each
// other: head-on moves and arrivals at the same cell.

#include <cstdint>
#include <vector>

namespace Vorpex::detail {

struct ColumnTrace {
  uint8_t Widen = 0;     // the load asks for a wider column than the node allows
  uint8_t Diagonal = 0;  // widened on this level; may move diagonally
  uint8_t JoinKept = 0;  // OR of JoinKept of the joins carried
  uint8_t ShortOk = 0;   // a new, short column may go straight down without a chosen direction
  uint64_t Count = 0;    // grid joins carried; 0 = no column here
  int64_t Height = 0;    // levels since the column started or last reset; -1 = reset pending
  double Load = 0.0;     // 1 per join
  uint64_t Width = 1;    // half size of the footprint square, in cells
  int Direction = -1;    // -1 none; 0 straight down; 1 +x, 2 +x+y, 3 +y, 4 -x+y, 5 -x, 6 -x-y, 7 -y, 8 +x-y
  uint64_t PendingCount = 0;  // joins merged on the footprint's edge, not yet counted
  double PendingLoad = 0.0;
  uint8_t PendingJoinKept = 0;
};

// In row order, two columns of neighbouring cells that point at each other
// (+x and -x in a row; else +y from the lower row index and -y from the
// next row) are settled so that one goes straight down: the second (right,
// or next row) when its width is smaller, or equal with a count at least
// the first's; otherwise the first. traces holds rows x columns cells.
void SettleHeadOnMoves(std::vector<ColumnTrace>& traces, uint64_t rows, uint64_t columns);

// A moved column arrives at a cell of the array below. At an empty cell it
// is copied with widen, diagonal, direction and pending fields cleared; at a
// cell that has a column the two merge: counts and loads add, the larger
// height and width, joinKept ORed, shortOk ANDed, the arrival's widen and
// diagonal kept.
void MergeArrival(ColumnTrace& arrival, const ColumnTrace& moved);

}  // namespace Vorpex::detail
