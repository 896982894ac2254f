/*
 * Turns lattice elements into walls without thickness, in vertical planes along x and along y, and
 * sends them as triangle strips to the output format. The Emit methods pick corners by number from
 * a template table, AddT places a corner at a node, and the strip turns the run of vertices into
 * triangles of matching winding. PrepareTemplates must run once the dimensions are set and before
 * nodes, columns, struts or walls are drawn. Elements select their output in the format first,
 * since that choice persists between calls. The strip state is shared, so it is restarted before
 * each new shape.
 */
#include "lattice/output/FacesGenerator.h"

#include <cmath>
#include <initializer_list>

#include "lattice/output/detail/ConnectionRuns.h"

namespace Vorpex {

// Clears the mirror but leaves MirrorWidth, which PrepareTemplates sets for the whole run. A
// caller that wants a mirrored strip must set Mirror after this call.
void MFaceStrip::Start(bool alongX, bool parity) {
  Count = 0;
  Mirror = false;
  AlongX = alongX;
  Parity = parity;
}

// The newest vertex overwrites the oldest of the three slots, so from the third vertex on each
// call completes a triangle with the two before it. Swapping the last two slot names on alternate
// triangles keeps the winding constant: v0 v1 v2 is followed by v3 v2 v1. A mirrored offset runs
// back from MirrorWidth, so with width 1000 an offset of 100 becomes 900.
void MFaceStrip::Add(int32_t x, int32_t y, int32_t z, int32_t d) {
  const int32_t offset = Mirror ? MirrorWidth - d : d;
  const int slot = static_cast<int>(Count % 3);
  if (AlongX) format_->SetVertex(slot, x + offset, y, z);
  else format_->SetVertex(slot, x, y + offset, z);
  ++Count;
  if (Count < 3) return;
  if (Parity) format_->AddTriangle(0, 1, 2);
  else format_->AddTriangle(0, 2, 1);
  Parity = !Parity;
}

// Fills the corner table that the Emit methods index by number, so its order must not change.
// Entries 0 to 5 run round the node outline from the lower left, 6 to 13 lie on the strut edges
// and the node's middle height, and 14 to 17 are the bottom, left, top and right of the rhombus
// where two struts cross, half a cell along and half a pitch up. With hw 100, nh 300 and sr 200,
// entries 0, 6 and 13 are (-100,-300), (0,-200) and (100,-100), one straight strut edge.
void MDiamondGridConvertorOutputFaces::PrepareTemplates() {
  const MGeneratorDimensions& d = Dimensions;
  const int32_t hw = d.HalfEdgeWidth, nh = d.NodeHalfHeight, ss = d.StrutHalfSpan, sr = d.StrutRise;
  const int32_t h2 = d.HalfDiamondWidth / 2, p2 = d.VerticalPitch / 2;
  templates_ = {{{-hw, -nh}, {-ss, 0}, {-hw, nh}, {hw, nh}, {ss, 0}, {hw, -nh},
                 {0, -sr}, {-hw, nh - 2 * sr}, {-hw, 0}, {-hw, 2 * sr - nh}, {0, sr}, {hw, 2 * sr - nh},
                 {hw, 0}, {hw, nh - 2 * sr}, {h2, p2 - sr}, {h2 - ss, p2}, {h2, p2 + sr}, {h2 + ss, p2}}};
  // The mirror width equals the node spacing, so mirroring swaps the two ends of a strut.
  strip_.MirrorWidth = d.HalfDiamondWidth;
}

// The product is formed in 64 bits and narrowed at the end; the resulting coordinate itself has to
// fit 32 bits.
int32_t MDiamondGridConvertorOutputFaces::NodeX(int64_t column) const {
  return static_cast<int32_t>(Dimensions.ColumnOriginX + column * Dimensions.HalfDiamondWidth);
}
int32_t MDiamondGridConvertorOutputFaces::NodeY(int64_t row) const {
  return static_cast<int32_t>(Dimensions.RowOriginY + row * Dimensions.HalfDiamondWidth);
}

// The extra offset is added before the strip mirrors. In a mirrored strip an extra of one node
// spacing therefore cancels the mirror width and places the corner at the base node.
void MDiamondGridConvertorOutputFaces::AddT(int64_t column, int64_t row, int t, int32_t z, int32_t extra) {
  const Template& tp = templates_[static_cast<std::size_t>(t)];
  strip_.Add(NodeX(column), NodeY(row), z + tp.Dz, tp.D + extra);
}

// Draws the node's cross-section in one plane as two strips, below and above its middle height.
// The members that arrive or leave choose the shape: a column needs the full rectangle, two struts
// leave a V-shaped notch between them, a single strut gives a slanted edge. A plane without
// members on one side draws nothing there.
void MDiamondGridConvertorOutputFaces::EmitNodePlane(const MGridNodeElement& n, bool alongX) {
  const MGridNodePlane& p = alongX ? n.X : n.Y;
  const int32_t u = Dimensions.UpperZ;
  const auto add = [&](std::initializer_list<int> ts) {
    for (int t : ts) AddT(n.Column, n.Row, t, u);
  };
  strip_.StartAxis(alongX);
  if (p.ColumnIn) {
    add({0, 5, 8, 12});
  } else if (p.InMinus && p.InPlus) {
    add({5, 12, 6, 8, 0});
  } else if (p.InMinus) {
    add({8, 0, 12, 13});
    // A strut that goes on upward to the other side needs its lower edge extended to the tip at
    // ss.
    if (p.OutPlus) add({4});
  } else if (p.InPlus) {
    add({5, 12, 7, 8});
    if (p.OutMinus) add({1});
  }
  strip_.StartAxis(alongX);
  if (p.ColumnOut) {
    add({3, 2, 12, 8});
  } else if (p.OutMinus && p.OutPlus) {
    add({2, 8, 10, 12, 3});
  } else if (p.OutMinus) {
    add({2, 8, 11, 12});
    if (p.InPlus) add({4});
  } else if (p.OutPlus) {
    // This corner list is the mirror image of the OutMinus one and starts clockwise, whereas the
    // other lists start counter-clockwise, so the parity is flipped to keep the same facing.
    strip_.Parity = !strip_.Parity;
    add({3, 12, 9, 8});
    if (p.InMinus) add({1});
  }
}

void MDiamondGridConvertorOutputFaces::EmitNode(const MGridNodeElement& n) {
  format_.BeginGridOutput();
  EmitNodePlane(n, true);
  EmitNodePlane(n, false);
  const auto lower = [](const MGridNodePlane& p) { return p.ColumnIn || p.InMinus || p.InPlus; };
  const auto upper = [](const MGridNodePlane& p) { return p.ColumnOut || p.OutMinus || p.OutPlus; };
  // The junction is needed only where one plane has members solely above the node and the other
  // solely below. In any other combination the two planes already share the node's middle line or
  // one of them is empty.
  const bool onlyUpperX = upper(n.X) && !lower(n.X), onlyLowerX = lower(n.X) && !upper(n.X);
  const bool onlyUpperY = upper(n.Y) && !lower(n.Y), onlyLowerY = lower(n.Y) && !upper(n.Y);
  bool alongX;
  if (onlyUpperX && onlyLowerY) alongX = true;
  else if (onlyUpperY && onlyLowerX) alongX = false;
  else return;
  // The junction that closes the step between the two planes.
  const MGridNodePlane& p = alongX ? n.X : n.Y;
  const int32_t u = Dimensions.UpperZ;
  strip_.StartAxis(alongX);
  const auto add = [&](std::initializer_list<int> ts) {
    for (int t : ts) AddT(n.Column, n.Row, t, u);
  };
  // The strip fills the upper plane from the middle height down to the strut edge through (0,-sr),
  // so that it overlaps the height range of the lower plane. Struts to both sides give a single
  // triangle; otherwise a slanted piece is drawn, and a column without a strut to the minus side
  // takes the last branch.
  if (p.OutMinus) {
    add({1, 6});
    if (p.OutPlus) add({4});
    else add({12, 13});
  } else {
    add({7, 6, 8, 4});
  }
}

// Fills the rectangle between the node bodies: from nh above the lower node to nh below the upper
// one, 2 x hw wide, once for each plane that has a wall.
void MDiamondGridConvertorOutputFaces::EmitColumn(const MGridColumnElement& c) {
  format_.BeginGridOutput();
  const int32_t l = Dimensions.LowerZ, u = Dimensions.UpperZ;
  for (bool alongX : {true, false}) {
    if (!(alongX ? c.WallX : c.WallY)) continue;
    strip_.StartAxis(alongX);
    AddT(c.Column, c.Row, 2, l);
    AddT(c.Column, c.Row, 3, l);
    AddT(c.Column, c.Row, 0, u);
    AddT(c.Column, c.Row, 5, u);
  }
}

// Draws one band from the lower node to the upper one, its vertices alternating between the lower
// and the upper edge. The direction is read from the rows: equal rows mean a strut along x.
void MDiamondGridConvertorOutputFaces::EmitStrut(const MGridStrutElement& s) {
  format_.BeginGridOutput();
  const bool alongX = s.LowerRow == s.UpperRow;
  const int32_t l = Dimensions.LowerZ, u = Dimensions.UpperZ, h = Dimensions.HalfDiamondWidth;
  // Drawn from the node with the smaller index; mirrored when the strut
  // rises toward it.
  const int64_t column = alongX ? std::min(s.LowerColumn, s.UpperColumn) : s.LowerColumn;
  const int64_t row = alongX ? s.LowerRow : std::min(s.LowerRow, s.UpperRow);
  // Exchanging x and y reverses the winding, and so does mirroring; the starting parity flips for
  // each, and the two together cancel.
  strip_.Start(alongX, alongX ? s.FromLowerIndex : !s.FromLowerIndex);
  strip_.Mirror = !s.FromLowerIndex;
  AddT(column, row, 12, l);
  AddT(column, row, 4, l);
  AddT(column, row, 3, l);
  if (s.Crossed) {
    AddT(column, row, 14, l);
    AddT(column, row, 15, l);
    // Of two crossing struts only the unmirrored one covers the rhombus in the middle. The
    // mirrored one breaks its strip after corner 15 and resumes at 17, so the rhombus is not drawn
    // twice. The parity set here is the one the unbroken strip would have reached at 17, 16, 0.
    if (!s.FromLowerIndex) {
      strip_.Count = 0;
      strip_.Parity = (!alongX) != strip_.Mirror;
    }
    AddT(column, row, 17, l);
    AddT(column, row, 16, l);
  }
  // The upper end uses the minus-side corners of the node one spacing further on.
  AddT(column, row, 0, u, h);
  AddT(column, row, 1, u, h);
  AddT(column, row, 8, u, h);
}

// Closes the openings left between two neighbouring nodes by the columns and struts that rise from
// them, from UpperZ to one pitch higher. Four flags select the case: column at the first node,
// strut from it toward the second, and the same for the second. An opening is closed only beside a
// column, and combinations not listed, such as two columns without a strut, draw nothing.
void MDiamondGridConvertorOutputFaces::EmitWall(const MGridNodeElement& first, const MGridNodeElement& second,
                                               bool alongX) {
  const MGridNodePlane& f = alongX ? first.X : first.Y;
  const MGridNodePlane& s = alongX ? second.X : second.Y;
  const bool fc = f.ColumnOut, fp = f.OutPlus, sc = s.ColumnOut, sm = s.OutMinus;
  format_.BeginGridOutput();
  const int32_t u = Dimensions.UpperZ, un = u + Dimensions.VerticalPitch;
  // Vertices as (node, template, height); a node of -1 starts a new strip.
  struct V {
    int node;
    int t;
    int32_t z;
  };
  const auto draw = [&](std::initializer_list<V> vs) {
    strip_.StartAxis(alongX);
    for (const V& v : vs) {
      if (v.node < 0) {
        strip_.StartAxis(alongX);
        continue;
      }
      const MGridNodeElement& n = v.node == 0 ? first : second;
      AddT(n.Column, n.Row, v.t, v.z);
    }
  };
  constexpr int F = 0, S = 1, New = -1;
  if (fc && !sc && fp && !sm) {
    draw({{F, 3, u}, {S, 1, un}, {F, 5, un}, {F, 4, un}, {F, 12, un}});
  } else if (fc && !sc && !fp && sm) {
    draw({{F, 12, u}, {F, 4, u}, {F, 3, u}, {S, 1, u}, {F, 5, un}});
  } else if (fc && sc && !fp && sm) {
    draw({{F, 12, u}, {F, 4, u}, {F, 3, u}, {S, 1, u}, {F, 5, un}, {New, 0, 0},
          {F, 4, un}, {S, 2, u}, {S, 1, un}, {S, 0, un}, {S, 8, un}});
  } else if (fc && sc && fp && sm) {
    // Two crossing struts split the field into four triangles, drawn below, above, left and right
    // of the rhombus; each is its own strip because they touch only at the rhombus corners.
    draw({{F, 4, u}, {S, 1, u}, {F, 14, u}, {New, 0, 0}, {F, 4, un}, {F, 16, u}, {S, 1, un}, {New, 0, 0},
          {F, 3, u}, {F, 15, u}, {F, 5, un}, {New, 0, 0}, {S, 2, u}, {S, 0, un}, {F, 17, u}});
  } else if (fc && sc && fp && !sm) {
    draw({{F, 3, u}, {S, 1, un}, {F, 5, un}, {F, 4, un}, {F, 12, un}, {New, 0, 0},
          {S, 8, u}, {S, 2, u}, {S, 1, u}, {S, 0, un}, {F, 4, u}});
  } else if (!fc && sc && sm && !fp) {
    draw({{F, 4, un}, {S, 2, u}, {S, 1, un}, {S, 0, un}, {S, 8, un}});
  } else if (!fc && sc && !sm && fp) {
    draw({{S, 8, u}, {S, 2, u}, {S, 1, u}, {S, 0, un}, {F, 4, u}});
  }
}

// Draws the piece as two crossed walls, one along x and one along y, with half width a at p and b
// at q. Different values give a taper, which is how a path changes from one width to the next.
void MDiamondGridConvertorOutputFaces::EmitSegment(const MConnectionPoint& p, const MConnectionPoint& q, int32_t a,
                                                  int32_t b) {
  for (bool alongX : {true, false}) {
    if (alongX) strip_.StartX();
    else strip_.StartY();
    strip_.Add(p.X, p.Y, p.Z, -a);
    strip_.Add(q.X, q.Y, q.Z, -b);
    strip_.Add(p.X, p.Y, p.Z, a);
    strip_.Add(q.X, q.Y, q.Z, b);
  }
}

namespace {
// v + 0.5 truncated toward zero.
int32_t R(double v) { return static_cast<int32_t>(std::trunc(v + 0.5)); }
}  // namespace

// Two parallel walls along the horizontal first piece p1 -> p0 of a
// regular connection, f above and below it.
void MDiamondGridConvertorOutputFaces::EmitPad(const MConnectionPoint& p0, const MConnectionPoint& p1, int32_t w,
                                              int32_t f) {
  // The walls run parallel to the path at r / 2 on either side, beginning w before p1 and ending r
  // / 2 beyond p0. For p1 (0,0), p0 (1000,0), r 100 and w 80, the first wall goes from (-80,-50)
  // to (1050,-50), and the shift (0,100) gives the second at y 50.
  const double dx = double(p0.X) - p1.X, dy = double(p0.Y) - p1.Y;
  const double m = std::sqrt(dx * dx + dy * dy);
  // Coinciding points have no direction, and the divisions below would be by zero.
  if (m == 0.0) return;
  const double r = Dimensions.HalfBeam;
  const int32_t sx = p1.X + (R(r / 2 * dy / m) - R(w * dx / m));
  const int32_t sy = p1.Y + (-R(w * dy / m) - R(r / 2 * dx / m));
  const int32_t ex = p0.X + (R(r / 2 * dx / m) + R(r / 2 * dy / m));
  const int32_t ey = p0.Y + (R(r / 2 * dy / m) - R(r / 2 * dx / m));
  const int32_t mx = -R(r * dy / m), my = R(r * dx / m);
  for (int side = 0; side < 2; ++side) {
    // The vertices are complete positions with offset 0, so StartX only resets the strip and does
    // not turn the wall along x.
    const int32_t ox = side == 0 ? 0 : mx, oy = side == 0 ? 0 : my;
    strip_.StartX();
    strip_.Add(sx + ox, sy + oy, p1.Z + f, 0);
    strip_.Add(sx + ox, sy + oy, p1.Z - f, 0);
    strip_.Add(ex + ox, ey + oy, p0.Z + f, 0);
    strip_.Add(ex + ox, ey + oy, p0.Z - f, 0);
  }
}

// Two crossed plates stand on the end point e, with the slot's limits taken relative to it and
// HalfWidth used as their height. The strip puts extra corners at -middle and +middle on the top
// edge; limits -200 and 300 with middle 50 give top corners at -200, -50, 50 and 300.
void MDiamondGridConvertorOutputFaces::EmitFoundationSlot(const MConnectionPoint& e, const MConnectionLeg& slot,
                                                         int32_t middle) {
  const int32_t a = slot.HalfWidth;
  for (bool alongX : {true, false}) {
    const int32_t lo = alongX ? slot.ContactStart - e.X : slot.TransitionStart - e.Y;
    const int32_t hi = alongX ? slot.MarginEnd - e.X : slot.TransitionEnd - e.Y;
    strip_.StartAxis(alongX);
    strip_.Add(e.X, e.Y, e.Z + a, lo);
    strip_.Add(e.X, e.Y, e.Z, lo);
    strip_.Add(e.X, e.Y, e.Z + a, -middle);
    strip_.Add(e.X, e.Y, e.Z, hi);
    strip_.Add(e.X, e.Y, e.Z + a, middle);
    strip_.Add(e.X, e.Y, e.Z + a, hi);
  }
}

void MDiamondGridConvertorOutputFaces::EmitConnection(const MGridConnectionElement& c) {
  const MConnection& con = *c.Connection;
  const std::vector<MConnectionPoint>& p = con.Points;
  const std::size_t n = p.size();
  if (n < 2) return;
  format_.BeginConnectionOutput(con.Category, con.Kind);
  if (con.Kind == DGu2P) {
    EmitSegment(p[n - 2], p[n - 1], c.Lower, c.Lower);
    if (n < 3) return;
    EmitSegment(p[n - 3], p[n - 2], c.Middle, c.Lower);
    // The decrement happens inside the test, so the unsigned index stops at 0: five points visit k
    // = 1 and 0, three points visit none. The early return above keeps n - 3 from wrapping.
    for (std::size_t k = n - 3; k-- > 0;) EmitSegment(p[k], p[k + 1], c.Middle, c.Middle);
    return;
  }
  // The horizontal contact pad of a regular connection; a vertical
  // connection has no pad height and draws none.
  std::size_t f = 0;
  if (p[0].Z == p[1].Z && c.PadHalfHeight >= 0) {
    EmitPad(p[0], p[1], c.Upper, c.PadHalfHeight);
    f = 1;
  }
  if (con.Kind == UP2P) {
    // After the optional pad, one piece keeps the upper width and the next tapers to the middle
    // width; the lower run takes over from point g.
    const std::size_t g = f + 2;
    if (f + 1 < n) EmitSegment(p[f], p[f + 1], c.Upper, c.Upper);
    if (f + 2 < n) EmitSegment(p[f + 1], p[f + 2], c.Upper, c.Middle);
    const auto segment = [this](const auto&... a) { EmitSegment(a...); };
    detail::EmitLowerRun(p, g, c.Middle, c.Lower, segment);
    return;
  }
  const MGeneratorDimensions& d = Dimensions;
  const auto below = [&](std::size_t k) {
    if (p[k].Z >= d.LatticeBottomZ) return false;
    // Inside a grid foundation: off the lattice raster the pad's slot is drawn.
    const bool offRaster = d.HalfDiamondWidth != 0 && ((p[k].X - d.ColumnOriginX) % d.HalfDiamondWidth != 0 ||
                                                       (p[k].Y - d.RowOriginY) % d.HalfDiamondWidth != 0);
    // The remainders are tested only after the check for a zero spacing. With origin 0 and spacing
    // 1000, the point (3000, 2500) is off the raster because 2500 leaves 500.
    if (d.GridFoundation != 0 && offRaster && c.FoundationSlot != nullptr)
      EmitFoundationSlot(p[n - 1], *c.FoundationSlot, c.Middle);
    return true;
  };
  if (f + 1 >= n) return;
  EmitSegment(p[f], p[f + 1], c.Upper, c.Upper);
  // Called for the slot it may draw; the result is not used, since the first piece is drawn even
  // when it ends below the lattice. Later pieces that end there are skipped.
  below(f + 1);
  if (f + 2 >= n) return;
  if (!below(f + 2)) EmitSegment(p[f + 1], p[f + 2], c.Upper, c.Middle);
  for (std::size_t k = f + 3; k < n; ++k)
    if (!below(k)) EmitSegment(p[k - 1], p[k], c.Middle, c.Middle);
}

// Builds a foundation wall piece from bottom to top as one strip, with H1 and H2 the band heights
// at its two ends. A piece that is not continuous restarts the strip between the lower and the
// upper band, which leaves the opening; a continuous one runs on and fills it.
void MDiamondGridConvertorOutputFaces::EmitWallPiece(const WallPiece& w) {
  const int32_t l = Dimensions.LowerZ, u = Dimensions.UpperZ;
  const auto add = [&](int32_t x, int32_t y, int32_t z) { strip_.Add(x, y, z, 0); };
  const auto moved = [&](int32_t x, int32_t y, int32_t by, int32_t z) {
    if (w.AlongX) add(x + by, y, z);
    else add(x, y + by, z);
  };
  strip_.StartAxis(w.AlongX);
  add(w.X1, w.Y1, l);
  add(w.X2, w.Y2, l);
  add(w.X1, w.Y1, l + w.H1);
  add(w.X2, w.Y2, l + w.H2);
  if (!w.Continuous) strip_.StartAxis(w.AlongX);  // the notch opening
  add(w.X1, w.Y1, u - w.H1);
  add(w.X2, w.Y2, u - w.H2);
  // Extra corners at H3 and H4 let the edge of a neighbouring bar meet a corner of this piece.
  if (w.H3 != w.H1 || w.H4 != w.H2) {
    add(w.X1, w.Y1, u - w.H3);
    add(w.X2, w.Y2, u - w.H4);
  }
  add(w.X1, w.Y1, u);
  // The top edge gets corners at E from each end. The remaining triangles fan around the lower
  // right corner, which a running strip cannot do, hence the restart.
  if (w.E != 0) {
    moved(w.X1, w.Y1, w.E, u);
    strip_.StartAxis(w.AlongX);
    moved(w.X1, w.Y1, w.E, u);
    add(w.X2, w.Y2, u - w.H2);
    moved(w.X2, w.Y2, -w.E, u);
  }
  add(w.X2, w.Y2, u);
}

// Draws a band of height EdgeWidth under UpperZ; a nonzero e adds top corners that far from each
// end, like those of a wall piece.
void MDiamondGridConvertorOutputFaces::EmitBarPiece(bool alongX, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                                   int32_t e) {
  const int32_t u = Dimensions.UpperZ, ew = Dimensions.EdgeWidth;
  const auto moved = [&](int32_t x, int32_t y, int32_t by, int32_t z) {
    if (alongX) strip_.Add(x + by, y, z, 0);
    else strip_.Add(x, y + by, z, 0);
  };
  strip_.StartAxis(alongX);
  strip_.Add(x1, y1, u, 0);
  strip_.Add(x1, y1, u - ew, 0);
  if (e != 0) {
    moved(x1, y1, e, u);
    strip_.Add(x2, y2, u - ew, 0);
    moved(x2, y2, -e, u);
    strip_.Add(x2, y2, u, 0);
  } else {
    strip_.Add(x2, y2, u, 0);
    strip_.Add(x2, y2, u - ew, 0);
  }
}

// The walls and bars of one row (alongX) or one column of the foundation.
void MDiamondGridConvertorOutputFaces::EmitFoundationLine(const ColumnRecord* columns, const MGridElementFlags& flags,
                                                         bool alongX, int64_t line) {
  const MGeneratorDimensions& d = Dimensions;
  // From the edge of a node piece at hw, ext reaches ss, the offset of the strut tips in templates
  // 1 and 4.
  const int32_t hw = d.HalfEdgeWidth, ew = d.EdgeWidth, ext = d.StrutHalfSpan - d.HalfEdgeWidth;
  const int64_t count = alongX ? flags.CellsPerRow : flags.RowCount;
  const uint8_t wallBit = alongX ? ColumnRecord::FoundationWallX : ColumnRecord::FoundationWallY;
  const uint8_t barBit = alongX ? ColumnRecord::FoundationBarX : ColumnRecord::FoundationBarY;
  const int32_t across = alongX ? NodeY(line) : NodeX(line);
  const auto marks = [&](int64_t n) {
    return alongX ? columns[line * flags.CellsPerRow + n].Marks : columns[n * flags.CellsPerRow + line].Marks;
  };
  const auto at = [&](int64_t n) { return alongX ? NodeX(n) : NodeY(n); };
  // The band height alternates with the node index, so a span between two nodes has a different
  // height at each end and its opening is slanted.
  const auto band = [&](int64_t n) { return n % 2 == 0 ? d.FoundationHalfGap : d.NotchBandHeight; };
  const auto wall = [&](bool continuous, int32_t a1, int32_t a2, int32_t h1, int32_t h2, int32_t h3, int32_t h4,
                        int32_t e) {
    WallPiece w{alongX, continuous, alongX ? a1 : across, alongX ? across : a1, alongX ? a2 : across,
                alongX ? across : a2, h1, h2, h3, h4, e};
    EmitWallPiece(w);
  };
  const auto bar = [&](int32_t a1, int32_t a2, int32_t e) {
    EmitBarPiece(alongX, alongX ? a1 : across, alongX ? across : a1, alongX ? a2 : across, alongX ? across : a2, e);
  };
  bool previousWall = false, previousBar = false;
  for (int64_t n = 0; n < count; ++n) {
    const uint8_t m = marks(n);
    const bool hasWall = (m & wallBit) != 0, hasBar = (m & barBit) != 0;
    const int32_t x = at(n), b = band(n);
    if (hasWall) {
      // A wall that starts at an odd node gets a solid piece there, and one that ends gets a solid
      // piece at its last node. With walls marked at 0 and 1 but not at 2, nodes 0 and 1 stay open
      // and node 2 is closed by the else branch.
      const bool continuous = n % 2 == 1 && !previousWall;
      wall(continuous, x - hw, x + hw, b, b, previousBar && !previousWall ? ew : b, b, 0);
      const int32_t bn = band(n + 1);
      wall(false, x + hw, at(n + 1) - hw, b, bn, b, bn, ext);
    } else {
      if (previousWall) wall(true, x - hw, x + hw, b, b, b, hasBar ? ew : b, 0);
      else if (hasBar || previousBar) bar(x - hw, x + hw, 0);
      if (hasBar) bar(x + hw, at(n + 1) - hw, ext);
    }
    previousWall = hasWall;
    previousBar = hasBar;
  }
}

// Joins consecutive walls into runs and draws each run as two long parallel bands at
// RigidHalfWidth on either side of the line, from LowerZ up by RigidBandHeight.
void MDiamondGridConvertorOutputFaces::EmitRigidStart(const ColumnRecord* columns, const MGridElementFlags& flags,
                                                     bool alongX, int64_t line) {
  const MGeneratorDimensions& d = Dimensions;
  const int64_t count = alongX ? flags.CellsPerRow : flags.RowCount;
  const uint8_t wallBit = alongX ? ColumnRecord::FoundationWallX : ColumnRecord::FoundationWallY;
  const auto has = [&](int64_t n) {
    const ColumnRecord& r = alongX ? columns[line * flags.CellsPerRow + n] : columns[n * flags.CellsPerRow + line];
    return (r.Marks & wallBit) != 0;
  };
  const int32_t l = d.LowerZ, top = d.LowerZ + d.RigidBandHeight, hw = d.HalfEdgeWidth;
  for (int64_t a = 0; a < count;) {
    if (!has(a)) {
      ++a;
      continue;
    }
    int64_t b = a;
    while (b + 1 < count && has(b + 1)) ++b;
    for (int32_t side : {-d.RigidHalfWidth, d.RigidHalfWidth}) {
      const int32_t x = alongX ? NodeX(a) : NodeX(line) + side;
      const int32_t y = alongX ? NodeY(line) + side : NodeY(a);
      // A wall mark covers the span to the next node, so the run ends one spacing after node b.
      // Marks 2 to 4 with spacing 1000 give 3000, and hw is added at both ends.
      const int32_t far = (alongX ? NodeX(b) - NodeX(a) : NodeY(b) - NodeY(a)) + d.HalfDiamondWidth;
      strip_.StartAxis(alongX);
      strip_.Add(x, y, l, -hw);
      strip_.Add(x, y, l, far + hw);
      strip_.Add(x, y, top, -hw);
      strip_.Add(x, y, top, far + hw);
    }
    a = b + 1;
  }
}

void MDiamondGridConvertorOutputFaces::EmitFoundation(const ColumnRecord* columns, const MGridElementFlags& flags,
                                                     uint8_t rigidFoundationStart) {
  // A null record table ends the call before the format is switched to the foundation output.
  if (columns == nullptr) return;
  format_.BeginFoundationOutput();
  for (int64_t j = 0; j < flags.RowCount; ++j) EmitFoundationLine(columns, flags, true, j);
  for (int64_t i = 0; i < flags.CellsPerRow; ++i) EmitFoundationLine(columns, flags, false, i);
  if (rigidFoundationStart == 0) return;
  for (int64_t j = 0; j < flags.RowCount; ++j) EmitRigidStart(columns, flags, true, j);
  for (int64_t i = 0; i < flags.CellsPerRow; ++i) EmitRigidStart(columns, flags, false, i);
}

}  // namespace Vorpex
