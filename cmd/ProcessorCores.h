#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// The machine's processor cores and the core limit of a run.
//
// The machine is described by processor records of 32 bytes each: a core
// record per physical core with one bit per logical processor (hardware
// thread) of that core, and a package record per processor package. On Linux
// they are made from the kernel's topology files
// (/sys/devices/system/cpu/cpu<N>/topology).
namespace Vorpex {

enum class ProcessorRelationship : uint32_t {
  ProcessorCore = 0,
  ProcessorPackage = 3,
};

struct LogicalProcessorRecord {
  // Bit i: logical processor i, counted within its group of 64 (processor
  // N sets bit N % 64).
  uint64_t ProcessorMask = 0;
  ProcessorRelationship Relationship = ProcessorRelationship::ProcessorCore;
  uint32_t Reserved0 = 0;
  uint64_t Reserved[2] = {0, 0};
};
static_assert(sizeof(LogicalProcessorRecord) == 32, "one record is 32 bytes");

// The records of the processors listed in a folder laid out as
// /sys/devices/system/cpu: for every "cpu<N>" with topology files, the
// physical package ("physical_package_id", 0 when missing or negative) and
// the core ("core_id"). One core record per package and core, then one
// package record per package, each in increasing order of its ids. Empty
// when no processor could be read (offline processors have no topology).
std::vector<LogicalProcessorRecord> ReadLogicalProcessorRecords(
    const std::filesystem::path& cpuFolder = "/sys/devices/system/cpu");

struct ProcessorCoreCount {
  uint32_t Cores = 0;              // core records
  uint32_t LogicalProcessors = 0;  // set bits of the core records' masks
};

// Counts over byteLength / 32 records: one core per core record, and the
// set bits of its mask as logical processors; other records are skipped.
ProcessorCoreCount CountProcessorCores(const LogicalProcessorRecord* records, uint64_t byteLength);

// The core limit of a run: the detected logical processors, or the
// maximum-cores option when it is not 0 and either nothing was detected or
// it is smaller. 0: no limit.
uint32_t CoreLimit(uint32_t detectedLogicalProcessors, int32_t maxCoresOption);

// The first `count` processors (lowest numbers) of `current`; all of them
// when it holds fewer, and `current` unchanged for 0.
cpu_set_t KeepFirstCpus(const cpu_set_t& current, uint32_t count);

// How busy a processor is when a run limited to fewer processors than it
// may use chooses its own.
struct ProcessorUse {
  uint32_t BoundRuns = 0;  // other runs of the program bound to it (CountBoundRuns)
  uint64_t BusyTicks = 0;  // its busy time over a short look (ReadBusyTicks)
};

// The `count` processors of `allowed` for a run limited to `count`: those
// the fewest other runs are bound to, then the least busy, then the lowest
// numbers. All of `allowed` when it holds `count` or fewer; `allowed`
// unchanged for 0. `use` is indexed by processor number; a processor beyond
// it counts as free and idle.
cpu_set_t ChooseCpus(const cpu_set_t& allowed, uint32_t count, const std::vector<ProcessorUse>& use);

// Per processor number, the clock ticks it spent busy (all but idle and
// iowait) in a file laid out as /proc/stat ("cpu<N> user nice system idle
// iowait irq softirq steal ..."); 0 for numbers without a line. Empty when
// no processor line could be read.
std::vector<uint64_t> ReadBusyTicks(const std::filesystem::path& statFile = "/proc/stat");

// The tasks that are running or ready to run right now, the caller among
// them, from a file laid out as /proc/loadavg ("0.50 0.40 0.30 2/345
// 6789"); 0 when it cannot be read.
uint32_t RunnableTasks(const std::filesystem::path& loadFile = "/proc/loadavg");

// The processor numbers of a list as the kernel writes it ("0-3,6,9-10"),
// in increasing order; empty when the text is not such a list.
std::vector<int> ParseCpuList(std::string_view text);

// Per processor number, the other runs of a program that are bound to it,
// read from a folder laid out as /proc: every process folder but `self`'s
// whose "exe" is `program` (the same file) and whose "status" line
// Cpus_allowed_list names fewer than `processors` processors. A run that
// may use them all is bound to none.
std::vector<uint32_t> CountBoundRuns(const std::filesystem::path& procFolder, const std::filesystem::path& program,
                                     pid_t self, uint32_t processors);

// The processors a run may use are its affinity; where the OpenMP runtime
// binds threads to places (OMP_PROC_BIND, OMP_PLACES, GOMP_CPU_AFFINITY),
// the processors of all places, since the runtime has bound the thread that
// runs main to the first place alone before main.
//
// Binds the calling thread to `count` processors of those the run may use,
// chosen by ChooseCpus, so that runs side by side take processors of their
// own while others stand idle. The busy ticks are looked at over 10 ms
// (not when nothing else runs: then every processor is as idle as another);
// then the runs of this program file are counted and the choice is bound
// under a lock on the program file that every run takes for that step, so
// that runs starting together see each other's choice. Returns the number
// of processors bound to; 0 when the affinity was left as it was (`count`
// 0, no more processors allowed than `count`, or the affinity could not be
// read or set).
uint32_t BindToLeastUsedCpus(uint32_t count);

// Binds the calling thread, and so every thread it starts afterwards, to
// the first `count` processors of those the run may use (nothing changes
// for a program already bound to `count` or fewer; where OpenMP binds
// threads to places, it keeps doing so); the program calls it before the
// job starts any thread. Then sets OpenMP on this thread to as many threads
// as processors are kept, without dynamic adjustment and with nested
// regions enabled. Returns the number of processors kept, which the run log
// reports as the core limit (0 when the affinity could not be read or
// set).
//
// OpenMP sizes the teams of every other thread, and decides how long an
// idle team member spins before it sleeps, from the affinity it found when
// it was loaded; the program therefore binds its processors before that
// (see StartOnLimitedCores in cmd/program) and calls this afterwards.
uint32_t LimitProcessorCores(uint32_t count);

}  // namespace Vorpex
