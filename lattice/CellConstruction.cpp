// MDiamondGrid::BuildCells and its steps: the cell arrays, the platform
// clipping, the offset area around the parts' shadow.

#include <algorithm>
#include <cstring>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "platform/Abort.h"

namespace Vorpex {

namespace {

// Required bits 0-4 of the cells of a 3 x 3 window: 5 patterns x 3 rows x 3
// columns. Pattern 0 asks every cell for its vertical member and the struts
// that point to other cells of the window; patterns 1-4 are pattern 0
// shifted by one column or row, a cell outside replaced by one that only
// needs the strut back into the window.
constexpr uint32_t kWindowMasks[45] = {
    0x1A, 0x1B, 0x19, 0x1E, 0x1F, 0x1D, 0x16, 0x17, 0x15,  //
    0x1B, 0x19, 0x01, 0x1F, 0x1D, 0x01, 0x17, 0x15, 0x01,  //
    0x02, 0x1A, 0x1B, 0x02, 0x1E, 0x1F, 0x02, 0x16, 0x17,  //
    0x1E, 0x1F, 0x1D, 0x16, 0x17, 0x15, 0x04, 0x04, 0x04,  //
    0x08, 0x08, 0x08, 0x1A, 0x1B, 0x19, 0x1E, 0x1F, 0x1D,  //
};

constexpr uint64_t kInitialCell = (uint64_t{0x20} << 32) | 0x3FF;  // all ten members, Reached

bool AbortPending() { return AbortRequested().load() != 0; }

}  // namespace

uint64_t MDiamondGrid::LevelsPerBlock(uint64_t cellsPerRow, uint64_t cellsPerLevel) {
  if (cellsPerLevel == 0) return 1;
  const uint64_t levels = ((uint64_t{0x140000} - cellsPerRow) * 16) / (8 * cellsPerLevel);
  return std::max<uint64_t>(1, levels);
}

uint64_t MDiamondGrid::CellMemoryEstimate() const {
  using Wide = unsigned __int128;
  const uint64_t levels = std::max<uint64_t>(1, LevelCount);
  const uint64_t perBlock = LevelsPerBlock(CellsPerRow, CellsPerLevel);
  const uint64_t blocks = (levels + perBlock - 1) / perBlock;
  const Wide cells = Wide{levels} * RowCount * CellsPerRow + Wide{blocks} * 2 * CellsPerRow;
  const Wide records = Wide{RowCount} * CellsPerRow + 2 * Wide{CellsPerRow};
  const Wide bytes = cells * sizeof(Cell) + records * sizeof(ColumnRecord);
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

bool MDiamondGrid::BuildCells() {
  if (State != LatticeStateSetUp) {
    if (AbortPending()) {
      Result = LatticeResultAborted;
      return false;
    }
    return State > LatticeStateSetUp;
  }
  if (Parts == nullptr) {  // no layer data to mark: the job's set-up was skipped
    Result = LatticeResultBadParameters;
    return false;
  }
  AllocateCells();
  // Cells that an abort left uninitialised are never read.
  if (AbortPending()) Result = LatticeResultAborted;
  if (Result != LatticeResultOk) return false;
  ClipToPlatform();
  if (AbortPending()) Result = LatticeResultAborted;
  if (Result != LatticeResultOk) return false;
  MarkParts(MarginToPart, BeamDiameter);
  BuildColumns();
  // The marking raises the abort flag itself on an open contour, with
  // Result 6: that code stays, so the job reports the non-manifold input.
  if (AbortPending() && Result == LatticeResultOk) Result = LatticeResultAborted;
  if (Result != LatticeResultOk) return false;
  GroundEdges();
  SaveSnapshot();
  if (detail::AbortSeen(*this)) return false;
  State = LatticeStateCellsBuilt;
  return true;
}

void MDiamondGrid::AllocateCells() {
  CellBlocks.clear();
  LevelCells.clear();
  const uint64_t records = CellsPerLevel + 2 * CellsPerRow;
  ColumnRecords.reset(new ColumnRecord[records]);
  Columns = ColumnRecords.get() + CellsPerRow;

  const bool noLevels = LevelCount == 0;
  const uint64_t levels = noLevels ? 1 : LevelCount;
  const uint64_t perBlock = LevelsPerBlock(CellsPerRow, CellsPerLevel);
  for (uint64_t placed = 0; placed < levels;) {
    const uint64_t inBlock = std::min(perBlock, levels - placed);
    const uint64_t count = inBlock * CellsPerLevel + 2 * CellsPerRow;
    std::unique_ptr<Cell[]> block(new Cell[count]);
    std::fill_n(block.get(), CellsPerRow, Cell{0});
    std::fill_n(block.get() + count - CellsPerRow, CellsPerRow, Cell{0});
    for (uint64_t j = 0; j < inBlock; ++j) LevelCells.push_back(block.get() + CellsPerRow + j * CellsPerLevel);
    CellBlocks.push_back(std::move(block));
    placed += inBlock;
  }

  // No strut points out of the lattice: the border cells lose their
  // outward members in both groups.
  const uint64_t initial = noLevels ? kInitialCell & ~Cell::LowWord : kInitialCell;
  const uint64_t minusX = noLevels ? 0 : Cell::EdgeMinusX | Cell::FootprintMinusX;
  const uint64_t plusX = noLevels ? 0 : Cell::EdgePlusX | Cell::FootprintPlusX;
  const uint64_t minusY = noLevels ? 0 : Cell::EdgeMinusY | Cell::FootprintMinusY;
  const uint64_t plusY = noLevels ? 0 : Cell::EdgePlusY | Cell::FootprintPlusY;
  for (Cell* level : LevelCells) {
    // Touching a tall lattice's cells the first time takes seconds.
    if (detail::AbortSeen(*this)) return;
    for (uint64_t r = 0; r < RowCount; ++r) {
      uint64_t rowValue = initial;
      if (r == 0) rowValue &= ~minusY;
      if (r + 1 == RowCount) rowValue &= ~plusY;
      Cell* row = level + r * CellsPerRow;
      for (uint64_t c = 0; c < CellsPerRow; ++c) row[c].Bits = rowValue;
      row[0].Bits &= ~minusX;
      row[CellsPerRow - 1].Bits &= ~plusX;
    }
  }

  for (uint64_t i = 0; i < records; ++i) ColumnRecords[i] = ColumnRecord{ColumnRecord::InitialMarks, 0, 0};
  SweepScratch.clear();
  BuildWindowMasks();
}

void MDiamondGrid::BuildWindowMasks() { std::memcpy(WindowMasks, kWindowMasks, sizeof(WindowMasks)); }

bool MDiamondGrid::IsOnPlatform(int64_t x, int64_t y) const {
  if (!RectangularPlatform) {
    int32_t cx = PlatformCenterX, cy = PlatformCenterY;
    if (Rotated) Rotation.ToLattice(PlatformCenterX, PlatformCenterY, cx, cy);
    const double dx = static_cast<double>(x - cx);
    const double dy = static_cast<double>(y - cy);
    const double r = static_cast<double>(PlatformRadius);
    return dx * dx + dy * dy <= r * r;
  }
  if (Rotated) {
    int32_t mx = 0, my = 0;
    Rotation.ToMachine(static_cast<int32_t>(x), static_cast<int32_t>(y), mx, my);
    x = mx;
    y = my;
  }
  return PlatformMinX <= x && x <= PlatformMaxX && PlatformMinY <= y && y <= PlatformMaxY;
}

void MDiamondGrid::ClipToPlatform() {
  if (LevelCells.empty()) return;
  const int64_t w = HalfDiamondWidth;
  const int64_t a = EdgeWidth / 2;
  Cell* base = LevelCells[0];
  for (uint64_t r = 0; r < RowCount; ++r) {
    const int64_t y = int64_t{RowOriginY} + static_cast<int64_t>(r) * w;
    for (uint64_t c = 0; c < CellsPerRow; ++c) {
      const int64_t x = int64_t{ColumnOriginX} + static_cast<int64_t>(c) * w;
      const uint64_t i = r * CellsPerRow + c;
      uint64_t& bits = base[i].Bits;
      // The node's footprint across its +x strut, then the strut's far end.
      if (!IsOnPlatform(x - a, y) || !IsOnPlatform(x + a, y)) {
        bits &= ~(Cell::FootprintPlusX | Cell::FootprintVertical);
        Columns[i].Marks &= static_cast<uint8_t>(~ColumnRecord::OnPlatform);
      } else if (!IsOnPlatform(x + a + w, y)) {
        bits &= ~Cell::FootprintPlusX;
      }
      if (!IsOnPlatform(x, y - a) || !IsOnPlatform(x, y + a)) {
        bits &= ~(Cell::FootprintPlusY | Cell::FootprintVertical);
        Columns[i].Marks &= static_cast<uint8_t>(~ColumnRecord::OnPlatform);
      } else if (!IsOnPlatform(x, y + a + w)) {
        bits &= ~Cell::FootprintPlusY;
      }
    }
  }
  // The working members follow the footprint; a minus strut is its
  // neighbour's plus strut mirrored (first column and row 0 keep theirs).
  const auto copyBit = [](uint64_t& to, uint64_t toBit, uint64_t from, uint64_t fromBit) {
    to = (from & fromBit) != 0 ? to | toBit : to & ~toBit;
  };
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    uint64_t& bits = base[i].Bits;
    copyBit(bits, Cell::EdgePlusX, bits, Cell::FootprintPlusX);
    copyBit(bits, Cell::EdgePlusY, bits, Cell::FootprintPlusY);
    copyBit(bits, Cell::NodeVertical, bits, Cell::FootprintVertical);
  }
  for (uint64_t r = 0; r < RowCount; ++r) {
    for (uint64_t c = 0; c < CellsPerRow; ++c) {
      const uint64_t i = r * CellsPerRow + c;
      uint64_t& bits = base[i].Bits;
      if (c > 0) {
        copyBit(bits, Cell::EdgeMinusX, base[i - 1].Bits, Cell::EdgePlusX);
        copyBit(bits, Cell::FootprintMinusX, base[i - 1].Bits, Cell::FootprintPlusX);
      }
      if (r > 0) {
        copyBit(bits, Cell::EdgeMinusY, base[i - CellsPerRow].Bits, Cell::EdgePlusY);
        copyBit(bits, Cell::FootprintMinusY, base[i - CellsPerRow].Bits, Cell::FootprintPlusY);
      }
    }
  }
  for (size_t k = 1; k < LevelCells.size(); ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      level[i].Bits = (level[i].Bits & ~Cell::Members) | (base[i].Bits & Cell::Members);
    }
  }
}

void MDiamondGrid::BuildColumns() {
  const uint64_t rows = RowCount;
  const uint64_t columns = CellsPerRow;
  const uint64_t stride = columns + 2;
  // One frame cell on every side: (r + 1, c + 1) is the node of row r, column c.
  std::vector<uint8_t> area((rows + 2) * stride, 0);
  const auto at = [&](uint64_t r, uint64_t c) -> uint8_t& { return area[(r + 1) * stride + c + 1]; };
  constexpr uint8_t kInArea = ColumnRecord::InOffsetArea;

  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      if ((bits & Cell::PartShadow) != 0) {
        Columns[i].Flags |= kInArea;
        bits |= Cell::InteriorNode;
      } else {
        bits &= ~Cell::InteriorNode;
      }
    }
  }
  const auto keepOnPlatform = [&] {
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      if ((Columns[i].Marks & ColumnRecord::OnPlatform) == 0) Columns[i].Flags &= static_cast<uint8_t>(~kInArea);
    }
  };
  keepOnPlatform();

  if (MaxOffsetAroundPart == 0) {
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < columns; ++c) at(r, c) = Columns[r * columns + c].Flags & kInArea;
    }
  }
  // Each repetition grows the area by one node in all eight directions; once
  // one adds nothing, the rest would add nothing either.
  for (uint64_t repetition = 0; repetition < MaxOffsetAroundPart; ++repetition) {
    bool grew = false;
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < columns; ++c) {
        if ((Columns[r * columns + c].Flags & kInArea) == 0) continue;
        for (uint64_t dr = 0; dr < 3; ++dr) {
          for (uint64_t dc = 0; dc < 3; ++dc) {
            uint8_t& cell = area[(r + dr) * stride + c + dc];
            grew = grew || cell == 0;
            cell = 1;
          }
        }
      }
    }
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < columns; ++c) {
        uint8_t& flags = Columns[r * columns + c].Flags;
        flags = at(r, c) != 0 ? flags | kInArea : flags & static_cast<uint8_t>(~kInArea);
      }
    }
    if (!grew) break;
  }
  keepOnPlatform();

  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < columns; ++c) {
        uint64_t clear = 0;
        if (at(r, c) == 0) clear |= Cell::Members | Cell::OnPart;
        if (area[(r + 1) * stride + c] == 0) clear |= Cell::EdgeMinusX | Cell::FootprintMinusX;
        if (area[(r + 1) * stride + c + 2] == 0) clear |= Cell::EdgePlusX | Cell::FootprintPlusX;
        if (area[r * stride + c + 1] == 0) clear |= Cell::EdgeMinusY | Cell::FootprintMinusY;
        if (area[(r + 2) * stride + c + 1] == 0) clear |= Cell::EdgePlusY | Cell::FootprintPlusY;
        level[r * columns + c].Bits &= ~clear;
      }
    }
  }
}

}  // namespace Vorpex
