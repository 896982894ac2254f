// The generator under a memory limit set before it starts: an address-space
// limit (ulimit -v), a data-segment limit (ulimit -d) and a cgroup's memory
// limit. A run that cannot fit the limit is refused before it computes
// (exit 4, the estimate and the limit named); a run that fits, with a
// smaller team where the limit asks for one, runs. Never a crash, and no
// file left behind.
//
// The sample part (samples/mushroom.stl) as bench/memory-peaks.py
// --smallest measured it (release build, 8 processors, 8 MiB stacks):
// it finishes under ulimit -d 78848 with one thread (-mc:1) and 199680 with
// eight, under ulimit -v 156672 with one, and in a cgroup of 9.4 MB.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/TestCgroup.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr uint64_t kMiB = 1024 * 1024;

enum class Limit { AddressSpace, DataSegment, Cgroup };

struct LimitRow {
  const char* Name;
  Limit Kind;
  uint64_t Bytes;
  int Exit;
  std::string Names;  // what standard error names (refusals)
  std::string Passed;  // the limit it names as passed (refusals)
  // The row runs under a sanitizer: the limit leaves room for its shadow
  // memory (a cgroup charges only the shadow that is touched).
  bool UnderSanitizers;
  bool OneCore = false;  // -mc:1: a team of one thread, whatever the machine has
};

const LimitRow kRows[] = {
    // Even one thread's run maps more than 80 MB.
    {"AnAddressSpaceTooSmallForTheRunIsRefused", Limit::AddressSpace, 60 * kMiB, 4,
     " of address space (inputs of 67.3 kB; ", "), more than the 62.9 MB of the address-space limit (ulimit -v)\n",
     false},
    // Eight threads and more would pass it; fewer fit.
    {"AnAddressSpaceTheRunFitsWithASmallerTeamRuns", Limit::AddressSpace, 200 * kMiB, 0, "", "", false},
    // Even one thread's run needs more than 80 MB of data segment.
    {"ADataSegmentTooSmallForTheRunIsRefused", Limit::DataSegment, 60 * kMiB, 4,
     " of data segment (inputs of 67.3 kB; ", "), more than the 62.9 MB of the data-segment limit (ulimit -d)\n",
     false},
    // The stacks of a whole team of eight fill it; the heap is a small
    // part of it, and a smaller team fits.
    {"ADataSegmentTheRunFitsWithASmallerTeamRuns", Limit::DataSegment, 200000 * 1024, 0, "", "", false},
    // A team of one, which needs less than 81 MB of data segment and of
    // address space: each limit leaves it room.
    {"ADataSegmentTheRunFitsWithOneCoreRuns", Limit::DataSegment, 100000 * 1024, 0, "", "", false, true},
    {"AnAddressSpaceTheRunFitsWithOneCoreRuns", Limit::AddressSpace, 190000 * 1024, 0, "", "", false, true},
    {"ACgroupTooSmallForTheRunIsRefused", Limit::Cgroup, 6 * kMiB, 4, " of memory (inputs of 67.3 kB; ",
     "that the cgroup memory limit of 6.3 MB leaves (", false},
    // The program's and libraries' pages, which the cgroup charges only
    // where this run read them first and reclaims before its limit, do not
    // count: about twice what the run touches is enough.
    {"ACgroupOfTwentyMebibytesRuns", Limit::Cgroup, 20 * kMiB, 0, "", "", false},
    {"ACgroupTheRunFitsRuns", Limit::Cgroup, 300 * kMiB, 0, "", "", true},
};

void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.Name; }

class MemoryLimits : public ::testing::TestWithParam<LimitRow> {};

TEST_P(MemoryLimits, RefuseTheRunBeforeItComputesOrRunIt) {
  const LimitRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (row.Kind != Limit::Cgroup) {
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory, writable: under an address-space or "
                    "data-segment limit the program cannot start";
  }
  if (!row.UnderSanitizers) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine take more than this cgroup's limit";
  }
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  if (row.Kind != Limit::Cgroup) {
    GTEST_SKIP() << "ThreadSanitizer maps terabytes of shadow memory, writable: under an address-space or "
                    "data-segment limit the program cannot start";
  }
  if (!row.UnderSanitizers) {
    GTEST_SKIP() << "ThreadSanitizer's shadow memory takes more than this cgroup's limit";
  }
#endif
#endif
  std::optional<testing::TestCgroup> cgroup;
  std::string enter;
  if (row.Kind == Limit::Cgroup) {
    cgroup.emplace("memory", "memory.limit_in_bytes", "memory.max", row.Bytes);
    if (!cgroup->Made()) GTEST_SKIP() << "no cgroup can be made here: " << cgroup->Why();
    // The shell joins the cgroup and becomes the program.
    enter = cgroup->EnterCommand();
  } else {
    enter = std::string(row.Kind == Limit::DataSegment ? "ulimit -d " : "ulimit -v ") +
            std::to_string(row.Bytes / 1024);
  }
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const std::vector<std::string> before = sandbox.WorkFiles();
  sandbox.ProgramFile = "/bin/sh";
  // (The sandbox reads "@" in arguments as its working folder.)
  std::vector<std::string> args{"-c", enter + " && exec \"$0\" \"$1\" \"$2\" \"$3\"" + (row.OneCore ? " -mc:1" : ""),
                                ProgramSandbox::BuiltProgram(), "default.vorpex_par", "mushroom.stl", "supports.stl"};
  const ProgramResult result = sandbox.Run(args);
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_TRUE(sandbox.TemporaryFilesLeft().empty());
  if (row.Exit == 0) {
    EXPECT_TRUE(fs::exists(sandbox.Work() / "supports.stl")) << result.Stderr;
    return;
  }
  EXPECT_EQ(sandbox.WorkFiles(), before);
  const std::string refusal = "VorpexCMD: error: Not enough memory for the run\n  mushroom.stl: the run would need about ";
  EXPECT_EQ(result.Stderr.substr(0, refusal.size()), refusal) << result.Stderr;
  EXPECT_NE(result.Stderr.find(row.Names), std::string::npos) << result.Stderr;
  const std::string limit = row.Kind == Limit::Cgroup ? row.Passed + cgroup->LimitFile().string() : row.Passed;
  EXPECT_NE(result.Stderr.find(limit), std::string::npos) << result.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryLimits, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<LimitRow>& info) { return std::string(info.param.Name); });

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// How close the check comes to what a run needs. A pillar 4 mm square and
// 120 mm high, 5 mm above the platform: 960 layers and a lattice of 30
// levels (the sample's has 6), with little to hold for each. The smallest
// limit the run finishes under is bisected to 1 MiB with the limit hidden
// from the program's check (cmd/tests/preload/HiddenMemoryLimits.cpp; under
// an address-space limit the heap keeps to one arena, as the program keeps
// it when it sees the limit); the check must let the run go on from a
// quarter above it: it is a bound first, for parts whose layers and levels
// weigh far more than this one's (the rows of CheckBound below), and that
// leaves a light part this much room. With -mc:1, and with the team the
// program chooses on two processors, where a smaller team is all the check
// may give.
struct NeedRow {
  const char* Name;
  Limit Kind;    // AddressSpace or DataSegment
  bool OneCore;  // -mc:1; else two processors and no -mc
};

const NeedRow kNeedRows[] = {
    {"OneCoreUnderADataSegmentLimit", Limit::DataSegment, true},
    {"OneCoreUnderAnAddressSpaceLimit", Limit::AddressSpace, true},
    {"TwoProcessorsUnderADataSegmentLimit", Limit::DataSegment, false},
    {"TwoProcessorsUnderAnAddressSpaceLimit", Limit::AddressSpace, false},
};

void PrintTo(const NeedRow& row, std::ostream* os) { *os << row.Name; }

class RunNeed : public ::testing::TestWithParam<NeedRow> {
 protected:
  // The run under a limit of `kib` KiB, which its check sees or not.
  ProgramResult RunUnder(uint64_t kib, bool hidden) {
    const NeedRow& row = GetParam();
    sandbox_.ExtraEnvironment.clear();
    if (hidden) {
      sandbox_.ExtraEnvironment.push_back("LD_PRELOAD=" VORPEX_HIDDEN_MEMORY_LIMITS);
      if (row.Kind == Limit::AddressSpace) sandbox_.ExtraEnvironment.push_back("GLIBC_TUNABLES=glibc.malloc.arena_max=1");
    }
    const std::string limit = row.Kind == Limit::DataSegment ? "ulimit -d " : "ulimit -v ";
    return sandbox_.Run({"-c", limit + std::to_string(kib) + " && exec \"$0\" \"$1\" \"$2\" \"$3\"" +
                                   (row.OneCore ? " -mc:1" : ""),
                         ProgramSandbox::BuiltProgram(), "default.vorpex_par", "pillar.stl", "supports.stl"},
                        std::chrono::seconds(120));
  }

  ProgramSandbox sandbox_;
};

TEST_P(RunNeed, TheCheckAcceptsTheRunWithinAQuarterOfTheSmallestLimitItFinishesUnder) {
  const NeedRow& row = GetParam();
  if (kUnderSanitizer) {
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory, writable: under an address-space or "
                    "data-segment limit the program cannot start";
  }
  sandbox_.CopySample("default.vorpex_par");
  sandbox_.Write("pillar.stl", test::BinaryStl(test::Box(100, 100, 5, 104, 104, 125)));
  sandbox_.ProgramFile = "/bin/sh";
  if (!row.OneCore) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE && sandbox_.Processors.size() < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) sandbox_.Processors.push_back(cpu);
    }
  }
  // KiB: the run does not finish under the lower bound and does under the
  // upper one.
  uint64_t low = row.Kind == Limit::DataSegment ? 56 * 1024 : 72 * 1024;
  uint64_t high = row.Kind == Limit::DataSegment ? 120 * 1024 : 264 * 1024;
  ASSERT_NE(RunUnder(low, true).ExitCode, 0) << "the run finishes even under " << low << " KiB";
  const ProgramResult roomy = RunUnder(high, true);
  ASSERT_EQ(roomy.ExitCode, 0) << "the run does not finish even under " << high << " KiB: " << roomy.Stderr;
  while (high - low > 1024) {
    const uint64_t middle = (low + high) / 2;
    const ProgramResult result = RunUnder(middle, true);
    ASSERT_FALSE(result.TimedOut);
    if (result.ExitCode == 0) {
      high = middle;
    } else {
      low = middle;
    }
  }
  const uint64_t accepted = high + high / 4;
  const ProgramResult result = RunUnder(accepted, false);
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0) << "finishes under " << high << " KiB, not under " << accepted
                                << " KiB with its check: " << result.Stderr;
  EXPECT_EQ(result.Stderr.find("Not enough memory for the run"), std::string::npos) << result.Stderr;
  EXPECT_TRUE(fs::exists(sandbox_.Work() / "supports.stl"));
  EXPECT_TRUE(sandbox_.TemporaryFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(Pillar, RunNeed, ::testing::ValuesIn(kNeedRows),
                         [](const ::testing::TestParamInfo<NeedRow>& info) { return std::string(info.param.Name); });

// The check is a bound first, and close within it, on shapes whose weight
// lies where the few mushrooms and pillars of the rows above have little:
// a plate held up by supports that all end under it (a wide level of
// connections, drawn and held at once), a forest of thin posts (many
// contours on every layer) and walls of long thin fins (long contours on
// every layer, whose offsets take blocks the run holds to its end); and,
// held out from the shapes its terms were fitted to, a shallow dome (a
// shell whose undersides rise with its inner face, a few cells of its wide
// box on each level), a thin tower (many layers, one cell) and a field of
// small islands at many heights. With -mc:1, the check's own figure for the run
// (the estimate its refusal names, to 0.1 MB) is the limit it accepts
// from. Under that limit the run must finish with its check seeing the
// limit, and a megabyte under it be refused; under that limit divided by
// 1.25 the run, its check blinded (cmd/tests/preload/HiddenMemoryLimits.cpp),
// must run out: the check accepts from at most 1.25 times what the run
// needs.
struct BoundRow {
  const char* Name;
  Limit Kind;  // AddressSpace or DataSegment
  std::vector<test::Facet> (*Shape)();
};

std::vector<test::Facet> PlateOnSupports() { return test::Box(20, 20, 60, 140, 140, 62); }

std::vector<test::Facet> ForestOfPosts() {
  std::vector<std::vector<test::Facet>> posts;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const float x = 20.0f + 4.0f * static_cast<float>(i);
      const float y = 20.0f + 4.0f * static_cast<float>(j);
      posts.push_back(test::Box(x, y, 5, x + 1, y + 1, 65));
    }
  }
  return test::Joined(std::move(posts));
}

std::vector<test::Facet> WallsOfLongFins() {
  std::vector<std::vector<test::Facet>> fins;
  for (int i = 0; i < 60; ++i) {
    const float x = 20.0f + 4.0f * static_cast<float>(i);
    fins.push_back(test::Box(x, 20, 5, x + 1, 170, 35));
  }
  return test::Joined(std::move(fins));
}

// A spherical shell 100 mm across its outer face and 3 mm thick, cut 35 mm
// below its top, 5 mm above the platform.
std::vector<test::Facet> ShallowDome() { return test::SphericalShell(100, 100, 100, 97, 35, 5, 16, 64); }

std::vector<test::Facet> ThinTower() { return test::Box(20, 20, 5, 21, 21, 205); }

// 10 x 10 cubes of 2 mm, 10 mm apart, at ten heights 4 mm apart.
std::vector<test::Facet> FieldOfSmallIslands() {
  std::vector<std::vector<test::Facet>> cubes;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const float x = 20.0f + 10.0f * static_cast<float>(i);
      const float y = 20.0f + 10.0f * static_cast<float>(j);
      const float z = 5.0f + 4.0f * static_cast<float>((7 * i + 3 * j) % 10);
      cubes.push_back(test::Box(x, y, z, x + 2, y + 2, z + 2));
    }
  }
  return test::Joined(std::move(cubes));
}

// Walls with shelves: thin plates 1 mm thick standing 0.5 mm off a wall's
// face, each held from below, at a pitch of 3.6 mm in height and staggered
// over the wall's columns, so that many small undersides end on every
// level and the lattice under them, with their connections, fills whole
// batches of drawn levels. Plate k stands in column k % columns (the plates
// of two faces: column (k / 2) % columns, the odd ones off the near face),
// centred in it, its underside at z 8.6 + 3.6 k mm.
std::vector<test::Facet> ShelfWall(float x0, float x1, float z1, int plates, float width, float depth, int columns,
                                   bool twoFaces) {
  constexpr float kY0 = 50, kY1 = 53, kGap = 0.5f;
  std::vector<std::vector<test::Facet>> shells{test::Box(x0, kY0, 5, x1, kY1, z1)};
  const double column = (double{x1} - x0) / columns;
  for (int k = 0; k < plates; ++k) {
    const int c = twoFaces ? (k / 2) % columns : k % columns;
    const auto left = static_cast<float>(x0 + c * column + (column - width) / 2);
    const auto bottom = static_cast<float>(8.6 + 3.6 * k);
    const bool near = twoFaces && k % 2 == 1;
    const float y0 = near ? kY0 - kGap - depth : kY1 + kGap;
    shells.push_back(test::Box(left, y0, bottom, left + width, y0 + depth, bottom + 1));
  }
  return test::Joined(std::move(shells));
}

// A wall 100 x 3 x 300 mm (x 50-150, y 50-53, z 5-305) with 80 plates 24 x
// 30 mm in 4 columns off one face, or 40 off each.
std::vector<test::Facet> EightyShelves() { return ShelfWall(50, 150, 305, 80, 24, 30, 4, false); }
std::vector<test::Facet> FortyShelvesEachSide() { return ShelfWall(50, 150, 305, 80, 24, 30, 4, true); }
// The same wall 150 mm high with its first 40 plates: each stands 13.4 mm
// over the plate of its column below, with the lattice between them.
std::vector<test::Facet> FortyStackedShelves() { return ShelfWall(50, 150, 155, 40, 24, 30, 4, false); }
// A wall 300 x 3 x 500 mm (x 50-350) with 120 plates 48 x 50 mm in 6 columns.
std::vector<test::Facet> WideWallOfShelves() { return ShelfWall(50, 350, 505, 120, 48, 50, 6, false); }

const BoundRow kBoundRows[] = {
    {"APlateOnSupportsUnderADataSegmentLimit", Limit::DataSegment, PlateOnSupports},
    {"APlateOnSupportsUnderAnAddressSpaceLimit", Limit::AddressSpace, PlateOnSupports},
    {"AForestOfPostsUnderADataSegmentLimit", Limit::DataSegment, ForestOfPosts},
    {"WallsOfLongFinsUnderADataSegmentLimit", Limit::DataSegment, WallsOfLongFins},
    {"WallsOfLongFinsUnderAnAddressSpaceLimit", Limit::AddressSpace, WallsOfLongFins},
    {"AShallowDomeUnderADataSegmentLimit", Limit::DataSegment, ShallowDome},
    {"AShallowDomeUnderAnAddressSpaceLimit", Limit::AddressSpace, ShallowDome},
    {"AThinTowerUnderADataSegmentLimit", Limit::DataSegment, ThinTower},
    {"AFieldOfSmallIslandsUnderADataSegmentLimit", Limit::DataSegment, FieldOfSmallIslands},
    {"AWallWithShelvesUnderADataSegmentLimit", Limit::DataSegment, EightyShelves},
};

void PrintTo(const BoundRow& row, std::ostream* os) { *os << row.Name; }

class CheckBound : public ::testing::TestWithParam<BoundRow> {
 protected:
  // The run with -mc:1 under a limit of `kib` KiB, which its check sees or not.
  ProgramResult RunUnder(uint64_t kib, bool hidden) {
    const BoundRow& row = GetParam();
    sandbox_.ExtraEnvironment.clear();
    if (hidden) {
      sandbox_.ExtraEnvironment.push_back("LD_PRELOAD=" VORPEX_HIDDEN_MEMORY_LIMITS);
      if (row.Kind == Limit::AddressSpace) sandbox_.ExtraEnvironment.push_back("GLIBC_TUNABLES=glibc.malloc.arena_max=1");
    }
    const std::string limit = row.Kind == Limit::DataSegment ? "ulimit -d " : "ulimit -v ";
    return sandbox_.Run({"-c", limit + std::to_string(kib) + " && exec \"$0\" \"$1\" \"$2\" \"$3\" -mc:1",
                         ProgramSandbox::BuiltProgram(), "default.vorpex_par", "part.stl", "supports.stl"},
                        std::chrono::seconds(180));
  }

  ProgramSandbox sandbox_;
};

// The estimate a refusal names, in bytes (to 0.1 MB), or 0.
uint64_t NamedNeed(const std::string& stderrText) {
  const std::string before = "the run would need about ";
  const size_t at = stderrText.find(before);
  if (at == std::string::npos) return 0;
  std::istringstream in(stderrText.substr(at + before.size()));
  in.imbue(std::locale::classic());
  double value = 0;
  std::string unit;
  if (!(in >> value >> unit)) return 0;
  const double scale = unit == "GB" ? 1e9 : unit == "MB" ? 1e6 : unit == "kB" ? 1e3 : 0;
  return static_cast<uint64_t>(value * scale);
}

TEST_P(CheckBound, AcceptsNoRunThatRunsOutAndAcceptsWithinAQuarterOfItsNeed) {
  const BoundRow& row = GetParam();
  if (kUnderSanitizer) {
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory, writable: under an address-space or "
                    "data-segment limit the program cannot start";
  }
  sandbox_.CopySample("default.vorpex_par");
  sandbox_.Write("part.stl", test::BinaryStl(row.Shape()));
  sandbox_.ProgramFile = "/bin/sh";
  // The check refuses first from the inputs alone, then with the lattice:
  // each refusal names the estimate the next limit passes, until the check
  // accepts the run.
  uint64_t kib = 48 * 1024;
  uint64_t named = 0;
  ProgramResult accepted;
  for (int step = 0; step < 4; ++step) {
    accepted = RunUnder(kib, false);
    ASSERT_FALSE(accepted.TimedOut);
    const uint64_t need = NamedNeed(accepted.Stderr);
    if (need == 0) break;
    ASSERT_EQ(accepted.ExitCode, 4) << accepted.Stderr;
    named = need;
    // Just above the named figure, which is rounded to 0.1 MB.
    kib = (need + 50'000 + 1023) / 1024;
  }
  ASSERT_NE(named, 0u) << "the check accepted the run even under 48 MiB";
  ASSERT_EQ(NamedNeed(accepted.Stderr), 0u) << accepted.Stderr;
  // Accepted at its estimate: the run finishes.
  EXPECT_EQ(accepted.ExitCode, 0) << "accepted under " << kib << " KiB and then failed: " << accepted.Stderr;
  EXPECT_TRUE(fs::exists(sandbox_.Work() / "supports.stl"));
  EXPECT_TRUE(sandbox_.TemporaryFilesLeft().empty());
  // A mebibyte under it: refused before the run computes.
  const ProgramResult under = RunUnder(kib - 1024, false);
  ASSERT_FALSE(under.TimedOut);
  EXPECT_EQ(under.ExitCode, 4) << under.Stderr;
  EXPECT_NE(under.Stderr.find("Not enough memory for the run"), std::string::npos) << under.Stderr;
  // Under the estimate divided by 1.25 the run itself needs more.
  const uint64_t closest = kib * 4 / 5;
  const ProgramResult blinded = RunUnder(closest, true);
  ASSERT_FALSE(blinded.TimedOut);
  EXPECT_NE(blinded.ExitCode, 0) << "the run finishes under " << closest << " KiB, while the check asks for " << kib
                                 << " KiB: more than 1.25 times its need";
  EXPECT_TRUE(sandbox_.TemporaryFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(GeneratedShapes, CheckBound, ::testing::ValuesIn(kBoundRows),
                         [](const ::testing::TestParamInfo<BoundRow>& info) { return std::string(info.param.Name); });

// A run the check accepts finishes: under the limits where the check let
// these walls go on and the runs then ran out of memory (-mc:1, and the
// team the program chooses, which the check makes smaller), each is either
// refused before it computes or finishes with its output, never "Out of
// memory".
struct ShelfRow {
  const char* Name;
  std::vector<test::Facet> (*Shape)();
  Limit Kind;  // AddressSpace or DataSegment
  uint64_t Kib;
  bool OneCore;
};

const ShelfRow kShelfRows[] = {
    {"EightyShelvesUnderADataSegmentLimit", EightyShelves, Limit::DataSegment, 95232, true},
    {"EightyShelvesUnderAnAddressSpaceLimit", EightyShelves, Limit::AddressSpace, 109568, true},
    {"EightyShelvesWithTheProgramsTeamUnderADataSegmentLimit", EightyShelves, Limit::DataSegment, 95232, false},
    {"FortyShelvesEachSideUnderADataSegmentLimit", FortyShelvesEachSide, Limit::DataSegment, 95232, true},
    {"AWideWallOfShelvesUnderADataSegmentLimit", WideWallOfShelves, Limit::DataSegment, 121856, true},
    {"AWideWallOfShelvesUnderAnAddressSpaceLimit", WideWallOfShelves, Limit::AddressSpace, 136192, true},
    {"FortyStackedShelvesUnderADataSegmentLimit", FortyStackedShelves, Limit::DataSegment, 94208, true},
    {"FortyStackedShelvesUnderAnAddressSpaceLimit", FortyStackedShelves, Limit::AddressSpace, 109568, true},
};

void PrintTo(const ShelfRow& row, std::ostream* os) { *os << row.Name; }

class ShelfWalls : public ::testing::TestWithParam<ShelfRow> {};

TEST_P(ShelfWalls, AreRefusedOrFinishUnderALimitTheCheckOnceAccepted) {
  const ShelfRow& row = GetParam();
  if (kUnderSanitizer) {
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory, writable: under an address-space or "
                    "data-segment limit the program cannot start";
  }
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("shelves.stl", test::BinaryStl(row.Shape()));
  sandbox.ProgramFile = "/bin/sh";
  const std::string limit = row.Kind == Limit::DataSegment ? "ulimit -d " : "ulimit -v ";
  const ProgramResult result =
      sandbox.Run({"-c", limit + std::to_string(row.Kib) + " && exec \"$0\" \"$1\" \"$2\" \"$3\"" +
                             (row.OneCore ? " -mc:1" : ""),
                   ProgramSandbox::BuiltProgram(), "default.vorpex_par", "shelves.stl", "supports.stl"},
                  std::chrono::seconds(180));
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr.find("Out of memory"), std::string::npos) << result.Stderr;
  if (result.ExitCode == 0) {
    EXPECT_TRUE(fs::exists(sandbox.Work() / "supports.stl")) << result.Stderr;
  } else {
    EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
    EXPECT_NE(result.Stderr.find("Not enough memory for the run"), std::string::npos) << result.Stderr;
    EXPECT_FALSE(fs::exists(sandbox.Work() / "supports.stl"));
  }
  EXPECT_TRUE(sandbox.TemporaryFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(Walls, ShelfWalls, ::testing::ValuesIn(kShelfRows),
                         [](const ::testing::TestParamInfo<ShelfRow>& info) { return std::string(info.param.Name); });

// 100 km up in an envelope widened to the coordinate limit: 4 mm levels
// from the foundation's 8 mm to the last layer at 100010 mm, 25000 of them;
// 3572 + 3 offset nodes on each side of the 4 nodes over the cube, 7154 x
// 7154 cells a level, 1.3 million million cells: beyond any machine's
// memory. The run is refused before it computes, naming the limit it
// passes (the machine's available memory, or the room its cgroup leaves
// it); nothing is allocated, nothing written.
TEST(MemoryLimits, ALatticeBeyondTheMachinesMemoryIsRefused) {
  ProgramSandbox sandbox;
  sandbox.Write("tall.vorpex_par",
                testing::ParameterFile(testing::WideEnvelope("214748", "214748", "214748")));
  sandbox.Write("part.stl", test::BinaryStl(test::Cube(10, {100000, 100000, 100000})));
  const std::vector<std::string> before = sandbox.WorkFiles();
  const ProgramResult result = sandbox.Run({"tall.vorpex_par", "part.stl", "supports.stl"});
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
  const std::string refusal = "VorpexCMD: error: Not enough memory for the run\n  part.stl: the run would need about ";
  EXPECT_EQ(result.Stderr.substr(0, refusal.size()), refusal) << result.Stderr;
  EXPECT_NE(result.Stderr.find(" GB of memory (inputs of 684 bytes, 80 layers, a lattice of 25000 levels of 7154 x "
                               "7154 cells up to its top layer at z 100010 mm; "),
            std::string::npos)
      << result.Stderr;
  const bool available = result.Stderr.find("), more than the ") != std::string::npos &&
                         (result.Stderr.find(" of memory available (MemAvailable of /proc/meminfo)\n") !=
                              std::string::npos ||
                          result.Stderr.find(" that the cgroup memory limit of ") != std::string::npos);
  EXPECT_TRUE(available) << result.Stderr;
  EXPECT_EQ(sandbox.WorkFiles(), before);
  EXPECT_TRUE(sandbox.TemporaryFilesLeft().empty());
}

}  // namespace
}  // namespace Vorpex
