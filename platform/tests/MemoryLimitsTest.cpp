/*
 * Lays out imitated cgroup trees and /proc files in a temporary folder, points a MemoryLimitFiles
 * at them and compares what the readers under test return. Each cgroup row passes through one test
 * that writes the tree, then the mountinfo, cgroup and status texts that lead to it, and reads the
 * room back. The texts also hold lines that must not be picked up, so a reader that matches too
 * loosely gets wrong numbers. A smaller table does the same for the MemAvailable line of meminfo.
 */
#include "platform/MemoryLimits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::WriteFileBytes;

constexpr uint64_t kMiB = 1024 * 1024;

// A cgroup's files as a test lays them out: empty texts are left out.
struct CgroupFiles {
  // Taken from the mount point, not from the root of the hierarchy: with the mount root
  // /docker/c1, the cgroup /docker/c1/job is the folder "job".
  std::string Folder;  // under the mount point ("" for the mount point itself)
  std::string Limit;   // memory.max (v2) or memory.limit_in_bytes (v1)
  std::string Usage;   // memory.current or memory.usage_in_bytes
  std::string Stat;    // memory.stat
};

// One process's view of its cgroups and the result expected from it. Room, Limit and OthersHold
// are in bytes, while OwnAnonymousKb is in kB as in the status file; for a row that is not Limited
// the three are 0. OthersHold is the usage less the page cache and this process's own anonymous
// memory, and Room is Limit less OthersHold, but not below 0.
struct CgroupRow {
  const char* Name;
  bool Version2;
  std::string MountRoot;  // the cgroup the mount point shows (mountinfo's fourth field)
  std::string OwnCgroup;  // the process's cgroup (/proc/self/cgroup)
  std::vector<CgroupFiles> Cgroups;
  uint64_t OwnAnonymousKb;  // RssAnon of /proc/self/status
  bool Limited;
  uint64_t Room, Limit, OthersHold;
  std::string LimitFolder;  // the folder whose limit file is named
};

// Only the two file lines are meant to count as page cache; the anon, file and shmem lines around
// them have values that would shift the result if they were added.
std::string V2Stat(uint64_t inactive, uint64_t active) {
  return "anon 1000\nfile 99\ninactive_file " + std::to_string(inactive) + "\nactive_file " + std::to_string(active) +
         "\nshmem 7\n";
}

// The cgroup's own lines here add up to 3 bytes. In V1LimitInBytes, a reader that took them
// instead of the total_ lines would find nearly 30 MiB held by others, not 20 MiB.
std::string V1Stat(uint64_t inactive, uint64_t active) {
  // The cgroup's own lines first, as the kernel writes them; the "total_"
  // ones count its children too.
  return "cache 5\nrss 6\ninactive_file 1\nactive_file 2\nhierarchical_memory_limit 9223372036854771712\n"
         "total_cache 50\ntotal_inactive_file " +
         std::to_string(inactive) + "\ntotal_active_file " + std::to_string(active) + "\n";
}

// Version 1 has no word for "no limit": it shows the largest signed 64-bit number rounded down to
// a page of 4096 bytes, 2^63 - 4096.
const std::string kUnlimitedV1 = "9223372036854771712\n";

// The limit with the least room wins, not the lowest one: a/b allows 200 MiB with nothing held,
// its parent 250 MiB with 100 MiB held, so the parent's 150 MiB is the answer. In the version 1
// row, 50 MiB of usage less 10 MiB of cache and 20 MiB of its own leaves 20 MiB to others, and 130
// of 150 MiB as room. Where others hold 9 MiB under a limit of 1 MiB, the room is 0 and must not
// wrap around.
const CgroupRow kCgroupRows[] = {
    // 150 MiB, of which the cgroup holds 60 MiB: 15 + 5 MiB page cache and
    // 10 MiB of this process's own; others hold 30 MiB.
    {"V2LimitOfTheOwnCgroup", true, "/", "/jobs/run", {{"jobs/run", "157286400\n", "62914560\n", V2Stat(15 * kMiB, 5 * kMiB)}},
     10 * 1024, true, 120 * kMiB, 150 * kMiB, 30 * kMiB, "jobs/run"},
    {"V2LimitOfAParentHoldsTheChild", true, "/", "/jobs/run",
     {{"jobs/run", "max\n", "1048576\n", V2Stat(0, 0)}, {"jobs", "104857600\n", "0\n", V2Stat(0, 0)}}, 0, true,
     100 * kMiB, 100 * kMiB, 0, "jobs"},
    {"V2TheTighterRoomWinsOverTheLowerLimit", true, "/", "/a/b",
     {{"a/b", "209715200\n", "0\n", V2Stat(0, 0)}, {"a", "262144000\n", "104857600\n", V2Stat(0, 0)}}, 0, true,
     150 * kMiB, 250 * kMiB, 100 * kMiB, "a"},
    {"V2WithoutALimitAnywhere", true, "/", "/jobs/run", {{"jobs/run", "max\n", "5\n", ""}, {"jobs", "max\n", "", ""}},
     0, false, 0, 0, 0, ""},
    {"V2InsideACgroupNamespaceMount", true, "/", "/",
     {{"", "52428800\n", "10485760\n", V2Stat(0, 0)}}, 2048, true, 42 * kMiB, 50 * kMiB, 8 * kMiB, ""},
    {"V2MountOfASubtree", true, "/docker/c1", "/docker/c1/job",
     {{"job", "max\n", "", ""}, {"", "83886080\n", "0\n", ""}}, 0, true, 80 * kMiB, 80 * kMiB, 0, ""},
    {"V2CgroupOutsideTheMountIsNotRead", true, "/docker/c1", "/other/job", {{"", "83886080\n", "0\n", ""}}, 0, false,
     0, 0, 0, ""},
    {"V2OthersHoldingTheWholeLimitLeaveNoRoom", true, "/", "/full", {{"full", "1048576\n", "9437184\n", ""}}, 0, true,
     0, kMiB, 9 * kMiB, "full"},
    {"V2WithoutUsageFilesCountsNothingHeld", true, "/", "/bare", {{"bare", "1048576\n", "", ""}}, 0, true, kMiB, kMiB,
     0, "bare"},
    {"V1LimitInBytes", false, "/", "/process_api/7f3c",
     {{"process_api/7f3c", "157286400\n", "52428800\n", V1Stat(4 * kMiB, 6 * kMiB)},
      {"process_api", kUnlimitedV1, "900000000\n", ""},
      {"", kUnlimitedV1, "", ""}},
     20 * 1024, true, 130 * kMiB, 150 * kMiB, 20 * kMiB, "process_api/7f3c"},
    {"V1UnlimitedEverywhere", false, "/", "/process_api/7f3c",
     {{"process_api/7f3c", kUnlimitedV1, "52428800\n", ""}, {"process_api", kUnlimitedV1, "", ""}}, 0, false, 0, 0, 0,
     ""},
    {"V1GarbageLimitIsNoLimit", false, "/", "/g", {{"g", "lots\n", "", ""}}, 0, false, 0, 0, 0, ""},
};

void PrintTo(const CgroupRow& row, std::ostream* os) { *os << row.Name; }

class CgroupRooms : public ::testing::TestWithParam<CgroupRow> {};

TEST_P(CgroupRooms, TheTightestLimitOfTheOwnHierarchyIsFound) {
  const CgroupRow& row = GetParam();
  TempFolder folder;
  // A mount point with a blank, which mountinfo writes as \040.
  const fs::path mount = folder.Path() / "cgroup fs";
  // The reader has to turn \040 back into a blank, or it looks in a folder that does not exist and
  // finds no limit.
  const std::string escapedMount = folder.Path().string() + "/cgroup\\040fs";
  for (const CgroupFiles& cgroup : row.Cgroups) {
    const fs::path dir = cgroup.Folder.empty() ? mount : mount / cgroup.Folder;
    fs::create_directories(dir);
    const std::string limitName = row.Version2 ? "memory.max" : "memory.limit_in_bytes";
    const std::string usageName = row.Version2 ? "memory.current" : "memory.usage_in_bytes";
    for (const auto& [name, text] : {std::pair{limitName, cgroup.Limit}, std::pair{usageName, cgroup.Usage},
                                     std::pair{std::string("memory.stat"), cgroup.Stat}}) {
      // An empty text means that the file is absent, not that it is there and empty.
      if (!text.empty()) {
        ASSERT_TRUE(WriteFileBytes(dir / name, text));
      }
    }
  }
  fs::create_directories(mount);
  // Other hierarchies of the process stand beside the memory one: a v1
  // cpu hierarchy, and for v1 rows a v2 one without the memory controller
  // (no memory.max files), as a hybrid system mounts them.
  fs::create_directories(folder.Path() / "unified");
  // The version 1 memory hierarchy is told by "memory" in the options at the line's end, the
  // version 2 one by its type cgroup2.
  const std::string memoryLine =
      row.Version2 ? "41 22 0:38 " + row.MountRoot + " " + escapedMount + " rw,relatime - cgroup2 cgroup2 rw\n"
                   : "35 31 0:32 " + row.MountRoot + " " + escapedMount + " rw,relatime - cgroup cgroup rw,memory\n"
                     "41 31 0:38 / " + (folder.Path() / "unified").string() + " rw,relatime - cgroup2 cgroup2 rw\n";
  // The cpu line carries the optional field "shared:7" before the dash and the others carry none,
  // so the type cannot be found by counting fields from the start.
  const std::string mountinfo = "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
                                "32 31 0:29 / " + folder.Path().string() + " rw,relatime shared:7 - cgroup cgroup rw,cpu\n" +
                                memoryLine;
  // The line with the number 0 and no controllers is the version 2 one. The cpu line names
  // /elsewhere, which is not in the tree, so taking the wrong line loses the limit.
  const std::string cgroups = row.Version2 ? "1:cpu:/elsewhere\n0::" + row.OwnCgroup + "\n"
                                           : "5:devices:/\n4:memory:" + row.OwnCgroup + "\n1:cpu:/elsewhere\n0::/\n";
  MemoryLimitFiles files;
  files.OwnMounts = (folder.Path() / "mountinfo").string();
  files.OwnCgroups = (folder.Path() / "cgroup").string();
  files.OwnStatus = (folder.Path() / "status").string();
  ASSERT_TRUE(WriteFileBytes(files.OwnMounts, mountinfo));
  ASSERT_TRUE(WriteFileBytes(files.OwnCgroups, cgroups));
  // VmRSS and RssFile stand beside RssAnon with other values; taking one of them would change
  // OthersHold in the rows that count memory of this process.
  ASSERT_TRUE(WriteFileBytes(files.OwnStatus, "Name:\tVorpexCMD\nVmRSS:\t  99999 kB\nRssAnon:\t " +
                                                  std::to_string(row.OwnAnonymousKb) + " kB\nRssFile:\t 5000 kB\n"));

  const CgroupMemoryRoom room = ReadCgroupMemoryRoom(files);
  EXPECT_EQ(room.Limited, row.Limited);
  EXPECT_EQ(room.Room, row.Room);
  EXPECT_EQ(room.Limit, row.Limit);
  EXPECT_EQ(room.OthersHold, row.OthersHold);
  // Without a limit there is no file to name, so LimitFile is compared only for limited rows.
  if (row.Limited) {
    const fs::path dir = row.LimitFolder.empty() ? mount : mount / row.LimitFolder;
    EXPECT_EQ(room.LimitFile, (dir / (row.Version2 ? "memory.max" : "memory.limit_in_bytes")).string());
  }
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, CgroupRooms, ::testing::ValuesIn(kCgroupRows),
                         [](const ::testing::TestParamInfo<CgroupRow>& info) { return std::string(info.param.Name); });

// A system without these files is reported as having no limit, the same as one whose cgroups set
// none.
TEST(CgroupRooms, MissingProcFilesGiveNoLimit) {
  MemoryLimitFiles files;
  files.OwnMounts = "/nonexistent/mountinfo";
  files.OwnCgroups = "/nonexistent/cgroup";
  EXPECT_FALSE(ReadCgroupMemoryRoom(files).Limited);
}

// Bytes is 0 when the text gives no usable number.
struct MemInfoRow {
  const char* Name;
  std::string Text;
  uint64_t Bytes;
};

// The ull suffix keeps the product in 64 bits, as 24219720 kB is about 24.8 billion bytes. In the
// last row the key must match up to its colon: 7 kB gives 7168, while a match on the beginning
// alone would take the 5 kB of MemAvailableX.
const MemInfoRow kMemInfoRows[] = {
    {"Kilobytes", "MemTotal:       24681564 kB\nMemFree:        23000000 kB\nMemAvailable:   24219720 kB\n",
     24219720ull * 1024},
    {"NoSuchLine", "MemTotal:       24681564 kB\nMemFree:        23000000 kB\n", 0},
    {"NotANumber", "MemAvailable:   lots kB\n", 0},
    {"ALongerKeyIsNotIt", "MemAvailableX:   5 kB\nMemAvailable:   7 kB\n", 7 * 1024},
};

void PrintTo(const MemInfoRow& row, std::ostream* os) { *os << row.Name; }

class MemAvailableLines : public ::testing::TestWithParam<MemInfoRow> {};

TEST_P(MemAvailableLines, AreReadInBytes) {
  TempFolder folder;
  MemoryLimitFiles files;
  files.MemInfo = (folder.Path() / "meminfo").string();
  ASSERT_TRUE(WriteFileBytes(files.MemInfo, GetParam().Text));
  EXPECT_EQ(ReadMemAvailable(files), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, MemAvailableLines, ::testing::ValuesIn(kMemInfoRows),
                         [](const ::testing::TestParamInfo<MemInfoRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex::Platform
