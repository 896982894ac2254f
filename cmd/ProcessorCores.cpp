#include "cmd/ProcessorCores.h"

#include <omp.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "geometry/EngineSwitches.h"

namespace Vorpex {
namespace {

// The number in a topology file; nothing when it cannot be read.
bool ReadNumber(const std::filesystem::path& file, long long& value) {
  std::ifstream in(file);
  return static_cast<bool>(in >> value);
}

// N of a folder named "cpu<N>" (digits only); -1 otherwise.
long long CpuNumber(const std::string& name) {
  if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) return -1;
  long long number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || number > 1000000) return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

}  // namespace

std::vector<LogicalProcessorRecord> ReadLogicalProcessorRecords(const std::filesystem::path& cpuFolder) {
  std::map<std::pair<long long, long long>, uint64_t> cores;  // (package, core) -> mask
  std::map<long long, uint64_t> packages;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(cpuFolder, error)) {
    const long long cpu = CpuNumber(entry.path().filename().string());
    if (cpu < 0) continue;
    const std::filesystem::path topology = entry.path() / "topology";
    long long core = 0;
    if (!ReadNumber(topology / "core_id", core)) continue;
    long long package = 0;
    if (!ReadNumber(topology / "physical_package_id", package) || package < 0) package = 0;
    const uint64_t bit = uint64_t{1} << (cpu % 64);
    cores[{package, core}] |= bit;
    packages[package] |= bit;
  }
  std::vector<LogicalProcessorRecord> records;
  for (const auto& [ids, mask] : cores) {
    records.push_back(LogicalProcessorRecord{mask, ProcessorRelationship::ProcessorCore});
  }
  for (const auto& [id, mask] : packages) {
    records.push_back(LogicalProcessorRecord{mask, ProcessorRelationship::ProcessorPackage});
  }
  return records;
}

ProcessorCoreCount CountProcessorCores(const LogicalProcessorRecord* records, uint64_t byteLength) {
  ProcessorCoreCount count;
  const uint64_t n = byteLength / sizeof(LogicalProcessorRecord);
  for (uint64_t i = 0; i < n; ++i) {
    if (records[i].Relationship != ProcessorRelationship::ProcessorCore) continue;
    ++count.Cores;
    count.LogicalProcessors += static_cast<uint32_t>(std::popcount(records[i].ProcessorMask));
  }
  return count;
}

uint32_t CoreLimit(uint32_t detectedLogicalProcessors, int32_t maxCoresOption) {
  if (maxCoresOption > 0 &&
      (detectedLogicalProcessors == 0 || static_cast<uint32_t>(maxCoresOption) < detectedLogicalProcessors)) {
    return static_cast<uint32_t>(maxCoresOption);
  }
  return detectedLogicalProcessors;
}

cpu_set_t KeepFirstCpus(const cpu_set_t& current, uint32_t count) {
  if (count == 0) return current;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  uint32_t taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &current)) continue;
    CPU_SET(cpu, &kept);
    ++taken;
  }
  return kept;
}

uint32_t LimitProcessorCores(uint32_t count) {
  uint32_t kept = 0;
  cpu_set_t current;
  CPU_ZERO(&current);
  if (count != 0 && sched_getaffinity(0, sizeof(current), &current) == 0) {
    const cpu_set_t limited = KeepFirstCpus(current, count);
    if (sched_setaffinity(0, sizeof(limited), &limited) == 0) kept = static_cast<uint32_t>(CPU_COUNT(&limited));
  }
  omp_set_dynamic(0);
  EnableNestedParallelism();
  if (count != 0) omp_set_num_threads(static_cast<int>(count));
  return kept;
}

}  // namespace Vorpex
