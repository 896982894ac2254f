#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// What the temporary folders need to know of a process, read from /proc.
namespace VyrSDK::FileIO::FileSystem::detail {

struct ProcessRecord {
  bool Valid = false;
  std::wstring ImagePath;  // the executable's path; empty when it cannot be read
  uint32_t ProcessId = 0;
  uint32_t Stamp = 0;  // creation time in local time as the number "%j%H%M%S"
};

enum class ProcessState {
  Ended,    // no such process
  Running,  // the record is valid
  Unknown,  // the process exists but could not be queried: count it as running
};

struct ProcessQuery {
  ProcessState State = ProcessState::Unknown;
  ProcessRecord Record;
};

ProcessQuery QueryProcess(uint32_t pid);

// The stamp of a local time: day of the year (1 to 366), hour, minute and
// second as the decimal digits of "%j%H%M%S" read back as a number, e.g.
// day 5 at 08:09:10 gives 5080910.
uint32_t StampOfLocalTime(const std::tm& local);

// Two stamps of one process read at different times can differ by a second
// or two (the kernel's boot time moves with clock adjustments), so stamps
// within kStampTolerance seconds of each other, counted around the year,
// name the same process.
inline constexpr uint32_t kStampTolerance = 2;
bool SameStamp(uint32_t a, uint32_t b);

// The last element of an image path.
std::wstring ImageFileName(const std::wstring& imagePath);

}  // namespace VyrSDK::FileIO::FileSystem::detail
