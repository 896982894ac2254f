// Where every upward connection ends and the path it takes there: the grid
// joins chosen before the lattice is thinned, the attachment of each
// connection to a grid join, a gusset join, the part below, level 0 or the
// platform, and the foundation pads of the platform legs.
//
// Paths are lists of lattice-frame points from the contact down; depths of
// legs count down from the contact (lattice/Connections.h), and an unset
// depth adds no point.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/ClassificationCells.h"
#include "lattice/detail/FinalPassCells.h"

namespace Vorpex {

namespace {

using detail::CellAt;
using Leg = MConnectionLeg;

// Flags bit 0: a connection whose upper bends lean toward its join. The
// classification never sets it.
constexpr uint8_t kStraight = 0x01;
// Flags2: the connection has no join node yet.
constexpr uint8_t kUnattached = MUpwardsConnection::FinalPassMark;

bool Has(uint8_t flags, uint8_t bit) { return (flags & bit) != 0; }

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The node cell of a lattice-frame point (truncating divisions) and the
// point's offsets in it.
struct MContactCell {
  int64_t Column = 0;
  int64_t Row = 0;
  int64_t Dx = 0;
  int64_t Dy = 0;
};

MContactCell ContactCellOf(const MDiamondGrid& g, int64_t x, int64_t y) {
  const int64_t p = g.HalfDiamondWidth;
  const int64_t ox = x - g.ColumnOriginX;
  const int64_t oy = y - g.RowOriginY;
  return {ox / p, oy / p, ox % p, oy % p};
}

int64_t NodeX(const MDiamondGrid& g, int64_t column) { return g.ColumnOriginX + column * g.HalfDiamondWidth; }
int64_t NodeY(const MDiamondGrid& g, int64_t row) { return g.RowOriginY + row * g.HalfDiamondWidth; }

double Squared(double dx, double dy) { return dx * dx + dy * dy; }

// The z of the nodes of array k.
int32_t ArrayZ(const MDiamondGrid& g, int64_t k) {
  return Clamp32(int64_t{g.LatticeBottomZ} + (k + 1) * g.VerticalPitch);
}

// The column record of the level-0 node (column, row); null outside.
const ColumnRecord* RecordAt(const MDiamondGrid& g, int64_t column, int64_t row) {
  if (column < 0 || row < 0 || column >= static_cast<int64_t>(g.CellsPerRow) ||
      row >= static_cast<int64_t>(g.RowCount)) {
    return nullptr;
  }
  return &g.Columns[static_cast<uint64_t>(row) * g.CellsPerRow + static_cast<uint64_t>(column)];
}

// The first bend of a leg: where its widening starts.
int32_t UpperBendDepth(const Leg& leg) { return IsSet(leg.TransitionStart) ? leg.TransitionStart : leg.MarginEnd; }

// The contact moves up to the top of its tip, unless the path starts at an
// offset support point.
void RaiseToTipTop(MUpwardsConnection& c, const Leg& leg) {
  if (!Has(c.Flags2, MUpwardsConnection::Offset) && IsSet(leg.TipTop)) {
    c.Points[0].Z = Clamp32(int64_t{c.Points[0].Z} - leg.TipTop);
  }
}

// The path of a leg down to the join point j: the contact lowered to each
// of the leg's two bends that is set, then j.
void AppendLegPath(MUpwardsConnection& c, const Leg& leg, const MConnectionPoint& j) {
  const MConnectionPoint p0 = c.Points[0];
  const int32_t depths[2] = {UpperBendDepth(leg), leg.TransitionEnd};
  size_t bends[2] = {0, 0};
  for (int b = 0; b < 2; ++b) {
    if (!IsSet(depths[b])) continue;
    bends[b] = c.Points.size();
    c.Points.push_back({p0.X, p0.Y, Clamp32(int64_t{p0.Z} - depths[b])});
  }
  c.Points.push_back(j);
  const double dz = static_cast<double>(int64_t{p0.Z} - j.Z);
  if (Has(c.Flags, kStraight) && dz != 0.0) {
    // The bends lean toward the join in proportion to their depth.
    for (int b = 0; b < 2; ++b) {
      if (bends[b] == 0) continue;
      const double f = static_cast<double>(depths[b]) / dz;
      c.Points[bends[b]].X = Clamp32(c.Points[bends[b]].X + static_cast<int64_t>(f * (double(j.X) - p0.X)));
      c.Points[bends[b]].Y = Clamp32(c.Points[bends[b]].Y + static_cast<int64_t>(f * (double(j.Y) - p0.Y)));
    }
  }
  RaiseToTipTop(c, leg);
}

// The path of a connection with no lattice node below: the stem's bends
// above the lattice bottom, the lattice bottom and one strut width below it.
void AppendPlatformLeg(const MDiamondGrid& g, MUpwardsConnection& c) {
  const MConnectionPoint p0 = c.Points[0];
  for (const int32_t depth : {UpperBendDepth(c.Stem), c.Stem.TransitionEnd}) {
    if (IsSet(depth) && int64_t{g.LatticeBottomZ} < int64_t{p0.Z} - depth) {
      c.Points.push_back({p0.X, p0.Y, Clamp32(int64_t{p0.Z} - depth)});
    }
  }
  c.Points.push_back({p0.X, p0.Y, g.LatticeBottomZ});
  c.Points.push_back({p0.X, p0.Y, Clamp32(int64_t{g.LatticeBottomZ} - g.EdgeWidth)});
  RaiseToTipTop(c, c.Stem);
}

// The candidates a regular connection's legs find at its join array.
struct MLegChoice {
  double GridDistance = DBL_MAX;
  int GridLeg = -1;
  double AlternativeDistance = DBL_MAX;
  int AlternativeLeg = -1;
  bool AlternativeHasColumn = false;  // the alternative has a group-B vertical
  uint32_t PartCount = 0;             // OnPart nodes seen
};

// One leg candidate: a grid candidate when its node is reached, stable and
// nearer than the best; an alternative when it brings a group-B vertical
// the current one lacks, or is nearer and has a group-B vertical (or, while
// the current one has none, any group-B member).
void ConsiderLegNode(MLegChoice& choice, const Cell& cell, int leg, double d2) {
  const uint64_t bits = cell.Bits;
  if ((bits & Cell::Reached) != 0 && d2 < choice.GridDistance && detail::Stable(bits)) {
    choice.GridDistance = d2;
    choice.GridLeg = leg;
  }
  const bool column = (bits & Cell::FootprintVertical) != 0;
  if ((column && !choice.AlternativeHasColumn) ||
      (d2 < choice.AlternativeDistance &&
       (column || (!choice.AlternativeHasColumn && (bits & Cell::GroupB) != 0)))) {
    choice.AlternativeDistance = d2;
    choice.AlternativeLeg = leg;
    choice.AlternativeHasColumn = column;
  }
  if ((bits & Cell::OnPart) != 0) ++choice.PartCount;
}

void AttachRegularAtJoin(MDiamondGrid& g, MUpwardsRegularConnection& c) {
  const int64_t j = detail::JoinLevel(g, c);
  if (g.LevelCount == 0 || c.Legs == nullptr) {
    c.Kind = UP2P;
    return;
  }
  const MContactCell cell = ContactCellOf(g, c.Points[0].X, c.Points[0].Y);
  MLegChoice choice;
  Cell* nodes[4] = {};
  for (int leg = 0; leg < 4; ++leg) {
    if (!Has(c.Legs[leg].LegFlags, Leg::LegLanded)) continue;
    const int64_t column = cell.Column + detail::kLegColumn[leg];
    const int64_t row = cell.Row + detail::kLegRow[leg];
    nodes[leg] = CellAt(g, j, column, row);
    if (nodes[leg] == nullptr) continue;
    const double d2 = Squared(double(c.Points[0].X) - double(NodeX(g, column)),
                              double(c.Points[0].Y) - double(NodeY(g, row)));
    ConsiderLegNode(choice, *nodes[leg], leg, d2);
  }
  const auto joinPoint = [&](int leg) {
    return MConnectionPoint{Clamp32(NodeX(g, cell.Column + detail::kLegColumn[leg])),
                            Clamp32(NodeY(g, cell.Row + detail::kLegRow[leg])), ArrayZ(g, j)};
  };
  if (choice.GridLeg >= 0) {
    c.Kind = UGr2P;
    AppendLegPath(c, c.Legs[choice.GridLeg], joinPoint(choice.GridLeg));
    nodes[choice.GridLeg]->Bits |= Cell::GridJoin;
  } else if (choice.AlternativeLeg < 0) {
    if (choice.PartCount != 0) c.Flags |= MUpwardsConnection::FreeBelow;
    c.Kind = UP2P;
  } else if (nodes[choice.AlternativeLeg]->Has(Cell::OnPart) && c.Category == CategoryNormal) {
    c.Kind = UP2P;
    c.Flags |= MUpwardsConnection::FreeBelow;
  } else {
    c.Kind = UGu2P;
    AppendLegPath(c, c.Legs[choice.AlternativeLeg], joinPoint(choice.AlternativeLeg));
    nodes[choice.AlternativeLeg]->Bits |= Cell::GussetJoin;
  }
}

// A regular connection whose join lies at or below the lattice bottom: to
// the nearest level-0 node on the platform that an open leg with a set
// transition reaches, else the platform leg.
void AttachRegularBelow(MDiamondGrid& g, MUpwardsRegularConnection& c) {
  c.Kind = UF2P;
  int best = -1;
  double bestDistance = DBL_MAX;
  const MContactCell cell = ContactCellOf(g, c.Points[0].X, c.Points[0].Y);
  if (c.Legs != nullptr && int64_t{c.Points[0].Z} > int64_t{g.LatticeBottomZ} + g.VerticalPitch) {
    for (int leg = 0; leg < 4; ++leg) {
      const Leg& l = c.Legs[leg];
      const int64_t column = cell.Column + detail::kLegColumn[leg];
      const int64_t row = cell.Row + detail::kLegRow[leg];
      const ColumnRecord* record = RecordAt(g, column, row);
      if (Has(l.LegFlags, Leg::LegClosed) || !IsSet(l.TransitionEnd) || record == nullptr ||
          (record->Marks & ColumnRecord::OnPlatform) == 0) {
        continue;
      }
      const double d2 = Squared(double(c.Points[0].X) - double(NodeX(g, column)),
                                double(c.Points[0].Y) - double(NodeY(g, row)));
      if (d2 < bestDistance) {
        bestDistance = d2;
        best = leg;
      }
    }
  }
  if (best < 0) {
    AppendPlatformLeg(g, c);
    return;
  }
  AppendLegPath(c, c.Legs[best],
                {Clamp32(NodeX(g, cell.Column + detail::kLegColumn[best])),
                 Clamp32(NodeY(g, cell.Row + detail::kLegRow[best])), g.LatticeBottomZ});
}

// The nearest node index along one axis: the next one when the remainder
// is more than half the pitch (exactly half rounds down).
int64_t NearestNode(int64_t position, int64_t origin, int64_t pitch) {
  const int64_t o = position - origin;
  const int64_t q = o / pitch;
  return 2 * (o % pitch) > pitch ? q + 1 : q;
}

// The levels a vertical connection searches for its join, top first.
struct MColumnScan {
  int64_t Top = 0;
  int64_t Count = 0;
};

MColumnScan ColumnScanOf(const MDiamondGrid& g, const MUpwardsConnection& c) {
  const int64_t e = c.SupportPoint != nullptr ? PartToPartLevelCount(*c.SupportPoint) : 1;
  const int64_t d = c.LevelSpanLeft;
  const int64_t top = (int64_t{c.JoinZ} - g.LatticeBottomZ) / g.VerticalPitch + e - d - 1;
  return {top, std::max<int64_t>(std::min(e - d + 1, top + 1), 0)};
}

void AttachVertical(MDiamondGrid& g, MUpwardsVerticalConnection& c) {
  const int64_t x = c.Points[0].X;
  const int64_t y = c.Points[0].Y;
  if (int64_t{c.JoinZ} <= g.LatticeBottomZ) {
    c.Kind = UF2P;
    const int64_t column = NearestNode(x, g.ColumnOriginX, g.HalfDiamondWidth);
    const int64_t row = NearestNode(y, g.RowOriginY, g.HalfDiamondWidth);
    AppendLegPath(c, c.Stem, {Clamp32(NodeX(g, column)), Clamp32(NodeY(g, row)), g.LatticeBottomZ});
    return;
  }
  const MContactCell cell = ContactCellOf(g, x, y);
  const double d2 = Squared(double(x) - double(NodeX(g, cell.Column)), double(y) - double(NodeY(g, cell.Row)));
  const MColumnScan scan = ColumnScanOf(g, c);
  double gridDistance = DBL_MAX;
  double alternativeDistance = DBL_MAX;
  int64_t grid = -1;
  int64_t alternative = -1;
  uint32_t parts = 0;
  for (int64_t n = 0; n < scan.Count && grid < 0; ++n) {
    if (Has(c.Stem.LegFlags, Leg::LegClosed) || !IsSet(c.Stem.TransitionEnd)) break;
    const int64_t i = scan.Top - n;
    const Cell* node = CellAt(g, i, cell.Column, cell.Row);
    if (node == nullptr) continue;
    if (node->Has(Cell::Reached) && detail::Stable(node->Bits) && d2 < gridDistance) {
      gridDistance = d2;
      grid = i;
    }
    if (node->Has(Cell::GroupB) && d2 < alternativeDistance) {
      alternativeDistance = d2;
      alternative = i;
    }
    if (node->Has(Cell::OnPart)) ++parts;
    if (grid >= 0) alternativeDistance = 0;
  }
  const auto joinAt = [&](int64_t i, uint64_t mark) {
    AppendLegPath(c, c.Stem, {Clamp32(NodeX(g, cell.Column)), Clamp32(NodeY(g, cell.Row)), ArrayZ(g, i)});
    CellAt(g, i, cell.Column, cell.Row)->Bits |= mark;
  };
  if (grid >= 0) {
    c.Kind = UGr2P;
    joinAt(grid, Cell::GridJoin);
  } else if (alternative < 0) {
    if (parts != 0) c.Flags |= MUpwardsConnection::FreeBelow;
    c.Kind = UP2P;
  } else if (!CellAt(g, alternative, cell.Column, cell.Row)->Has(Cell::OnPart) || c.Category != CategoryNormal) {
    c.Kind = UGu2P;
    joinAt(alternative, Cell::GussetJoin);
  } else {
    // An alternative on the part: part to part, as a regular connection
    // of its category would go.
    c.Kind = UP2P;
    c.Flags |= MUpwardsConnection::FreeBelow;
  }
}

// The parts of a segment from a to b (one coordinate) that lie before it
// enters the slab [lo, hi] and after it leaves it, as fractions of its
// length.
void SlabFractions(double a, double b, double lo, double hi, double& enter, double& leave) {
  if (a == b) {
    enter = lo <= a && a <= hi ? 0.0 : 1.0;
    leave = 0.0;
    return;
  }
  const double t1 = (lo - a) / (b - a);
  const double t2 = (hi - a) / (b - a);
  enter = std::max(0.0, std::min(t1, t2));
  leave = std::max(0.0, 1.0 - std::max(t1, t2));
}

// A pad on a rotated lattice against the platform rectangle of the machine
// frame: each extent through the point is cut where it leaves the
// rectangle, and a cut pad reaches the platform.
void ClipToRotatedRectangle(const MDiamondGrid& g, MDiamondGrid::MFoundationPad& pad, const MConnectionPoint& p,
                            int32_t full) {
  int32_t ends[4][2];
  g.Rotation.ToMachine(pad.MinX, p.Y, ends[0][0], ends[0][1]);
  g.Rotation.ToMachine(pad.MaxX, p.Y, ends[1][0], ends[1][1]);
  g.Rotation.ToMachine(p.X, pad.MinY, ends[2][0], ends[2][1]);
  g.Rotation.ToMachine(p.X, pad.MaxY, ends[3][0], ends[3][1]);
  bool inside = true;
  for (const auto& e : ends) {
    inside = inside && g.PlatformMinX <= e[0] && e[0] <= g.PlatformMaxX && g.PlatformMinY <= e[1] &&
             e[1] <= g.PlatformMaxY;
  }
  if (inside) return;
  pad.Depth = full;
  const auto cut = [&](int32_t& lo, int32_t& hi, const int32_t* a, const int32_t* b) {
    double enterX = 0, leaveX = 0, enterY = 0, leaveY = 0;
    SlabFractions(a[0], b[0], g.PlatformMinX, g.PlatformMaxX, enterX, leaveX);
    SlabFractions(a[1], b[1], g.PlatformMinY, g.PlatformMaxY, enterY, leaveY);
    const double enter = std::max(enterX, enterY);
    const double leave = std::max(leaveX, leaveY);
    const double extent = double(hi) - double(lo);
    if (enter != 0.0) lo = Clamp32(int64_t{lo} + static_cast<int64_t>(extent * enter));
    if (leave != 0.0) hi = Clamp32(int64_t{hi} - static_cast<int64_t>(extent * leave));
  };
  cut(pad.MinX, pad.MaxX, ends[0], ends[1]);
  cut(pad.MinY, pad.MaxY, ends[2], ends[3]);
}

}  // namespace

void MDiamondGrid::ChooseGridJoins() {
  for (Cell* level : detail::Arrays(*this)) {
    if (detail::AbortSeen(*this)) return;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) level[i].Bits &= ~(Cell::GridJoin | Cell::ReachSeed);
  }
  ComputeWidthClasses();
  if (detail::AbortSeen(*this)) return;
  const auto mark = [](MUpwardsConnection& c) {
    c.Flags2 = c.Kind == Unclassified ? (c.Flags2 | kUnattached) : (c.Flags2 & ~kUnattached);
  };
  for (MUpwardsRegularConnection& c : RegularConnections) mark(c);
  for (MUpwardsVerticalConnection& c : VerticalConnections) mark(c);

  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (!Has(c.Flags2, kUnattached) || int64_t{c.JoinZ} <= LatticeBottomZ || c.Legs == nullptr) continue;
    const int64_t j = detail::JoinLevel(*this, c);
    const MContactCell cell = ContactCellOf(*this, c.Points[0].X, c.Points[0].Y);
    Cell* winner = nullptr;
    uint16_t bestScore = 0;
    int64_t bestDistance = 0;
    for (int leg = 0; leg < 4; ++leg) {
      if (!Has(c.Legs[leg].LegFlags, Leg::LegLanded)) continue;
      Cell* node = CellAt(*this, j, cell.Column + detail::kLegColumn[leg], cell.Row + detail::kLegRow[leg]);
      if (node == nullptr) continue;
      const uint16_t score = node->StackCount();
      const int64_t dx = cell.Dx - detail::kLegColumn[leg] * int64_t{HalfDiamondWidth};
      const int64_t dy = cell.Dy - detail::kLegRow[leg] * int64_t{HalfDiamondWidth};
      const int64_t distance = dx * dx + dy * dy;
      if (score < 1 || score < bestScore || (score == bestScore && distance >= bestDistance)) continue;
      winner = node;
      bestScore = score;
      bestDistance = distance;
    }
    if (winner != nullptr) {
      winner->Bits |= Cell::GridJoin;
      c.Flags2 &= ~kUnattached;
    } else if (Has(c.Flags2, MUpwardsConnection::UnderDownward)) {
      c.Flags2 &= ~kUnattached;
    }
  }

  for (MUpwardsVerticalConnection& c : VerticalConnections) {
    if (!Has(c.Flags2, kUnattached) || int64_t{c.JoinZ} <= LatticeBottomZ) continue;
    if (!Has(c.Stem.LegFlags, Leg::LegLanded)) continue;
    const MContactCell cell = ContactCellOf(*this, c.Points[0].X, c.Points[0].Y);
    const MColumnScan scan = ColumnScanOf(*this, c);
    for (int64_t n = 0; n < scan.Count; ++n) {
      Cell* node = CellAt(*this, scan.Top - n, cell.Column, cell.Row);
      if (node == nullptr || !node->Has(Cell::NodeVertical)) continue;
      node->Bits |= Cell::GridJoin;
      c.Flags2 &= ~kUnattached;
      break;
    }
  }
}

void MDiamondGrid::AttachConnections() {
  for (Cell* level : detail::Arrays(*this)) {
    if (detail::AbortSeen(*this)) return;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      bits = (bits & Cell::GridJoin) != 0 ? bits | Cell::Reached : bits & ~Cell::Reached;
      bits &= ~(Cell::GridJoin | Cell::GussetJoin);
    }
  }
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (c.Kind != Unclassified || c.Points.empty()) continue;
    if (int64_t{c.JoinZ} > LatticeBottomZ) {
      AttachRegularAtJoin(*this, c);
    } else {
      AttachRegularBelow(*this, c);
    }
    // An offset path starts at its support point with a horizontal piece.
    // A part-to-part connection gets that piece when the bottom pass
    // completes it, which reads the contact as its first point.
    if (Has(c.Flags2, MUpwardsConnection::Offset) && c.Kind != UP2P) {
      const MConnectionPoint p0 = c.Points[0];
      c.Points.insert(c.Points.begin(), {Clamp32(int64_t{p0.X} + c.OffsetX), Clamp32(int64_t{p0.Y} + c.OffsetY), p0.Z});
    }
  }
  for (MUpwardsVerticalConnection& c : VerticalConnections) {
    if (c.Kind == Unclassified && !c.Points.empty()) AttachVertical(*this, c);
  }
}

MDiamondGrid::MFoundationPad MDiamondGrid::FoundationFootprint(const MConnectionPoint& point) const {
  const int64_t p = HalfDiamondWidth;
  const MContactCell cell = ContactCellOf(*this, point.X, point.Y);
  const int32_t full = Clamp32(int64_t{LatticeBottomZ} - EnvelopeMinZ);
  MFoundationPad pad;
  pad.Depth = EdgeWidth;
  pad.MinX = Clamp32(NodeX(*this, cell.Column) - HalfTopWidth - 1);
  pad.MaxX = Clamp32(NodeX(*this, cell.Column) + p + HalfTopWidth + 1);
  pad.MinY = Clamp32(NodeY(*this, cell.Row) - HalfTopWidth - 1);
  pad.MaxY = Clamp32(NodeY(*this, cell.Row) + p + HalfTopWidth + 1);

  // The foundation cell under the point is closed by walls or bars.
  const auto marks = [&](int64_t dc, int64_t dr) {
    const ColumnRecord* r = RecordAt(*this, cell.Column + dc, cell.Row + dr);
    return r != nullptr ? r->Marks : uint8_t{0};
  };
  const uint8_t alongX = ColumnRecord::FoundationWallX | ColumnRecord::FoundationBarX;
  const uint8_t alongY = ColumnRecord::FoundationWallY | ColumnRecord::FoundationBarY;
  const bool closed = (marks(0, 0) & alongX) != 0 && (marks(0, 0) & alongY) != 0 && (marks(0, 1) & alongX) != 0 &&
                      (marks(1, 0) & alongY) != 0;
  if (!closed) pad.Depth = full;

  if (!RectangularPlatform) {
    int32_t cx = PlatformCenterX;
    int32_t cy = PlatformCenterY;
    if (Rotated) Rotation.ToLattice(PlatformCenterX, PlatformCenterY, cx, cy);
    const double r2 = double(PlatformRadius) * double(PlatformRadius);
    const auto outside = [&](double x, double y) { return Squared(x - cx, y - cy) > r2; };
    // Moves one end of an extent onto the circle along the line through the
    // point; the root is taken only when it is real.
    const auto clip = [&](int32_t& lo, int32_t& hi, double across, double centre, double centreAcross,
                          auto outsideAt) {
      const double rest = r2 - (across - centreAcross) * (across - centreAcross);
      if (outsideAt(lo)) {
        pad.Depth = full;
        if (rest >= 0) lo = Clamp32(static_cast<int64_t>(std::trunc(centre - std::sqrt(rest))));
      } else if (outsideAt(hi)) {
        pad.Depth = full;
        if (rest >= 0) hi = Clamp32(static_cast<int64_t>(std::trunc(centre + std::sqrt(rest))));
      }
    };
    clip(pad.MinX, pad.MaxX, point.Y, cx, cy, [&](int32_t x) { return outside(x, point.Y); });
    clip(pad.MinY, pad.MaxY, point.X, cy, cx, [&](int32_t y) { return outside(point.X, y); });
  } else if (!Rotated) {
    const auto clamp = [&](int32_t& v, bool beyond, int32_t bound) {
      if (!beyond) return;
      v = bound;
      pad.Depth = full;
    };
    clamp(pad.MinX, pad.MinX < PlatformMinX, PlatformMinX);
    clamp(pad.MaxX, pad.MaxX > PlatformMaxX, PlatformMaxX);
    clamp(pad.MinY, pad.MinY < PlatformMinY, PlatformMinY);
    clamp(pad.MaxY, pad.MaxY > PlatformMaxY, PlatformMaxY);
  } else {
    ClipToRotatedRectangle(*this, pad, point, full);
  }
  return pad;
}

void MDiamondGrid::ShapeFoundationConnections() {
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (c.Kind != UF2P || c.Points.size() < 2 || c.Legs == nullptr) continue;
    if (c.Points.back().Z >= LatticeBottomZ) continue;
    const MConnectionPoint& above = c.Points[c.Points.size() - 2];
    const MFoundationPad pad = FoundationFootprint(above);
    Leg& slot = c.Legs[3];
    slot.HalfWidth = pad.Depth;
    slot.ContactStart = pad.MinX;
    slot.MarginEnd = pad.MaxX;
    slot.TransitionStart = pad.MinY;
    slot.TransitionEnd = pad.MaxY;
    c.Points.back().Z = Clamp32(int64_t{above.Z} - pad.Depth);
  }
}

}  // namespace Vorpex
