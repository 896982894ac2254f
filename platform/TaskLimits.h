#pragma once

// The limits on the number of tasks (processes and threads) that a process
// meets on Linux, and what refused a thread it could not start: the kernel
// answers EAGAIN both when a new thread's stack cannot be had and when a
// limit of tasks is reached, and only the first is a shortage of memory.

#include <cstdint>
#include <string>

namespace Vorpex::Platform {

// Where the limits are read: the process's own files by default; tests
// point them at files of their own.
struct TaskLimitFiles {
  std::string OwnCgroups = "/proc/self/cgroup";
  std::string OwnMounts = "/proc/self/mountinfo";
  std::string OwnStatus = "/proc/self/status";
  std::string Processes = "/proc";  // each process's "status", for the user's tasks
  std::string ThreadsMax = "/proc/sys/kernel/threads-max";
  std::string LoadAverage = "/proc/loadavg";  // its fourth field counts the system's tasks
};

// A limit of tasks: how many more tasks it lets the process start, and the
// sentence that names it as the reason of a refusal: "the user's limit of
// processes and threads is reached (ulimit -u: 6)", "the task limit of the
// cgroup is reached (pids.max: 10, /sys/fs/cgroup/run/pids.max)", "the
// system's limit of threads is reached (kernel.threads-max: 3000)".
struct TaskLimitRoom {
  bool Limited = false;
  uint64_t Room = 0;
  std::wstring Reason;
};

// Of the limits that hold the process, the one that leaves the least room:
// the user's (RLIMIT_NPROC, counted over the tasks of the process's real
// user; none for a process the kernel exempts: real user root, or
// CAP_SYS_RESOURCE or CAP_SYS_ADMIN), the pids.max of each cgroup from the
// process's own up its pids hierarchies, and the system's threads-max.
TaskLimitRoom ReadTightestTaskLimit(const TaskLimitFiles& files = {});

// Why a thread could not be started (EAGAIN).
struct ThreadStartRefusal {
  bool ForWantOfMemory = false;
  // For a limit of tasks, the sentence that says so: the limit that leaves
  // the least room when it leaves room for a few tasks at most, else "a
  // limit of processes or threads is reached".
  std::wstring Reason;
};

// A limit of tasks that leaves room for a few tasks at most; else memory,
// when a stack of `stackBytes` (as a thread gets) cannot be mapped now with
// as much again to spare, or an address-space or data-segment limit leaves
// little room beyond what the process maps (memory may have come free
// since the start failed); else a limit of tasks that cannot be told.
ThreadStartRefusal WhyNoThreadStarts(uint64_t stackBytes, const TaskLimitFiles& files = {});

// The stack a thread gets when it is started without attributes, as
// std::thread and the OpenMP runtime start theirs (the C library takes it
// from the stack limit, ulimit -s, at the program's start).
uint64_t DefaultThreadStack();

}  // namespace Vorpex::Platform
