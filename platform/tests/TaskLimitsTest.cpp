// The limits of tasks a process meets, read from files laid out as /proc
// and a cgroup file system show them, and what refused a thread: the limit
// with the least room when it leaves room for a few tasks at most; else
// memory, when a stack cannot be had or a memory limit is close by; else a
// limit that cannot be told.

#include "platform/TaskLimits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::WriteFileBytes;

// A cgroup of the pids hierarchy: its folder under the mount point and
// its files (empty: left out).
struct PidsCgroup {
  std::string Folder;
  std::string Max;
  std::string Current;
};

struct TaskLimitRow {
  const char* Name;
  std::vector<PidsCgroup> Cgroups;  // v2, the process in "/jobs/run"
  std::string ThreadsMax;           // kernel.threads-max; empty: left out
  std::string LoadAverage;          // /proc/loadavg
  bool Limited;
  uint64_t Room;
  std::string Reason;  // "@" for the mount point
  // The limit leaves room for more than a few tasks: no thread start it
  // refuses is put down to it (others may have ended since), so it is not
  // named and a stack that cannot be had is memory.
  bool Far = false;
};
void PrintTo(const TaskLimitRow& row, std::ostream* os) { *os << row.Name; }

const TaskLimitRow kRows[] = {
    {"NoLimitAnywhere", {{"jobs/run", "max\n", "12\n"}, {"jobs", "max\n", "40\n"}}, "", "", false, 0, ""},
    {"TheOwnCgroupsLimit", {{"jobs/run", "10\n", "10\n"}}, "", "", true, 0,
     "the task limit of the cgroup is reached (pids.max: 10, @/jobs/run/pids.max)"},
    {"AParentsLimitHoldsTheChild", {{"jobs/run", "max\n", "3\n"}, {"jobs", "30\n", "28\n"}}, "", "", true, 2,
     "the task limit of the cgroup is reached (pids.max: 30, @/jobs/pids.max)"},
    {"TheSystemsLimit", {}, "4000\n", "0.50 0.40 0.30 2/3997 6789\n", true, 3,
     "the system's limit of threads is reached (kernel.threads-max: 4000)"},
    {"TheLeastRoomWins", {{"jobs/run", "100\n", "20\n"}}, "4000\n", "0.50 0.40 0.30 2/3990 6789\n", true, 10,
     "the system's limit of threads is reached (kernel.threads-max: 4000)"},
    {"AFarLimitIsNoCause", {{"jobs/run", "1000\n", "20\n"}}, "", "", true, 980,
     "the task limit of the cgroup is reached (pids.max: 1000, @/jobs/run/pids.max)", true},
    // Sixteen tasks are still a few; seventeen are more.
    {"RoomForSixteenTasksIsClose", {{"jobs/run", "36\n", "20\n"}}, "", "", true, 16,
     "the task limit of the cgroup is reached (pids.max: 36, @/jobs/run/pids.max)"},
    {"RoomForSeventeenTasksIsFar", {{"jobs/run", "37\n", "20\n"}}, "", "", true, 17,
     "the task limit of the cgroup is reached (pids.max: 37, @/jobs/run/pids.max)", true},
};

class TaskLimits : public ::testing::TestWithParam<TaskLimitRow> {};

// The files of the row in `folder`: a v2 pids hierarchy and the system's.
TaskLimitFiles LayOut(const TempFolder& folder, const TaskLimitRow& row) {
  const fs::path mount = folder.Path() / "cgroup";
  fs::create_directories(mount / "jobs" / "run");
  for (const PidsCgroup& cgroup : row.Cgroups) {
    if (!cgroup.Max.empty()) WriteFileBytes(mount / cgroup.Folder / "pids.max", cgroup.Max);
    if (!cgroup.Current.empty()) WriteFileBytes(mount / cgroup.Folder / "pids.current", cgroup.Current);
  }
  TaskLimitFiles files;
  files.OwnMounts = (folder.Path() / "mountinfo").string();
  files.OwnCgroups = (folder.Path() / "cgroup.list").string();
  files.OwnStatus = (folder.Path() / "status").string();
  files.Processes = (folder.Path() / "proc").string();
  files.ThreadsMax = (folder.Path() / "threads-max").string();
  files.LoadAverage = (folder.Path() / "loadavg").string();
  fs::create_directories(files.Processes);
  WriteFileBytes(files.OwnMounts, "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n41 22 0:38 / " + mount.string() +
                                      " rw,relatime - cgroup2 cgroup2 rw\n");
  WriteFileBytes(files.OwnCgroups, "0::/jobs/run\n");
  WriteFileBytes(files.OwnStatus, "Name:\tVorpexCMD\nCapEff:\t0000000000000000\n");
  if (!row.ThreadsMax.empty()) WriteFileBytes(files.ThreadsMax, row.ThreadsMax);
  if (!row.LoadAverage.empty()) WriteFileBytes(files.LoadAverage, row.LoadAverage);
  return files;
}

std::string Expected(const std::string& reason, const TempFolder& folder) {
  const size_t at = reason.find('@');
  return at == std::string::npos ? reason : reason.substr(0, at) + (folder.Path() / "cgroup").string() +
                                                reason.substr(at + 1);
}

TEST_P(TaskLimits, TheLimitWithTheLeastRoomIsFound) {
  const TaskLimitRow& row = GetParam();
  TempFolder folder;
  const TaskLimitFiles files = LayOut(folder, row);
  // The user's limit counts the tasks of the laid-out /proc, none: it
  // leaves more room than the rows' limits, but is a limit all the same.
  rlimit userLimit{};
  ASSERT_EQ(getrlimit(RLIMIT_NPROC, &userLimit), 0);
  if (getuid() != 0 && userLimit.rlim_cur != RLIM_INFINITY && (!row.Limited || userLimit.rlim_cur <= row.Room)) {
    GTEST_SKIP() << "the user's own limit of processes (ulimit -u) is set and leaves less room than the row's";
  }
  const TaskLimitRoom room = ReadTightestTaskLimit(files);
  EXPECT_EQ(room.Limited, row.Limited);
  EXPECT_EQ(room.Room, row.Room);
  EXPECT_EQ(WStringToUtf8(room.Reason), Expected(row.Reason, folder));

  // A stack that can be had: the limit refused the thread, named when it
  // leaves room for a few tasks at most.
  const bool named = row.Limited && !row.Far;
  const ThreadStartRefusal refusal = WhyNoThreadStarts(64 << 10, files);
  EXPECT_FALSE(refusal.ForWantOfMemory);
  EXPECT_EQ(WStringToUtf8(refusal.Reason),
            named ? Expected(row.Reason, folder) : "a limit of processes or threads is reached");
  // A stack that cannot be had: memory, unless a limit of tasks leaves
  // room for a few tasks at most.
  EXPECT_EQ(WhyNoThreadStarts(uint64_t{1} << 60, files).ForWantOfMemory, !named);
}

INSTANTIATE_TEST_SUITE_P(Table, TaskLimits, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The user's limit (ulimit -u) holds a process of a user that is not
// root, counted over the tasks of that user; root passes it. A child of
// the test takes a user of its own (when the test runs as root) and a limit
// of 5, and counts the processes of a /proc laid out with 2 + 3 tasks of
// that user and 7 of another.
TEST(TaskLimitsOfTheUser, CountTheUsersTasks) {
  // This process's temporary folder may be private: another user reaches
  // /tmp.
  TempFolder folder("/tmp");
  const TaskLimitRow none{"none", {}, "", "", false, 0, ""};
  const TaskLimitFiles files = LayOut(folder, none);
  const uid_t user = getuid() == 0 ? static_cast<uid_t>(40000 + getpid() % 20000) : getuid();
  for (const auto& [pid, uid, threads] : {std::tuple{"17", user, 2}, std::tuple{"230", user, 3},
                                          std::tuple{"4011", user + 1, 7}}) {
    fs::create_directories(fs::path(files.Processes) / pid);
    WriteFileBytes(fs::path(files.Processes) / pid / "status",
                   "Name:\tx\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\nThreads:\t" +
                       std::to_string(threads) + "\n");
  }
  WriteFileBytes(fs::path(files.Processes) / "self", "not a process");
  for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(folder.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Root passes the limit.
  if (getuid() == 0) {
    EXPECT_FALSE(ReadTightestTaskLimit(files).Limited);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(2);
    const rlimit limit{5, 5};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(3);
    const TaskLimitRoom room = ReadTightestTaskLimit(files);
    if (!room.Limited || room.Room != 0) _exit(4);
    if (room.Reason != L"the user's limit of processes and threads is reached (ulimit -u: 5)") _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An address-space limit close to what the process maps: a failed thread
// start is a shortage of memory even where its stack can be had now (memory
// that came free since), unless a limit of tasks is close too. A child of
// the test limits itself to what it maps plus 4 MiB and asks about a
// thread of a 64 KiB stack, without a limit of tasks and with one.
TEST(TaskLimitsBesideMemory, AnAddressSpaceLimitCloseByIsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory passes any address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's shadow memory passes any address-space limit";
#endif
#endif
  TempFolder folder;
  const TaskLimitRow none{"none", {}, "", "", false, 0, ""};
  TaskLimitFiles files = LayOut(folder, none);
  files.OwnStatus = "/proc/self/status";  // what the process maps
  TaskLimitFiles withALimit = files;
  withALimit.ThreadsMax = (folder.Path() / "threads-max-close").string();
  withALimit.LoadAverage = (folder.Path() / "loadavg-close").string();
  ASSERT_TRUE(WriteFileBytes(withALimit.ThreadsMax, "100\n"));
  ASSERT_TRUE(WriteFileBytes(withALimit.LoadAverage, "0.1 0.1 0.1 1/97 5\n"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    std::string status = testing::ReadFileBytes("/proc/self/status");
    const size_t at = status.find("VmSize:");
    if (at == std::string::npos) _exit(3);
    limit.rlim_cur = std::stoull(status.substr(at + 7)) * 1024 + (uint64_t{4} << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    const ThreadStartRefusal memory = WhyNoThreadStarts(64 << 10, files);
    if (!memory.ForWantOfMemory) _exit(5);
    const ThreadStartRefusal tasks = WhyNoThreadStarts(64 << 10, withALimit);
    if (tasks.ForWantOfMemory || tasks.Reason != L"the system's limit of threads is reached (kernel.threads-max: 100)") {
      _exit(6);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace Vorpex::Platform
