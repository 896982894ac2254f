/*
 * Walks a lattice level by level from the bottom and hands its members to a generator, which draws
 * them into a slice format. The cells of a level are folded into two flag bytes per node saying
 * which members leave it upwards; once the level is drawn and flushed, those flags move to the
 * nodes the members reach and count there as arriving. Connections are sorted by lower end
 * beforehand and fed in ahead of the flushes. The drivers at the end pick the solid or face
 * format, set it up, run the walk and then read the geometry sums.
 */
#include "lattice/output/GridConversion.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "lattice/output/BeamsGenerator.h"
#include "lattice/output/FaceSliceFormats.h"
#include "lattice/output/FacesGenerator.h"
#include "lattice/output/SolidSliceFormats.h"
#include "platform/Abort.h"

namespace Vorpex {

// LowerZ and UpperZ describe the first level, which ends at the bottom nodes; EmitLevel shifts
// both after each level. The other values stay fixed for the whole walk.
MGeneratorDimensions GeneratorDimensionsOf(const MDiamondGrid& g) {
  MGeneratorDimensions d;
  d.LayerStep = g.LayerStep;
  d.ColumnOriginX = g.ColumnOriginX;
  d.RowOriginY = g.RowOriginY;
  d.LatticeBottomZ = g.LatticeBottomZ;
  d.VerticalPitch = g.VerticalPitch;
  d.HalfDiamondWidth = g.HalfDiamondWidth;
  d.NodeHalfHeight = g.NodeHalfHeight;
  d.StrutHalfSpan = g.StrutHalfSpan;
  d.HalfEdgeWidth = g.HalfEdgeWidth;
  d.HalfEdgeThickness = g.HalfEdgeThickness;
  d.StrutRise = g.StrutRise;
  d.GridFoundation = g.GridFoundation;
  d.FoundationNotchHeight = g.FoundationNotchHeight;
  d.HalfBeam = g.BeamDiameter / 2;
  // The larger of the two, so that a lattice with edge thickness 0 still gets a width from its
  // beam.
  d.RigidHalfWidth = std::max(d.HalfBeam, d.HalfEdgeThickness);
  const int32_t platform = g.EnvelopeMinZ;
  d.FoundationHalfGap = static_cast<int32_t>((int64_t{g.LatticeBottomZ} - platform) / 2);
  d.EdgeWidth = 2 * d.HalfEdgeWidth;
  // Needs EdgeWidth from the line before, which is the lower limit. With a half gap of 500, a
  // notch height of 200 and an edge width of 300 the band is max(500 - 100, 300) = 400; with a
  // half gap of 350 it is 300.
  d.NotchBandHeight = std::max(d.FoundationHalfGap - d.FoundationNotchHeight / 2, d.EdgeWidth);
  // Five layers, but no more than the edge width: a step of 50 with an edge width of 300 gives
  // 250, a step of 100 gives 300. The product is formed in 64 bits, and the minimum brings it back
  // into range before the cast.
  d.RigidBandHeight = static_cast<int32_t>(std::min<int64_t>(5 * int64_t{d.LayerStep}, d.EdgeWidth));
  // When the lattice stands directly on the platform, the first level would have no height; one
  // unit less keeps LowerZ below UpperZ.
  d.LowerZ = platform == g.LatticeBottomZ ? platform - 1 : platform;
  d.UpperZ = g.LatticeBottomZ;
  return d;
}

namespace {

using F = MGridElementFlags;

// A connection waiting for its level: the z of its lower end, then the
// order of collection (regular, vertical, downward, each in list order).
struct PendingConnection {
  int32_t LowerZ;
  MGridConnectionElement Element;
};

// Good for a single Run, since the connection list and its index are not reset. B0 holds the
// arriving members and the leaving x struts of a node, B1 the leaving y struts, the leaving column
// walls and the foundation mark. The output and the grid are held by reference and must outlive
// the walk.
class LevelWalk final : public IDiamondGridConvertorProgress {
 public:
  LevelWalk(IDiamondGridConvertorOutput& out, const MDiamondGrid& g, QztProgressNode* progress)
      : out_(out), g_(g), progress_(progress), cpr_(static_cast<int64_t>(g.CellsPerRow)),
        rows_(static_cast<int64_t>(g.RowCount)), flags_(2 * static_cast<std::size_t>(cpr_ * rows_), 0) {}

  // 0, or kConversionStrutOffGrid when a strut led off the arrays.
  int32_t Run();
  void LayerWritten(int32_t z) override { ReportHeight(z); }

 private:
  uint8_t& B0(int64_t i, int64_t j) { return flags_[2 * static_cast<std::size_t>(j * cpr_ + i)]; }
  uint8_t& B1(int64_t i, int64_t j) { return flags_[2 * static_cast<std::size_t>(j * cpr_ + i) + 1]; }
  uint64_t CellBits(uint64_t array, int64_t i, int64_t j) const { return g_.LevelCells[array][j * cpr_ + i].Bits; }

  void CollectConnections();
  void EmitConnectionsBelow(int64_t bound);
  void Fold(uint64_t array);
  void AdjustColumnWalls(uint64_t array);
  MGridNodeElement Node(int64_t i, int64_t j);
  void EmitLevel();
  void EmitWalls();
  void MoveFlagsUp();
  void ClaimProgress();
  // The slot follows the height written so far, from the platform z to one
  // pitch over the top level (the height Finish flushes to): a level's
  // flush writes many layers, and the slice formats report each of them.
  void ReportHeight(int64_t z);
  void ReportLevel() { ReportHeight(out_.Dimensions.LowerZ); }  // the level just flushed
  void CompleteProgress();

  IDiamondGridConvertorOutput& out_;
  const MDiamondGrid& g_;
  QztProgressNode* progress_;
  QztProgressSlot* slot_ = nullptr;
  int64_t progressBottom_ = 0;
  int64_t progressTop_ = 0;
  int64_t cpr_;
  int64_t rows_;
  // Sized from cpr_ and rows_ in the constructor, so it has to stay declared after them: members
  // are initialized in declaration order.
  std::vector<uint8_t> flags_;
  std::vector<PendingConnection> connections_;
  // Index of the first connection not yet emitted. It only grows, so each connection is emitted at
  // most once.
  std::size_t nextConnection_ = 0;
  bool strutOffGrid_ = false;

  static constexpr std::size_t kConnectionsPerPoll = 256;
};

// Without a progress node slot_ stays null, which turns ReportHeight and CompleteProgress into
// no-ops.
void LevelWalk::ClaimProgress() {
  if (progress_ == nullptr) return;
  const double weight = progress_->ChildCount() != 0 ? 1.0 / static_cast<double>(progress_->ChildCount()) : 0.0;
  slot_ = progress_->ClaimSlot(weight);  // takes the default critical section itself
  progressBottom_ = g_.EnvelopeMinZ;
  // Run draws LevelCount + 1 levels and each raises UpperZ by one pitch, so this is where UpperZ
  // stands at Finish. With the bottom at 1000, a pitch of 800 and 3 levels it is 1000 + 4 * 800 =
  // 4200.
  progressTop_ = int64_t{g_.LatticeBottomZ} + static_cast<int64_t>(g_.LevelCount + 1) * g_.VerticalPitch;
}

void LevelWalk::ReportHeight(int64_t z) {
  // The second test also protects the division below from a zero range.
  if (slot_ == nullptr || progressTop_ <= progressBottom_) return;
  const int64_t h = std::clamp(z, progressBottom_, progressTop_);
  const double value =
      100.0 * static_cast<double>(h - progressBottom_) / static_cast<double>(progressTop_ - progressBottom_);
  // Heights come both from the format's layers and from the walk's levels and may repeat or fall
  // back; only a larger value is stored, so the slot does not run backwards and Update is not
  // called for nothing.
  if (!(value > slot_->Value.load())) return;
  slot_->Value.store(value);
  progress_->Update();
}

void LevelWalk::CompleteProgress() {
  if (slot_ == nullptr) return;
  slot_->Value.store(kProgressComplete);
  if (progress_->Percent.load() < 100.0) progress_->Update();
}

// Points run from the upper end to the lower, so the last one gives the sort key. The elements
// keep pointers into the grid's connections and legs, which therefore must not move during the
// walk.
void LevelWalk::CollectConnections() {
  const auto add = [this](const MConnection& c, MGridConnectionElement e) {
    // A path needs two points to have a segment; this also keeps back() off an empty list.
    if (c.Points.size() < 2) return;
    e.Connection = &c;
    connections_.push_back({c.Points.back().Z, e});
  };
  for (const MUpwardsRegularConnection& c : g_.RegularConnections) {
    MGridConnectionElement e{nullptr, c.ContactHalfWidth, c.StrutHalfWidth, c.BottomContactHalfWidth,
                             static_cast<int32_t>(c.HorizontalHalfHeight), nullptr};
    // The slot is passed on only for a UF2P connection that ends below the lattice bottom while
    // there is a grid foundation. The test for empty points is needed here because add checks the
    // count only later.
    if (g_.GridFoundation != 0 && c.Kind == UF2P && c.Legs != nullptr && !c.Points.empty() &&
        c.Points.back().Z < g_.LatticeBottomZ)
      e.FoundationSlot = &c.Legs[3];
    add(c, e);
  }
  // The -1 stands in for the horizontal half height that only regular connections supply. Downward
  // connections below also use their one half width for both contact and strut.
  for (const MUpwardsVerticalConnection& c : g_.VerticalConnections)
    add(c, {nullptr, c.ContactHalfWidth, c.StrutHalfWidth, c.BottomContactHalfWidth, -1, nullptr});
  for (const MDownwardsConnection& c : g_.DownwardsConnections)
    add(c, {nullptr, c.HalfWidth, c.HalfWidth, c.ContactHalfWidth, -1, nullptr});
  // EmitConnectionsBelow stops at the first connection at or over its bound, so it relies on this
  // ascending order. The sort is stable to keep the order of collection among equal heights.
  std::stable_sort(connections_.begin(), connections_.end(),
                   [](const PendingConnection& a, const PendingConnection& b) { return a.LowerZ < b.LowerZ; });
}

void LevelWalk::EmitConnectionsBelow(int64_t bound) {
  for (std::size_t n = 0; nextConnection_ < connections_.size() && connections_[nextConnection_].LowerZ < bound;
       ++n) {
    // A dense lattice has hundreds of thousands of connections, drawn in a
    // minute and more: an aborted run's output is discarded.
    if (n % kConnectionsPerPoll == 0 && AbortRequested().load() != 0) return;
    out_.EmitConnection(connections_[nextConnection_++].Element);
  }
}

// A strut leading off the array would address a node outside the flags:
// it is left out and the walk's result says so.
void LevelWalk::Fold(uint64_t array) {
  // A cell describes the node at the upper end of its struts, while the flags belong to the lower
  // nodes. EdgeMinusX in cell (3, 2) means a strut coming from node (2, 2), so that node gets
  // OutPlusX.
  for (int64_t j = 0; j < rows_; ++j) {
    for (int64_t i = 0; i < cpr_; ++i) {
      uint64_t bits = CellBits(array, i, j);
      // A cell without GroupA adds nothing, whatever its other bits say.
      if ((bits & Cell::GroupA) == 0) continue;
      const uint64_t off = StrutsOffGrid(bits, static_cast<uint64_t>(i), static_cast<uint64_t>(j),
                                         static_cast<uint64_t>(cpr_), static_cast<uint64_t>(rows_));
      if (off != 0) {
        strutOffGrid_ = true;
        // Must come before the flags are set. EdgeMinusX at i = 0 would address column -1, which
        // for j > 0 is the last node of the row before and would silently get a false strut.
        bits &= ~off;
      }
      if ((bits & Cell::EdgeMinusX) != 0) B0(i - 1, j) |= F::OutPlusX;
      if ((bits & Cell::EdgePlusX) != 0) B0(i + 1, j) |= F::OutMinusX;
      if ((bits & Cell::EdgeMinusY) != 0) B1(i, j - 1) |= F::OutPlusY;
      if ((bits & Cell::EdgePlusY) != 0) B1(i, j + 1) |= F::OutMinusY;
      // Both planes are set together here; AdjustColumnWalls may take one away afterwards.
      if ((bits & Cell::NodeVertical) != 0) B1(i, j) |= F::ColumnOutX | F::ColumnOutY;
    }
  }
}

// A column keeps the wall of a plane only where struts of that plane meet
// its upper or lower node; a column with neither keeps both.
void LevelWalk::AdjustColumnWalls(uint64_t array) {
  // Needs the complete Fold of the same array, because a node's out flags come from the cells of
  // its neighbours, including those visited later.
  for (int64_t j = 0; j < rows_; ++j) {
    for (int64_t i = 0; i < cpr_; ++i) {
      uint8_t& b1 = B1(i, j);
      // Fold sets the X and Y column flags as a pair, so testing one of them is enough to find a
      // column.
      if ((b1 & F::ColumnOutX) == 0) continue;
      const uint64_t bits = CellBits(array, i, j);
      // B0 tells of struts leaving the column's lower node, the cell bits of struts arriving at
      // its upper node. If only x struts meet either end, the y wall is dropped.
      const bool x = (B0(i, j) & (F::OutMinusX | F::OutPlusX)) != 0 || (bits & (Cell::EdgeMinusX | Cell::EdgePlusX)) != 0;
      const bool y = (b1 & (F::OutMinusY | F::OutPlusY)) != 0 || (bits & (Cell::EdgeMinusY | Cell::EdgePlusY)) != 0;
      b1 &= static_cast<uint8_t>(~(F::ColumnOutX | F::ColumnOutY));
      if (x) b1 |= F::ColumnOutX;
      if (y) b1 |= F::ColumnOutY;
      if (!x && !y) b1 |= F::ColumnOutX | F::ColumnOutY;
    }
  }
}

MGridNodeElement LevelWalk::Node(int64_t i, int64_t j) {
  const uint8_t b0 = B0(i, j);
  const uint8_t b1 = B1(i, j);
  MGridNodeElement n;
  n.Column = i;
  n.Row = j;
  // The order is in minus, in plus, column in, out minus, out plus, column out. The x out flags
  // sit in B0 but the y out flags in B1, so the two initializers are not symmetric.
  n.X = {(b0 & F::InMinusX) != 0, (b0 & F::InPlusX) != 0, (b0 & F::ColumnInX) != 0,
         (b0 & F::OutMinusX) != 0, (b0 & F::OutPlusX) != 0, (b1 & F::ColumnOutX) != 0};
  n.Y = {(b0 & F::InMinusY) != 0, (b0 & F::InPlusY) != 0, (b0 & F::ColumnInY) != 0,
         (b1 & F::OutMinusY) != 0, (b1 & F::OutPlusY) != 0, (b1 & F::ColumnOutY) != 0};
  n.FoundationBelow = (b1 & F::FoundationBelow) != 0;
  return n;
}

// Draws the nodes at UpperZ with the struts and columns that arrive there from below. Members
// leaving upwards appear only as node flags and are drawn by the next call, after MoveFlagsUp has
// turned them into arriving ones.
void LevelWalk::EmitLevel() {
  for (int64_t j = 0; j < rows_; ++j) {
    for (int64_t i = 0; i < cpr_; ++i) {
      out_.EmitNode(Node(i, j));
      const uint8_t b0 = B0(i, j);
      if ((b0 & (F::ColumnInX | F::ColumnInY)) != 0)
        out_.EmitColumn({i, j, (b0 & F::ColumnInX) != 0, (b0 & F::ColumnInY) != 0});
      // A strut is given by its lower node, then whether another strut crosses it, whether it
      // rises in the plus direction, and its upper node. For node (3, 2) with InMinusX the lower
      // node is (2, 2), and a crossing strut exists if (2, 2) has InPlusX, having come from (3,
      // 2).
      if ((b0 & F::InMinusX) != 0) out_.EmitStrut({i - 1, j, (B0(i - 1, j) & F::InPlusX) != 0, true, i, j});
      if ((b0 & F::InPlusX) != 0) out_.EmitStrut({i + 1, j, (B0(i + 1, j) & F::InMinusX) != 0, false, i, j});
      if ((b0 & F::InMinusY) != 0) out_.EmitStrut({i, j - 1, (B0(i, j - 1) & F::InPlusY) != 0, true, i, j});
      if ((b0 & F::InPlusY) != 0) out_.EmitStrut({i, j + 1, (B0(i, j + 1) & F::InMinusY) != 0, false, i, j});
    }
  }
  // Walls are built from the out flags, so this has to run before MoveFlagsUp clears them.
  if (g_.MinimizePerforations != 0) EmitWalls();
  // The flush goes by the current UpperZ, so everything of this level must be emitted before it
  // and the dimensions may move only after it.
  out_.FlushLevel();
  out_.Dimensions.LowerZ = out_.Dimensions.UpperZ;
  out_.Dimensions.UpperZ += out_.Dimensions.VerticalPitch;
  MoveFlagsUp();
}

void LevelWalk::EmitWalls() {
  const auto outX = [this](int64_t i, int64_t j) {
    MGridNodeElement n;
    n.Column = i;
    n.Row = j;
    n.X.ColumnOut = (B1(i, j) & F::ColumnOutX) != 0;
    n.X.OutMinus = (B0(i, j) & F::OutMinusX) != 0;
    n.X.OutPlus = (B0(i, j) & F::OutPlusX) != 0;
    return n;
  };
  const auto outY = [this](int64_t i, int64_t j) {
    MGridNodeElement n;
    n.Column = i;
    n.Row = j;
    n.Y.ColumnOut = (B1(i, j) & F::ColumnOutY) != 0;
    n.Y.OutMinus = (B1(i, j) & F::OutMinusY) != 0;
    n.Y.OutPlus = (B1(i, j) & F::OutPlusY) != 0;
    return n;
  };
  // The first node of a row or column pairs with an empty record of the
  // position before it.
  for (int64_t j = 0; j < rows_; ++j) {
    // A row of three nodes gives the pairs (-1, 0), (0, 1) and (1, 2). The record at -1 has no
    // flags set, and its index must not be used to address the flag array.
    MGridNodeElement previous;
    previous.Column = -1;
    previous.Row = j;
    for (int64_t i = 0; i < cpr_; ++i) {
      const MGridNodeElement current = outX(i, j);
      out_.EmitWall(previous, current, true);
      previous = current;
    }
  }
  for (int64_t i = 0; i < cpr_; ++i) {
    MGridNodeElement previous;
    previous.Column = i;
    previous.Row = -1;
    for (int64_t j = 0; j < rows_; ++j) {
      const MGridNodeElement current = outY(i, j);
      out_.EmitWall(previous, current, false);
      previous = current;
    }
  }
}

// Every out flag was set by Fold from the cell of the neighbour it leads
// to, so the neighbours addressed here lie inside the flags.
void LevelWalk::MoveFlagsUp() {
  // Drops the arriving members of the level just drawn. This needs a pass of its own: done inside
  // the next loop, it would wipe arriving flags that an earlier neighbour had already written.
  for (int64_t j = 0; j < rows_; ++j)
    for (int64_t i = 0; i < cpr_; ++i) B0(i, j) &= F::OutMinusX | F::OutPlusX;
  for (int64_t j = 0; j < rows_; ++j) {
    for (int64_t i = 0; i < cpr_; ++i) {
      const uint8_t b0 = B0(i, j);
      uint8_t& b1 = B1(i, j);
      // The side is mirrored: a strut leaving (3, 2) towards minus x arrives at (2, 2) from plus
      // x. The out flags have to survive this loop, as they are cleared only once all nodes have
      // been read.
      if ((b0 & F::OutMinusX) != 0) B0(i - 1, j) |= F::InPlusX;
      if ((b0 & F::OutPlusX) != 0) B0(i + 1, j) |= F::InMinusX;
      if ((b1 & F::OutMinusY) != 0) B0(i, j - 1) |= F::InPlusY;
      if ((b1 & F::OutPlusY) != 0) B0(i, j + 1) |= F::InMinusY;
      if ((b1 & F::ColumnOutX) != 0) B0(i, j) |= F::ColumnInX;
      if ((b1 & F::ColumnOutY) != 0) B0(i, j) |= F::ColumnInY;
    }
  }
  // Leaves the out flags empty for the next Fold, which only adds bits. FoundationBelow stays set
  // here and is cleared by Run.
  for (std::size_t e = 0; e < flags_.size(); e += 2) {
    flags_[e] &= static_cast<uint8_t>(~(F::OutMinusX | F::OutPlusX));
    flags_[e + 1] &= static_cast<uint8_t>(~(F::OutMinusY | F::OutPlusY | F::ColumnOutX | F::ColumnOutY));
  }
}

int32_t LevelWalk::Run() {
  ClaimProgress();
  // The format reports its layers to this walk while it runs.
  struct FormatHook {
    IDiamondGridConvertorOutputFormat* Format;
    ~FormatHook() {
      if (Format != nullptr) Format->Progress = nullptr;
    }
  } const hook{out_.Format()};
  if (hook.Format != nullptr) hook.Format->Progress = this;
  // Must precede PrepareTemplates, which works from these dimensions.
  out_.Dimensions = GeneratorDimensionsOf(g_);
  out_.PrepareTemplates();
  CollectConnections();
  const int64_t bottom = g_.LatticeBottomZ;
  const int64_t pitch = g_.VerticalPitch;
  const bool cells = !g_.LevelCells.empty() && cpr_ > 0 && rows_ > 0;

  // The odd bytes are the B1 halves. Only the bottom nodes can stand on the foundation, so the
  // mark is removed again before the second level.
  for (std::size_t e = 1; e < flags_.size(); e += 2) flags_[e] = g_.GridFoundation != 0 ? F::FoundationBelow : 0;
  if (cells) Fold(0);
  if (cells && g_.MinimizePerforations != 0) AdjustColumnWalls(0);
  // Comes after Fold, so the foundation sees which members leave the bottom nodes.
  if (g_.GridFoundation != 0) {
    const MGridElementFlags view{cpr_, rows_, cpr_ * rows_, flags_.data()};
    out_.EmitFoundation(g_.Columns, view, g_.RigidFoundationStart);
  }
  // The bound lies one pitch above the height EmitLevel flushes to. With the bottom at 1000 and a
  // pitch of 800, connections starting below 1800 are handed over before layers up to 1000 are
  // flushed.
  EmitConnectionsBelow(bottom + pitch);
  EmitLevel();
  ReportLevel();

  uint64_t k = 1;
  // Array k holds the members between node levels k and k + 1, so this pass draws those of array k
  // - 1 together with the nodes they reach.
  for (; k < g_.LevelCount && cells; ++k) {
    if (AbortRequested().load() != 0) break;
    for (std::size_t e = 1; e < flags_.size(); e += 2) flags_[e] &= static_cast<uint8_t>(~F::FoundationBelow);
    Fold(k);
    if (g_.MinimizePerforations != 0) AdjustColumnWalls(k);
    EmitConnectionsBelow(bottom + static_cast<int64_t>(k + 1) * pitch);
    EmitLevel();
    ReportLevel();
  }
  // An aborted run's output is discarded: what lies above the level where
  // the walk stopped is not drawn, and Finish leaves the files well-formed.
  if (g_.LevelCount != 0 && AbortRequested().load() == 0) {
    // The extra level: the members arriving at the top nodes.
    for (std::size_t e = 1; e < flags_.size(); e += 2) flags_[e] &= static_cast<uint8_t>(~F::FoundationBelow);
    EmitConnectionsBelow(bottom + static_cast<int64_t>(k + 1) * pitch);
    EmitLevel();
    ReportLevel();
  }
  // Takes whatever starts above the last level. After an abort it returns at once, and Finish
  // still runs.
  EmitConnectionsBelow(INT64_MAX);
  out_.Finish();
  CompleteProgress();
  return strutOffGrid_ ? kConversionStrutOffGrid : 0;
}

}  // namespace

// Returns 0 or kConversionStrutOffGrid; in the second case the rest of the lattice has still been
// drawn. An abort is not reported in the result.
int32_t ConvertGridCells(IDiamondGridConvertorOutput& output, const MDiamondGrid& grid, QztProgressNode* progress) {
  return LevelWalk(output, grid, progress).Run();
}

// ---- The slice drivers ----

namespace {

// The transform, the optimizer over the lattice's x/y box (edge half width
// around the nodes, cells of one diamond width, first cut at the platform z)
// and the headers; then the walk and the properties.
int32_t ConvertThroughFaceFormat(MDiamondGridConverterFaceOutputSliceFormat& format, MGeometryProperties* out,
                                 const MDiamondGrid& grid, QztProgressNode* progress) {
  static constexpr double kIdentity[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  format.SetTransform(grid.Rotated != 0 ? grid.Rotation.Inverse : kIdentity);
  const auto clamp = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // Taken as 64-bit values so that the box is computed without wrapping and then clamped. For an
  // origin of 0, a half width of 1000, 10 cells per row and an edge half width of 150, x runs from
  // -150 to 10150 with cells of 2000.
  const int64_t w = grid.HalfDiamondWidth;
  const int64_t e = grid.HalfEdgeWidth;
  format.SetUpOptimizer(clamp(int64_t{grid.ColumnOriginX} - e),
                        clamp(grid.ColumnOriginX + w * static_cast<int64_t>(grid.CellsPerRow) + e),
                        clamp(int64_t{grid.RowOriginY} - e),
                        clamp(grid.RowOriginY + w * static_cast<int64_t>(grid.RowCount) + e), grid.EnvelopeMinZ,
                        clamp(2 * w));
  format.WriteHeaders();
  int32_t result = 0;
  {
    MDiamondGridConvertorOutputFaces faces(format);
    result = ConvertGridCells(faces, grid, progress);
  }
  // The sums are complete only after the walk has called Finish. They are filled in whatever the
  // result is, and a null out skips them.
  if (out != nullptr) {
    *out = MGeometryProperties{};
    out->Length = format.LengthSum;
    out->Area = format.AreaSum;
    // Walls have no thickness of their own, so their area counts with the beam diameter as
    // thickness, added to the volume the format summed itself.
    out->Volume = double(grid.BeamDiameter) * format.AreaSum + format.VolumeSum;
    out->MinX = format.MinX, out->MaxX = format.MaxX;
    out->MinY = format.MinY, out->MaxY = format.MaxY;
    out->MinZ = format.MinZ, out->MaxZ = format.MaxZ;
  }
  return result;
}

// Beams: the solid format over the lattice's cell raster, the transform, the
// start heights at the platform z and the headers; then the walk with the
// Beams generator. The volume is that of the layers written.
int32_t ConvertThroughSolidFormat(MDiamondGridConverterSolidOutputSliceFormat& format, MGeometryProperties* out,
                                  const MDiamondGrid& grid, QztProgressNode* progress) {
  static constexpr double kIdentity[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  format.SetTransform(grid.Rotated != 0 ? grid.Rotation.Inverse : kIdentity);
  // Set before the headers and the walk, so that the layers start at the platform and not at the
  // lattice bottom.
  format.SetStartHeights(grid.EnvelopeMinZ);
  format.WriteHeaders();
  int32_t result = 0;
  {
    MDiamondGridConvertorOutputBeams beams(format);
    result = ConvertGridCells(beams, grid, progress);
  }
  if (out != nullptr) {
    *out = MGeometryProperties{};
    out->Length = format.LengthSum;
    out->Area = format.AreaSum;
    out->Volume = format.VolumeSum;
    out->MinX = format.MinX, out->MaxX = format.MaxX;
    out->MinY = format.MinY, out->MaxY = format.MaxY;
    out->MinZ = format.MinZ, out->MaxZ = format.MaxZ;
  }
  return result;
}

}  // namespace

int32_t ConvertGridToSingleSliceFile(I2DSliceIO& writer, MGeometryProperties* out, const MDiamondGrid& grid,
                                     QztProgressNode* progress, uint16_t resolution) {
  // The thickness decides the kind of output: any value but 0 gives solid beams, 0 gives faces.
  // The solid format takes the cell raster when it is made, the face format gets its box later
  // through SetUpOptimizer.
  if (grid.HalfEdgeThickness != 0) {
    std::unique_ptr<MDiamondGridConverterSolidOutputSingleSliceFormat> format =
        MakeSolidSingleSliceFormat(&writer, grid.RowCount, grid.CellsPerRow, grid.ColumnOriginX, grid.RowOriginY,
                                   grid.HalfDiamondWidth, grid.LayerStep, resolution);
    return ConvertThroughSolidFormat(*format, out, grid, progress);
  }
  std::unique_ptr<MDiamondGridConverterFaceOutputSingleSliceFormat> format =
      MakeFaceSingleSliceFormat(&writer, grid.LayerStep, resolution);
  return ConvertThroughFaceFormat(*format, out, grid, progress);
}

// Makes the same choice as the single-file driver, but grid, foundation and connections go to
// separate writers. The array must hold 15 connection writers, and all writers must stay alive
// until the call returns.
int32_t ConvertGridToMultipleSliceFiles(I2DSliceIO& gridWriter, I2DSliceIO& foundationWriter,
                                        I2DSliceIO* const connectionWriters[15], MGeometryProperties* out,
                                        const MDiamondGrid& grid, QztProgressNode* progress, uint16_t resolution) {
  if (grid.HalfEdgeThickness != 0) {
    std::unique_ptr<MDiamondGridConverterSolidOutputMultipleSliceFormat> format = MakeSolidMultipleSliceFormat(
        &gridWriter, &foundationWriter, connectionWriters, grid.RowCount, grid.CellsPerRow, grid.ColumnOriginX,
        grid.RowOriginY, grid.HalfDiamondWidth, grid.LayerStep, resolution);
    return ConvertThroughSolidFormat(*format, out, grid, progress);
  }
  std::unique_ptr<MDiamondGridConverterFaceOutputMultipleSliceFormat> format =
      MakeFaceMultipleSliceFormat(&gridWriter, &foundationWriter, connectionWriters, grid.LayerStep, resolution);
  return ConvertThroughFaceFormat(*format, out, grid, progress);
}

}  // namespace Vorpex
