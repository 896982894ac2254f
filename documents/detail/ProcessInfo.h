#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the temporary folders need to know of a process, read from /proc.
namespace VyrSDK::FileIO::FileSystem::detail {

struct ProcessRecord {
  bool Valid = false;
  std::wstring ImagePath;  // the executable's path; empty when it cannot be read
  uint32_t ProcessId = 0;
  // The process's start: clock ticks from the machine's boot to it (field 22
  // of /proc/<pid>/stat). No time zone and no change of the clock moves it,
  // so two readings of one process always agree, and, in one boot and one
  // process-id namespace, a process of the same id with another start is
  // another process.
  uint64_t Stamp = 0;
};

enum class ProcessState {
  Ended,    // no such process
  Running,  // the record is valid
  Unknown,  // the process exists but could not be queried: count it as running
};

struct ProcessQuery {
  ProcessState State = ProcessState::Unknown;
  ProcessRecord Record;
  // Whether this process reads the running process's start ticks as that
  // process reads its own: both run in one time namespace (or the kernel
  // has none). /proc/<pid>/stat gives the start shifted by the reader's
  // time namespace's boot-time offset, so a start read in another time
  // namespace says nothing of which process it is. False when not known.
  bool SameStartClock = false;
};

ProcessQuery QueryProcess(uint32_t pid);

// The record of this process, read through /proc/self, which is this process
// whichever namespace's /proc is mounted; its ProcessId is getpid(), the id
// of this process's own process-id namespace.
ProcessQuery QueryOwnProcess();

// Where a process runs, as far as the name of its working folder must tell
// it: the machine's boot (the kernel's random boot id, another on every
// machine and every boot) and the process-id namespace (its inode number)
// whose numbers the name's process id is. Process ids of another boot or
// another namespace (a container sharing the temporary folder) name other
// processes.
struct ProcessPlace {
  std::string Boot;           // "8c1e9a3e-5c6d-4e7f-8a9b-0c1d2e3f4a5b"; empty when unknown
  uint64_t PidNamespace = 0;  // 0 when unknown
  bool Known() const { return !Boot.empty() && PidNamespace != 0; }
  bool operator==(const ProcessPlace&) const = default;
};

// Where this process runs (/proc/sys/kernel/random/boot_id, /proc/self/ns/pid);
// a part that cannot be read stays unknown.
ProcessPlace OwnPlace();

// Whether /proc lists the processes of this process's own process-id
// namespace by the ids that namespace gives them: /proc/self/status names
// this process by one id, the one getpid gives. A /proc of an enclosing
// namespace (a container that did not mount its own) lists other numbers.
bool ProcShowsOwnPidNamespace();

// A boot id as the kernel writes it: 36 characters, lower-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12 joined by '-'.
bool IsBootId(std::string_view text);

// The last element of an image path.
std::wstring ImageFileName(const std::wstring& imagePath);

}  // namespace VyrSDK::FileIO::FileSystem::detail
