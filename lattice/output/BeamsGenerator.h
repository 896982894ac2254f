#pragma once

// The Beams generator: draws a lattice whose edge thickness is not 0 as a
// closed solid. Every wall of the Faces generator becomes a slab of
// thickness 2 x HalfEdgeThickness: columns are cross-shaped prisms, struts
// slabs, nodes close the ends of the slabs that meet there, connections are
// cross-shaped beams along their path with end caps, contact pads boxes.
// Triangles face outward (counter-clockwise seen from outside) and every
// edge of the output has exactly one reverse twin, which the solid slice
// formats rely on. Closed pieces may overlap (a connection's lower cap inside
// the lattice, a foundation slot inside the foundation walls); the slice
// formats unite them.
//
// A grid foundation is drawn as slabs: walls with their notches, notch bars
// and node blocks that close them and carry the lattice's lowest nodes. The
// foundation slot of a connection that ends in the foundation is a
// cross-shaped block reaching the slot's x and y ranges, with the beam
// ending on its top.
//
// Lengths are internal units; d along an element's axis, e across it
// (horizontally), f up.

#include <array>
#include <cstdint>

#include "lattice/output/GridConversion.h"

namespace Vorpex {

// A triangle strip over the format's three vertex slots. A vertex is a base
// point plus offsets d (along the axis), e (across) and f (up), each
// mirrored to width - offset when its mirror is set (width 0 negates).
// Orientation rule: a new strip starts with parity = !AlongX ^ Mirror1 ^
// Mirror2 ^ Mirror3, so a strip mirrored or turned into the other plane
// keeps facing outward. A break restarts the vertex count only.
class MBeamStrip {
 public:
  explicit MBeamStrip(IDiamondGridConvertorOutputFormat& format) : format_(&format) {}
  void NewStrip() {
    Count = 0;
    Parity = ((!AlongX) != Mirror1) != (Mirror2 != Mirror3);
  }
  void Break() { Count = 0; }
  void Add(int32_t x, int32_t y, int32_t z, int32_t d, int32_t e, int32_t f);
  // An element's start: along x, no mirrors, widths 0, parity false.
  void Reset();

  uint64_t Count = 0;
  int32_t W1 = 0, W2 = 0, W3 = 0;
  bool AlongX = true;
  bool Mirror1 = false, Mirror2 = false, Mirror3 = false;
  bool Parity = false;

 private:
  IDiamondGridConvertorOutputFormat* format_;
};

class MDiamondGridConvertorOutputBeams final : public IDiamondGridConvertorOutput {
 public:
  // An offset along the element's axis and a height, from a node.
  struct Template {
    int32_t D = 0;
    int32_t Dz = 0;
  };

  explicit MDiamondGridConvertorOutputBeams(IDiamondGridConvertorOutputFormat& format)
      : format_(format), strip_(format) {}
  ~MDiamondGridConvertorOutputBeams() = default;

  void EmitFoundation(const ColumnRecord* columns, const MGridElementFlags& flags,
                      uint8_t rigidFoundationStart) override;
  void EmitNode(const MGridNodeElement& node) override;
  void EmitColumn(const MGridColumnElement& column) override;
  void EmitStrut(const MGridStrutElement& strut) override;
  // Perforations are not closed for beams: draws nothing.
  void EmitWall(const MGridNodeElement&, const MGridNodeElement&, bool) override {}
  void EmitConnection(const MGridConnectionElement& connection) override;
  // B0-B33 and the junction height k from the dimensions.
  void PrepareTemplates() override;
  void FlushLevel() override { format_.FlushLayersUpTo(Dimensions.UpperZ); }
  void Finish() override { format_.Finish(Dimensions.UpperZ); }
  IDiamondGridConvertorOutputFormat* Format() override { return &format_; }

  const std::array<Template, 34>& Templates() const { return templates_; }
  // k = nh - sr when hw = ht, else (nh - sr) x ht / hw truncated.
  int32_t JunctionHeight() const { return k_; }

 private:
  struct Base {
    int32_t X, Y, Z;
  };
  struct NodeHalf;
  int32_t NodeX(int64_t column) const;
  int32_t NodeY(int64_t row) const;
  // Template t at base b: d = t.D + extra, e, f = t.Dz + dz.
  void AddB(const Base& b, int t, int32_t e, int32_t dz = 0, int32_t extra = 0);
  void Add(const Base& b, int32_t d, int32_t e, int32_t f) { strip_.Add(b.X, b.Y, b.Z, d, e, f); }
  // Starts repetition q (0..3) of a quadrant loop: x then y, - then +.
  void Quadrant(int q);
  void EmitNodeHalf(const Base& n, const NodeHalf& h);
  void EmitNodePlaneWithOther(const Base& n, const NodeHalf& h, bool alongX);
  void EmitNodePlaneAlone(const Base& n, const NodeHalf& h, bool alongX);
  void EmitNodePlaneTop(const Base& n, const NodeHalf& h, bool alongX);
  void EmitSegment(const MConnectionPoint& p, const MConnectionPoint& q, int32_t a, int32_t b);
  void EmitCap(const MConnectionPoint& p, int32_t a, bool upper);
  void EmitPad(const MConnectionPoint& p0, const MConnectionPoint& p1, int32_t w, int32_t f);
  // width: the half width of the beam that ends on the slot's top, 0: none.
  void EmitFoundationSlot(const MConnectionPoint& e, const MConnectionLeg& slot, int32_t width);
  // What the foundation node block at one node reads, per axis (x, y): the
  // walls and bars arriving from - and leaving to +, the parity of the
  // node's index along the axis; and the lattice members leaving upward.
  struct BlockInputs {
    struct Axis {
      bool WallIn, WallOut, BarIn, BarOut, Even;
      bool Wall() const { return WallIn || WallOut; }
      bool Bar() const { return BarIn || BarOut; }
    };
    Axis X, Y;
    bool Column, StrutMinusX, StrutPlusX, StrutMinusY, StrutPlusY;
    const Axis& Of(bool alongX) const { return alongX ? X : Y; }
  };
  void EmitFoundationBlock(const Base& node, const BlockInputs& in, bool rigid);
  void EmitFoundationBlockWallArms(const Base& node, const BlockInputs::Axis& axis, const BlockInputs::Axis& other,
                                   bool rigid);
  void EmitFoundationBlockTop(const Base& node, const BlockInputs& in);
  // index: the node's index along the wall (its parity places the notch).
  void EmitFoundationWall(const Base& node, int64_t index, bool alongX, bool rigid);
  void EmitFoundationBar(const Base& node, bool alongX);

  IDiamondGridConvertorOutputFormat& format_;
  MBeamStrip strip_;
  std::array<Template, 34> templates_{};
  int32_t k_ = 0;
};

}  // namespace Vorpex
