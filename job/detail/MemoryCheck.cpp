/*
 * Weighs the estimated memory of a run against the limits read at construction. Both checks turn
 * their inputs into figures and hand them to one search, which adds what the process held at the
 * start and tries ever smaller thread teams until an estimate fits. The inputs' check can run
 * before any layers are known, while the lattice's check needs the parts' shared data and a
 * laid-out grid. A team made smaller by one check is where the next one starts.
 */
#include "job/detail/MemoryCheck.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <string>

#include "job/MemoryShortage.h"
#include "job/ResultCodes.h"
#include "job/detail/FailurePlaces.h"
#include "platform/MemoryLimits.h"
#include "platform/TaskLimits.h"

namespace Vorpex::detail {

RunMemoryCheck::RunMemoryCheck()
    : limits_(ReadRunMemoryLimits()),
      hardwareThreads_(HardwareThreads()),
      threadStack_(Platform::DefaultThreadStack()) {
  const Platform::ProcessMemory now = Platform::ReadProcessMemory();
  atStart_.ResidentAtStart = now.Resident;
  atStart_.AnonymousAtStart = now.Anonymous;
  atStart_.AddressSpaceAtStart = now.AddressSpace;
  atStart_.DataAtStart = now.Data;
  // Only arenas not made yet are held back: this comes before the run
  // starts its threads.
  if (limits_.AddressSpace.Limits()) ::mallopt(M_ARENA_MAX, 1);
}

bool RunMemoryCheck::InputsFit(const MInput& input, MProcessingInfo& info) {
  const MRunMemoryFigures figures = InputFigures(input);
  // Parts come largest first.
  const std::wstring part = input.Parts.empty() ? std::wstring() : input.Parts.front().InputPath;
  return Fit(figures, info, part, L"inputs of " + ByteText(figures.InputBytes));
}

bool RunMemoryCheck::LatticeFits(const MInput& input, MProcessingInfo& info, const MDiamondGrid& grid) {
  const MRunMemoryFigures figures = LatticeFigures(input, grid);
  // The lattice grows from the platform up to the highest layer of all
  // parts: the part that holds it is the one to move.
  const MInputPart* highest = nullptr;
  // Starting from the lowest value lets the first part with layers win even when its heights are
  // negative.
  int64_t top = INT64_MIN;
  for (const MInputPart& part : input.Parts) {
    const MSharedData& data = *part.SharedData;
    // The count is unsigned, so an empty part must be skipped before 1 is taken from it.
    if (data.LayerCount() == 0) continue;
    // With a first z of 500, a step of 1000 and 3 layers, the last layer is at 500 + 2 * 1000 =
    // 2500.
    const int64_t last = data.FirstZ() + static_cast<int64_t>(data.LayerCount() - 1) * data.LayerStep();
    if (last > top) {
      top = last;
      highest = &part;
    }
  }
  const std::wstring what = L"inputs of " + ByteText(figures.InputBytes) + L", " + std::to_wstring(figures.Layers) +
                            L" layers, a lattice of " + std::to_wstring(grid.LevelCount) + L" levels of " +
                            std::to_wstring(grid.CellsPerRow) + L" x " + std::to_wstring(grid.RowCount) +
                            L" cells up to its top layer at z " + RunLength(top) + L" " + RunUnit();
  return Fit(figures, info, highest != nullptr ? highest->InputPath : std::wstring(), what);
}

namespace {

// The limit of `limits` that `need` passes first, each against the figure
// it counts, with that figure and its name; none when every limit holds.
struct PassedLimit {
  const RunMemoryLimit* Limit = nullptr;
  uint64_t Need = 0;
  const wchar_t* What = L"";
};

// A need equal to its limit still fits. When several limits are passed, the order of the
// candidates decides which is reported. The result points into the limits given, so they must
// outlive it.
PassedLimit FirstPassed(const RunMemoryLimits& limits, const MRunMemoryNeed& need) {
  const PassedLimit candidates[] = {
      {&limits.Resident, need.Resident, L" of memory ("},
      {&limits.Cgroup, need.Charged, L" of memory ("},
      {&limits.AddressSpace, need.AddressSpace, L" of address space ("},
      {&limits.DataSegment, need.Data, L" of data segment ("},
  };
  for (const PassedLimit& candidate : candidates) {
    if (candidate.Limit->Limits() && candidate.Need > candidate.Limit->Bytes) return candidate;
  }
  return {};
}

}  // namespace

bool RunMemoryCheck::Fit(MRunMemoryFigures figures, MProcessingInfo& info, const std::wstring& part,
                         const std::wstring& what) {
  figures.ThreadStackBytes = threadStack_;
  figures.ResidentAtStart = atStart_.ResidentAtStart;
  figures.AnonymousAtStart = atStart_.AnonymousAtStart;
  figures.AddressSpaceAtStart = atStart_.AddressSpaceAtStart;
  figures.DataAtStart = atStart_.DataAtStart;
  const uint32_t most = smallerTeam_ != 0 ? smallerTeam_ : std::max<uint32_t>(hardwareThreads_, 1);
  // With 8 hardware threads, if 8 and 7 pass a limit and 6 fits, the run gets 6. A later check
  // starts at 6 and can only keep or lower it. The start is at least 1, so one thread is always
  // tried.
  for (uint32_t team = most; team >= 1; --team) {
    figures.Team = team;
    if (FirstPassed(limits_, EstimateRunMemory(figures)).Limit != nullptr) continue;
    if (team < hardwareThreads_ && team != smallerTeam_) {
      // The earlier scoped team ends before the new one is made, so two are never alive together.
      team_.reset();
      team_.emplace(team);
      smallerTeam_ = team;
    }
    return true;
  }
  // Reached only after a single thread failed too, so the estimate is made again for that team to
  // name the limit it passes. The text in What opens a bracket that is closed after the thread
  // count.
  figures.Team = 1;
  const MRunMemoryNeed need = EstimateRunMemory(figures);
  const PassedLimit passed = FirstPassed(limits_, need);
  std::wstring place = part.empty() ? std::wstring() : part + L": ";
  place += L"the run would need about " + ByteText(passed.Need) + passed.What + what + L"; " +
           std::to_wstring(need.Threads) + L" threads with the smallest team), more than " +
           MemoryLimitText(*passed.Limit);
  info.SetCode(ResultUnknown, nullptr, {}, place, kNotEnoughMemoryForTheRun);
  return false;
}

}  // namespace Vorpex::detail
