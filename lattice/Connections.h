#pragma once

// The connections that join support points to the lattice or to a lower
// part. The lattice owns every connection in its three lists; the
// classification sweep creates the upward ones and drives them down layer by
// layer through their operations, the final passes classify them, the
// bottom-connection pass makes the downward ones, and the output converters
// draw them.
//
// Lengths are internal units (10000 per mm). A depth is measured downwards
// from a connection's contact point (Points[0].Z): depth d is z = contact z - d;
// negative depths lie above the contact, in the penetration zone of the tip.
// kUnsetDepth marks a depth that is not set yet; IsSet is the one test, and
// no arithmetic ever touches an unset depth.
//
// Lattice values. The operations read the layer step, the lattice pitch,
// the node pitch (half diamond width), the beam diameter and the
// penetration from the process-wide lattice globals (lattice/LatticeGlobals.h),
// which the lattice's set-up publishes.
//
// Threads. A connection belongs to one row of the classification sweep, so
// one thread at a time drives it; each thread passes its own crossing set.

#include <array>
#include <climits>
#include <cstdint>
#include <forward_list>
#include <set>
#include <vector>

#include "geometry/MemoryPool.h"
#include "lattice/SweepSets.h"
#include "mesh/IslandRecords.h"

namespace Vorpex {

// Marks a depth or a leg coordinate as unset.
inline constexpr int32_t kUnsetDepth = INT32_MIN;

// Whether a depth is set.
constexpr bool IsSet(int32_t depth) { return depth != kUnsetDepth; }

struct MConnectionPoint {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;

  friend bool operator==(const MConnectionPoint&, const MConnectionPoint&) = default;
};

// Kind: what the connection joins. Output and colour index = category x 5 + kind.
enum ConnectionKind : uint8_t {
  UGr2P = 0,          // grid upwards to part ("ugr2p", counted as NUGr2P)
  UGu2P = 1,          // gusset upwards to part ("ugu2p", NUGu2P)
  UP2P = 2,           // part to part ("up2p", NP2P)
  DGu2P = 3,          // gusset downwards to part ("dgu2p", NDGu2P)
  UF2P = 4,           // foundation upwards to part ("uf2p", NUF2P)
  Unclassified = 5,   // not yet classified; not counted
};

// Category: the support point's category.
enum ConnectionCategory : uint8_t {
  CategoryNormal = 0,
  CategoryBalancing = 1,  // balancing reinforcement
  CategorySuction = 2,    // suction reinforcement
};

// Type of an upward connection.
enum ConnectionType : int8_t {
  ConnectionRegular = 0,
  ConnectionGussetCandidate = 1,  // one of the two candidates of a gusset point
  ConnectionVertical = 2,         // part to part
};

// Base of every connection.
struct MConnection {
  std::vector<MConnectionPoint> Points;  // the path; Points[0] is the contact under the support point
  uint8_t Kind = Unclassified;           // ConnectionKind
  uint8_t Category = CategoryNormal;     // ConnectionCategory
};

// One leg of an upward connection (28 bytes): the Stem inside the
// connection, or one of the four legs per level in the lattice's leg store.
// A new leg is all zero; the connection's set-up makes its depths unset.
struct MConnectionLeg {
  enum : uint8_t {  // LegFlags
    LegClosed = 0x01,    // no further processing
    LegTouching = 0x02,  // the test square touches the part border or lies inside the part
    LegEnclosed = 0x04,  // inside the part and not touching the border
    LegInside = 0x08,    // the leg's centre is inside the part
    LegTipOpen = 0x10,   // the tip top is still provisional
    LegLanded = 0x20,    // set by the connection evaluation; read by the cell passes
  };
  enum : uint8_t {  // LegMarks, written by the cell passes
    JoinsGrid = 0x01,
    JoinsGusset = 0x02,
    Settled = 0x04,  // Stem only
  };

  int32_t HalfWidth = 0;                  // current half width
  int32_t ContactStart = 0;     // depth where the contact ends and the margin begins
  int32_t MarginEnd = 0;        // depth where the margin ends and the widening begins
  int32_t TransitionStart = 0;  // widening counted from here after the part pushed the leg down
  int32_t TransitionEnd = 0;    // depth where the leg reached the strut half width
  int32_t TipTop = 0;                     // depth of the top of the contact tip
  uint8_t TipScore = 0;                   // best free-square mask in the tip zone; 255 = tip wholly inside
  uint8_t LegFlags = 0;
  uint8_t LegMarks = 0;
};

static_assert(sizeof(MConnectionLeg) == 28, "a leg is a 28-byte record");

// The four legs of one level, as the leg store keeps them: they end on the
// lattice nodes (-x, -y), (+x, -y), (-x, +y) and (+x, +y) of the contact's cell.
using MConnectionLegBlock = std::array<MConnectionLeg, 4>;

static_assert(sizeof(MConnectionLegBlock) == 112, "a leg block is 112 bytes");

// A range of the current layer's border segments (lattice frame), from a
// multiset ordered by their lower end.
using SweepLineIterator = PooledSweepLineSet::const_iterator;

// The lattice's leg store: one block of four zeroed legs per regular
// connection, added at the front; blocks live until the store is cleared.
using ConnectionLegStore = std::forward_list<MConnectionLegBlock>;

// Base of the upward connections. The classification sweep calls, per
// connection: AttachLegs, Initialise; per swept layer AdvanceToLayer (the
// border lies near the connection's column) or SkipLayer, then UpdateActive;
// CheckWallDistance while it stays active, Complete once it does not.
struct MUpwardsConnection : MConnection {
  enum : uint8_t {  // Flags
    Active = 0x02,
    DirectJoin = 0x04,
    FreeBelow = 0x08,
    ClearBelow = 0x10,
  };
  enum : uint8_t {  // Flags2
    UnderDownward = 0x01,  // a landing node has group-B members
    NearWall = 0x02,       // a part wall lies within WallRadius, or a leg was closed by the final update
    Offset = 0x04,         // offset candidate
    FinalPassMark = 0x08,  // written by a final pass
    Pending = 0x10,        // set on creation, cleared when the sweep completes the connection
  };
  // Leg levels of a regular connection (the leg store holds one block).
  static constexpr int32_t LegLevels = 1;

  // Sets the connection up for the contact point (lattice frame; z of the
  // support point's layer). ContactHalfWidth, StrutHalfWidth, MarginDepth
  // and TransitionHeight must be set before. originX, originY: the lattice
  // origin (ColumnOriginX, RowOriginY); bottomZ: LatticeBottomZ;
  // joinAllowance: how far above the join the widened strut may end. The
  // join is the highest lattice level at or below
  // H = point z - TransitionHeight - joinAllowance that lies at least 7/8 of
  // a pitch below H, else the level one pitch lower. With offset, the
  // contact is the point minus (offsetX, offsetY) and starts at depth 0;
  // without, it starts at minus the penetration. horizontalHalfHeight:
  // regular connections only. Sets Active and Pending, Kind Unclassified.
  virtual void Initialise(const MConnectionPoint& point, int32_t originX, int32_t originY, int32_t bottomZ,
                          int32_t joinAllowance, uint8_t category, bool offset, MSupportPoint* supportPoint,
                          int32_t offsetX, int32_t offsetY, uint32_t horizontalHalfHeight) = 0;
  // Regular: takes a zeroed block of four legs from the store (Legs points
  // into it). Vertical: nothing.
  virtual void AttachLegs(ConnectionLegStore& store) = 0;
  // One step down to the layer at z, testing the legs against the border
  // segments [first, end) near the connection's row; crossings is the
  // calling thread's scratch. Clears Active; a leg that still needs layers
  // sets it again.
  virtual void AdvanceToLayer(SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings,
                              int32_t z) = 0;
  // One step to a layer whose border lies nowhere near the connection; the
  // legs catch up at the next AdvanceToLayer or at Complete.
  virtual void SkipLayer() = 0;
  // Regular: sets NearWall when a part wall lies within WallRadius of the
  // contact (tested while WallRadius is above ContactHalfWidth and at most
  // a quarter diamond). Vertical: nothing.
  virtual void CheckWallDistance(SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings) = 0;
  // Clears Active once the sweep is at or below the join (z in the lattice
  // frame); returns Active.
  virtual bool UpdateActive(int32_t z) = 0;
  // Brings every leg down to the join and fixes Depth.
  virtual void Complete() = 0;

  int32_t ContactHalfWidth = 0;        // by the point: anchor, border or interior contact half width
  int32_t BottomContactHalfWidth = 0;  // part to part: the lower contact's half width
  int32_t MarginDepth = 0;             // min(layer z - EnvelopeMinZ, TopContactMargin)
  int32_t StrutHalfWidth = 0;          // HalfTopWidth at creation
  int32_t TransitionHeight = 0;        // StrutHalfWidth rounded up to whole layers
  MSupportPoint* SupportPoint = nullptr;  // the point served; not owned
  int32_t CellOffsetX = 0;             // (contact x - origin x) rem HalfDiamondWidth; may be negative
  int32_t CellOffsetY = 0;
  int32_t JoinZ = 0;                   // z of the lattice level where the connection meets the lattice
  int32_t Depth = 0;                   // depth the sweep has processed
  uint8_t Flags = 0;
  MConnectionLeg Stem;                 // the central leg; the only leg of a vertical connection
  MConnectionLeg* Legs = nullptr;      // regular only: LegLevels x 4 legs in the leg store; not owned
  int8_t LevelSpan = 1;                // lattice levels spanned
  int8_t LevelSpanLeft = 1;
  int8_t Type = ConnectionRegular;     // ConnectionType
  uint8_t Flags2 = 0;

 protected:
  MUpwardsConnection() = default;
  MUpwardsConnection(const MUpwardsConnection&) = default;
  MUpwardsConnection& operator=(const MUpwardsConnection&) = default;
  // Connections are destroyed as their concrete types (the lists hold them).
  ~MUpwardsConnection() = default;

  // The part of Initialise that both kinds share.
  void InitialiseCommon(const MConnectionPoint& point, int32_t originX, int32_t originY, int32_t bottomZ,
                        int32_t joinAllowance, uint8_t category, bool offset, MSupportPoint* supportPoint);
};

struct MUpwardsRegularConnection final : MUpwardsConnection {
  void Initialise(const MConnectionPoint& point, int32_t originX, int32_t originY, int32_t bottomZ,
                  int32_t joinAllowance, uint8_t category, bool offset, MSupportPoint* supportPoint, int32_t offsetX,
                  int32_t offsetY, uint32_t horizontalHalfHeight) override;
  void AttachLegs(ConnectionLegStore& store) override;
  void AdvanceToLayer(SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings, int32_t z) override;
  void SkipLayer() override;
  void CheckWallDistance(SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings) override;
  bool UpdateActive(int32_t z) override;
  void Complete() override;

  int32_t OffsetX = 0;  // horizontal offset of an offset candidate; the contact is the point minus it
  int32_t OffsetY = 0;
  uint32_t HorizontalHalfHeight = 0;  // HalfHorizontalConnectionHeight; 0 for a gusset point's straight candidate
  int32_t WallRadius = 0;             // radius of the wall test
};

struct MUpwardsVerticalConnection final : MUpwardsConnection {
  void Initialise(const MConnectionPoint& point, int32_t originX, int32_t originY, int32_t bottomZ,
                  int32_t joinAllowance, uint8_t category, bool offset, MSupportPoint* supportPoint, int32_t offsetX,
                  int32_t offsetY, uint32_t horizontalHalfHeight) override;
  void AttachLegs(ConnectionLegStore& store) override;
  void AdvanceToLayer(SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings, int32_t z) override;
  void SkipLayer() override;
  void CheckWallDistance(SweepLineIterator first, SweepLineIterator end, PooledDoubleSet& crossings) override;
  bool UpdateActive(int32_t z) override;
  void Complete() override;
};

// The sweep's per-row sets of connections, ordered by the contact's y
// (Points[0].Y); a connection with the same y goes after the ones already
// there. Their nodes come from the process-wide connection-set pools, which
// belong to one thread at a time: the sweep changes the sets only on its
// own thread. Make them with MakeUpwardsRowSet / MakeDownwardsRowSet.
template <class Connection>
struct ByContactY {
  bool operator()(const Connection* a, const Connection* b) const { return a->Points[0].Y < b->Points[0].Y; }
};

// A downward connection: the lower leg of a part-to-part connection while
// the bottom-connection pass runs, or a gusset downwards to part (dgu2p).
// Points[0] is where it starts (the upward connection's lower end, or a
// DownwardsStart node); the last point is its lower end so far. The pass
// steps it down layer by layer (AdvanceDownward, StaysActive) until it
// lands in a part and has entered it by at most the penetration.
struct MDownwardsConnection : MConnection {
  // One layer step at the layer z (lattice frame): looks for a landing in
  // the window below the start while the record may still land, then lets
  // a landed lower end enter the part one layer further. edges: the
  // layer's contour sides in the lattice frame, rows along x, by lower
  // end, sides along the rows left out.
  void AdvanceDownward(const PooledSweepLineSet& edges, int32_t z);
  // Whether the record takes part in the next layer below z.
  bool StaysActive(int32_t z) const;
  // Turns the start, the lower end and the penetration into the drawn
  // path, which runs down from the start (kept first): points inserted
  // after it for the narrowing and the margin, and the lower end moved
  // down by PenetrationDepth (one layer down when it has not left the
  // start's height).
  void CompleteDownward();

  int32_t ContactHalfWidth = 0;   // HalfBottomContactWidth
  int32_t ContactMargin = 0;      // BottomContactMargin
  int32_t HalfWidth = 0;          // half width of the downward strut
  int32_t RoundedHalfWidth = 0;   // HalfWidth rounded up to whole layers
  int32_t PositionX = 0;          // the lowest point reached so far
  int32_t PositionY = 0;
  int32_t PositionZ = 0;
  int32_t DepthLimit = 0;         // how far below its start a landing is looked for
  int32_t LandDistance = INT32_MAX;     // INT32_MAX until landed; then the window half size of the landing
  int32_t Clearance = 0;          // part to part: BeamDiameter + the upward StrutHalfWidth
  int32_t NearestDistance = INT32_MAX;  // smallest contact distance so far
  int32_t NarrowingSteps = 0;
  uint64_t ApproachLayers = 0;
  uint64_t ApproachCount = 0;
  uint8_t EdgeLanding = 0;        // the landing was found by a part edge crossing the window
  uint8_t MarginReached = 0;
  int32_t PenetrationDepth = 0;   // how deep the lower end enters the part; at most Penetration
};

// Completes a part-to-part connection whose lower end (from the
// bottom-connection pass) is its last point: inserts the points of its
// margin, transition and narrowing before the lower end, puts the support
// point (offset candidates) or the tip top in front, and moves the lower
// end down by Depth, the lower contact's penetration.
void CompletePartToPart(MUpwardsConnection& connection);

using UpwardsConnectionRowSet =
    std::multiset<MUpwardsConnection*, ByContactY<MUpwardsConnection>, CyclicPoolAllocator<MUpwardsConnection*>>;
using DownwardsConnectionRowSet = std::multiset<MDownwardsConnection*, ByContactY<MDownwardsConnection>,
                                                CyclicPoolAllocator<MDownwardsConnection*>>;

// An empty row set on UpwardsConnectionSetPool() / DownwardsConnectionSetPool().
inline UpwardsConnectionRowSet MakeUpwardsRowSet() {
  return UpwardsConnectionRowSet(ByContactY<MUpwardsConnection>{},
                                 CyclicPoolAllocator<MUpwardsConnection*>(&UpwardsConnectionSetPool()));
}
inline DownwardsConnectionRowSet MakeDownwardsRowSet() {
  return DownwardsConnectionRowSet(ByContactY<MDownwardsConnection>{},
                                   CyclicPoolAllocator<MDownwardsConnection*>(&DownwardsConnectionSetPool()));
}

}  // namespace Vorpex
