// The generator in the environments scripts give it: a temporary folder
// that is missing, a file or empty, standard input closed, processors
// narrowed from outside (taskset),
// the OpenMP binding variables, a start through the dynamic loader. Each
// run succeeds, and its run log gives the processors it used.

#include <elf.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <cstring>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

using Platform::testing::ReadFileBytes;
using testing::ProgramResult;
using testing::ProgramSandbox;

// The processors this test may use, in increasing order.
std::vector<int> OwnProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// The program interpreter (PT_INTERP) a 64-bit ELF program names.
std::string Interpreter(const std::filesystem::path& program) {
  const std::string bytes = ReadFileBytes(program);
  Elf64_Ehdr header{};
  if (bytes.size() < sizeof header) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    const size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof segment > bytes.size()) return {};
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    if (segment.p_type == PT_INTERP && segment.p_offset + segment.p_filesz <= bytes.size()) {
      return std::string(bytes.data() + segment.p_offset).substr(0, segment.p_filesz);
    }
  }
  return {};
}

// The processors a process may run on, counted from the list its status
// gives ("Cpus_allowed_list: 0-3,6"); 0 when it cannot be read.
size_t AllowedProcessors(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  constexpr std::string_view kKey = "Cpus_allowed_list:";
  while (std::getline(status, line)) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::istringstream list(line.substr(kKey.size()));
    size_t count = 0;
    std::string range;
    while (std::getline(list >> std::ws, range, ',')) {
      const size_t dash = range.find('-');
      count += dash == std::string::npos ? 1 : std::stoul(range.substr(dash + 1)) - std::stoul(range) + 1;
    }
    return count;
  }
  return 0;
}

std::string SpaceSeparated(const std::vector<int>& cpus) {
  std::string text;
  for (const int cpu : cpus) {
    if (!text.empty()) text += ' ';
    text += std::to_string(cpu);
  }
  return text;
}

enum class Setting {
  None,
  MissingTemporaryFolder,
  TemporaryFolderAFile,
  EmptyTemporaryFolder,
  EmptyTemporaryFolders,
  ProcBind,
  CpuAffinity,
  Places
};

struct EnvironmentRow {
  const char* Name = "";
  Setting Environment = Setting::None;
  int BoundTo = 0;             // the run is bound to this test's first processors (taskset)
  bool ThroughLoader = false;  // started as "ld.so VorpexCMD ..."
  int MaxCores = 0;            // "-mc:N"; 0: none
  // Standard input closed, and the arguments in a command file that is gone
  // once the program has started anew: the new start reads the settings the
  // first one handed over, never the file again.
  bool StdinClosed = false;
};
void PrintTo(const EnvironmentRow& row, std::ostream* os) { *os << row.Name; }

class ProgramEnvironment : public ::testing::TestWithParam<EnvironmentRow> {};

TEST_P(ProgramEnvironment, RunsOnTheProcessorsItMayUse) {
  const EnvironmentRow& row = GetParam();
  const std::vector<int> own = OwnProcessors();
  ASSERT_FALSE(own.empty());
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  switch (row.Environment) {
    case Setting::None:
      break;
    case Setting::MissingTemporaryFolder:
      // The next variable of the search names the sandbox's folder.
      sandbox.ExtraEnvironment = {"TMPDIR=" + (sandbox.Work() / "missing" / "dir").string(),
                                  "TMP=" + sandbox.Temporary().string()};
      break;
    case Setting::TemporaryFolderAFile:
      // Nothing else is named: the system's /tmp.
      sandbox.Write("a file", "not a folder");
      sandbox.ExtraEnvironment = {"TMPDIR=" + (sandbox.Work() / "a file").string()};
      break;
    case Setting::EmptyTemporaryFolder:
      // Counts as none: the system's /tmp.
      sandbox.ExtraEnvironment = {"TMPDIR="};
      break;
    case Setting::EmptyTemporaryFolders:
      sandbox.ExtraEnvironment = {"TMPDIR=", "TMP=", "TEMP="};
      break;
    case Setting::ProcBind:
      sandbox.ExtraEnvironment = {"OMP_PROC_BIND=true"};
      break;
    case Setting::CpuAffinity:
      sandbox.ExtraEnvironment = {"GOMP_CPU_AFFINITY=" + SpaceSeparated(own)};
      break;
    case Setting::Places:
      sandbox.ExtraEnvironment = {"OMP_PLACES=cores"};
      break;
  }
  if (row.BoundTo != 0) {
    sandbox.Processors.assign(own.begin(), own.begin() + std::min<size_t>(own.size(), row.BoundTo));
  }
  std::vector<std::string> args{"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"};
  if (row.MaxCores != 0) args.push_back("-mc:" + std::to_string(row.MaxCores));
  const std::filesystem::path commandFile = sandbox.Work() / "jobs.txt";
  if (row.StdinClosed) {
    std::string text;
    for (const std::string& arg : args) text += arg + " ";
    sandbox.Write("jobs.txt", text + "\n");
    args = {"-cmd_file", commandFile.string()};
    sandbox.StdinClosed = true;
  }
  if (row.ThroughLoader) {
    sandbox.ProgramFile = Interpreter(ProgramSandbox::BuiltProgram());
    ASSERT_FALSE(sandbox.ProgramFile.empty());
    args.insert(args.begin(), ProgramSandbox::BuiltProgram().string());
  }

  // A run limited below its processors starts itself anew: the new start
  // stops there (the second stop of the hook), bound to its own processors
  // before any OpenMP variable could move it.
  sandbox.ExtraEnvironment.push_back("VORPEX_TEST_STOP_AT=start");
  size_t startedAnewOn = 0;
  // The run computes for about a second. Bound to processors that other
  // work shares (OpenMP's binding, taskset) its real time stretches with
  // their load, its processor time hardly: a run that computes far longer
  // is caught by that, and only one that computes nothing waits out the
  // real bound.
  sandbox.ProcessorBound = std::chrono::seconds(30);
  const pid_t pid = sandbox.Start(args);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(240), [&](int stop) {
    if (stop == 2) startedAnewOn = AllowedProcessors(pid);
    if (stop == 2 && row.StdinClosed) std::filesystem::remove(commandFile);
  });
  ASSERT_FALSE(result.TimedOut) << "still running after " << result.ProcessorTime.count() / 1000
                                << " ms of processor time, or 240 s";
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_GT(ReadFileBytes(sandbox.Work() / "supports.stl").size(), 84u);
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  const size_t allowed = row.BoundTo != 0 ? std::min<size_t>(own.size(), row.BoundTo) : own.size();
  const size_t used = row.MaxCores != 0 ? std::min<size_t>(allowed, row.MaxCores) : allowed;
  EXPECT_EQ(log->General.NumCoresLimit, used);
  if (used < allowed) {
    EXPECT_EQ(startedAnewOn, used);
  } else {
    EXPECT_EQ(startedAnewOn, 0u) << "started anew without a limit below its processors";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramEnvironment,
    ::testing::Values(
        EnvironmentRow{.Name = "MissingTemporaryFolder", .Environment = Setting::MissingTemporaryFolder},
        EnvironmentRow{.Name = "TemporaryFolderAFile", .Environment = Setting::TemporaryFolderAFile},
        EnvironmentRow{.Name = "EmptyTemporaryFolder", .Environment = Setting::EmptyTemporaryFolder},
        EnvironmentRow{.Name = "EmptyTemporaryFolders", .Environment = Setting::EmptyTemporaryFolders},
        EnvironmentRow{.Name = "StandardInputClosedLimited", .MaxCores = 2, .StdinClosed = true},
        EnvironmentRow{.Name = "BoundFromOutside", .BoundTo = 2},
        EnvironmentRow{.Name = "BoundFromOutsideAndLimited", .BoundTo = 2, .MaxCores = 4},
        EnvironmentRow{.Name = "OpenMpProcBind", .Environment = Setting::ProcBind},
        EnvironmentRow{.Name = "OpenMpProcBindLimited", .Environment = Setting::ProcBind, .MaxCores = 2},
        EnvironmentRow{.Name = "GompCpuAffinityLimited", .Environment = Setting::CpuAffinity, .MaxCores = 2},
        EnvironmentRow{.Name = "OpenMpPlacesLimited", .Environment = Setting::Places, .MaxCores = 2},
        EnvironmentRow{.Name = "ThroughTheLoaderLimited", .ThroughLoader = true, .MaxCores = 1}),
    [](const ::testing::TestParamInfo<EnvironmentRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
