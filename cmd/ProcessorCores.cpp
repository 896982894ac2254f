/*
 * Turns the kernel's text files about processors into counts and affinity masks, and binds the
 * calling thread to a chosen few processors. BindToLeastUsedCpus joins most of the helpers: it
 * samples busy ticks, takes a lock on the program file, counts the processors other runs are bound
 * to, and applies the pick of ChooseCpus before the lock is released. LimitProcessorCores instead
 * keeps the lowest processor numbers and sets up OpenMP on the calling thread. Both start from
 * RunProcessors, so OpenMP places take precedence over the thread's own affinity.
 */
#include "cmd/ProcessorCores.h"

#include <fcntl.h>
#include <omp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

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
    // The size is tested before each digit is added, so the number stops growing near ten million
    // and cannot overflow. Names such as "cpufreq" fail on their first letter.
    if (name[i] < '0' || name[i] > '9' || number > 1000000) return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

}  // namespace

std::vector<LogicalProcessorRecord> ReadLogicalProcessorRecords(const std::filesystem::path& cpuFolder) {
  // Ordered maps merge the threads of one core into one mask and give the records their increasing
  // order. The package is part of the key because two packages may use the same core number.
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
    // Processor 70 sets bit 6. The remainder also keeps the shift below 64, beyond which it would
    // be undefined.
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
  // The division drops an incomplete record at the end: 100 bytes hold 3 records.
  const uint64_t n = byteLength / sizeof(LogicalProcessorRecord);
  for (uint64_t i = 0; i < n; ++i) {
    if (records[i].Relationship != ProcessorRelationship::ProcessorCore) continue;
    ++count.Cores;
    count.LogicalProcessors += static_cast<uint32_t>(std::popcount(records[i].ProcessorMask));
  }
  return count;
}

uint32_t CoreLimit(uint32_t detectedLogicalProcessors, int32_t maxCoresOption) {
  // The test for a positive option comes first, so a negative one is never cast to a huge unsigned
  // limit. With 16 detected, an option of 4 gives 4 and one of 32 gives 16.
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
  // From {2, 3, 6, 7} a count of 3 keeps {2, 3, 6}; the scan ends early once enough are taken.
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &current)) continue;
    CPU_SET(cpu, &kept);
    ++taken;
  }
  return kept;
}

std::vector<uint64_t> ReadBusyTicks(const std::filesystem::path& statFile) {
  std::vector<uint64_t> busy;
  std::ifstream in(statFile);
  std::string line;
  while (std::getline(in, line)) {
    // "cpu" alone is the sum over all processors.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    // Cutting off "cpu" leaves the processor number as the first field, followed by its tick
    // counters.
    std::istringstream fields(line.substr(3));
    fields.imbue(std::locale::classic());
    size_t cpu = 0;
    // The bound also limits how far a strange line can make the vector grow.
    if (!(fields >> cpu) || cpu >= CPU_SETSIZE) continue;
    uint64_t ticks = 0;
    uint64_t sum = 0;
    for (int field = 0; fields >> ticks; ++field) {
      // Fields count from 0 after the processor number: "cpu1 100 5 20 900 30 1 2" gives 100 + 5 +
      // 20 + 1 + 2 = 128.
      if (field != 3 && field != 4) sum += ticks;  // idle and iowait
    }
    if (busy.size() <= cpu) busy.resize(cpu + 1, 0);
    busy[cpu] = sum;
  }
  return busy;
}

uint32_t RunnableTasks(const std::filesystem::path& loadFile) {
  std::ifstream in(loadFile);
  in.imbue(std::locale::classic());
  // The three load averages are read as words and dropped; they only have to be stepped over to
  // reach "2/345", of which 2 is kept.
  std::string averages[3];
  uint32_t runnable = 0;
  char slash = 0;
  if (!(in >> averages[0] >> averages[1] >> averages[2] >> runnable >> slash) || slash != '/') return 0;
  return runnable;
}

std::vector<int> ParseCpuList(std::string_view text) {
  std::vector<int> cpus;
  // Reads digits from `at` onwards and leaves `at` behind them. It stops as soon as the value
  // reaches CPU_SETSIZE, so long digit runs cannot overflow, and fails then or when there is no
  // digit.
  const auto number = [&](size_t& at, int& value) {
    const size_t start = at;
    long long n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && n < CPU_SETSIZE) n = n * 10 + (text[at++] - '0');
    value = static_cast<int>(n);
    return at > start && n < CPU_SETSIZE;
  };
  size_t at = 0;
  // The text never changes here, so the condition only turns away an empty list; the loop ends by
  // the break or a return. A trailing comma, as in "1,", fails because another number must follow
  // it.
  while (!text.empty()) {
    int first = 0;
    if (!number(at, first)) return {};
    int last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!number(at, last) || last < first) return {};
    }
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    if (at == text.size()) break;
    if (text[at++] != ',') return {};
  }
  // Sorting comes first because unique drops only neighbouring duplicates. CountBoundRuns relies
  // on the order too: it takes back() as the highest number.
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::vector<uint32_t> CountBoundRuns(const std::filesystem::path& procFolder, const std::filesystem::path& program,
                                     pid_t self, uint32_t processors) {
  std::vector<uint32_t> runs;
  std::error_code error;
  struct stat own {};
  // stat follows links, so "/proc/self/exe" yields the program file itself. Device and inode are
  // compared below instead of paths, which also matches a run started under another name of the
  // same file.
  if (::stat(program.c_str(), &own) != 0) return runs;
  for (const auto& entry : std::filesystem::directory_iterator(procFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == std::to_string(self)) continue;
    // Other users' processes do not show what they run: they are not counted.
    struct stat other {};
    if (::stat((entry.path() / "exe").c_str(), &other) != 0) continue;
    if (other.st_dev != own.st_dev || other.st_ino != own.st_ino) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    constexpr std::string_view kKey = "Cpus_allowed_list:";
    while (std::getline(status, line)) {
      if (line.compare(0, kKey.size(), kKey) != 0) continue;
      const size_t start = line.find_first_not_of(" \t", kKey.size());
      const std::vector<int> cpus = ParseCpuList(start == std::string::npos ? "" : line.substr(start));
      // A list that covers all processors is no binding, and counting it would raise every
      // processor alike.
      if (cpus.empty() || cpus.size() >= processors) break;
      if (runs.size() <= static_cast<size_t>(cpus.back())) runs.resize(static_cast<size_t>(cpus.back()) + 1, 0);
      for (int cpu : cpus) ++runs[static_cast<size_t>(cpu)];
      break;
    }
  }
  return runs;
}

cpu_set_t ChooseCpus(const cpu_set_t& allowed, uint32_t count, const std::vector<ProcessorUse>& use) {
  if (count == 0 || static_cast<uint32_t>(CPU_COUNT(&allowed)) <= count) return allowed;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  // Tuples compare from left to right, so ticks matter only between equal run counts, and the
  // number settles the rest. With (runs, ticks) of (1, 0), (0, 7) and (0, 3) for processors 0, 1
  // and 2, a count of 2 picks 2 and 1.
  const auto key = [&use](int cpu) {
    const ProcessorUse none;
    const ProcessorUse& u = static_cast<size_t>(cpu) < use.size() ? use[static_cast<size_t>(cpu)] : none;
    return std::tuple(u.BoundRuns, u.BusyTicks, cpu);
  };
  std::stable_sort(cpus.begin(), cpus.end(), [&key](int a, int b) { return key(a) < key(b); });
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  // The early return above guarantees more than `count` entries, so the index stays in range.
  for (uint32_t i = 0; i < count; ++i) CPU_SET(cpus[i], &chosen);
  return chosen;
}

namespace {

constexpr auto kBusyLook = std::chrono::milliseconds(10);
constexpr auto kChoiceLockWait = std::chrono::seconds(1);

// The lock of the processor choice: an exclusive flock on the program file,
// which every run of it can open. A holder keeps it for a few milliseconds;
// a run that cannot have it within a second (a holder stopped by a
// debugger) chooses without it.
class ChoiceLock {
 public:
  // Close-on-exec matters: a program started from this one would otherwise inherit the descriptor
  // and could keep the lock held.
  ChoiceLock() : fd_(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)) {
    const auto end = std::chrono::steady_clock::now() + kChoiceLockWait;
    // The lock is polled without blocking, since a blocking flock could not keep to the deadline.
    // Errors other than a busy lock or a signal end the wait at once.
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ChoiceLock() {
    // Closing the descriptor is what releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  ChoiceLock(const ChoiceLock&) = delete;
  ChoiceLock& operator=(const ChoiceLock&) = delete;

 private:
  int fd_;
};

// True when the OpenMP runtime binds its threads to places (OMP_PROC_BIND,
// OMP_PLACES, GOMP_CPU_AFFINITY): it has then bound this thread to the
// first place alone before main, and the places hold the processors the
// run may use.
bool OpenMpBindsThreads() { return omp_get_proc_bind() != omp_proc_bind_false && omp_get_num_places() > 0; }

// The processors of all OpenMP places.
cpu_set_t PlaceProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int place = 0; place < omp_get_num_places(); ++place) {
    // A negative count would become an enormous size in the cast, hence the floor of 0.
    std::vector<int> ids(static_cast<size_t>(std::max(omp_get_place_num_procs(place), 0)));
    omp_get_place_proc_ids(place, ids.data());
    for (const int id : ids) {
      if (id >= 0 && id < CPU_SETSIZE) CPU_SET(id, &set);
    }
  }
  return set;
}

// The processors the run may use; false when they cannot be read.
bool RunProcessors(cpu_set_t& set) {
  if (OpenMpBindsThreads()) {
    set = PlaceProcessors();
    return CPU_COUNT(&set) > 0;
  }
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace

uint32_t BindToLeastUsedCpus(uint32_t count) {
  cpu_set_t allowed;
  if (count == 0 || !RunProcessors(allowed)) return 0;
  if (static_cast<uint32_t>(CPU_COUNT(&allowed)) <= count) return 0;
  std::vector<uint64_t> before, after;
  // The count includes the caller, so 1 means nothing else runs. Both vectors then stay empty and
  // every processor gets 0 ticks.
  if (RunnableTasks() > 1) {
    before = ReadBusyTicks();
    // The counters are running totals, so only the difference of two readings shows current load.
    // This wait comes before the lock so that other runs are not held up by it.
    std::this_thread::sleep_for(kBusyLook);
    after = ReadBusyTicks();
  }

  // Held until the function returns, after sched_setaffinity. Released earlier, it would let
  // another run count before this choice shows in the process's status.
  const ChoiceLock lock;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const std::vector<uint32_t> runs =
      CountBoundRuns("/proc", "/proc/self/exe", getpid(), online > 0 ? static_cast<uint32_t>(online) : CPU_SETSIZE);
  std::vector<ProcessorUse> use(std::max(after.size(), runs.size()));
  for (size_t cpu = 0; cpu < use.size(); ++cpu) {
    if (cpu < runs.size()) use[cpu].BoundRuns = runs[cpu];
    // A counter that went backwards leaves 0 ticks instead of wrapping to a huge unsigned
    // difference.
    if (cpu < after.size() && cpu < before.size() && after[cpu] >= before[cpu]) {
      use[cpu].BusyTicks = after[cpu] - before[cpu];
    }
  }
  const cpu_set_t chosen = ChooseCpus(allowed, count, use);
  if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) return 0;
  return static_cast<uint32_t>(CPU_COUNT(&chosen));
}

uint32_t LimitProcessorCores(uint32_t count) {
  uint32_t kept = 0;
  cpu_set_t current;
  if (count != 0 && RunProcessors(current)) {
    const cpu_set_t limited = KeepFirstCpus(current, count);
    // Where OpenMP binds its threads to places, the threads stay where it puts them.
    if (OpenMpBindsThreads() || sched_setaffinity(0, sizeof(limited), &limited) == 0) {
      kept = static_cast<uint32_t>(CPU_COUNT(&limited));
    }
  }
  // These two settings apply even when `count` is 0 and the affinity stays untouched.
  omp_set_dynamic(0);
  EnableNestedParallelism();
  // With a count of 8 but only 4 processors allowed, 4 threads are set; if the affinity could not
  // be read or set, 8.
  if (count != 0) omp_set_num_threads(static_cast<int>(kept != 0 ? kept : count));
  return kept;
}

}  // namespace Vorpex
