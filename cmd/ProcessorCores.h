#pragma once

#include <sched.h>

#include <cstdint>
#include <filesystem>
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

// Binds the calling thread, and so every thread it starts afterwards, to
// the first `count` processors of its current affinity; the program calls
// it before the job starts any thread. Then sets OpenMP to `count` threads,
// without dynamic adjustment and with nested regions enabled (the run log
// reports `count` as the core limit). Returns the number of processors kept
// (0 when the affinity could not be read or set).
uint32_t LimitProcessorCores(uint32_t count);

}  // namespace Vorpex
