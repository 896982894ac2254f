#include "lattice/tests/support/LevelTripwires.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/Abort.h"

namespace Vorpex::testing {
namespace {

struct Wire {
  std::atomic<char*> Start{nullptr};
  std::atomic<size_t> Size{0};
  std::atomic<bool> Tripped{false};
};

constexpr size_t kMostWires = 64;
Wire wires[kMostWires];
std::atomic<size_t> wireCount{0};
std::atomic<bool> raiseAbort{false};
struct sigaction previousHandler {};

void OnFault(int, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  for (size_t i = 0; i < wireCount.load(); ++i) {
    Wire& w = wires[i];
    char* const start = w.Start.load();
    if (at >= start && at < start + w.Size.load()) {
      w.Tripped.store(true);
      if (raiseAbort.load()) AbortRequested().store(1);
      ::mprotect(start, w.Size.load(), PROT_READ | PROT_WRITE);
      return;
    }
  }
  // Not a tripwire: the access faults again, for the handler that was there
  // before (a sanitizer's report, or the default end of the process).
  ::sigaction(SIGSEGV, &previousHandler, nullptr);
}

}  // namespace

LevelTripwires::LevelTripwires(MDiamondGrid& g, uint64_t first, uint64_t last) : g_(g), first_(first) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // A pass may read the row on either side of a level: the guard rows of
  // the level's block, or its neighbours' rows.
  const size_t cells = g.CellsPerLevel + 2 * g.CellsPerRow;
  size_ = (cells * sizeof(Cell) + page - 1) / page * page;
  for (uint64_t k = first; k <= last && k - first < kMostWires; ++k) {
    void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      ADD_FAILURE() << "no mapping for level " << k;
      break;
    }
    Cell* copy = static_cast<Cell*>(map);
    std::memcpy(static_cast<void*>(copy), g.LevelCells[k] - g.CellsPerRow, cells * sizeof(Cell));
    originals_.push_back(g.LevelCells[k]);
    g.LevelCells[k] = copy + g.CellsPerRow;
    Wire& w = wires[k - first];
    w.Start.store(static_cast<char*>(map));
    w.Size.store(size_);
  }
  wireCount.store(originals_.size());
  struct sigaction handler {};
  handler.sa_sigaction = OnFault;
  handler.sa_flags = SA_SIGINFO;
  sigemptyset(&handler.sa_mask);
  ::sigaction(SIGSEGV, &handler, &previousHandler);
  Arm();
}

LevelTripwires::~LevelTripwires() {
  ::sigaction(SIGSEGV, &previousHandler, nullptr);
  raiseAbort.store(false);
  for (size_t i = 0; i < originals_.size(); ++i) {
    // The cells as the pass left them go back into the grid's own array.
    const size_t cells = g_.CellsPerLevel + 2 * g_.CellsPerRow;
    ::mprotect(wires[i].Start.load(), size_, PROT_READ | PROT_WRITE);
    std::memcpy(static_cast<void*>(originals_[i] - g_.CellsPerRow), wires[i].Start.load(), cells * sizeof(Cell));
    g_.LevelCells[first_ + i] = originals_[i];
    ::munmap(wires[i].Start.load(), size_);
    wires[i].Start.store(nullptr);
    wires[i].Size.store(0);
  }
  wireCount.store(0);
}

void LevelTripwires::Arm() {
  for (size_t i = 0; i < originals_.size(); ++i) {
    wires[i].Tripped.store(false);
    ::mprotect(wires[i].Start.load(), size_, PROT_NONE);
  }
}

uint64_t LevelTripwires::Tripped() const {
  uint64_t n = 0;
  for (size_t i = 0; i < originals_.size(); ++i) n += wires[i].Tripped.load() ? 1 : 0;
  return n;
}

void LevelTripwires::RaiseAbortOnTrip(bool raise) { raiseAbort.store(raise); }

}  // namespace Vorpex::testing
