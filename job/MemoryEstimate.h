#pragma once

// The estimate of a run's memory peak, checked against the run's limits
// (job/AvailableMemory.h) before it computes: first from its inputs alone,
// before they are read, then once its lattice is laid out, before its
// points and cells are computed.
//
// The estimate is fitted to the peaks measured on parts of many sizes and
// shapes (bench/memory-peaks.py writes the table; job/tests hold it): a
// fixed base, the inputs (an STL mesh is held whole while it is sliced),
// the parts' layers and their slice files (the contours of every layer),
// the contour length of the longest layer (the geometry kernel's blocks
// that its offsets take are held until the run ends), the lattice's levels and cells, the cells under the parts (where the
// supports stand densely, and the support output is largest), and the
// threads, each with a share of the heap and, for the address space and
// the data segment, its stack. It errs on the safe side: above every
// measured peak, by less than three times. The address space and the data
// segment are bounds fitted closer, to the smallest limits the runs finish
// under (bench/memory-check-bisect.py: with one thread the sample, the
// public parts it takes and its generated shapes are accepted from at most
// 1.25 times them, and never below). They peak either while the points are
// computed, with every thread's stack and the layers' contours in work, or
// once the supports are drawn, with few stacks left, the blocks the
// contours took and a whole level's supports and connections held until
// they are written; the estimate takes the larger.
//
// One figure for each kind of limit (job/AvailableMemory.h): the resident
// memory, what a cgroup charges (the memory the run touches beyond the
// program's and libraries' pages, which are in memory anyway and which the
// kernel reclaims before it meets the limit), the address space and the
// data segment (the address space without the program, the libraries'
// code and the mappings reserved but not writable).

#include <cstdint>

#include "job/RunRecords.h"
#include "lattice/DiamondGrid.h"

namespace Vorpex {

// What a run's memory peak is estimated from.
struct MRunMemoryFigures {
  uint64_t InputBytes = 0;       // the input files and no-support zones, bytes
  uint64_t Layers = 0;           // the parts' layers, all parts together
  uint64_t SliceBytes = 0;       // the parts' slice files: their layers' contours, bytes
  uint64_t LayerContourMm = 0;   // the contour length of each computed part's longest layer, added, mm
  uint64_t LatticeLevels = 0;    // 0 before the lattice is laid out
  uint64_t LatticeCells = 0;     // levels x rows x cells per row
  uint64_t CellsUnderParts = 0;  // the cells of every level within the parts' box
  // The parts' undersides (the projected area of the facets that face
  // down) within the height of one level, on the level that holds most,
  // in cells; UINT64_MAX when a part read from slices leaves it unknown.
  uint64_t LevelUndersideCells = UINT64_MAX;
  uint64_t UndersideCells = UINT64_MAX;  // the same on every level together
  uint64_t Undersides = 0;  // the parts' undersides apart (0 when unknown)
  // The cells of the undersides that stand over an upward face of their
  // part two levels or more below them (shelves stacked over one another,
  // with the lattice between them), on every level together (0 when
  // unknown).
  uint64_t StackedCells = 0;
  uint32_t Team = 1;             // the threads of a stage's team (HardwareThreads())
  uint32_t Parts = 1;            // the parts whose points are computed
  uint64_t ThreadStackBytes = 8u << 20;  // the stack of every thread the run starts
  // What the process holds when the run starts, bytes; the base of each
  // figure is at least this much.
  uint64_t ResidentAtStart = 0;
  uint64_t AnonymousAtStart = 0;
  uint64_t AddressSpaceAtStart = 0;
  uint64_t DataAtStart = 0;
};

struct MRunMemoryNeed {
  uint64_t Resident = 0;      // the peak of the resident memory (VmHWM), bytes
  uint64_t Charged = 0;       // the smallest cgroup memory limit the run fits in, bytes
  uint64_t AddressSpace = 0;  // the peak of the address space (VmPeak) with one heap arena, bytes
  uint64_t Data = 0;          // the peak of the data segment (VmData), bytes
  // The threads whose stacks are mapped at once, at most, the main thread
  // with them: a thread's stack stays mapped until it is joined.
  uint64_t Threads = 0;
};

MRunMemoryNeed EstimateRunMemory(const MRunMemoryFigures& figures);

// The threads of a run whose stacks are mapped at once, at most: the main
// thread and the run's own, the lattice's team on two of them, and for
// each part computed at the same time its island and point threads and a
// team of island classifiers.
uint64_t RunThreads(uint32_t team, uint32_t parts);

// The figures of a run's estimate from its inputs alone: their (and the
// no-support zones') bytes and the number of parts.
MRunMemoryFigures InputFigures(const MInput& input);
// The same with the parts' layers, the parts whose points are computed
// (ComputedCount) and the lattice's levels, cells and cells under the
// parts' box, once the lattice is laid out (State LatticeStateSetUp).
MRunMemoryFigures LatticeFigures(const MInput& input, const MDiamondGrid& grid);

}  // namespace Vorpex
