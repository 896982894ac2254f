#pragma once

// The run's memory check: its estimate (job/MemoryEstimate.h) against its
// limits (job/AvailableMemory.h), before the inputs are read and once the
// lattice is laid out, and the team of threads that keeps the run within
// them.

#include <cstdint>
#include <optional>

#include "job/AvailableMemory.h"
#include "job/HardwareThreads.h"
#include "job/MemoryEstimate.h"
#include "job/ProcessingInfo.h"
#include "job/RunRecords.h"
#include "lattice/DiamondGrid.h"

namespace Vorpex::detail {

// One per run, made before the run starts a thread: reads the limits, what
// the process holds and the stack size of new threads. Each limit is met
// by the figure of the estimate it counts (job/AvailableMemory.h). Under an
// address-space limit the heap keeps to one arena: glibc gives threads
// arenas of their own, each reserving 64 MB of address space that the
// limit counts whether or not it is used.
//
// A check that fits gives the run the largest team, up to the hardware
// threads, whose estimate fits every limit: HardwareThreads() returns it
// for the rest of the run (while the object lives). A check that does not
// fit even with one thread fails the run, before it reads or computes
// more, with code 21, the description "Not enough memory for the run" and
// a place that names the estimate with its figures and the limit it passes.
class RunMemoryCheck {
 public:
  RunMemoryCheck();
  RunMemoryCheck(const RunMemoryCheck&) = delete;
  RunMemoryCheck& operator=(const RunMemoryCheck&) = delete;

  // From the inputs' (and no-support zones') sizes and the number of parts;
  // the place names the largest input.
  bool InputsFit(const MInput& input, MProcessingInfo& info);
  // With the parts' layers and the lattice's levels and cells (State
  // LatticeStateSetUp); the place names the part whose top layer is
  // highest, where the lattice reaches up to.
  bool LatticeFits(const MInput& input, MProcessingInfo& info, const MDiamondGrid& grid);
  // The team when the check made it smaller than the hardware threads,
  // else 0.
  uint32_t SmallerTeam() const { return smallerTeam_; }

 private:
  bool Fit(MRunMemoryFigures figures, MProcessingInfo& info, const std::wstring& part, const std::wstring& what);

  RunMemoryLimits limits_;
  uint32_t hardwareThreads_;
  uint64_t threadStack_;
  MRunMemoryFigures atStart_;  // what the process held when the check was made
  uint32_t smallerTeam_ = 0;
  std::optional<ScopedHardwareThreads> team_;
};

}  // namespace Vorpex::detail
