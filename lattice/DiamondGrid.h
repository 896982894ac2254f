#pragma once

// The diamond lattice of one run: a lattice of diamond cells that stands on
// the build platform and reaches up to the support points of all parts,
// with the connections that join it to the parts.
//
// Frame and units. Lengths are internal units (10000 per mm); angles are
// radians. A length parameter holds 2147483647 while it is unset. The
// lattice has its own XY frame: the machine frame, or, when Rotated, the
// machine frame moved so that the centre of the parts' XY box is the origin
// and rotated by RotationAngle (Rotation). Nodes sit on a square grid of
// pitch HalfDiamondWidth; rows run along X; row 0 lies at Y = RowOriginY,
// column 0 at X = ColumnOriginX; the cell of row r, column c has index
// r x CellsPerRow + c. Level 0 lies at LatticeBottomZ; cell array k holds
// the nodes of level k + 1 (lattice/CellBits.h).
//
// One lattice at a time. Part of its geometry lives in the process-wide
// lattice globals (lattice/LatticeGlobals.h), which the set-up writes, so
// only one MDiamondGrid may be set up in the process at a time. The job
// creates one per run, drives it through its states (LatticeState) and
// destroys it; a lattice is not reused.
//
// Threads. The lattice is built on the job's thread, classified on one
// other thread and finished on the job's thread; the job joins each thread
// before the next phase. The lattice never reads borders through a
// MMultipleSharedDataWrapper it is handed (a wrapper's maps belong to one
// thread): a step that reads borders makes its own copy of the wrapper with
// the copy constructor, at its start and on its own thread, and reads
// through the copy.
//
// Results. Failures are reported through Result (LatticeResult) and bool
// results only; nothing here raises. Abort: the steps poll AbortRequested()
// (platform/Abort.h) and turn it into Result 18; the passes that walk the
// levels poll it once per level and stop there with Result 18, their cells
// half done (lattice/detail/AbortPolls.h).

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lattice/CellBits.h"
#include "lattice/Connections.h"
#include "lattice/GridRotation.h"
#include "lattice/LatticeRecords.h"
#include "mesh/SharedData.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "platform/Progress.h"
#include "points/ReinforcementData.h"

namespace Vorpex {

class MSliceFile;
class MSliceFileStack;

class MDiamondGrid : public ReachableBorderQueryOperator {
 public:
  // The connection records, also reachable as members of the lattice.
  using MConnectionPoint = Vorpex::MConnectionPoint;
  using MConnection = Vorpex::MConnection;
  using MConnectionLeg = Vorpex::MConnectionLeg;
  using MUpwardsConnection = Vorpex::MUpwardsConnection;
  using MUpwardsRegularConnection = Vorpex::MUpwardsRegularConnection;
  using MUpwardsVerticalConnection = Vorpex::MUpwardsVerticalConnection;
  using MDownwardsConnection = Vorpex::MDownwardsConnection;

  static constexpr int32_t Unset = 2147483647;  // an unset length parameter

  // Unset lengths, empty lists, Result 1, State 1, a rectangular platform,
  // Progress with 4 child slots; the parameters the set-up derives and the
  // three half widths it may leave unset (HalfEdgeThickness,
  // HalfAnchorContactWidth, HalfHorizontalConnectionHeight) are 0.
  MDiamondGrid();
  // Frees cells, column records, level borders, connections and the leg
  // store; closes the reachable-border file and deletes it from disk when
  // ReachableBorderPath is set (through ReachableBorderName, made with the
  // file, asking for no memory); completes Progress (reports 100 to its
  // parent). Nothing throws from it.
  ~MDiamondGrid() override;
  MDiamondGrid(const MDiamondGrid&) = delete;
  MDiamondGrid& operator=(const MDiamondGrid&) = delete;

  // The Grid parameter group. Lengths and counts in internal units; each is
  // stored only when 0 <= value < 2147483647: HalfDiamondWidth =
  // diamondWidth / 2, HalfEdgeWidth = edgeWidth / 2 with EdgeWidth =
  // 2 x HalfEdgeWidth (always even), HalfEdgeThickness = edgeThickness / 2,
  // the others as given. The angles (radians) and minimizePerforations are
  // always stored. Rotated = (rotationAroundZ != 0; NaN counts as rotated,
  // -0.0 does not), and RotationAngle = rotationAroundZ only when Rotated.
  void SetGridParameters(int64_t diamondWidth, double diamondAngle, int64_t edgeWidth, int64_t edgeThickness,
                         int64_t columnHeightToWidthRatio, int64_t innerHullReduction, int64_t hullReduction,
                         int64_t marginToPart, int64_t maxOffsetAroundPart, double rotationAroundZ,
                         uint8_t minimizePerforations, double minimumSelfSupportAngle);

  // SetUpLattice, BuildCells (which read parts through Parts; Parts is set
  // to &parts when the job left it null), the reinforcement-data fill when
  // data is not null (lattice/detail/ReinforcementFill.h), then bits 0-9 of
  // every cell restored from the snapshot, the grounding pass (GroundEdges)
  // and the snapshot saved again; with data, ReachableSeeds is taken last.
  // State 4. False, with Result set, when a step fails or an abort is
  // requested.
  bool InitiateGrid(const MMultipleSharedDataWrapper& parts, MReinforcementData* data);

  // Lays the lattice out over the platform: checks the parameters and the
  // parts' envelope, chooses the rotation frame, derives pitch and strut
  // geometry, places the lowest level, sizes rows and columns and publishes
  // the lattice globals; State 1 -> 2. In any other state it returns
  // (State > 1) at once. False with State still 1 and Result 14 (a value
  // unset or out of range), 16 (the parts leave the platform or the
  // envelope's z range), 2 (fewer than 2 layers), 9 (no room for a grid
  // foundation below the parts) or 18 (abort while reading the parts'
  // layers); a later call runs every check again. parts must not change
  // meanwhile; for a rotated lattice its borders are read through a copy.
  bool SetUpLattice(const MMultipleSharedDataWrapper& parts);

  // Turns the laid-out lattice into cells; State 2 -> 3. In order:
  // AllocateCells, ClipToPlatform, MarkParts(MarginToPart, BeamDiameter),
  // BuildColumns, GroundEdges and SaveSnapshot. False, with State still 2,
  // when Parts is null (Result 14), when an abort is requested (Result 18;
  // read after the allocation, the clipping, the columns and the snapshot,
  // and between the levels of the steps), or when the marking found an
  // open contour (Result 6, which an abort raised by the marking itself does
  // not overwrite). In another state: Result 18 and false when an abort is
  // requested, else (State > 2).
  bool BuildCells();

  // ---- The steps of BuildCells. ----

  // Levels per cell block so that a block of that many levels and its two
  // guard rows takes at most 20 MiB (0x1400000 bytes); at least 1.
  static uint64_t LevelsPerBlock(uint64_t cellsPerRow, uint64_t cellsPerLevel);

  // After SetUpLattice: the bytes AllocateCells will take for the cell
  // blocks (guard rows included) and the column records, from LevelCount,
  // RowCount and CellsPerRow; UINT64_MAX when that does not fit 64 bits.
  // Lets a caller refuse a lattice that would not fit in memory before
  // anything is allocated.
  uint64_t CellMemoryEstimate() const;

  // Replaces the cell blocks and the column records. A block holds a guard
  // row (all bits 0), its levels one after the other and another guard row.
  // Every cell starts with all ten members and Reached, less the members
  // that point out of its array; with LevelCount 0, one level of cells
  // without members is allocated and LevelCount stays 0. Column records
  // start as 0xA0 (OnPlatform, NoBaseplate). Empties SweepScratch and fills
  // WindowMasks.
  void AllocateCells();
  // WindowMasks: the bits 0-4 each cell of a 3 x 3 window must hold, for 5
  // patterns (index = pattern x 9 + row x 3 + column).
  void BuildWindowMasks();
  // Removes from level 0 the footprint members (and OnPlatform) whose strut
  // ends or vertical member leave the platform, derives the working members
  // from them and copies bits 0-9 to every level.
  void ClipToPlatform();
  // Whether a lattice-frame point lies on the usable platform (bounds
  // included; a circle in double).
  bool IsOnPlatform(int64_t x, int64_t y) const;
  // Confronts every layer of Parts with the levels it reaches, in an OpenMP
  // loop over the layers (TeamSize threads, each reading through its own
  // wrapper copy): within margin of a part the working members (bits 0-4)
  // go, within the laser beam's reach the footprint members (bits 5-9);
  // OnPart, Reached, Chosen and PartShadow mark where nodes stand on, just
  // over or under the parts. An open contour sets Result 6 and raises the
  // abort flag. Then LiftPartMarks. Lengths in internal units.
  void MarkParts(int32_t margin, int32_t beam);
  // The marking's sequential pass over the levels: OnPart stays on nodes
  // the part does not lie just below, and moves up one level next to the
  // others.
  void LiftPartMarks();
  // The offset area: the columns within MaxOffsetAroundPart nodes (eight
  // directions) of the parts' shadow on the platform get InOffsetArea; cells
  // outside it lose their members and OnPart, and every member that points
  // out of it goes. InteriorNode := PartShadow.
  void BuildColumns();

  // Joins the support points to the lattice (final: the second run, from
  // the final passes). Called in a state other than 3, 4 or 5 it sets
  // State 0 and does nothing else. Otherwise, on the calling thread: the
  // cells restored from the snapshot, the reach pass, the layer sweep
  // (SweepLayers), the landing, column and downward-start passes and, in the
  // final run with a gusset preference, the gusset improvement loop. It
  // reads the parts through its own copy of *Parts and waits for every
  // layer's final mark (and the islands marks of the layers beside it).
  // Result 18 when an abort was requested, 6 when a layer has an open
  // contour; State is left as it was.
  void ClassifyConnections(bool final);

  // Writes the area the lattice can reach from below, per layer of the
  // parts' grid from LatticeBottomZ up (LevelCount x LayersPerPitch layers,
  // LayerStep apart), into a temporary SLC file made with mkstemp from
  // "grb" in folder (the caller's private temporary folder, mode 0700) and
  // kept in ReachableBorderPath until the destructor deletes it. The areas
  // grow from the nodes ReachableSeeds names (InteriorNode as the
  // initiation left it); the parts' layers, offset by half the beam
  // (OffsetBorder with +BeamDiameter / 2, which shrinks them), are taken
  // out, so a rim of half a beam inside each part stays reachable. They are
  // computed in the lattice frame and written in the machine frame.
  // Reads the parts through its own copy of the wrapper, made on the
  // calling thread, and no cell, so the classification may run meanwhile.
  // False, with Result 21, the errno in ReachableBorderError and no file
  // left, when the file cannot be made, written or closed; false with
  // Result 18 on abort.
  bool WriteReachableBorderFile(const MMultipleSharedDataWrapper& parts, const std::wstring& folder);

  // The reachable border of the written layer nearest to z (internal
  // units, machine frame), read from the file on the first call and then
  // cached one layer at a time. False, with out empty, when there is no
  // file; true with out empty for a z outside the written layers. Not safe
  // for concurrent callers: every caller holds ReachableBorderQueryMutex()
  // (points/ReinforcementAnalysis.h).
  bool QueryReachableBorder(Border& out, int32_t z) override;

  // Checks the support points (CheckSupportPoints), initiates the lattice
  // when State is still 2, and returns the result of RunFinalPasses, which
  // leaves the lattice in State 6.
  bool GenerateGrid();

  // The support-point check of GenerateGrid: Result 21 and false when no
  // part has a support point; Result 17 and false for the first point
  // (machine frame) that lies outside the platform shrunk by HalfTopWidth
  // (rectangle: bounds included; circle: distance up to the shrunk radius).
  bool CheckSupportPoints();

  // The fixed sequence of final passes that finishes a classified lattice
  // (State 3, 4 or 5, Result 0): the final classification run, then the
  // passes below and the foundation; State 6 and true. Aborts are read
  // before and after the classification run, after every pass and after
  // the foundation. On an abort (Result 18),
  // an earlier failure (Result not 0), a failure of the classification
  // run or a pass that sets Result (the bottom-connection pass: 6 or 14) it
  // empties the three connection lists, clears bits 0-31 of every cell and
  // returns false, State unchanged. In another state, with Result 0 and no
  // abort, it changes nothing and returns whether State is 6. With no-support data
  // (NoSupportTriangles, NoSupportSlices) the connections entering the
  // zones are removed and counted in IgnoredConnectionCount; with Baseplate
  // set, LevelBorders receives the baseplate's layers, or, when they would
  // pass the coordinate limit, Result 16 and false as on a failure.
  bool RunFinalPasses();

  // ---- The final passes, in the order RunFinalPasses calls them; all on
  // the job's thread; only the bottom-connection pass reports an error.
  // Cell bits and member groups as lattice/CellBits.h names them; a stable
  // node has a group-A vertical or at least two group-A members. ----

  // When a column width limit is in force: lifts it, recomputes the width
  // counts, marks HullNode where the width count is 0 and derives the limit
  // again from the highest layer that holds a support point.
  void LiftColumnWidthLimit();
  // The grid join (GridJoin) of every still unclassified upward
  // connection: the landed leg node of the largest width class (at least
  // 1; ties to the nearer node, then the lower leg), or for a vertical one
  // the first node with a group-A vertical down its column. Flags2
  // FinalPassMark marks the connections still without a join.
  void ChooseGridJoins();
  // ReachSeed stays only on stable nodes above the lowest array.
  void FilterReachSeeds();
  // The final Kind and path of every unclassified upward connection: to a
  // reached stable node (UGr2P, GridJoin), to a node with group-B members
  // (UGu2P, GussetJoin), onto the part below (UP2P) or down to level 0 or
  // the platform (UF2P). Paths: the contact (moved to the tip top unless
  // offset), the leg's bends at its set depths, the join point; an offset
  // regular connection that is not part-to-part starts at its support point.
  void AttachConnections();
  // Gusset joins whose snapshot group-B members reach nodes with group-A
  // members take those members as group A and become grid joins.
  void RepairGussetJoins();
  // Whether a join node lost every member (and is no downward start);
  // clears bits 32-63 of every cell.
  bool FindBareJoins();
  // Gusset and grid connections on bare joins: near a wall they become
  // part-to-part, else the join reaches the part below through group B.
  void ResolveBareJoins();
  // ---- Hull classification and reduction (passes 26-28). ----
  // InteriorNode, HullNode, EmptyNode and SkinNode of every node.
  void ClassifyHull();
  // Thins the interior to a diamond pattern 2^InnerHullReduction times
  // coarser, keeping the fine lattice at the hull.
  void ReduceInnerHull();
  // Thins the lattice near the hull with the period of HullReduction (runs
  // of wall links lose members) and marks the level-0 nodes the lowest
  // array's members land on (column record FoundationNode).
  void ReduceHull();
  // With MinimizePerforations: a sparse grid of interior columns with the
  // period of InnerHullReduction.
  void BuildInteriorColumns();
  // Removes a steep gusset-downwards connection whose start stands on a
  // group-B vertical over another downward start.
  void DropRedundantDownwards();
  // DownwardsStart exactly on the start nodes of the downward connections.
  void RemarkDownwardsStarts();
  // Removes the grid and gusset connections whose lower end's node has no
  // group-A member; returns how many.
  uint64_t RemoveStrandedConnections();
  // The foundation under level 0: which level-0 nodes it reaches, its
  // walls, braces and notch bars, in the column records' marks.
  void BuildFoundationGrid();
  // The foundation pad of every UF2P regular connection that ends below
  // the lattice: its footprint into the fourth leg of the connection's leg
  // block (HalfWidth depth, ContactStart/MarginEnd x min/max,
  // TransitionStart/TransitionEnd y min/max) and its last point lowered by
  // the pad's depth.
  void ShapeFoundationConnections();

  // The baseplate (when Baseplate is set): the outline of the level-0 nodes
  // whose column records lack NoBaseplate (traced clockwise in the lattice
  // frame, mapped back to the machine frame on a rotated lattice), grown by
  // BaseplateOffset + HalfEdgeWidth and cut back by the parts' outlines
  // within BaseplateMargin above each layer, into LevelBorders:
  // BaseplateHeight / LayerStep + 1 layers from EnvelopeMinZ up, one
  // LayerStep apart. Reads the parts through its own copy of *Parts. False,
  // every layer empty, when a growth would pass the coordinate limit.
  bool BuildBaseplateBorders();

  // A foundation pad (lattice frame): its depth below the point and its
  // rectangle.
  struct MFoundationPad {
    int32_t Depth = 0;
    int32_t MinX = 0;
    int32_t MaxX = 0;
    int32_t MinY = 0;
    int32_t MaxY = 0;
  };
  // The pad under a lattice-frame point: its node cell widened by the
  // top-connection half width and one unit, EdgeWidth deep, or down to the
  // platform (LatticeBottomZ - EnvelopeMinZ) unless the foundation closes
  // that cell with walls or bars; clipped to the platform, where a clip
  // also makes it reach the platform.
  MFoundationPad FoundationFootprint(const MConnectionPoint& point) const;


  // Copies of the three fault lists. No pass fills them yet; the set-up
  // empties them.
  std::vector<MFaultPoint> GetGridUpwardsToPartFaults() const { return GridUpwardsToPartFaults; }
  std::vector<MFaultPoint> GetGussetUpwardsToPartFaults() const { return GussetUpwardsToPartFaults; }
  std::vector<MFaultPoint> GetGussetDownwardsToPartFaults() const { return GussetDownwardsToPartFaults; }

  // Adds one to counts for every connection of RegularConnections and
  // VerticalConnections and every dgu2p connection of DownwardsConnections,
  // by category (above 2 counts as normal) and kind (above 4 is not
  // counted). The caller passes zeroed counters.
  void CountConnections(MConnectionCounts& counts) const;

  // Bit copies over every cell of every level, other bits unchanged:
  // SaveSnapshot bits 10-19 := bits 0-9; RestoreSnapshot bits 0-9 :=
  // bits 10-19; RestoreWorkingEdges bits 0-4 := bits 10-14.
  void SaveSnapshot();
  void RestoreSnapshot();
  void RestoreWorkingEdges();

  // ---- Member sweeps. Each works on all levels and leaves Reached as its
  // working mark. Top-down passes go from the highest array down: a
  // node's members stay only while the node is live, and reach the nodes
  // below. Bottom-up passes go from the lowest array up: a member stays
  // only when the node it lands on is a support base or reached. ----

  // Group B under reached or gusset-joined nodes.
  void PruneGroupB();
  // As PruneGroupB, skipping nodes whose group A is complete (all five)
  // above the lowest array; DownwardsStart goes where group A is present.
  void FinishGroupB();
  // Marks only: DownwardsStart on OnPart nodes reached by group B or
  // gusset-joined; the lowest array loses group B where neither holds.
  void SettleDownwardsStarts();
  // Group A under grid joins and reached nodes, ReachSeed counting as reached.
  void PruneUnreachedEdges();
  // As PruneUnreachedEdges, gusset joins also live.
  void PruneUnjoinedEdges();
  // Marks only: Reached on every node a group-A member reaches;
  // DownwardsStart kept only where reached or gusset-joined.
  void MarkReachedFromAbove();
  // The grounding pass: group A stays only when its lower node stands in
  // the offset area (level 0) or is carried by a member that stays; members
  // that point out of their array go.
  void GroundEdges();
  // Group A stays only when it leads down to a DownwardsStart node or to
  // the lowest array's members.
  void GroundEdgesOnDownwards();
  // Group B stays only when it leads down to an OnPart node; the lowest
  // array loses its group B.
  void GroundGroupBOnParts();
  // Group B stays only when it leads down to a DownwardsStart node; the
  // lowest array loses its group B.
  void GroundGroupBOnDownwards();

  // ---- Column growth: columns carry the loads of the joins down to the
  // platform and keep their members while the rest of the lattice is
  // thinned. ----

  // The width counts of every node, lowest array first: how wide a solid
  // column can stand at the node (StackCount, at most
  // min(CellsPerRow / 2, RowCount / 2, ceil(LevelCount / column ratio) + 2))
  // and for how many levels it has kept that width under the node (the
  // height field; 65535 = none). EmptyNode marks nodes whose whole 3 x 3
  // block matched the first window pattern; Reached and Chosen are scratch
  // bits, overwritten by the height field. Nothing without levels. An
  // abort stops it between levels (Result 18), as it does the two below.
  void ComputeWidthCounts();
  // The width counts, then StackCount reduced to the width class 0, 1 or 2:
  // 2 where the width count is at least 2 and on width-1 nodes next to a
  // node of width count exactly 2. Leaves Reached as that neighbour mark.
  void ComputeWidthClasses();
  // The column pass (flag 1 or 0): columns start at the grid joins and are
  // traced down level by level; they merge, widen with height and load, and
  // mark with ReinforcementKeep the nodes that keep their group-A members;
  // every other node loses them. Sets ReachSeed where later sweeps start
  // (flag 1: around every new column; flag 0: under wide columns), and
  // ColumnRatioNotEnforced where a kept join found no acceptable way down.
  // Changes the width counts (ComputeWidthCounts runs first),
  // ColumnFootprint, ReinforcementKeep, ReachSeed and group A.
  void GrowColumns(uint8_t flag);

  // ---- Path choice along group B. ----

  // The support distance of every node in StackCount: 65533 (65531 when
  // the node's snapshot holds its group-B vertical) on OnPart nodes;
  // elsewhere the best of the node below through the group-B vertical
  // minus 1 and the nodes below through group-B struts minus 2; 0 = no
  // support reachable. Nothing without levels.
  void ComputeSupportDistance();
  // Keeps, under every gusset join and every node a kept path reaches, the
  // group-B members toward the chosen step (the member whose lower node has
  // the largest support distance; ties go to the vertical, then -x, +x, -y,
  // +y) and toward its Reached neighbourhood; other group-B members go.
  // Leaves Reached and Chosen as the marks of the kept paths and the
  // support distance in StackCount.
  void ChoosePaths();

  // ---- The reinforcement-data fill, which InitiateGrid runs between the
  // cell construction and its final grounding when it is handed data. ----

  // Marks, from the top array down, the nodes whose vertical line crosses
  // a part in the pitch below them (SkinNode, from Chosen) and the nodes
  // just below a part underside (GridJoin).
  void MarkPartUndersides();
  // Fills data: the rotation, one level per lattice level (z =
  // LatticeBottomZ + level x VerticalPitch) and, per level, the nodes just
  // below a part underside over at most ReinforcementDepthLimit - 1 levels
  // of free-standing lattice, as point records (lattice-frame X, Y, Z;
  // StateByte = the free-standing count + 1, 1 to 5; every other field as
  // a new point has it), row by row, so sorted by Y, then X. Leaves the
  // free-standing count in StackCount, the column width budget in the
  // height field and ReinforcementKeep on the cells whose members may stay.
  // Re-opens, in the 3 x 3 blocks under each node it lists, the members
  // the footprint group allows (working members only; see ReinforcedCells).
  void FillReinforcementData(MReinforcementData& data);
  // The column widths the fill keeps: the width counts, reduced level by
  // level to what the height budget (width x ColumnHeightToWidthRatio) of
  // the columns below carries, and ReinforcementKeep on the block every
  // remaining width covers. An abort stops it between levels (Result 18).
  void ColumnWidths();
  // ReinforcedCells := the cells whose working members (bits 0-4) hold a
  // member their snapshot (bits 10-14) lacks, as u64 {low 32 bits: cells
  // since the previous entry, counted over all arrays in order; high 32
  // bits: the working members}.
  void RecordReinforcedCells();
  // Contact marks: Chosen on nodes over and under InteriorNode nodes,
  // Reached also on carrying nodes, and InteriorNode := reached and within
  // one node of a Chosen node of its level; the nodes the reachable border
  // grows from.
  void MarkReinforcementContacts();

  // ORs the group-A bits the reinforcement-data fill recorded in
  // ReinforcedCells back into their cells; nothing while the list is empty.
  void ReplayReinforcedCells();

  // ---- Connection classification: its sweep and cell passes, all on the
  // thread of ClassifyConnections. Support point result bits (ResultOf):
  // 0 the join lies below the lattice (fault), 1 a landing node has group-A
  // members (a grid join is possible), 2 one has group-B members (a gusset
  // join is possible), 3 every landing node is empty, the connection is
  // near a wall, or its stem closed. ----

  // Walks the parts' layers bottom up as they become final, makes the
  // connections of every support point whose result is still 0 (final =
  // false: normal points only) and sweeps each batch of new connections
  // down before it waits for a layer. Returns early on abort.
  void SweepLayers(bool final);
  // Decides where the completed connection meets the lattice: landing
  // tests, join and activation marks in the cells, Kind UP2P when nothing
  // lies below, and the support point's result bits.
  void EvaluateConnection(MUpwardsConnection& connection);

  // The cell passes after the sweep.
  // Reached along the snapshot group-B links from the offset area up;
  // KeepEdges keeps the group-B members that lead down to reached nodes.
  void PropagateReach();
  // GridJoin on the levels every part-to-part point's connection spans.
  void MarkPartToPartColumns();
  // GridJoin and GussetJoin on the landing nodes of the landed legs.
  void MarkLandings();
  // Both column passes, the grounding pass and the group-B path choice.
  void RunColumnPasses();
  // SkinNode and DownwardsStart from the landings; narrows result bits 1-2.
  void MarkDownwardStarts();

  // The gusset improvement loop of the final run and its steps. The loop
  // counts its iterations in GussetLoopIterations.
  void RunGussetLoop();
  void PrepareGussetLoop();
  void MarkLegJoins();
  void MarkJoinsFromLegs();
  // Drops GussetJoin on SkinNode nodes further than 2 x MaxGussetOffset
  // from a part along the snapshot group-B members (vertical 1, strut 2);
  // true when a node was dropped. False without levels.
  bool LimitGussetDistance();
  void SettleLegJoins(bool later);
  // Trades grid joins against gusset joins by GussetPreferenceFactor; true
  // when a join was dropped. False without levels.
  bool ApplyGussetPreference();
  // Adler-32 style checksum of bits 0-9 (and mask & bits 16-31) of every
  // cell; 1 for a lattice without cells.
  uint32_t ComputeLatticeMeasure(uint32_t mask) const;

  // ---- The bottom-connection pass (final passes): lower ends of the
  // part-to-part connections and of the DownwardsStart nodes, followed down
  // through the parts' layers (read through its own copy of *Parts) until
  // they land; sets the process-wide penetration to BottomPenetration.
  // Result 6 and an early end on an open contour. ----
  void RunBottomConnections();

  // ---- The lattice record. Fields not listed under a writer keep what
  // the constructor gives them. ----

  uint16_t ReinforcementDepthLimit = 5;  // cap of the reinforcement-data fill's stack count
  // Shared by the job's thread and the classification thread, which both
  // set it (an abort, a failed reachable-border file) while the other runs.
  std::atomic<int32_t> Result{LatticeResultUninitialized};
  std::vector<MFaultPoint> GridUpwardsToPartFaults;
  std::vector<MFaultPoint> GussetUpwardsToPartFaults;
  std::vector<MFaultPoint> GussetDownwardsToPartFaults;
  uint8_t ColumnRatioNotEnforced = 0;   // the column ratio could not be enforced somewhere
  uint64_t IgnoredConnectionCount = 0;  // connections dropped in a no-support volume
  const int32_t* NoSupportTriangles = nullptr;  // 9 x i32 per triangle (three x, y, z); not owned
  uint64_t NoSupportTriangleCount = 0;
  MSliceFileStack* NoSupportSlices = nullptr;  // no-support zones as slice files; not owned
  int32_t VerticalPitch = Unset;   // z distance of two levels
  int32_t HalfDiamondWidth = Unset;  // XY pitch of the nodes
  int32_t EdgeWidth = Unset;       // strut width, always even
  int32_t NodeHalfHeight = 0;
  int32_t StrutHalfSpan = 0;
  int32_t HalfEdgeWidth = 0;
  int32_t StrutRise = 0;
  int32_t HalfEdgeThickness = 0;   // at most HalfEdgeWidth after set-up
  double DiamondAngle = 0.0;
  int32_t BeamDiameter = Unset;
  int32_t TopPenetration = Unset;
  int32_t HalfBorderContactWidth = Unset;
  int32_t HalfInteriorContactWidth = Unset;
  int32_t HalfAnchorContactWidth = 0;
  int32_t HalfHorizontalConnectionHeight = 0;
  int32_t TopContactMargin = Unset;
  int32_t HalfTopWidth = Unset;
  int32_t CloseToPartWidth = Unset;
  int32_t BottomPenetration = Unset;
  int32_t HalfBottomContactWidth = Unset;
  int32_t BottomContactMargin = Unset;
  int32_t HalfBottomWidth = Unset;
  int32_t MarginToPart = Unset;        // clearance between lattice and part
  int32_t MaxFoundationHeight = Unset; // height of a grid foundation; 0 without one
  int32_t FoundationNotchHeight = 0;
  uint8_t GridFoundation = 0;
  uint8_t RigidFoundationStart = 0;
  uint8_t Baseplate = 0;
  int32_t BaseplateHeight = 0;
  int32_t BaseplateOffset = 0;
  int32_t BaseplateMargin = 0;
  int32_t LayerStep = 0;               // the parts' common layer step
  uint8_t MinimizePerforations = 0;
  uint8_t RectangularPlatform = 1;     // 1 rectangle, 0 circle
  int32_t EnvelopeMinZ = Unset;
  int32_t EnvelopeMaxZ = Unset;
  int32_t PlatformMinX = Unset;        // usable rectangle
  int32_t PlatformMinY = Unset;
  int32_t PlatformMaxX = Unset;
  int32_t PlatformMaxY = Unset;
  int32_t PlatformRadius = Unset;      // usable circle
  int32_t PlatformCenterX = Unset;
  int32_t PlatformCenterY = Unset;
  double AllowableStress = 0.0;        // must not be 0
  const MMultipleSharedDataWrapper* Parts = nullptr;  // the parts' layer data; not owned
  std::vector<std::unique_ptr<Cell[]>> CellBlocks;    // storage of all levels
  std::vector<Cell*> LevelCells;                      // per cell array, its first cell
  std::unique_ptr<ColumnRecord[]> ColumnRecords;      // CellsPerLevel + 2 x CellsPerRow records
  ColumnRecord* Columns = nullptr;                    // ColumnRecords + CellsPerRow: row 0, column 0
  MBorderLayerStack LevelBorders;                     // the baseplate layers the final passes keep
  uint64_t RowCount = 0;
  uint64_t CellsPerRow = 0;
  uint64_t LevelCount = 0;
  uint64_t CellsPerLevel = 0;
  uint64_t LayersPerPitch = 0;
  int32_t ColumnOriginX = 0;
  int32_t RowOriginY = 0;
  int32_t LatticeBottomZ = 0;
  int32_t FirstLayerZ = 0;
  uint64_t MaxOffsetAroundPart = Unset;       // in nodes; 2147483647 = no limit
  uint64_t ColumnWidthLimit = 0;              // all bits set = none
  uint64_t ColumnHeightToWidthRatio = Unset;
  uint64_t InnerHullReduction = Unset;        // powers of two, in diamonds
  uint64_t HullReduction = Unset;
  uint8_t Rotated = 0;
  double RotationAngle = 0.0;  // valid when Rotated
  int32_t RotationShiftX = 0;  // minus the centre of the parts' XY box
  int32_t RotationShiftY = 0;
  MGridRotation Rotation;
  double MinimumSelfSupportAngle = 0.0;
  double GussetPreferenceFactor = 0.0;
  int32_t PreferenceHeightThreshold = 0;
  int32_t MaxGussetOffset = 0;
  std::list<MUpwardsRegularConnection> RegularConnections;
  std::list<MUpwardsVerticalConnection> VerticalConnections;
  std::forward_list<MConnectionLegBlock> SweepScratch;  // the leg store; emptied by every cell allocation
  std::list<MDownwardsConnection> DownwardsConnections;
  std::vector<uint64_t> ReinforcedCells;
  uint64_t StackOffsets[5] = {0, 0, 0, 0, 0};
  std::wstring ReachableBorderPath;  // the temporary reachable-border file; empty when none
  // Its name as the system takes it, made with the file: the destructor
  // removes it asking for no memory.
  std::string ReachableBorderName;
  // Why the file could not be made or written (ENOSPC, EFBIG, ...): the
  // errno behind Result LatticeResultFileError; 0 when it was written.
  int ReachableBorderError = 0;
  std::unique_ptr<MSliceFile> ReachableBorderFile;
  M2DSlice CachedLayer;              // the layer last read by a query
  uint32_t WindowMasks[45] = {};
  QztProgressNode Progress{4};
  uint8_t State = LatticeStateConstructed;

  // Not part of the record: iterations of the last gusset improvement loop.
  uint32_t GussetLoopIterations = 0;
  // Not part of the record: the OpenMP team size of the lattice's parallel
  // loops; 0 = the OpenMP default (omp_get_max_threads()). The
  // classification's row loops take at most one thread per busy row and,
  // with the default, one per 1024 connections.
  int32_t TeamSize = 0;
  // Not part of the record: the cells (array x CellsPerLevel + index, in
  // ascending order) whose InteriorNode was set when InitiateGrid ended with
  // reinforcement data; empty otherwise. WriteReachableBorderFile reads
  // this copy, never the cells, because the classification thread writes
  // other bits of the same cells while the file is written.
  std::vector<uint64_t> ReachableSeeds;

 private:
  template <class Change>
  void ForEachCell(Change change);
};

}  // namespace Vorpex
