#pragma once

// The walk over a finished lattice (State 6) and the two interfaces that
// separate what is drawn from where it goes:
// - a geometry generator (IDiamondGridConvertorOutput) turns lattice
//   elements into triangle strips;
// - an output format (IDiamondGridConvertorOutputFormat) receives vertices
//   and triangles and writes them (an STL mesh, slices).
// ConvertGridCells walks the lattice level by level and calls the
// generator; the drivers (ConvertGridToStl, lattice/output/StlOutputFormat.h;
// the slice drivers below) pick generator and format. Everything runs on the calling thread and only
// reads the lattice.
//
// Lengths are internal units (10000 per mm), z upward; x, y in the lattice
// frame (the STL format applies the lattice's inverse rotation).

#include <cstdint>

#include "lattice/Connections.h"
#include "lattice/DiamondGrid.h"
#include "lattice/output/ConvertorOutputFormat.h"

namespace Vorpex {

class I2DSliceIO;

// What a conversion reports back (the job puts the values into the run
// log). Each output gives what it holds: an STL its facet count (Length 0),
// a slice output the length of its contours or hatch vectors (Count 0).
// Length in units, area in units², volume in units³; the box is that of the
// written vertices (machine frame; INT32_MAX / INT32_MIN while nothing was
// written).
struct MGeometryProperties {
  double Length = 0.0;
  double Area = 0.0;
  double Volume = 0.0;
  int64_t Count = 0;
  int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0, MinZ = 0, MaxZ = 0;
};

// The dimensions a generator draws with, copied from the lattice by
// ConvertGridCells before anything is emitted (halving truncates toward 0).
struct MGeneratorDimensions {
  int32_t LayerStep = 0;
  int32_t ColumnOriginX = 0;
  int32_t RowOriginY = 0;
  int32_t LatticeBottomZ = 0;
  int32_t VerticalPitch = 0;
  int32_t HalfDiamondWidth = 0;
  int32_t NodeHalfHeight = 0;
  int32_t StrutHalfSpan = 0;
  int32_t HalfEdgeWidth = 0;
  int32_t HalfEdgeThickness = 0;
  int32_t StrutRise = 0;
  uint8_t GridFoundation = 0;
  int32_t FoundationNotchHeight = 0;
  int32_t HalfBeam = 0;           // BeamDiameter / 2
  int32_t RigidHalfWidth = 0;     // max(HalfBeam, HalfEdgeThickness)
  int32_t FoundationHalfGap = 0;  // (LatticeBottomZ - platform z) / 2
  int32_t EdgeWidth = 0;          // 2 x HalfEdgeWidth
  int32_t NotchBandHeight = 0;    // max(FoundationHalfGap - FoundationNotchHeight / 2, EdgeWidth)
  int32_t RigidBandHeight = 0;    // min(5 x LayerStep, EdgeWidth)
  // The z range of the level being emitted; both move up by VerticalPitch
  // after every level. LowerZ starts at the platform z (one below it when
  // the lattice bottom lies on the platform), UpperZ at LatticeBottomZ.
  int32_t LowerZ = 0;
  int32_t UpperZ = 0;
};

// The generator dimensions of a lattice, LowerZ and UpperZ at their start.
MGeneratorDimensions GeneratorDimensionsOf(const MDiamondGrid& grid);

// A node of the level being emitted, by plane: struts in from -/+, column
// in, struts out to -/+, column out; then whether a foundation lies below
// (lowest level only).
struct MGridNodePlane {
  bool InMinus = false;
  bool InPlus = false;
  bool ColumnIn = false;
  bool OutMinus = false;
  bool OutPlus = false;
  bool ColumnOut = false;
  friend bool operator==(const MGridNodePlane&, const MGridNodePlane&) = default;
};
struct MGridNodeElement {
  int64_t Column = 0;
  int64_t Row = 0;
  MGridNodePlane X;
  MGridNodePlane Y;
  bool FoundationBelow = false;
  friend bool operator==(const MGridNodeElement&, const MGridNodeElement&) = default;
};
// A vertical column from node (Column, Row) of the level below up to the
// same node of the level being emitted, with its wall planes.
struct MGridColumnElement {
  int64_t Column = 0;
  int64_t Row = 0;
  bool WallX = false;
  bool WallY = false;
  friend bool operator==(const MGridColumnElement&, const MGridColumnElement&) = default;
};
// A strut from a node of the level below up to a neighbour of the level
// being emitted. Crossed: the reverse strut between the same two columns
// (or rows) exists too. FromLowerIndex: the lower node has the smaller
// column (x strut) or row (y strut).
struct MGridStrutElement {
  int64_t LowerColumn = 0;
  int64_t LowerRow = 0;
  bool Crossed = false;
  bool FromLowerIndex = false;
  int64_t UpperColumn = 0;
  int64_t UpperRow = 0;
  friend bool operator==(const MGridStrutElement&, const MGridStrutElement&) = default;
};
// The two flag bytes of every node of one level (row-major), as the walk
// keeps them; EmitFoundation reads the lowest level's.
struct MGridElementFlags {
  // Byte 0.
  enum : uint8_t {
    InMinusX = 0x01, InPlusX = 0x02, InMinusY = 0x04, InPlusY = 0x08,
    ColumnInX = 0x10, ColumnInY = 0x20, OutMinusX = 0x40, OutPlusX = 0x80,
  };
  // Byte 1.
  enum : uint8_t {
    OutMinusY = 0x01, OutPlusY = 0x02, ColumnOutX = 0x04, ColumnOutY = 0x08, FoundationBelow = 0x10,
  };
  int64_t CellsPerRow = 0;
  int64_t RowCount = 0;
  int64_t CellCount = 0;
  uint8_t* Flags = nullptr;  // 2 x CellCount bytes; not owned
};
// A connection as the generators receive it: the record (Points, Kind,
// Category) and its widths (half widths, units). PadHalfHeight < 0: the
// connection has none (vertical and downward connections). FoundationSlot:
// the foundation pad of a uf2p connection that ends in a grid foundation
// (HalfWidth = depth, ContactStart/MarginEnd = x min/max,
// TransitionStart/TransitionEnd = y min/max), else null.
struct MGridConnectionElement {
  const MConnection* Connection = nullptr;
  int32_t Upper = 0;
  int32_t Middle = 0;
  int32_t Lower = 0;
  int32_t PadHalfHeight = -1;
  const MConnectionLeg* FoundationSlot = nullptr;
};

// What turns lattice elements into triangles. The walk copies the
// dimensions into Dimensions before it calls PrepareTemplates.
class IDiamondGridConvertorOutput {
 public:
  virtual void EmitFoundation(const ColumnRecord* columns, const MGridElementFlags& flags,
                              uint8_t rigidFoundationStart) = 0;
  virtual void EmitNode(const MGridNodeElement& node) = 0;
  virtual void EmitColumn(const MGridColumnElement& column) = 0;
  virtual void EmitStrut(const MGridStrutElement& strut) = 0;
  // Only called when MinimizePerforations is set; first has the smaller index.
  virtual void EmitWall(const MGridNodeElement& first, const MGridNodeElement& second, bool alongX) = 0;
  virtual void EmitConnection(const MGridConnectionElement& connection) = 0;
  virtual void PrepareTemplates() = 0;
  virtual void FlushLevel() = 0;
  virtual void Finish() = 0;
  // The format the generator writes into, whose layer reports the walk
  // turns into progress; null when there is none.
  virtual IDiamondGridConvertorOutputFormat* Format() { return nullptr; }

  MGeneratorDimensions Dimensions;

 protected:
  // Generators are destroyed as their concrete types.
  ~IDiamondGridConvertorOutput() = default;
};

// What a conversion returns: 0, or this code ("Unknown error", the job's
// code 21) when the walk met a strut leading off the level arrays, which a
// finished lattice never has (MembersStayOnGrid, lattice/FinalPassSequence.h):
// the walk left the strut out, and the output must not be used.
inline constexpr int32_t kConversionStrutOffGrid = 21;

// The walk: generator dimensions and templates, the foundation, then level
// by level the connections whose lower end lies below the level's top, the
// level's nodes, columns, struts (and walls with MinimizePerforations), a
// flush per level; one extra level for the members arriving at the top
// nodes; the remaining connections; Finish. An abort (AbortRequested()),
// looked at before every level and every few hundred connections, stops
// the walk where it is: the rest of the levels and connections is left
// out (an aborted run's output is discarded) and Finish still runs, so
// the files stay well-formed. progress: one slot of weight 1 / its child
// count is claimed (may be null); it rises with the height written so far,
// from the platform z to one pitch over the top level, after each level's
// flush and after each layer the format reports, and is completed at the
// end. Returns 0 or kConversionStrutOffGrid.
int32_t ConvertGridCells(IDiamondGridConvertorOutput& output, const MDiamondGrid& grid, QztProgressNode* progress);

// The slice drivers. The writers are open for writing; the driver writes
// the header(s), every layer and the end record(s) through them, and the
// caller closes, finalizes and tests every file (the drivers report no
// failure). resolution: steps per file unit in the slice headers (SLC: 1).
// A lattice with HalfEdgeThickness 0 is drawn by the Faces generator and
// cut into hatch vectors per layer (lattice/output/FaceSliceFormats.h); one
// with an edge thickness is drawn as closed struts by the Beams generator
// and traced into contours per layer (lattice/output/SolidSliceFormats.h).
// One layer every LayerStep from the platform z, in the machine frame (the
// lattice's inverse rotation applied). out (may be null): the format's area
// sum; the length of the hatch vectors (faces) or contours (beams) written;
// volume BeamDiameter x area for faces, for beams every layer's contour area
// times the layer thickness; box of the written layers. progress and the
// result: as ConvertGridCells.
int32_t ConvertGridToSingleSliceFile(I2DSliceIO& writer, MGeometryProperties* out, const MDiamondGrid& grid,
                                     QztProgressNode* progress, uint16_t resolution);
// The same into 17 files: the lattice, the foundation, and the connections
// by category x 5 + kind (connectionWriters; 15 entries, a null entry
// leaves that output unwritten). Every open file gets a header and an end
// record, with or without layers.
int32_t ConvertGridToMultipleSliceFiles(I2DSliceIO& gridWriter, I2DSliceIO& foundationWriter,
                                        I2DSliceIO* const connectionWriters[15], MGeometryProperties* out,
                                        const MDiamondGrid& grid, QztProgressNode* progress, uint16_t resolution);

}  // namespace Vorpex
