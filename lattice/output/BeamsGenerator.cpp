/*
 * Turns the elements of a lattice level into triangles: columns, struts, nodes, connection beams
 * and foundation parts. The element methods open an output group, reset the shared strip_ and feed
 * it vertices as offsets from a base point; MBeamStrip mirrors or swaps the axes and passes
 * triangles to format_. Lattice members read their offsets from templates_, so PrepareTemplates
 * has to run after Dimensions is set and before they are drawn. Connections and foundations take
 * their sizes from Dimensions and their arguments directly. Neighbouring pieces leave out the
 * faces where they join, so the conditions for such faces must be changed together.
 */
#include "lattice/output/BeamsGenerator.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "lattice/output/detail/ConnectionRuns.h"

namespace Vorpex {

// strip_ is shared by all elements, so mirrors or widths left by the last one would distort the
// next. With the widths back at 0, a mirror is a plain change of sign until a caller sets a width.
void MBeamStrip::Reset() {
  Count = 0;
  W1 = W2 = W3 = 0;
  AlongX = true;
  Mirror1 = Mirror2 = Mirror3 = false;
  Parity = false;
}

// d runs along the member, e across it and f upward. A mirrored offset becomes its width less the
// value: with W1 = 100, d = 30 lands at 70, and with W1 = 0 it lands at -30. Mirroring comes
// before the axis swap, so Mirror1 acts along the member whether it runs in x or y.
void MBeamStrip::Add(int32_t x, int32_t y, int32_t z, int32_t d, int32_t e, int32_t f) {
  const int32_t d2 = Mirror1 ? W1 - d : d;
  const int32_t e2 = Mirror2 ? W2 - e : e;
  const int32_t f2 = Mirror3 ? W3 - f : f;
  // The slots form a ring of the last three vertices: the fourth vertex goes to slot 0 and
  // replaces the oldest.
  const int slot = static_cast<int>(Count % 3);
  if (AlongX) format_->SetVertex(slot, x + d2, y + e2, z + f2);
  else format_->SetVertex(slot, x + e2, y + d2, z + f2);
  ++Count;
  if (Count < 3) return;
  // The vertex order must alternate to keep one facing along the strip. Vertices v0, v1, v2 give
  // the triangle v0 v1 v2; v3 then replaces v0 in slot 0, and the order 0, 2, 1 gives v3 v2 v1,
  // which turns the same way.
  Parity = !Parity;
  if (Parity) format_->AddTriangle(0, 1, 2);
  else format_->AddTriangle(0, 2, 1);
}

namespace {
// Template numbers.
enum : int {
  B0 = 0, B1 = 1, B2 = 2, B3 = 3, B4 = 4, B7 = 7, B8 = 8, B13 = 13, B14 = 14, B15 = 15, B16 = 16,
  B17 = 17, B18 = 18, B22 = 22, B23 = 23, B24 = 24, B26 = 26, B27 = 27, B30 = 30, B31 = 31, B32 = 32,
  B33 = 33,
};
}  // namespace

// Fills the table of cross-section corners as pairs of an offset along the member and a height.
// The values are copies derived from Dimensions, so a later change of Dimensions needs another
// call.
void MDiamondGridConvertorOutputBeams::PrepareTemplates() {
  const MGeneratorDimensions& d = Dimensions;
  const int32_t hw = d.HalfEdgeWidth, ht = d.HalfEdgeThickness, nh = d.NodeHalfHeight;
  const int32_t ss = d.StrutHalfSpan, sr = d.StrutRise;
  const int32_t h2 = d.HalfDiamondWidth / 2, p2 = d.VerticalPitch / 2;
  // The height at which the slope from B15 to B16 crosses the slab face -ht.
  if (hw == ht || hw == 0) k_ = nh - sr;
  else k_ = static_cast<int32_t>(int64_t(nh - sr) * ht / hw);
  templates_ = {};
  templates_[B0] = {-hw, -nh};
  templates_[B1] = {-ss, 0};
  templates_[B2] = {-hw, nh};
  templates_[B3] = {hw, nh};
  templates_[B4] = {ss, 0};
  templates_[B7] = {-ht, -nh};
  templates_[B8] = {-ht, nh};
  templates_[B13] = {-hw, nh - 2 * sr};
  templates_[B14] = {-hw, 0};
  // B15, B16 and B3 lie on one straight line: from -hw to 0 and from 0 to hw the height grows by
  // nh - sr each time. Node faces rely on this to meet without a kink.
  templates_[B15] = {-hw, 2 * sr - nh};
  templates_[B16] = {0, sr};
  templates_[B17] = {hw, 2 * sr - nh};
  templates_[B18] = {hw, 0};
  templates_[B22] = {-ht, 0};
  templates_[B23] = {-ht, sr - k_};
  templates_[B24] = {-ht, k_ + sr};
  templates_[B26] = {ht, sr - k_};
  templates_[B27] = {ht, 0};
  // B30 to B33 are the bottom, left, top and right corners of the diamond where two struts cross,
  // halfway between the nodes. Unlike the other templates they are measured from the strut's first
  // node and the level's bottom.
  templates_[B30] = {h2, p2 - sr};
  templates_[B31] = {h2 - ss, p2};
  templates_[B32] = {h2, p2 + sr};
  templates_[B33] = {h2 + ss, p2};
}

// The 64-bit column keeps the product from overflowing before the sum is narrowed to 32 bits.
// Neighbouring nodes are HalfDiamondWidth apart.
int32_t MDiamondGridConvertorOutputBeams::NodeX(int64_t column) const {
  return static_cast<int32_t>(Dimensions.ColumnOriginX + column * Dimensions.HalfDiamondWidth);
}
int32_t MDiamondGridConvertorOutputBeams::NodeY(int64_t row) const {
  return static_cast<int32_t>(Dimensions.RowOriginY + row * Dimensions.HalfDiamondWidth);
}

// extra is added before any mirroring, so a far end given as extra = H is mirrored together with
// the near end. The height of the template is relative to b.Z + dz.
void MDiamondGridConvertorOutputBeams::AddB(const Base& b, int t, int32_t e, int32_t dz, int32_t extra) {
  const Template& tp = templates_[static_cast<std::size_t>(t)];
  strip_.Add(b.X, b.Y, b.Z, tp.D + extra, e, tp.Dz + dz);
}

// Selects one of the four arms of a cross: 0 is -x, 1 is +x, 2 is -y and 3 is +y. Callers describe
// the negative arm only. Mirror2 and Mirror3 are left alone, which the lower half of a node
// depends on, and W1 must be 0 for the arms to lie around the base point.
void MDiamondGridConvertorOutputBeams::Quadrant(int q) {
  strip_.AlongX = q < 2;
  strip_.Mirror1 = (q % 2) == 1;
  strip_.NewStrip();
}

// Draws the cross-shaped shaft between two nodes, from LowerZ + NodeHalfHeight to UpperZ -
// NodeHalfHeight. Each arm is one strip of three faces: a side, the end at -hw and the other side.
// The two ends stay open because the node blocks continue from there.
void MDiamondGridConvertorOutputBeams::EmitColumn(const MGridColumnElement& c) {
  format_.BeginGridOutput();
  strip_.Reset();
  const int32_t l = Dimensions.LowerZ, u = Dimensions.UpperZ, ht = Dimensions.HalfEdgeThickness;
  const Base n{NodeX(c.Column), NodeY(c.Row), 0};
  for (int q = 0; q < 4; ++q) {
    Quadrant(q);
    AddB(n, B7, ht, u);
    AddB(n, B8, ht, l);
    AddB(n, B0, ht, u);
    AddB(n, B2, ht, l);
    AddB(n, B0, -ht, u);
    AddB(n, B2, -ht, l);
    AddB(n, B7, -ht, u);
    AddB(n, B8, -ht, l);
  }
}

// Draws a strut as if it rose from the lower index to the higher one. A strut rising the other way
// is the same shape mirrored over the width H, so both cases share one list of vertices.
void MDiamondGridConvertorOutputBeams::EmitStrut(const MGridStrutElement& s) {
  format_.BeginGridOutput();
  strip_.Reset();
  const MGeneratorDimensions& dm = Dimensions;
  const bool alongX = s.LowerRow == s.UpperRow;
  const int32_t l = dm.LowerZ, u = dm.UpperZ, h = dm.HalfDiamondWidth, ht = dm.HalfEdgeThickness;
  // The base is the node with the smaller index whichever way the strut rises; the direction is
  // carried by Mirror1 alone.
  const Base b{NodeX(std::min(s.LowerColumn, s.UpperColumn)), NodeY(std::min(s.LowerRow, s.UpperRow)), 0};
  strip_.AlongX = alongX;
  strip_.Mirror1 = !s.FromLowerIndex;
  strip_.W1 = h;
  strip_.W2 = 0;
  // The crossing diamond's corners: a mirrored strut puts B30 and B32 at
  // H - H/2, one unit beside the other strut's H/2 when H is odd. They are
  // placed where the unmirrored strut has them, so the two struts share
  // them exactly (B31 and B33 trade places in the mirror).
  const auto diamond = [&](int t, int32_t e) {
    if (!strip_.Mirror1) return AddB(b, t, e, l);
    const int partner = t == B31 ? B33 : (t == B33 ? B31 : t);
    const Template& tp = templates_[static_cast<std::size_t>(partner)];
    // The mirror in Add undoes the subtraction made here. With H = 101 and B30 at 50, the value
    // passed is 51, and 101 - 51 gives 50 again.
    strip_.Add(b.X, b.Y, b.Z, h - tp.D, e, tp.Dz + l);
  };
  // Side faces at e = +ht, then mirrored to -ht.
  for (const bool mirror : {false, true}) {
    strip_.Mirror2 = mirror;
    strip_.NewStrip();
    for (const int t : {B18, B17, B4, B3}) AddB(b, t, ht, l);
    if (s.Crossed) {
      diamond(B30, ht);
      diamond(B31, ht);
      // Only the strut rising from the lower index fills the crossing diamond. The other one
      // interrupts its strip here; otherwise the same face would be drawn twice.
      if (!s.FromLowerIndex) strip_.Break();
      diamond(B33, ht);
      diamond(B32, ht);
    }
    // The far end uses the templates of the negative side, moved by H and placed at UpperZ, so it
    // meets the node at the top of the level. B0, for example, lands at H - hw and UpperZ - nh.
    for (const int t : {B0, B1, B13, B14}) AddB(b, t, ht, u, h);
  }
  // Edge faces: the upper slope, then the lower one.
  strip_.Mirror2 = false;
  strip_.NewStrip();
  AddB(b, B3, ht, l);
  AddB(b, B3, -ht, l);
  if (s.Crossed) {
    diamond(B31, ht);
    diamond(B31, -ht);
    // Between B31 and B32 the slope lies inside the crossing strut, so this edge face has a gap
    // there. The lower slope has the same gap between B30 and B33.
    strip_.Break();
    diamond(B32, ht);
    diamond(B32, -ht);
  }
  AddB(b, B1, ht, u, h);
  AddB(b, B1, -ht, u, h);
  strip_.Break();
  AddB(b, B4, -ht, l);
  AddB(b, B4, ht, l);
  if (s.Crossed) {
    diamond(B30, -ht);
    diamond(B30, ht);
    strip_.Break();
    diamond(B33, -ht);
    diamond(B33, ht);
  }
  AddB(b, B0, -ht, u, h);
  AddB(b, B0, ht, u, h);
}

// The flags one half of a node block reads (see EmitNode).
struct MDiamondGridConvertorOutputBeams::NodeHalf {
  // Out flags are members that leave the node through this half, In flags those on the far side of
  // the node. Minus and Plus give the side along the plane's axis.
  struct Plane {
    bool OutMinus, OutPlus, InMinus, InPlus;
  };
  Plane X, Y;
  bool Column;       // the column on this half's side
  bool ColumnOther;  // the column on the other side
  // Set when a foundation block stands against this half; the flat end of the node is then left to
  // the block.
  bool Foundation;
  const Plane& Of(bool alongX) const { return alongX ? X : Y; }
};

// A node is drawn at UpperZ as two halves by the same code. The lower half is the upper one turned
// upside down, which is why its In and Out flags and its two columns change places.
void MDiamondGridConvertorOutputBeams::EmitNode(const MGridNodeElement& n) {
  format_.BeginGridOutput();
  strip_.Reset();
  const Base b{NodeX(n.Column), NodeY(n.Row), Dimensions.UpperZ};
  // A column with only one wall plane left (MinimizePerforations) is still
  // a full cross, so either plane's flag counts as a column.
  const bool columnOut = n.X.ColumnOut || n.Y.ColumnOut, columnIn = n.X.ColumnIn || n.Y.ColumnIn;
  const NodeHalf upper{{n.X.OutMinus, n.X.OutPlus, n.X.InMinus, n.X.InPlus},
                       {n.Y.OutMinus, n.Y.OutPlus, n.Y.InMinus, n.Y.InPlus},
                       columnOut, columnIn, false};
  EmitNodeHalf(b, upper);
  // The lower half: heights negated, arriving and leaving members swapped.
  strip_.AlongX = true;
  strip_.Mirror1 = strip_.Mirror2 = false;
  // W3 is 0 after Reset, so this negates template heights. It stays set through the whole lower
  // half because nothing called below sets it back.
  strip_.Mirror3 = true;
  strip_.NewStrip();
  const NodeHalf lower{{n.X.InMinus, n.X.InPlus, n.X.OutMinus, n.X.OutPlus},
                       {n.Y.InMinus, n.Y.InPlus, n.Y.OutMinus, n.Y.OutPlus},
                       columnIn, columnOut, n.FoundationBelow};
  EmitNodeHalf(b, lower);
}

// Chooses the shape of one half. With a column the four arms are drawn independently and the
// method ends; without one, each plane is drawn according to whether struts leave in it, in the
// other plane, or in neither.
void MDiamondGridConvertorOutputBeams::EmitNodeHalf(const Base& b, const NodeHalf& h) {
  const int32_t ht = Dimensions.HalfEdgeThickness;
  if (h.Column) {
    for (int q = 0; q < 4; ++q) {
      Quadrant(q);
      const NodeHalf::Plane& p = h.Of(q < 2);
      const bool out = q % 2 == 0 ? p.OutMinus : p.OutPlus;
      const bool in = q % 2 == 0 ? p.InMinus : p.InPlus;
      // With hw equal to ht the arms do not reach beyond the centre, so these side faces would
      // have no area.
      if (Dimensions.HalfEdgeWidth != ht) {
        for (const int t : {B2, B8, B15, B22, B14}) AddB(b, t, ht);
        strip_.Break();
        for (const int t : {B2, B8, B15, B22, B14}) AddB(b, t, -ht);
      }
      // Where no strut leaves, the arm needs its own end face at -hw. If a strut arrives from the
      // far side, the flat strip between -ss and -hw at height 0 is open as well and is closed
      // here.
      if (!out) {
        strip_.Break();
        for (const int t : {B14, B15, B2}) {
          AddB(b, t, ht);
          AddB(b, t, -ht);
        }
        if (in) {
          strip_.Break();
          for (const int t : {B1, B14}) {
            AddB(b, t, ht);
            AddB(b, t, -ht);
          }
        }
      }
    }
    return;
  }
  for (const bool alongX : {true, false}) {
    strip_.AlongX = alongX;
    strip_.Mirror1 = false;
    strip_.NewStrip();
    const NodeHalf::Plane& p = h.Of(alongX);
    const NodeHalf::Plane& o = h.Of(!alongX);
    if (p.OutMinus || p.OutPlus) {
      if (o.OutMinus || o.OutPlus) EmitNodePlaneWithOther(b, h, alongX);
      else EmitNodePlaneAlone(b, h, alongX);
    } else if (!h.Foundation) {
      // On a foundation this is skipped, as EmitFoundationBlockTop draws the flat pieces at
      // UpperZ.
      EmitNodePlaneTop(b, h, alongX);
    }
  }
}

// Struts leave this half in both planes.
void MDiamondGridConvertorOutputBeams::EmitNodePlaneWithOther(const Base& b, const NodeHalf& h, bool alongX) {
  // The two planes meet in the middle, so each draws only its own faces up to the line at B16. B23
  // and B24 mark where the slopes run into the slab of the other plane.
  const int32_t ht = Dimensions.HalfEdgeThickness;
  const NodeHalf::Plane& p = h.Of(alongX);
  const NodeHalf::Plane& o = h.Of(!alongX);
  const auto add = [&](int t, int sign) { AddB(b, t, sign * ht); };
  for (int side = 0; side < 2; ++side) {
    strip_.Mirror1 = side == 1;
    strip_.NewStrip();
    const bool out = side == 0 ? p.OutMinus : p.OutPlus;
    const bool in = side == 0 ? p.InMinus : p.InPlus;
    const bool opposite = side == 0 ? p.OutPlus : p.OutMinus;
    add(B14, -1), add(B22, -1), add(B15, -1), add(B23, -1);
    if (out) {
      add(B2, -1), add(B24, -1), add(B2, 1), add(B24, 1), add(B15, 1), add(B23, 1), add(B14, 1), add(B22, 1);
      strip_.Break();
      add(B24, -1), AddB(b, B16, 0), add(B24, 1);
      const bool both = o.OutMinus && o.OutPlus;
      // With struts on both sides of the other plane, neither side of the centre is open and the
      // extra pieces below are not needed.
      if (both) continue;
      // The minus strut of the other plane covers the side at -ht, leaving the one at +ht to be
      // closed. In the other branch it is the reverse, since the caller guarantees that at least
      // one of the two leaves.
      if (o.OutMinus) {
        strip_.NewStrip();
        if (opposite) {
          add(B23, 1), add(B24, 1), add(B16, 1), AddB(b, B16, 0);
          // This triangle spans from B23 to B26 across the centre, so it belongs to both sides and
          // is drawn on the first pass only.
          if (side == 0) {
            strip_.NewStrip();
            add(B23, 1), add(B16, 1), add(B26, 1);
          }
        } else {
          add(B26, 1), add(B23, 1), AddB(b, B16, 0), add(B24, 1);
        }
      } else {
        strip_.NewStrip();
        if (opposite) {
          add(B23, -1), add(B16, -1), add(B24, -1), AddB(b, B16, 0);
          if (side == 0) {
            strip_.NewStrip();
            add(B23, -1), add(B26, -1), add(B16, -1);
          }
        } else {
          add(B23, -1), add(B26, -1), add(B24, -1), AddB(b, B16, 0);
        }
      }
    } else {
      add(B15, 1), add(B23, 1), add(B14, 1), add(B22, 1);
      strip_.Break();
      add(B14, -1), add(B15, -1);
      // With an arriving strut the strip also takes in B1, to cover the flat end from -hw out to
      // -ss; without one the end face at -hw is enough.
      if (in) add(B1, -1), add(B15, 1), add(B1, 1), add(B14, 1);
      else add(B14, 1), add(B15, 1);
    }
  }
}

// Struts leave this half in this plane only.
void MDiamondGridConvertorOutputBeams::EmitNodePlaneAlone(const Base& b, const NodeHalf& h, bool alongX) {
  // No member of the other plane interrupts the slab, so its side faces run straight to B16 and
  // need no corners at B23 or B24.
  const int32_t ht = Dimensions.HalfEdgeThickness;
  const NodeHalf::Plane& p = h.Of(alongX);
  const auto add = [&](int t, int sign) { AddB(b, t, sign * ht); };
  for (int side = 0; side < 2; ++side) {
    strip_.Mirror1 = side == 1;
    strip_.NewStrip();
    const bool out = side == 0 ? p.OutMinus : p.OutPlus;
    const bool in = side == 0 ? p.InMinus : p.InPlus;
    add(B14, -1), add(B22, -1), add(B15, -1), add(B16, -1);
    if (out) {
      add(B2, -1), add(B16, 1), add(B2, 1);
      strip_.NewStrip();
      add(B2, 1), add(B16, 1), add(B15, 1), add(B22, 1), add(B14, 1);
      strip_.NewStrip();
    } else {
      add(B15, 1), add(B16, 1), add(B14, 1), add(B22, 1);
      strip_.Break();
      if (in) add(B14, -1), add(B15, -1), add(B1, -1), add(B15, 1), add(B1, 1), add(B14, 1);
      else add(B14, -1), add(B15, -1), add(B14, 1), add(B15, 1);
    }
  }
  // The two sides leave a triangle open at the centre on each face of the slab, between B22, B27
  // and B16. It is closed after the loop so that it is drawn once.
  strip_.Break();
  add(B22, -1), add(B27, -1), add(B16, -1);
  strip_.Break();
  add(B22, 1), add(B27, 1), add(B16, 1);
}

// Nothing leaves this half in this plane: the flat end of the arriving members.
void MDiamondGridConvertorOutputBeams::EmitNodePlaneTop(const Base& b, const NodeHalf& h, bool alongX) {
  const int32_t ht = Dimensions.HalfEdgeThickness;
  const NodeHalf::Plane& p = h.Of(alongX);
  const NodeHalf::Plane& o = h.Of(!alongX);
  // With no arriving strut in this plane and no column on the far side there is no end to close.
  if (!p.InMinus && !p.InPlus && !h.ColumnOther) return;
  const auto pair = [&](int t) {
    AddB(b, t, ht);
    AddB(b, t, -ht);
  };
  if (p.InMinus) pair(B1);
  pair(B14);
  pair(B22);
  // The centre square must be drawn by one plane at most. It is left out when struts leave in the
  // other plane, and in the y plane also when the x plane has already drawn it as part of its own
  // flat end.
  if (o.OutMinus || o.OutPlus || (!alongX && (h.ColumnOther || o.InMinus || o.InPlus))) strip_.Break();
  pair(B27);
  pair(B18);
  if (p.InPlus) pair(B4);
}

// Joins two cross-shaped sections, with arms reaching a at p and b at q, so different widths give
// a taper. Both ends stay open; EmitConnection adds the caps and has already opened the output
// group.
void MDiamondGridConvertorOutputBeams::EmitSegment(const MConnectionPoint& p, const MConnectionPoint& q, int32_t a,
                                                  int32_t b) {
  const int32_t ht = Dimensions.HalfEdgeThickness;
  // Arms are 2 * ht thick unless the beam is thinner. With ht = 40, a width of 100 gives arms 80
  // thick, while a width of 25 gives a plain square of side 50.
  const int32_t ma = std::min(a, ht), mb = std::min(b, ht);
  const Base bp{p.X, p.Y, p.Z}, bq{q.X, q.Y, q.Z};
  strip_.Reset();
  for (int r = 0; r < 4; ++r) {
    Quadrant(r);
    Add(bq, -mb, -mb, 0), Add(bp, -ma, -ma, 0);
    Add(bq, -b, -mb, 0), Add(bp, -a, -ma, 0);
    Add(bq, -b, mb, 0), Add(bp, -a, ma, 0);
    Add(bq, -mb, mb, 0), Add(bp, -ma, ma, 0);
  }
}

void MDiamondGridConvertorOutputBeams::EmitCap(const MConnectionPoint& p, int32_t a, bool upper) {
  const int32_t m = std::min(a, Dimensions.HalfEdgeThickness);
  const Base b{p.X, p.Y, p.Z};
  // The sign swaps the two vertices across the arm, which turns the faces over: the same list
  // serves a cap that looks up and one that looks down.
  const int32_t s = upper ? -1 : 1;
  strip_.Reset();
  for (int r = 0; r < 4; ++r) {
    Quadrant(r);
    Add(b, -m, s * m, 0), Add(b, -m, -s * m, 0), Add(b, -a, s * m, 0), Add(b, -a, -s * m, 0);
  }
  // The loop ends on the mirrored y arm. The centre square is given in plain coordinates, so those
  // settings have to be cleared first.
  strip_.Reset();
  strip_.NewStrip();
  Add(b, -m, -s * m, 0), Add(b, -m, s * m, 0), Add(b, m, -s * m, 0), Add(b, m, s * m, 0);
}

// Draws a flat box along the line from p0 to p1, reaching half of HalfBeam beyond p0 and a beyond
// p1, with f above and below p1.Z. With p0 at x = 100, p1 at x = 0, a = 10 and HalfBeam = 20, it
// runs from x = -10 to x = 110 and is 20 wide.
void MDiamondGridConvertorOutputBeams::EmitPad(const MConnectionPoint& p0, const MConnectionPoint& p1, int32_t a,
                                              int32_t f) {
  const double dx = double(p0.X) - p1.X, dy = double(p0.Y) - p1.Y;
  const double m = std::sqrt(dx * dx + dy * dy);
  // Points with the same x and y give no direction, and the divisions by m below would fail.
  if (m == 0.0) return;
  const auto r = [](double v) { return static_cast<int32_t>(std::trunc(v + 0.5)); };
  const double half = Dimensions.HalfBeam / 2.0;
  const int32_t sx = p1.X - r(a * dx / m), sy = p1.Y - r(a * dy / m);
  const int32_t tx = p0.X + r(half * dx / m), ty = p0.Y + r(half * dy / m);
  // The offset is at right angles to the line and is rounded once, then added for one long edge
  // and subtracted for the other, so both lie equally far from the axis.
  const int32_t ox = r(half * dy / m), oy = -r(half * dx / m);
  const int32_t z = p1.Z;
  strip_.Reset();
  strip_.NewStrip();
  const auto v = [&](int32_t x, int32_t y, int32_t dz) { strip_.Add(x, y, z, 0, 0, dz); };
  // Around the four sides, then top and bottom.
  v(sx + ox, sy + oy, f), v(sx + ox, sy + oy, -f), v(tx + ox, ty + oy, f), v(tx + ox, ty + oy, -f);
  v(tx - ox, ty - oy, f), v(tx - ox, ty - oy, -f), v(sx - ox, sy - oy, f), v(sx - ox, sy - oy, -f);
  // Repeating the first two corners closes the ring: ten vertices give eight triangles, two for
  // each side.
  v(sx + ox, sy + oy, f), v(sx + ox, sy + oy, -f);
  strip_.NewStrip();
  v(sx + ox, sy + oy, f), v(tx + ox, ty + oy, f), v(sx - ox, sy - oy, f), v(tx - ox, ty - oy, f);
  strip_.NewStrip();
  v(tx + ox, ty + oy, -f), v(sx + ox, sy + oy, -f), v(tx - ox, ty - oy, -f), v(sx - ox, sy - oy, -f);
}

// Draws a connection as a run of segments with a cap at each end. Fewer than two points make no
// beam, and the check comes first so that no empty output group is opened.
void MDiamondGridConvertorOutputBeams::EmitConnection(const MGridConnectionElement& c) {
  const MConnection& con = *c.Connection;
  const std::vector<MConnectionPoint>& p = con.Points;
  const std::size_t n = p.size();
  if (n < 2) return;
  format_.BeginConnectionOutput(con.Category, con.Kind);
  if (con.Kind == DGu2P) {
    EmitCap(p[n - 1], c.Lower, false);
    const auto segment = [this](const auto&... a) { EmitSegment(a...); };
    detail::EmitLowerRun(p, 0, c.Middle, c.Lower, segment);
    // Two points make a single segment, so the upper cap then has the lower width too.
    EmitCap(p[0], n > 2 ? c.Middle : c.Lower, true);
    return;
  }
  std::size_t f = 0;
  // A level first stretch is drawn as a pad instead of a beam, unless the half height is negative.
  // The beam then starts at point 1, and f shifts the later indices accordingly.
  if (p[0].Z == p[1].Z && c.PadHalfHeight >= 0) {
    EmitPad(p[0], p[1], c.Upper, c.PadHalfHeight);
    f = 1;
  }
  EmitCap(p[f], c.Upper, true);
  if (con.Kind == UP2P) {
    const std::size_t g = f + 2;
    if (f + 1 < n) EmitSegment(p[f], p[f + 1], c.Upper, c.Upper);
    if (f + 2 < n) EmitSegment(p[f + 1], p[f + 2], c.Upper, c.Middle);
    // The lower cap closes the last segment with the width it ends in: the
    // lower width when the lower end lies beyond g, else the width of the
    // segment that reaches it.
    const int32_t end = n - 1 > g ? c.Lower : (n - 1 == g ? c.Middle : c.Upper);
    EmitCap(p[n - 1], end, false);
    const auto segment = [this](const auto&... a) { EmitSegment(a...); };
    detail::EmitLowerRun(p, g, c.Middle, c.Lower, segment);
    return;
  }
  const MGeneratorDimensions& d = Dimensions;
  // Only a remainder of zero matters, so negative distances need no special care. The first test
  // guards against a remainder by zero.
  const auto offRaster = [&](const MConnectionPoint& q) {
    return d.HalfDiamondWidth != 0 &&
           ((q.X - d.ColumnOriginX) % d.HalfDiamondWidth != 0 || (q.Y - d.RowOriginY) % d.HalfDiamondWidth != 0);
  };
  std::size_t last = f;
  int32_t width = c.Upper;
  for (std::size_t k = f + 1; k < n; ++k) {
    // The first segment is drawn even when it goes below the lattice. Later ones stop here, and
    // last and width still describe the final drawn point for the cap.
    if (k > f + 1 && p[k].Z < d.LatticeBottomZ) {
      // In a grid foundation, off the lattice raster: the beam ends on the
      // connection's foundation slot, whose top stands at the last drawn
      // point; when the slot's top is elsewhere the beam keeps its cap.
      if (d.GridFoundation != 0 && offRaster(p[k]) && c.FoundationSlot != nullptr &&
          c.FoundationSlot->HalfWidth > 0) {
        const MConnectionPoint& e = p[n - 1];
        const bool joined = p[last].X == e.X && p[last].Y == e.Y && p[last].Z == e.Z + c.FoundationSlot->HalfWidth;
        // A joined beam passes its width so that its footprint is left out of the slot's top, and
        // it then needs no lower cap. A width of 0 asks for a complete top.
        EmitFoundationSlot(e, *c.FoundationSlot, joined ? width : 0);
        if (joined) return;
      }
      break;
    }
    // The second segment is the taper: it starts with the upper width and ends with the middle
    // one. All later segments keep the middle width.
    const int32_t a = k == f + 1 ? c.Upper : (k == f + 2 ? c.Upper : c.Middle);
    const int32_t bw = k == f + 1 ? c.Upper : c.Middle;
    EmitSegment(p[k - 1], p[k], a, bw);
    width = bw;
    last = k;
  }
  EmitCap(p[last], width, false);
}

void MDiamondGridConvertorOutputBeams::EmitFoundationSlot(const MConnectionPoint& e, const MConnectionLeg& slot,
                                                         int32_t width) {
  // A cross-shaped block 2 x ht thick from e.z up by the slot's depth, its
  // arms reaching the slot's x and y ranges. The beam ends on its top (open,
  // with half width `width`): the top is the block's cross less the beam's.
  const int32_t depth = slot.HalfWidth;
  const int32_t m = Dimensions.HalfEdgeThickness;
  const int32_t b = width, mb = std::min(width, m);
  const int32_t least = std::max(b, m);
  // Here the leg's fields serve as the block's extents: HalfWidth is its depth, ContactStart and
  // MarginEnd its x range, TransitionStart and TransitionEnd its y range. No arm is made shorter
  // than the beam or the block's half thickness. The entries follow the order of Quadrant: -x, +x,
  // -y, +y.
  const int32_t reach[4] = {std::max(e.X - slot.ContactStart, least), std::max(slot.MarginEnd - e.X, least),
                            std::max(e.Y - slot.TransitionStart, least), std::max(slot.TransitionEnd - e.Y, least)};
  const Base top{e.X, e.Y, e.Z + depth}, bottom{e.X, e.Y, e.Z};
  // A beam as thick as the block meets the block's sides at d = -b.
  const bool split = b > m;
  strip_.Reset();
  for (int q = 0; q < 4; ++q) {
    const int32_t r = reach[q];
    Quadrant(q);
    Add(bottom, -m, -m, 0), Add(top, -m, -m, 0);
    // The extra corners at -b give the side face vertices where the beam's edge touches it, so the
    // two meshes share them.
    if (split && b < r) Add(bottom, -b, -m, 0), Add(top, -b, -m, 0);
    Add(bottom, -r, -m, 0), Add(top, -r, -m, 0), Add(bottom, -r, m, 0), Add(top, -r, m, 0);
    if (split && b < r) Add(bottom, -b, m, 0), Add(top, -b, m, 0);
    Add(bottom, -m, m, 0), Add(top, -m, m, 0);
  }
  // The bottom: the arms (split where the sides are), then the centre.
  strip_.Reset();
  for (int q = 0; q < 4; ++q) {
    Quadrant(q);
    Add(bottom, -m, m, 0), Add(bottom, -m, -m, 0);
    if (split && b < reach[q]) Add(bottom, -b, m, 0), Add(bottom, -b, -m, 0);
    Add(bottom, -reach[q], m, 0), Add(bottom, -reach[q], -m, 0);
  }
  strip_.Reset();
  strip_.NewStrip();
  Add(bottom, -m, -m, 0), Add(bottom, -m, m, 0), Add(bottom, m, -m, 0), Add(bottom, m, m, 0);
  // The top, facing up: triangles counter-clockwise in (d, e) of each arm.
  const auto up = [&](std::array<int32_t, 2> p0, std::array<int32_t, 2> p1, std::array<int32_t, 2> p2) {
    const int64_t cross = int64_t(p1[0] - p0[0]) * (p2[1] - p0[1]) - int64_t(p1[1] - p0[1]) * (p2[0] - p0[0]);
    // Triangles without area arise when the beam is as wide as the block's slab or has width 0;
    // they are dropped.
    if (cross == 0) return;
    // For the points (-30, -10), (-50, -10), (-50, 10) the product is -20 * 20 = -400, so the last
    // two are exchanged to make the triangle face up.
    if (cross < 0) std::swap(p1, p2);
    strip_.NewStrip();
    Add(top, p0[0], p0[1], 0), Add(top, p1[0], p1[1], 0), Add(top, p2[0], p2[1], 0);
  };
  strip_.Reset();
  for (int q = 0; q < 4; ++q) {
    const int32_t r = reach[q];
    Quadrant(q);
    if (split) {
      // The beam covers the centre and its arm up to -b.
      if (b < r) up({-b, -m}, {-r, -m}, {-r, m}), up({-b, -m}, {-r, m}, {-b, m});
    } else {
      // The ring between the block's arm and the beam's square of half side mb.
      up({-m, -m}, {-r, -m}, {-mb, -mb});
      up({-mb, -mb}, {-r, -m}, {-r, m});
      up({-mb, -mb}, {-r, m}, {-mb, mb});
      up({-mb, mb}, {-r, m}, {-m, m});
    }
  }
}

// Visits each cell of the level and draws the node block, then the walls and bars that start
// there. A cell records only members towards the higher index, so each is drawn once, by the cell
// it starts from.
void MDiamondGridConvertorOutputBeams::EmitFoundation(const ColumnRecord* columns, const MGridElementFlags& flags,
                                                     uint8_t rigidFoundationStart) {
  if (columns == nullptr || flags.Flags == nullptr) return;
  // A rigid foot is drawn only when it is wider than the wall itself; otherwise the step outwards
  // would have no width.
  const bool rigid = rigidFoundationStart != 0 && Dimensions.RigidHalfWidth > Dimensions.HalfEdgeThickness;
  const auto marks = [&](int64_t i, int64_t j) -> uint8_t {
    // The neighbours asked for are the left one and the one below, so only negative indices can
    // fall outside the grid. They count as carrying nothing.
    if (i < 0 || j < 0) return 0;
    return columns[j * flags.CellsPerRow + i].Marks;
  };
  using C = ColumnRecord;
  using F = MGridElementFlags;
  for (int64_t j = 0; j < flags.RowCount; ++j) {
    for (int64_t i = 0; i < flags.CellsPerRow; ++i) {
      const uint8_t own = marks(i, j), left = marks(i - 1, j), below = marks(i, j - 1);
      // Each cell has two flag bytes: the first holds the x struts, the second the y struts and
      // both column flags.
      const uint8_t* f = flags.Flags + 2 * (j * flags.CellsPerRow + i);
      BlockInputs in{};
      in.X = {(left & C::FoundationWallX) != 0, (own & C::FoundationWallX) != 0, (left & C::FoundationBarX) != 0,
              (own & C::FoundationBarX) != 0, i % 2 == 0};
      in.Y = {(below & C::FoundationWallY) != 0, (own & C::FoundationWallY) != 0, (below & C::FoundationBarY) != 0,
              (own & C::FoundationBarY) != 0, j % 2 == 0};
      in.Column = (f[1] & (F::ColumnOutX | F::ColumnOutY)) != 0;
      in.StrutMinusX = (f[0] & F::OutMinusX) != 0;
      in.StrutPlusX = (f[0] & F::OutPlusX) != 0;
      in.StrutMinusY = (f[1] & F::OutMinusY) != 0;
      in.StrutPlusY = (f[1] & F::OutPlusY) != 0;
      const Base n{NodeX(i), NodeY(j), 0};
      EmitFoundationBlock(n, in, rigid);
      if (own & C::FoundationWallX) EmitFoundationWall(n, i, true, rigid);
      if (own & C::FoundationWallY) EmitFoundationWall(n, j, false, rigid);
      if (own & C::FoundationBarX) EmitFoundationBar(n, true);
      if (own & C::FoundationBarY) EmitFoundationBar(n, false);
    }
  }
}

namespace {

// The half widths and heights a foundation node block and its wall arms are
// drawn with, from the dimensions of the level (internal units): hw, ht the
// half edge width and thickness; L, U the level's bottom and top; Lr, Ls the
// tops of the rigid and notch bands; Lm the bottom plus the half gap; Us the
// bottom of the upper notch band; Ue the top less the edge width; W the half
// width of a wall (rigid or not); noNotch: notches too low to draw;
// upperBand: an upper notch band that differs from the edge width.
struct BlockLevels {
  // Initialisation and the structured bindings that unpack this struct go by position. The first
  // ten fields share one type, so reordering them would mix up values without a compile error.
  int32_t hw, ht, L, U, Lr, Ls, Lm, Us, Ue, W;
  bool noNotch, upperBand;
};

// With L = 0, U = 200, a rigid band of 40, a notch band of 60, a half gap of 100 and an edge width
// of 50, the levels are Lr 40, Ls 60, Lm 100, Us 140 and Ue 150, and upperBand is true.
BlockLevels FoundationBlockLevels(const MGeneratorDimensions& dm, bool rigid) {
  const int32_t L = dm.LowerZ, U = dm.UpperZ;
  return {dm.HalfEdgeWidth,
          dm.HalfEdgeThickness,
          L,
          U,
          L + dm.RigidBandHeight,
          L + dm.NotchBandHeight,
          L + dm.FoundationHalfGap,
          U - dm.NotchBandHeight,
          U - dm.EdgeWidth,
          rigid ? dm.RigidHalfWidth : dm.HalfEdgeThickness,
          dm.FoundationNotchHeight < 2,
          dm.NotchBandHeight != dm.EdgeWidth};
}

}  // namespace

// Draws the block at a node where walls or bars meet. Each axis is handled by what it carries: its
// own walls, only the other axis's walls, or bars alone. Faces towards a joining member stay open.
void MDiamondGridConvertorOutputBeams::EmitFoundationBlock(const Base& n, const BlockInputs& in, bool rigid) {
  const auto [hw, ht, L, U, Lr, Ls, Lm, Us, Ue, W, noNotch, upperBand] = FoundationBlockLevels(Dimensions, rigid);
  const auto v = [&](int32_t z, int32_t d, int32_t e) { Add(n, d, e, z); };
  const bool anyWall = in.X.Wall() || in.Y.Wall(), anyBar = in.X.Bar() || in.Y.Bar();
  if (!anyWall && !anyBar) return;
  format_.BeginFoundationOutput();
  strip_.Reset();
  for (const bool alongX : {true, false}) {
    const BlockInputs::Axis& a = in.Of(alongX);
    const BlockInputs::Axis& o = in.Of(!alongX);
    strip_.AlongX = alongX;
    strip_.Mirror1 = strip_.Mirror2 = false;
    strip_.NewStrip();
    if (a.Wall()) {
      EmitFoundationBlockWallArms(n, a, o, rigid);
    } else if (o.Wall()) {
      // The centre's side faces toward this axis.
      const bool through = !noNotch && !o.Even && o.WallIn && o.WallOut;
      // When the other axis's notch passes through the node, the side between Ls and Us is left
      // open, and the strip is interrupted instead of crossing Lm.
      for (int side = 0; side < 2; ++side) {
        const bool barHere = side == 0 ? a.BarIn : a.BarOut;
        strip_.Mirror1 = side == 1;
        strip_.NewStrip();
        v(L, -W, W), v(L, -W, -W);
        if (rigid) v(Lr, -W, W), v(Lr, -W, -W), v(Lr, -ht, ht), v(Lr, -ht, -ht);
        v(Ls, -ht, ht), v(Ls, -ht, -ht);
        if (!through) v(Lm, -ht, ht), v(Lm, -ht, -ht);
        else strip_.Break();
        v(Us, -ht, ht), v(Us, -ht, -ht);
        if (upperBand) v(Ue, -ht, ht), v(Ue, -ht, -ht);
        if (a.Bar()) {
          // A bar's arm from Ue to U on this side: its bottom continues the
          // centre's side, then its end where no bar leaves.
          v(Ue, -hw, ht), v(Ue, -hw, -ht);
          if (!barHere) v(U, -hw, ht), v(U, -hw, -ht);
          strip_.Break();
          v(Ue, -ht, ht), v(Ue, -hw, ht), v(U, -ht, ht), v(U, -hw, ht);
          strip_.Break();
          v(Ue, -hw, -ht), v(Ue, -ht, -ht), v(U, -hw, -ht), v(U, -ht, -ht);
        } else {
          v(U, -ht, ht), v(U, -ht, -ht);
        }
      }
      // The open passage needs a floor at Ls and a ceiling at Us across the centre; the arms of
      // the other axis supply only their own parts.
      if (through) {
        strip_.Mirror1 = false;
        strip_.NewStrip();
        v(Ls, -ht, ht), v(Ls, -ht, -ht), v(Ls, ht, ht), v(Ls, ht, -ht);
        strip_.Break();
        v(Us, -ht, -ht), v(Us, -ht, ht), v(Us, ht, -ht), v(Us, ht, ht);
      }
    } else if (a.Bar()) {
      for (int side = 0; side < 2; ++side) {
        const bool barHere = side == 0 ? a.BarIn : a.BarOut;
        strip_.Mirror1 = side == 1;
        strip_.NewStrip();
        v(U, -ht, ht), v(Ue, -ht, ht), v(U, -hw, ht), v(Ue, -hw, ht);
        // A bar that continues here joins at -hw, so the break leaves the end face out; otherwise
        // the strip runs on around the end.
        if (barHere) strip_.Break();
        v(U, -hw, -ht), v(Ue, -hw, -ht), v(U, -ht, -ht), v(Ue, -ht, -ht);
        strip_.Break();
        v(Ue, -ht, ht), v(Ue, -ht, -ht), v(Ue, -hw, ht), v(Ue, -hw, -ht);
      }
      if (!o.Bar()) {
        // No arms of the other axis: the centre's sides close the bar block.
        strip_.Mirror1 = false;
        strip_.NewStrip();
        v(U, ht, ht), v(Ue, ht, ht), v(U, -ht, ht), v(Ue, -ht, ht);
        strip_.Break();
        v(U, -ht, -ht), v(Ue, -ht, -ht), v(U, ht, -ht), v(Ue, ht, -ht);
      }
    }
  }
  // The bottom of the centre.
  strip_.AlongX = true;
  strip_.Mirror1 = strip_.Mirror2 = false;
  strip_.NewStrip();
  // Walls reach down to L with half width W, which is the wider foot when rigid. Bars alone hang
  // at Ue and have the plain thickness.
  if (anyWall) v(L, -W, -W), v(L, -W, W), v(L, W, -W), v(L, W, W);
  else v(Ue, -ht, -ht), v(Ue, -ht, ht), v(Ue, ht, -ht), v(Ue, ht, ht);
  EmitFoundationBlockTop(n, in);
}

// The arms of a block whose axis carries a wall: side faces (with the notch
// opening at an odd node between two walls), end faces where no wall joins,
// and bottoms.
void MDiamondGridConvertorOutputBeams::EmitFoundationBlockWallArms(const Base& n, const BlockInputs::Axis& a,
                                                                  const BlockInputs::Axis& o, bool rigid) {
  const auto [hw, ht, L, U, Lr, Ls, Lm, Us, Ue, W, noNotch, upperBand] = FoundationBlockLevels(Dimensions, rigid);
  const auto v = [&](int32_t z, int32_t d, int32_t e) { Add(n, d, e, z); };
  // Both arms are drawn from the negative side. Here and There are the flags of this side and the
  // opposite one, exchanged along with Mirror1.
  for (int side = 0; side < 2; ++side) {
    const bool wallHere = side == 0 ? a.WallIn : a.WallOut;
    const bool wallThere = side == 0 ? a.WallOut : a.WallIn;
    const bool barHere = side == 0 ? a.BarIn : a.BarOut;
    const bool opening = !noNotch && !a.Even && a.WallIn && a.WallOut;
    strip_.Mirror1 = side == 1;
    // The arm's side faces, at e = -ht and mirrored to +ht.
    for (const bool mirror : {false, true}) {
      strip_.Mirror2 = mirror;
      strip_.NewStrip();
      v(L, -hw, -W), v(L, -W, -W);
      if (rigid) v(Lr, -hw, -W), v(Lr, -W, -W), v(Lr, -hw, -ht), v(Lr, -ht, -ht);
      v(Ls, -hw, -ht), v(Ls, -ht, -ht);
      if (!opening) v(Lm, -hw, -ht), v(Lm, -ht, -ht);
      else strip_.Break();
      v(Us, -hw, -ht), v(Us, -ht, -ht);
      if (upperBand) v(Ue, -hw, -ht), v(Ue, -ht, -ht);
      v(U, -hw, -ht), v(U, -ht, -ht);
    }
    strip_.Mirror2 = false;
    // The arm's end face where no wall joins (or the notch of an arriving
    // wall ends here).
    const bool closesNotch = !noNotch && !a.Even && !wallThere;
    // Where a wall joins but its notch cannot pass on, only the part from Ls to Us is closed.
    // Where no wall joins, the face runs from the bottom up, and stops at Ue if a bar leaves
    // there.
    if (!wallHere || closesNotch) {
      strip_.NewStrip();
      if (!wallHere) {
        if (rigid) {
          v(Lr, -hw, W), v(L, -hw, W), v(Lr, -hw, ht), v(L, -hw, -W), v(Lr, -hw, -ht), v(Lr, -hw, -W);
          strip_.Break();
          v(Lr, -hw, ht), v(Lr, -hw, -ht);
        } else {
          v(L, -hw, ht), v(L, -hw, -ht);
        }
      }
      v(Ls, -hw, ht), v(Ls, -hw, -ht), v(Lm, -hw, ht), v(Lm, -hw, -ht), v(Us, -hw, ht), v(Us, -hw, -ht);
      if (!wallHere) {
        if (upperBand) v(Ue, -hw, ht), v(Ue, -hw, -ht);
        if (!barHere) v(U, -hw, ht), v(U, -hw, -ht);
      }
    }
    if (opening) {
      strip_.NewStrip();
      v(Ls, -ht, ht), v(Ls, -hw, ht), v(Ls, -ht, -ht), v(Ls, -hw, -ht);
      strip_.Break();
      v(Us, -hw, ht), v(Us, -ht, ht), v(Us, -hw, -ht), v(Us, -ht, -ht);
      // With walls on the other axis the centre is solid, so the opening ends at -ht and needs a
      // face there.
      if (o.Wall()) {
        strip_.Break();
        v(Ls, -ht, ht), v(Ls, -ht, -ht), v(Lm, -ht, ht), v(Lm, -ht, -ht), v(Us, -ht, ht), v(Us, -ht, -ht);
      }
    }
    // The arm's bottom.
    strip_.NewStrip();
    v(L, -hw, -W), v(L, -hw, W), v(L, -W, -W), v(L, -W, W);
  }
}

// The block's top at U, where no lattice member stands on it.
void MDiamondGridConvertorOutputBeams::EmitFoundationBlockTop(const Base& n, const BlockInputs& in) {
  const int32_t hw = Dimensions.HalfEdgeWidth, ht = Dimensions.HalfEdgeThickness, ss = Dimensions.StrutHalfSpan;
  const int32_t U = Dimensions.UpperZ;
  const auto v = [&](int32_t z, int32_t d, int32_t e) { Add(n, d, e, z); };
  strip_.AlongX = true;
  strip_.Mirror1 = strip_.Mirror2 = false;
  // Any wall or bar on an axis gives the block arms in that axis; the pieces below compare these
  // arms with the lattice members standing on them.
  const bool strutX = in.StrutMinusX || in.StrutPlusX, strutY = in.StrutMinusY || in.StrutPlusY;
  const bool x = in.X.Wall() || in.X.Bar(), y = in.Y.Wall() || in.Y.Bar();
  const auto piece = [&](std::initializer_list<std::array<int32_t, 2>> xy) {
    strip_.NewStrip();
    for (const auto& p : xy) v(U, p[0], p[1]);
  };
  if (!in.Column && !strutX && x) {
    piece({{-hw, ht}, {-hw, -ht}, {-ht, ht}, {-ht, -ht}});
    strip_.Break();
    v(U, ht, ht), v(U, ht, -ht), v(U, hw, ht), v(U, hw, -ht);
  }
  if (!in.Column && !strutY && y) {
    piece({{-ht, -hw}, {ht, -hw}, {-ht, -ht}, {ht, -ht}});
    strip_.Break();
    v(U, -ht, ht), v(U, ht, ht), v(U, -ht, hw), v(U, ht, hw);
  }
  // The centre is covered as soon as a column or any strut stands on the node.
  if (!in.Column && !strutX && !strutY) piece({{-ht, ht}, {-ht, -ht}, {ht, ht}, {ht, -ht}});
  const bool wallMinusX = in.X.WallIn || in.X.BarIn, wallPlusX = in.X.WallOut || in.X.BarOut;
  const bool wallMinusY = in.Y.WallIn || in.Y.BarIn, wallPlusY = in.Y.WallOut || in.Y.BarOut;
  // The stretch between hw and ss belongs to the block, since walls and bars begin their own top
  // face at ss. It is drawn only where no strut foot covers it.
  if (!in.StrutMinusX && wallMinusX) piece({{-ss, ht}, {-ss, -ht}, {-hw, ht}, {-hw, -ht}});
  if (!in.StrutPlusX && wallPlusX) piece({{hw, ht}, {hw, -ht}, {ss, ht}, {ss, -ht}});
  if (!in.StrutMinusY && wallMinusY) piece({{-ht, -ss}, {ht, -ss}, {-ht, -hw}, {ht, -hw}});
  if (!in.StrutPlusY && wallPlusY) piece({{-ht, hw}, {ht, hw}, {-ht, ss}, {ht, ss}});
  // Here a strut foot has nothing beneath it. The vertices run the other way round, because this
  // face is the underside and looks down.
  if (in.StrutMinusX && !wallMinusX) piece({{-ss, -ht}, {-ss, ht}, {-hw, -ht}, {-hw, ht}});
  if (in.StrutPlusX && !wallPlusX) piece({{hw, -ht}, {hw, ht}, {ss, -ht}, {ss, ht}});
  if (in.StrutMinusY && !wallMinusY) piece({{ht, -ss}, {-ht, -ss}, {ht, -hw}, {-ht, -hw}});
  if (in.StrutPlusY && !wallPlusY) piece({{ht, hw}, {-ht, hw}, {ht, ss}, {-ht, ss}});
  // Members standing on an axis without wall or bar leave the underside of the node's arms open
  // between ht and hw.
  if ((in.Column || strutX) && !x) {
    piece({{-hw, -ht}, {-hw, ht}, {-ht, -ht}, {-ht, ht}});
    piece({{ht, -ht}, {ht, ht}, {hw, -ht}, {hw, ht}});
  }
  if ((in.Column || strutY) && !y) {
    piece({{ht, -hw}, {-ht, -hw}, {ht, -ht}, {-ht, -ht}});
    piece({{ht, ht}, {-ht, ht}, {ht, hw}, {-ht, hw}});
  }
}

// Draws the wall between two node blocks, from hw to H - hw, with no end faces because the blocks
// join there. With H = 500, hw = 30 and ss = 80, the sides run from 30 to 470 and the top face
// from 80 to 420.
void MDiamondGridConvertorOutputBeams::EmitFoundationWall(const Base& n, int64_t index, bool alongX, bool rigid) {
  const MGeneratorDimensions& dm = Dimensions;
  const int32_t hw = dm.HalfEdgeWidth, ht = dm.HalfEdgeThickness, ss = dm.StrutHalfSpan, H = dm.HalfDiamondWidth;
  const int32_t L = dm.LowerZ, U = dm.UpperZ, Lr = L + dm.RigidBandHeight, Ls = L + dm.NotchBandHeight;
  const int32_t Lm = L + dm.FoundationHalfGap, Us = U - dm.NotchBandHeight, Ue = U - dm.EdgeWidth;
  const int32_t w = dm.RigidHalfWidth, a = H - hw, c = H - ss;
  const auto v = [&](int32_t z, int32_t d, int32_t e) { Add(n, d, e, z); };
  format_.BeginFoundationOutput();
  strip_.Reset();
  strip_.AlongX = alongX;
  strip_.NewStrip();
  // Lower band.
  v(Ls, hw, ht), v(Ls, a, ht);
  if (!rigid) {
    v(L, hw, ht), v(L, a, ht), v(L, hw, -ht), v(L, a, -ht);
  } else {
    // The rigid foot is w to each side up to Lr, where the strip steps in to ht before going on to
    // Ls.
    v(Lr, hw, ht), v(Lr, a, ht), v(Lr, hw, w), v(Lr, a, w), v(L, hw, w), v(L, a, w), v(L, hw, -w), v(L, a, -w);
    v(Lr, hw, -w), v(Lr, a, -w), v(Lr, hw, -ht), v(Lr, a, -ht);
  }
  v(Ls, hw, -ht), v(Ls, a, -ht);
  // Middle band, with the notch when there is one.
  strip_.NewStrip();
  // Without a notch the middle band is two plain side faces. They keep the corners at Lm so that
  // they match the node blocks.
  if (dm.FoundationNotchHeight < 2) {
    v(Ls, a, ht), v(Ls, hw, ht), v(Lm, a, ht), v(Lm, hw, ht), v(Us, a, ht), v(Us, hw, ht);
    strip_.Break();
    v(Ls, hw, -ht), v(Ls, a, -ht), v(Lm, hw, -ht), v(Lm, a, -ht), v(Us, hw, -ht), v(Us, a, -ht);
  } else if (index % 2 != 0) {
    // The notch is a wedge that is open from Ls to Us at the odd node and narrows to the line at
    // Lm at the even one. For an odd index the open end is therefore at hw.
    v(Ls, a, -ht), v(Lm, a, -ht), v(Ls, hw, -ht), v(Lm, a, ht), v(Ls, hw, ht), v(Ls, a, ht);
    strip_.Break();
    v(Us, a, ht), v(Lm, a, ht), v(Us, hw, ht), v(Lm, a, -ht), v(Us, hw, -ht), v(Us, a, -ht);
  } else {
    // For an even index the next node is the odd one, so the wedge opens towards a instead. This
    // must agree with the parity test in the node blocks.
    v(Ls, hw, -ht), v(Ls, a, -ht), v(Lm, hw, -ht), v(Ls, a, ht), v(Lm, hw, ht), v(Ls, hw, ht);
    strip_.Break();
    v(Us, hw, ht), v(Us, a, ht), v(Lm, hw, ht), v(Us, a, -ht), v(Lm, hw, -ht), v(Us, hw, -ht);
  }
  if (dm.NotchBandHeight != dm.EdgeWidth) {
    strip_.Break();
    v(Us, hw, -ht), v(Us, a, -ht), v(Ue, hw, -ht), v(Ue, a, -ht);
    strip_.Break();
    v(Us, a, ht), v(Us, hw, ht), v(Ue, a, ht), v(Ue, hw, ht);
  }
  // Top band and top face.
  strip_.Break();
  // The top edge has extra corners at ss and c, where the node blocks' top pieces end, so that
  // both sides share the same vertices.
  v(U, hw, -ht), v(Ue, hw, -ht), v(U, ss, -ht), v(Ue, a, -ht), v(U, c, -ht), v(U, a, -ht);
  strip_.Break();
  v(U, hw, ht), v(U, ss, ht), v(Ue, hw, ht), v(U, c, ht), v(Ue, a, ht), v(U, a, ht);
  strip_.Break();
  v(U, ss, ht), v(U, ss, -ht), v(U, c, ht), v(U, c, -ht);
}

// A bar is the top band of a wall on its own, from Ue to U, closed below because no wall carries
// it. Its ends stay open towards the node blocks.
void MDiamondGridConvertorOutputBeams::EmitFoundationBar(const Base& n, bool alongX) {
  const MGeneratorDimensions& dm = Dimensions;
  const int32_t hw = dm.HalfEdgeWidth, ht = dm.HalfEdgeThickness, ss = dm.StrutHalfSpan, H = dm.HalfDiamondWidth;
  const int32_t U = dm.UpperZ, Ue = U - dm.EdgeWidth, a = H - hw, c = H - ss;
  const auto v = [&](int32_t z, int32_t d, int32_t e) { Add(n, d, e, z); };
  format_.BeginFoundationOutput();
  strip_.Reset();
  strip_.AlongX = alongX;
  for (const bool mirror : {false, true}) {
    strip_.Mirror2 = mirror;
    strip_.NewStrip();
    v(U, hw, -ht), v(Ue, hw, -ht), v(U, ss, -ht), v(Ue, a, -ht), v(U, c, -ht), v(U, a, -ht);
  }
  strip_.Mirror2 = false;
  strip_.NewStrip();
  // The bottom spans the full length from hw to a, while the top face covers only ss to c, as the
  // blocks draw the rest of the top.
  v(Ue, hw, -ht), v(Ue, hw, ht), v(Ue, a, -ht), v(Ue, a, ht);
  strip_.Break();
  v(U, ss, ht), v(U, ss, -ht), v(U, c, ht), v(U, c, -ht);
}

}  // namespace Vorpex
