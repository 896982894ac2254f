#include "job/MemoryEstimate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "job/detail/JobFiles.h"
#include "mesh/SharedData.h"
#include "mesh/SliceFile.h"

namespace Vorpex {

namespace {

constexpr double kMB = 1e6;
constexpr double kUnitsPerMm = 10000.0;  // internal length units

// Fitted to the peaks of bench/memory-peaks.py (release build, 1 and 8
// threads), each term rounded up. The resident base is the program with
// its libraries and the run's fixed structures; a mesh takes about twice
// its STL file's bytes while it is sliced; a layer's records, a level's
// rows and a cell's share of the lattice and its output follow.
constexpr double kResidentBase = 24 * kMB;
constexpr double kResidentAboveStart = 6 * kMB;
constexpr double kResidentPerThread = 1.5 * kMB;  // heap arenas, workspaces
constexpr double kResidentPerInputByte = 2.0;
constexpr double kResidentPerLayer = 30e3;
constexpr double kResidentPerLevel = 110e3;
constexpr double kResidentPerCell = 12;
constexpr double kResidentPerCellUnderParts = 280;

// What a cgroup charges: the heap as above, without the program's and
// libraries' pages (about 17 MB of the resident base) and with the share
// of a thread that it touches (its arena's top, its stack's first pages,
// its kernel stack), fitted to the smallest cgroup limits the runs of
// bench/memory-peaks.py --smallest finish in.
constexpr double kChargedBase = 4 * kMB;
constexpr double kChargedAboveStart = 2.5 * kMB;
constexpr double kChargedPerThread = 0.25 * kMB;

// The address space and the data segment peak either while the points are
// computed, with the stack of every thread the run starts, or once they are
// done, as the lattice's supports are drawn and written, with the stacks of
// the lattice's team and those glibc keeps for later threads (its stack
// cache holds 40 MiB: four stacks of 8 MiB with their guard pages). Their
// heap beside the stacks is fitted to the smallest limits runs finish under
// (bench/memory-check-bisect.py and bench/memory-peaks.py --smallest;
// release build, 8 MiB stacks) on the sample, public parts and generated
// plates, fins, long thin walls, posts, domes, thin towers and fields of
// small islands, walls with shelves and seeded families of such shapes
// (bench/shape-families.py) up to 4000 layers and 125 levels, with a
// few percent to spare on every one of them: far below the resident terms,
// which hold the program's pages and were fitted with a wide margin.
//
// In both: the lattice's cells and, for each part computed after the first,
// what its threads leave in the heap's arenas. While the points are
// computed, the inputs (a mesh is held whole while it is sliced, and its
// blocks are given back before the supports are drawn), the run's pools
// and working structures, what the layers' records and their contours take
// as the stages pass them on (the parts' slice files measure the contours'
// points), and the geometry kernel's blocks (geometry/MemoryPool.h) that
// the offsets and windows of a few layers' contours take at once: they
// weigh by the contour length of the longest layer (a layer of long thin
// walls takes most, however few its layers), and each underside apart
// its own offsets and points (a field of islands on one level weighs
// most). The blocks go back to the heap only at the end of the run, so
// once the points are done they are
// still held beside what the layers kept and the supports as they are
// drawn. The drawing holds the meshes of the levels it has drawn until
// they pass 100000 triangles (lattice/output/StlOutputFormat.h) and a
// level's supports and their connections to the parts whole: the larger of
// two. A batch of levels weighs by the lattice under the parts, up to what
// a full batch takes, or by the cells of the parts' undersides on every
// level, up to what the connections of a few batches take, whichever is
// more (many small undersides spread over many levels, as shelves off a
// wall, have their connections drawn and held beside a lattice that is
// narrow under them; where those undersides stand over faces of their part
// with room for the lattice between, as shelves stacked over one another,
// that lattice fills a batch of its own, its mesh held beside the
// connections' until each passes the triangles a flush writes), with more for every underside apart (each has its own
// supports through every level below it: a field of small islands weighs
// most); or, where it is more, by the undersides apart alone, each with its
// supports and connections held whole (a field of many small islands on one
// level weighs most, far beyond the lattice under it and its cells). A whole level weighs by the parts' undersides that end on it, in
// cells: their area and, for undersides narrower than a cell, their edges
// (a plate held high on supports that all end under it weighs most; a dome,
// whose undersides rise with its inner face, has a few cells of its box on
// any level). Where the undersides are not known (a part read from slices)
// every cell under the parts' box counts.
constexpr double kWritablePerCell = 12;
constexpr double kWritablePerFurtherPart = 15 * kMB;
constexpr double kComputingBase = 10 * kMB;
constexpr double kComputingPerSliceByte = 2.0;
constexpr double kComputingPerLayer = 800;
constexpr double kComputingPerLayerContourMm = 6000;
constexpr double kComputingPerUnderside = 40000;
constexpr double kDrawnBase = 0.25 * kMB;
constexpr double kDrawnPerSliceByte = 0.75;
constexpr double kDrawnPerLayer = 2400;
constexpr double kDrawnPerLayerContourMm = 6300;
constexpr double kDrawnPerCellUnderParts = 20;
constexpr double kDrawnBatch = 40 * kMB;
constexpr double kDrawnBatchPerCellUnderParts = 500;
constexpr double kDrawnPerUnderside = 30000;
constexpr double kDrawnPerUndersideHeldWhole = 100000;
// Held whole, a small underside weighs by its cells too: the cells of the
// level that holds most, up to a few per underside (an island's supports
// and connections, an island of 5 or 6 mm with all of its cells; a plate's
// wide underside is drawn level by level). Beside them a batch of the
// lattice under the islands is drawn, up to a few MB (a field of islands
// lifted over a tall lattice weighs more than the same field on the
// platform).
constexpr double kDrawnPerUndersideCellHeldWhole = 50000;
constexpr double kHeldWholeCellsPerUnderside = 5;
constexpr double kDrawnHeldWholeLatticeBatch = 7 * kMB;
constexpr double kDrawnPerUndersideCell = 12000;
constexpr double kDrawnUndersideBatch = 30 * kMB;
constexpr double kDrawnPerStackedCell = 31500;
constexpr double kDrawnStackedBatch = 28 * kMB;
constexpr double kDrawnPerLevelUndersideCell = 44000;
constexpr double kStackCache = 40.0 * 1024 * 1024;

// The address space: the program's and libraries' mappings (about 16 MB
// without the progress window's module, the main thread's stack among
// them), the heap as
// above, a mesh's arrays while they grow (old and new both mapped), and
// per thread the run starts its stack with its guard page and what it maps
// beyond it (the threads share one heap arena under an address-space
// limit).
constexpr double kAddressBase = 22 * kMB;
constexpr double kAddressAboveStart = 6 * kMB;
constexpr double kAddressPerInputByte = 1.0;
constexpr double kAddressPerThreadBeyondStack = 0.75 * kMB;
constexpr double kStackGuard = 4096;

// The data segment: the heap as the address space counts it, the stacks
// (mapped whole and writable; the main thread's is not in the data
// segment) and what each thread's arena maps writable beyond the heap's
// figures; the libraries' data, not their code.
constexpr double kDataBase = 8 * kMB;
constexpr double kDataAboveStart = 6 * kMB;
constexpr double kDataPerThreadBeyondStack = 0.75 * kMB;

uint64_t Saturated(unsigned __int128 value) { return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value); }

// The parts' undersides in cells (of HalfDiamondWidth squared), rounded
// up: their area in cells and, for the cells that undersides narrower than
// a cell cross, half the length of their edges in cell widths; within one
// level's height on the level that holds most, and on every level
// together. UINT64_MAX for both when a part has none measured. A bin that
// meets two levels counts on both; undersides below the lattice count on
// its lowest level, those above it on its highest. And the cells of the
// undersides that stand over a face of their part two levels or more below
// them, on every level together.
struct UndersideCells {
  uint64_t Level = UINT64_MAX;
  uint64_t All = UINT64_MAX;
  uint64_t Stacked = 0;
};

uint64_t RoundedCells(double cells) { return cells >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(std::ceil(cells)); }

UndersideCells CountUndersideCells(const MInput& input, const MDiamondGrid& grid) {
  if (grid.VerticalPitch <= 0 || grid.HalfDiamondWidth <= 0) return {};
  const int64_t top = static_cast<int64_t>(std::min<uint64_t>(grid.LevelCount, 1u << 24));
  const double w = grid.HalfDiamondWidth;
  std::vector<double> levels(static_cast<size_t>(top) + 1, 0.0);
  double all = 0;
  double stacked = 0;
  const int64_t bottom = grid.LatticeBottomZ;
  const int64_t pitch = grid.VerticalPitch;
  const auto level = [&](int64_t z) {
    const int64_t k = z < bottom ? 0 : (z - bottom) / pitch;
    return static_cast<size_t>(std::min(k, top));
  };
  for (const MInputPart& part : input.Parts) {
    const MUndersideProfile& profile = part.Undersides;
    if (profile.Area.empty() || profile.Edge.size() != profile.Area.size() || profile.BinHeight <= 0) return {};
    for (size_t k = 0; k < profile.Area.size(); ++k) {
      const double cells = profile.Area[k] / (w * w) + profile.Edge[k] / (2 * w);
      if (cells == 0) continue;
      all += cells;
      const int64_t low = int64_t{profile.BottomZ} + static_cast<int64_t>(k) * profile.BinHeight;
      for (size_t l = level(low); l <= level(low + profile.BinHeight - 1); ++l) levels[l] += cells;
    }
    // A gap of two levels or more holds lattice between the faces.
    for (size_t k = 0; k < profile.StackedGap.size(); ++k) {
      if (static_cast<int64_t>(k) * profile.BinHeight >= 2 * pitch) stacked += profile.StackedGap[k] / (w * w);
    }
  }
  return {RoundedCells(*std::max_element(levels.begin(), levels.end())), RoundedCells(all), RoundedCells(stacked)};
}

}  // namespace

uint64_t RunThreads(uint32_t team, uint32_t parts) {
  const uint64_t t = std::max<uint32_t>(team, 1);
  const uint64_t computedAtOnce = std::min<uint64_t>(std::max<uint32_t>(parts, 1), t);
  // The main thread, the point stage's, the lattice's classification and
  // sweep; the lattice's team beside the main thread and beside the
  // classification's (a team the check made smaller sweeps with all its
  // threads); per part computed at once its island and point threads, its
  // island classifiers' team, the line offsetter's thread and the second
  // sections of the point filler and of the offsetter, and a point worker
  // for each part after the first. A thread holds its stack from its start
  // until it is joined, also once it has ended: with a team of one, the
  // maps at the data segment's peak hold the stacks of all eight that the
  // run starts.
  return 4 + 2 * (t - 1) + (computedAtOnce - 1) + computedAtOnce * (t + 4);
}

MRunMemoryNeed EstimateRunMemory(const MRunMemoryFigures& f) {
  MRunMemoryNeed need;
  need.Threads = RunThreads(f.Team, f.Parts);
  const double threads = static_cast<double>(need.Threads);
  const double input = static_cast<double>(f.InputBytes);
  // The heap of the run's inputs, layers and lattice.
  const double heap = kResidentPerInputByte * input + kResidentPerLayer * static_cast<double>(f.Layers) +
                      kResidentPerLevel * static_cast<double>(f.LatticeLevels) +
                      kResidentPerCell * static_cast<double>(f.LatticeCells) +
                      kResidentPerCellUnderParts * static_cast<double>(f.CellsUnderParts);
  const double stack = static_cast<double>(f.ThreadStackBytes);
  const double resident = std::max(kResidentBase, static_cast<double>(f.ResidentAtStart) + kResidentAboveStart) +
                          kResidentPerThread * threads + heap;
  const double charged = std::max(kChargedBase, static_cast<double>(f.AnonymousAtStart) + kChargedAboveStart) +
                         kChargedPerThread * threads + heap;
  const double team = std::max<uint32_t>(f.Team, 1);
  // Every thread but the main one, whose stack is in the figures at the
  // start; and those whose stacks are still mapped once the points are done:
  // the lattice's team and the stacks glibc keeps, which it frees from the
  // oldest on until what it keeps is within its cache, so only whole stacks
  // that fit in it stay (four of 8 MiB with their guard pages).
  const double started = threads - 1;
  const double left = std::min(started, team - 1 + std::floor(kStackCache / (stack + kStackGuard)));
  // The cells and the further parts' arenas, in both peaks.
  const double held = kWritablePerCell * static_cast<double>(f.LatticeCells) +
                      kWritablePerFurtherPart * static_cast<double>(std::max<uint32_t>(f.Parts, 1) - 1);
  const double slices = static_cast<double>(f.SliceBytes);
  const double layers = static_cast<double>(f.Layers);
  const double under = static_cast<double>(f.CellsUnderParts);
  const double levelBox = f.LatticeLevels != 0 ? under / static_cast<double>(f.LatticeLevels) : 0.0;
  const double levelUndersides = std::min(levelBox, static_cast<double>(f.LevelUndersideCells));
  const double contour = static_cast<double>(f.LayerContourMm);
  // The inputs: a mesh's arrays while they grow, old and new both mapped.
  const double undersides = static_cast<double>(f.Undersides);
  const double undersideCells = static_cast<double>(std::min(f.UndersideCells, f.CellsUnderParts));
  const double computing = held + (kResidentPerInputByte + kAddressPerInputByte) * input + kComputingBase +
                           kComputingPerSliceByte * slices + kComputingPerLayer * layers +
                           kComputingPerLayerContourMm * contour + kComputingPerUnderside * undersides;
  const double stacked = static_cast<double>(f.StackedCells);
  const double batch = std::max(std::max(std::min(kDrawnBatch, kDrawnBatchPerCellUnderParts * under),
                                         std::min(kDrawnUndersideBatch, kDrawnPerUndersideCell * undersideCells) +
                                             std::min(kDrawnStackedBatch, kDrawnPerStackedCell * stacked)) +
                                    kDrawnPerUnderside * undersides,
                                kDrawnPerUndersideHeldWhole * undersides +
                                    kDrawnPerUndersideCellHeldWhole *
                                        std::min(levelUndersides, kHeldWholeCellsPerUnderside * undersides) +
                                    std::min(kDrawnHeldWholeLatticeBatch, kDrawnBatchPerCellUnderParts * under));
  const double drawing = held + kDrawnBase + kDrawnPerSliceByte * slices + kDrawnPerLayer * layers +
                         kDrawnPerLayerContourMm * contour + kDrawnPerCellUnderParts * under +
                         std::max(batch, kDrawnPerLevelUndersideCell * levelUndersides);
  const double address = std::max(kAddressBase, static_cast<double>(f.AddressSpaceAtStart) + kAddressAboveStart) +
                         threads * kAddressPerThreadBeyondStack +
                         std::max(computing + started * (stack + kStackGuard), drawing + left * (stack + kStackGuard));
  const double data = std::max(kDataBase, static_cast<double>(f.DataAtStart) + kDataAboveStart) +
                      threads * kDataPerThreadBeyondStack +
                      std::max(computing + started * stack, drawing + left * stack);
  // Beyond 2^63 bytes every limit is met anyway.
  constexpr double kCap = 9.2e18;
  need.Resident = static_cast<uint64_t>(std::min(resident, kCap));
  need.Charged = static_cast<uint64_t>(std::min(charged, kCap));
  need.AddressSpace = static_cast<uint64_t>(std::min(address, kCap));
  need.Data = static_cast<uint64_t>(std::min(data, kCap));
  return need;
}

MRunMemoryFigures InputFigures(const MInput& input) {
  MRunMemoryFigures figures;
  for (const MInputPart& part : input.Parts) {
    figures.InputBytes += part.InputSize;
    // An STL zone is held as a mesh while the lattice is trimmed.
    if (part.HasNoSupportZone) figures.InputBytes += detail::FileSizeAt(part.NoSupportZonePath);
  }
  figures.Parts = static_cast<uint32_t>(std::min<size_t>(input.Parts.size(), UINT32_MAX));
  return figures;
}

MRunMemoryFigures LatticeFigures(const MInput& input, const MDiamondGrid& grid) {
  MRunMemoryFigures figures = InputFigures(input);
  figures.Parts = 0;
  for (const MInputPart& part : input.Parts) {
    figures.Layers += part.SharedData->LayerCount();
    figures.SliceBytes += detail::FileSizeAt(part.SlicePath);
    figures.Parts += part.ComputedCount;
    figures.Undersides += part.Undersides.Islands;
    const MSliceFile* file = part.SharedData->File();
    if (part.ComputedCount != 0 && file != nullptr) {
      figures.LayerContourMm += static_cast<uint64_t>(std::ceil(file->LongestLayerContour() / kUnitsPerMm));
    }
  }
  using Wide = unsigned __int128;
  const uint64_t levelCells = Saturated(Wide{grid.RowCount} * grid.CellsPerRow);
  figures.LatticeLevels = grid.LevelCount;
  figures.LatticeCells = Saturated(Wide{grid.LevelCount} * levelCells);
  if (grid.Parts != nullptr && grid.HalfDiamondWidth > 0) {
    // The nodes over the parts' box; a turned lattice meets the box's
    // width and depth on both of its axes.
    const MMultipleSharedDataWrapper& parts = *grid.Parts;
    const int64_t width = int64_t{parts.MaxX()} - parts.MinX();
    const int64_t depth = int64_t{parts.MaxY()} - parts.MinY();
    const int64_t w = grid.HalfDiamondWidth;
    const Wide across = static_cast<Wide>((grid.Rotated != 0 ? width + depth : width) / w + 1);
    const Wide along = static_cast<Wide>((grid.Rotated != 0 ? width + depth : depth) / w + 1);
    const uint64_t under = std::min(levelCells, Saturated(across * along));
    figures.CellsUnderParts = Saturated(Wide{grid.LevelCount} * under);
    const UndersideCells undersides = CountUndersideCells(input, grid);
    figures.LevelUndersideCells = std::min(under, undersides.Level);
    figures.UndersideCells = undersides.All;
    figures.StackedCells = undersides.Stacked;
  }
  return figures;
}

}  // namespace Vorpex
