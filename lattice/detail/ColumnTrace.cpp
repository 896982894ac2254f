/*
 * Resolves conflicts between columns: head-on pairs are settled in place in the trace array, and
 * columns landing on the same cell are folded into one trace.
 */
#include "lattice/detail/ColumnTrace.h"

#include <algorithm>

namespace Vorpex::detail {

void SettleHeadOnMoves(std::vector<ColumnTrace>& traces, uint64_t rows, uint64_t columns) {
  const uint64_t cells = rows * columns;
  const auto settle = [](ColumnTrace& first, ColumnTrace& second) {
    // At equal widths, counts 3 and 3 send the second straight down, 3 and 2 the first.
    if (second.Width < first.Width || (second.Width == first.Width && second.Count >= first.Count)) {
      second.Direction = 0;
    } else {
      first.Direction = 0;
    }
  };
  for (uint64_t i = 0; i < cells; ++i) {
    ColumnTrace& t = traces[i];
    if (t.Count == 0) continue;
    // Looking only toward +x and +y meets a pair from its lower index; the column test keeps a
    // row's last cell from pairing with the next row's first.
    if (t.Direction == 1 && i % columns + 1 < columns && traces[i + 1].Count > 0 && traces[i + 1].Direction == 5) {
      settle(t, traces[i + 1]);
    } else if (t.Direction == 3 && i + columns < cells && traces[i + columns].Count > 0 &&
               traces[i + columns].Direction == 7) {
      settle(t, traces[i + columns]);
    }
  }
}

void MergeArrival(ColumnTrace& arrival, const ColumnTrace& moved) {
  if (arrival.Count == 0) {
    arrival = moved;
    arrival.Widen = 0;
    arrival.Diagonal = 0;
    arrival.Direction = -1;
    arrival.PendingCount = 0;
    arrival.PendingLoad = 0.0;
    arrival.PendingJoinKept = 0;
    return;
  }
  arrival.Count += moved.Count;
  arrival.Load += moved.Load;
  arrival.Height = std::max(arrival.Height, moved.Height);
  arrival.Width = std::max(arrival.Width, moved.Width);
  arrival.JoinKept |= moved.JoinKept;
  // One side without the permission withdraws it from the merged column.
  arrival.ShortOk &= moved.ShortOk;
}

}  // namespace Vorpex::detail
