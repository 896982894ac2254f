#pragma once

// The bubble packing point filler: places the support points of one layer.
//
// The layer's uncovered area is filled with bubbles, circles of an influence
// radius, each of which becomes one support point: border bubbles (radius
// BorderPointInfluenceRegion) strung along the stretches of the uncovered
// area's boundary that lie on the part's contour, and interior bubbles
// (radius PointInfluenceRegion) on rings that peel the part of the layer
// outside the carried area of the layer below inwards, 1.5 radii apart and
// sqrt(3) radii apart along each ring (a hexagonal covering). Border bubbles
// are then thinned, re-spaced and centred, close interior bubbles merged
// (points/BubbleThinning.h), and every bubble becomes an MSupportPoint in the
// Points list of its island record.
//
// Lengths are internal units (10000 per mm); regions are borders with outer
// contours clockwise and holes counter-clockwise (x right, y up).
//
// Point tags: while a layer is filled, every point of the layer's border
// carries its island tag in its user value: island index + 1 on an outer
// contour, -(island index + 1) on a hole; points of the covered area carry 0.
// The booleans and offsets carry the user values over to the points they
// derive, so every boundary point of a derived region tells whether it lies
// on the part's contour and on which island.
//
// Ownership and threads: one filler serves all layers of one part, on one
// thread; its pools, grid and working borders live with it. Bubbles and edge
// entries come from the filler's pools and stay in their grid cells until the
// next layer's reset or the filler's destruction. Fill opens one OpenMP
// region of two sections; the owner of the threads decides whether nested
// regions may run in parallel (the sections run one after the other when
// they may not), and the result is the same either way.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/Border.h"
#include "geometry/MemoryPool.h"
#include "mesh/SharedData.h"

namespace Vorpex {

// Counters of the filler for diagnosis. Nothing reads them to decide.
struct MBubbleFillerStatistics {
  // Bubbles of the last layer that were not emitted because their tag was 0
  // or named no island of the layer (they never land in an island).
  uint64_t UnassignedBubbles = 0;
  // Threads of the last layer's preparation team: 2 when the sections ran in
  // parallel, 1 when they ran one after the other, 0 when no layer got there.
  int SectionThreads = 0;
};

class MBubblePackingPointFiller {
 public:
  // Cells of the bubble grid at most (40 bytes each): 1 Mi cells hold a
  // 300 mm part at cells of 0.3 mm (a radius of 0.1 mm), the whole default
  // build envelope (2100 x 710 mm) at a radius of 0.41 mm.
  static constexpr int64_t kMaxCells = int64_t{1} << 20;

  // One bubble, from a pool of 64 per block.
  struct MDiffusionBubble {
    int32_t Radius;
    int32_t X;  // centre
    int32_t Y;
    MDiffusionBubble* NextInCell;   // link of the cell list that holds it
    MDiffusionBubble* NextInChain;  // link of the bubble chain
    // The contour point at which the edge carrying the bubble starts (the
    // edge runs to its successor); null for none. A border bubble's point
    // lies on a border chain whose points lead (user value) to their chain.
    BorderPoint* Point;
    uint8_t Fixed;    // the thinning rules may neither remove nor move it
    uint8_t Kept;     // it passed the redundancy test
    uint8_t Removed;  // marked for removal by the thinning rules
    double Priority;  // corner sharpness of a seed; the largest double at chain ends
    // After interior merges: the index in mergedCentres_ of the centres the
    // bubble was placed with and those of the bubbles it absorbed; -1 for a
    // bubble that has absorbed none.
    int32_t MergedGroup;
  };

  // One cell's entry of a boundary edge, from a pool of 170 per block. An edge
  // has one entry in every cell it passes through.
  struct MDiffusionBoundaryEdge {
    BorderPoint* Start;  // the edge runs from Start to its successor
    MDiffusionBoundaryEdge* Next;
  };

  // Crossing of a tested segment with a boundary edge, kept in a map ordered
  // by the crossing's parameter along the segment.
  struct MInterBubbleIntersection {
    const BorderPoint* Edge;
  };

  // One cell of the bubble grid; all lists are singly linked, newest first
  // unless a step says otherwise.
  struct BubbleGridCell {
    MDiffusionBubble* NewBubbles = nullptr;      // placed since the last settling
    MDiffusionBubble* Staging = nullptr;         // used while bubbles change cells
    MDiffusionBubble* SettledBubbles = nullptr;  // border bubbles after settling
    MDiffusionBoundaryEdge* RegionEdges = nullptr;  // boundary of the grown fill region
    MDiffusionBoundaryEdge* ChainEdges = nullptr;   // edges of the border chains
  };
  using EdgeList = MDiffusionBoundaryEdge* BubbleGridCell::*;

  // Radii, the contact width limit and NoSupportOffset in internal units; the
  // part's plan extent. The grid of cells of 3 x pointInfluenceRegion is
  // centred on the extent with at least 10 units to spare on every side.
  // At most maxCells cells: where that many cells of 3 radii would not span
  // the extent (a tiny radius on a large part), the cells grow until they
  // do; a cell of at least 3 radii keeps every neighbour within reach in the
  // 3 x 3 cells around it, and the grid's memory stays bounded whatever the
  // extent. A filler whose interior radius is below 2 units or whose border
  // radius is not positive places no points (the parameter check keeps
  // radii far above that).
  MBubblePackingPointFiller(int32_t pointInfluenceRegion, int32_t borderPointInfluenceRegion,
                            int32_t contactWidthLimit, int32_t noSupportOffset, int32_t minX, int32_t maxX,
                            int32_t minY, int32_t maxY, int64_t maxCells = kMaxCells);
  ~MBubblePackingPointFiller();
  MBubblePackingPointFiller(const MBubblePackingPointFiller&) = delete;
  MBubblePackingPointFiller& operator=(const MBubblePackingPointFiller&) = delete;

  // Places the points of one layer into layer.Islands[i].Points and sets the
  // layer's points-ready mark. layer: the layer record (its islands-ready
  // mark is awaited first; its contour map names each contour's island).
  // layer border L (tagged here: user values and contour attribute words are
  // overwritten), carried area of the layer below P (its user values may be
  // set to 0), covered area V (its user values are set to 0); P and V may be
  // the same border. F receives the filled region. When the abort flag is
  // seen after the islands mark, F and second are cleared and nothing else
  // happens (no points, no mark: the generator sets the marks); otherwise
  // second is left alone. F must be a border other than L, P and V.
  void Fill(MSharedDataLayer& layer, Border& L, Border& P, Border& V, Border& F, Border& second);

  // The steps of Fill, public for the stage's tests.

  // Joins the uncovered region across covered stretches of the part's contour
  // shorter than the border radius (S: the covered area outside the layer).
  void BridgeFillRegion(Border& F, const Border& S) const;
  // The layer's preparation, two sections at once: the border chains of F,
  // and the grid reset with the grown fill region's edges registered. False,
  // with nothing done, when the abort flag is raised: Fill then drops the
  // layer as at its start.
  bool PrepareSectionsParallelRegion(const Border& F);
  // Every bubble and edge entry back to its pool; every list and the chain empty.
  void ResetGrid();
  // Sets every point's user value to its contour and enters every edge (an
  // open contour's closing side excepted) into each cell it passes through.
  void RegisterBorderEdges(Border& X, EdgeList slot);
  void RegisterEdge(BorderPoint* start, EdgeList slot);
  // Seeds, then bubbles between them, along every contour of X.
  void PlaceAlongContours(BorderContour* first, int32_t radius, int32_t spacing);
  void PlaceAlongContours(Border& X, int32_t radius, int32_t spacing) { PlaceAlongContours(X.FirstContour, radius, spacing); }
  // The seed bubbles of one contour, in contour order (appended to the chain).
  std::vector<MDiffusionBubble*> PlaceSeeds(BorderContour& contour, int32_t radius);
  // Bubbles spaced about `spacing` apart from u to w along the contour (once
  // around when u is w on a closed contour), inserted after q in the chain.
  void PlaceBetween(BorderContour& contour, BorderPoint* u, BorderPoint* w, int32_t radius, int32_t spacing,
                    MDiffusionBubble* q);
  // Creates a bubble in the cell of (x, y), at the front of its NewBubbles;
  // with a point, links it into the chain after `after` (at the end for null).
  MDiffusionBubble* AddBubble(int32_t x, int32_t y, int32_t radius, BorderPoint* point, MDiffusionBubble* after);
  // Thinning of the border bubbles (points/BubbleThinning.cpp).
  void PruneBorderBubbles(double closePairDistance);
  // Within each cell, of two bubbles closer than `distance` through the
  // region the later one in the cell's list goes, unless only it is fixed;
  // removed bubbles leave the chain and return to the pool.
  void RemoveClosePairs(double distance);
  void RespaceChains();
  void CentreBorderBubbles();
  void CentreBorderBubble(MDiffusionBubble& bubble);
  // Interior bubbles closer than one radius merge into their midpoint, in
  // the cell's own list and then across neighbouring cells. A merged bubble
  // takes in a further one only while every centre the two stand for lies
  // within one radius of every other: a chain of merges would otherwise drag
  // it away from the area its first bubbles held and leave that area bare.
  void MergeInteriorBubbles();
  // Moves every cell's NewBubbles to its SettledBubbles; the chain empties.
  void SettleBorderBubbles();
  void EmitPoints(MSharedDataLayer& layer);

  // A piece of a boundary edge, from (X0, Y0) to (X1, Y1) along the edge
  // that starts at Source.
  struct MEdgePiece {
    int32_t X0, Y0, X1, Y1;
    BorderPoint* Source;
  };
  // The redundancy test of a border bubble (IsBorderBubbleRedundant in
  // points/BubbleThinning.h).
  bool IsBorderBubbleRedundant(MDiffusionBubble& b, bool keptOnly);
  // The edges of `slot` in the bubble's neighbourhood, each once, clipped to
  // the circle of radius clipRadius around it, that lie within the bubble's
  // radius of it through the region; pieces shorter than a unit are dropped.
  void CollectPieces(const MDiffusionBubble& b, int64_t clipRadius, EdgeList slot, std::vector<MEdgePiece>& out);
  // Cuts away from the pieces what the circles of the bubble's neighbours
  // (not Removed; Kept only when keptOnly) cover: each neighbour within
  // reach through the region, with its radius scaled by the path ratio plus
  // `extra` units.
  void CutByNeighbours(const MDiffusionBubble& b, bool keptOnly, int32_t extra, std::vector<MEdgePiece>& pieces);

  // Diffusion distance from bubble a to target (tx, ty) within `budget`: the
  // length of the path that goes straight where it stays inside the grown
  // fill region and around its boundary where it would leave it. ratio gets
  // the straight distance divided by that path (1 for a path of length 0).
  // false (ratio 0) when the straight distance is not below the budget, the
  // path is longer than it, or no detour reaches the re-entry. startCell: the cell whose neighbourhood lists the
  // boundary edges; targetEdge: the region edge the target lies on, or null.
  bool IsWithinDiffusionDistance(double& ratio, double budget, const MDiffusionBubble& a, int32_t tx, int32_t ty,
                                 std::size_t startCell, const BorderPoint* targetEdge = nullptr);
  // The same test from bubble b to the point of an edge nearest to it, with
  // the bubble's radius as budget.
  bool IsEdgeWithinDiffusionDistance(double& ratio, const MDiffusionBubble& b, const BorderPoint* edge,
                                     std::size_t startCell);

  // The grid: cell of a position (clamped into the grid), the cells of a
  // cell's 3 x 3 neighbourhood in walk order (itself first), the cells.
  std::size_t CellIndexOf(int64_t x, int64_t y) const;
  int Neighbourhood(std::size_t cell, std::size_t out[9]) const;
  std::vector<BubbleGridCell>& Cells() { return cells_; }
  int64_t CellSize() const { return cellSize_; }
  int64_t Columns() const { return columns_; }
  int64_t Rows() const { return rows_; }
  int64_t OriginX() const { return originX_; }
  int64_t OriginY() const { return originY_; }

  MDiffusionBubble* ChainFirst() const { return chainFirst_; }
  MDiffusionBubble* ChainLast() const { return chainLast_; }
  Border& BorderChains() { return chains_; }
  Border& GrownFillRegion() { return grown_; }
  Border& InteriorRings() { return rings_; }

  int32_t PointInfluenceRegion() const { return pointRadius_; }
  int32_t BorderPointInfluenceRegion() const { return borderRadius_; }
  int32_t ContactWidthLimit() const { return contactWidth_; }
  int32_t NoSupportOffset() const { return noSupportOffset_; }
  int32_t RingStep() const { return ringStep_; }
  int32_t InteriorSpacing() const { return interiorSpacing_; }
  int32_t BorderStep() const { return borderStep_; }

  const MBubbleFillerStatistics& Statistics() const { return statistics_; }
  uint64_t LiveBubbles() const { return bubblePool_.LiveCount(); }
  uint64_t LiveEdgeEntries() const { return edgePool_.LiveCount(); }
  // Bytes held by the grid's cells and by the bubble and edge pools' blocks.
  std::size_t GridBytes() const;

 private:
  using CrossingMap = std::map<double, MInterBubbleIntersection, std::less<double>,
                               CyclicPoolAllocator<std::pair<const double, MInterBubbleIntersection>>>;

  bool Usable() const;
  void TagLayer(Border& L, const std::vector<int32_t>& contourMap) const;
  // The interior rings and their bubbles (F grows by the first ring, and by
  // the interior region under the NoSupportOffset rule); false on abort.
  bool PlaceInteriorBubbles(MSharedDataLayer& layer, Border& L, Border& P, Border& F);
  void FreeBubble(MDiffusionBubble* b) { bubblePool_.Free(b); }
  // Every bubble of every cell's NewBubbles to the cell of its position, in
  // a stable order; removed ones go to removed_ instead.
  void RebucketNewBubbles();
  // Removed bubbles out of every cell list and the chain, back to the pool.
  void FreeRemovedBubbles();

  struct NearEdge {
    int32_t X0, Y0, X1, Y1;
    BorderPoint* Start;
  };
  struct NearEdgeCache {
    std::vector<NearEdge> Edges;
    bool Valid = false;
    std::size_t Cell = 0;
    double LoX = 0, HiX = 0, LoY = 0, HiY = 0;  // the box the edges touch
  };
  // The edges of `slot` in a cell's neighbourhood that touch the box of
  // (x, y) +- reach (and maybe some more), in the neighbourhood's walk order
  // (an edge once per cell that lists it). Kept while later calls ask for
  // the same cell and a box inside it: one bubble's tests look at the same
  // edges many times.
  const std::vector<NearEdge>& NearEdges(EdgeList slot, int32_t x, int32_t y, std::size_t cell, double reach);
  void ForgetNearEdges() { nearRegion_.Valid = nearChain_.Valid = false; }
  double Detour(const BorderPoint* e1, double x1, double y1, const BorderPoint* e2, double x2, double y2,
                double budget) const;

  int32_t pointRadius_;
  int32_t borderRadius_;
  int32_t contactWidth_;
  int32_t noSupportOffset_;
  int32_t ringStep_;
  int32_t interiorSpacing_;
  int32_t borderStep_;

  int64_t cellSize_ = 1;
  int64_t columns_ = 1;
  int64_t rows_ = 1;
  int64_t originX_ = 0;
  int64_t originY_ = 0;
  std::vector<BubbleGridCell> cells_;

  MCyclicMemoryPool<MDiffusionBubble> bubblePool_{64};
  MCyclicMemoryPool<MDiffusionBoundaryEdge> edgePool_{170};
  DualPoolChain crossingPools_;
  std::unique_ptr<CrossingMap> crossings_;

  MDiffusionBubble* chainFirst_ = nullptr;
  MDiffusionBubble* chainLast_ = nullptr;

  Border grown_;        // the fill region grown by 10 units
  Border chains_;       // the border chains
  Border rings_;        // the interior rings
  Border covOutside_;   // covered area outside the layer
  Border interior_;     // scratch borders of the rings
  Border inner_;
  Border widened_;
  Border narrow_;
  Border peeled_;

  NearEdgeCache nearRegion_;
  NearEdgeCache nearChain_;
  std::vector<NearEdge> edgeScratch_;
  std::vector<MEdgePiece> uncovered_;
  std::vector<MEdgePiece> chainPieces_;
  std::vector<MEdgePiece> pieceScratch_;
  uint64_t stamp_ = 0;  // marks the edges a piece collection has seen (attribute words)
  std::vector<MDiffusionBubble*> removed_;
  std::vector<MDiffusionBubble*> order_;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> mergedCentres_;
  MBubbleFillerStatistics statistics_;
};

// The border chains of F: every contour whose points all carry tags is copied
// whole (closed, contour value = its first point's tag); from every other
// contour, each stretch of tagged points becomes an open chain extended by
// the untagged point that follows it. A chain's value (contour attribute
// word) is its island tag. B is cleared first.
void ExtractBorderChains(const Border& F, Border& B);

// The area to peel into rings: L minus P shrunk by h, every contour and
// point tagged with its island (all tag 1 when the layer has one island).
// P's user values are set to 0 when islandCount is not 1.
void BuildInteriorRegion(const Border& L, Border& P, int32_t h, std::size_t islandCount, Border& I);

// Tag helpers: a point's tag is its user value read as an integer; a
// contour's value is its attribute word read as a signed integer.
inline int64_t TagOf(const BorderPoint* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p->User)); }
inline void* TagValue(int64_t tag) { return reinterpret_cast<void*>(static_cast<intptr_t>(tag)); }
inline int64_t ContourValue(const BorderContour* c) { return static_cast<int64_t>(c->Attribute); }
inline void SetContourValue(BorderContour* c, int64_t v) { c->Attribute = static_cast<uint64_t>(v); }

}  // namespace Vorpex
