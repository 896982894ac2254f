#pragma once

// The Faces generator: draws a lattice whose edge thickness is 0 as walls
// without thickness. Struts, columns and nodes become planar quadrilaterals
// in the vertical plane of their element (x-z for x elements, y-z for y
// elements), connections become crossed pairs of walls along their path, the
// grid foundation a grid of vertical walls with diamond-shaped notches.
// Everything goes out as triangle strips to the output format. The surface
// is open by design (walls, not solids): it has boundary edges.
//
// Lengths are internal units; offsets along an element's plane, heights up.

#include <array>
#include <cstdint>

#include "lattice/output/GridConversion.h"

namespace Vorpex {

// A triangle strip over the format's three vertex slots with consistent
// winding. A vertex is given by a base point (x, y), a height and an offset
// d along the strip's axis (mirrored to MirrorWidth - d when Mirror is set).
class MFaceStrip {
 public:
  explicit MFaceStrip(IDiamondGridConvertorOutputFormat& format) : format_(&format) {}
  // A new strip: count 0, no mirror, the given axis and parity.
  void Start(bool alongX, bool parity);
  // strip(x): along x with parity true; strip(y): along y with parity false.
  void StartX() { Start(true, true); }
  void StartY() { Start(false, false); }
  void StartAxis(bool alongX) { Start(alongX, alongX); }
  void Add(int32_t x, int32_t y, int32_t z, int32_t d);

  uint64_t Count = 0;
  bool Parity = true;
  bool AlongX = true;
  bool Mirror = false;
  int32_t MirrorWidth = 0;

 private:
  IDiamondGridConvertorOutputFormat* format_;
};

class MDiamondGridConvertorOutputFaces final : public IDiamondGridConvertorOutput {
 public:
  // An offset along the element's plane and a height, from a node.
  struct Template {
    int32_t D = 0;
    int32_t Dz = 0;
  };

  explicit MDiamondGridConvertorOutputFaces(IDiamondGridConvertorOutputFormat& format)
      : format_(format), strip_(format) {}
  ~MDiamondGridConvertorOutputFaces() = default;

  void EmitFoundation(const ColumnRecord* columns, const MGridElementFlags& flags,
                      uint8_t rigidFoundationStart) override;
  void EmitNode(const MGridNodeElement& node) override;
  void EmitColumn(const MGridColumnElement& column) override;
  void EmitStrut(const MGridStrutElement& strut) override;
  void EmitWall(const MGridNodeElement& first, const MGridNodeElement& second, bool alongX) override;
  void EmitConnection(const MGridConnectionElement& connection) override;
  // T0-T17 from the dimensions.
  void PrepareTemplates() override;
  void FlushLevel() override { format_.FlushLayersUpTo(Dimensions.UpperZ); }
  void Finish() override { format_.Finish(Dimensions.UpperZ); }
  IDiamondGridConvertorOutputFormat* Format() override { return &format_; }

  const std::array<Template, 18>& Templates() const { return templates_; }

 private:
  struct WallPiece {
    bool AlongX;
    bool Continuous;
    int32_t X1, Y1, X2, Y2;
    int32_t H1, H2, H3, H4;
    int32_t E;
  };
  int32_t NodeX(int64_t column) const;
  int32_t NodeY(int64_t row) const;
  // Adds template t of node (column, row) at height z, offset extra added.
  void AddT(int64_t column, int64_t row, int t, int32_t z, int32_t extra = 0);
  void EmitNodePlane(const MGridNodeElement& node, bool alongX);
  void EmitSegment(const MConnectionPoint& p, const MConnectionPoint& q, int32_t a, int32_t b);
  void EmitPad(const MConnectionPoint& p0, const MConnectionPoint& p1, int32_t w, int32_t f);
  void EmitFoundationSlot(const MConnectionPoint& e, const MConnectionLeg& slot, int32_t middle);
  void EmitWallPiece(const WallPiece& w);
  void EmitBarPiece(bool alongX, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t e);
  void EmitFoundationLine(const ColumnRecord* columns, const MGridElementFlags& flags, bool alongX, int64_t line);
  void EmitRigidStart(const ColumnRecord* columns, const MGridElementFlags& flags, bool alongX, int64_t line);

  IDiamondGridConvertorOutputFormat& format_;
  MFaceStrip strip_;
  std::array<Template, 18> templates_{};
};

}  // namespace Vorpex
