/*
 * Gathers the memory limits that apply to the process and words them for messages.
 * ReadRunMemoryLimits() asks the platform for four separate limits, unless a scope object has
 * stored limits in the shared record behind Given(), which then replace the measured ones as a
 * whole. Both scope classes save that record on construction and put it back on destruction, so
 * scopes have to end in the reverse order of their start. The record's mutex is held for each
 * access.
 */
#include "job/AvailableMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>

#include "platform/MemoryLimits.h"
#include "platform/TextConversion.h"

namespace Vorpex {

namespace {

// Empty Limits means that nothing is given and the limits are measured.
struct GivenLimits {
  std::mutex Lock;
  std::optional<RunMemoryLimits> Limits;
};

GivenLimits& Given() {
  static GivenLimits given;
  return given;
}

// When neither source gives a figure, the limit keeps its defaults: kind None and UINT64_MAX
// bytes.
RunMemoryLimit MachineLimit() {
  RunMemoryLimit limit;
  // Other processes hold part of the machine's memory: what is free for
  // this one counts, the physical size only where the kernel does not say.
  if (const uint64_t available = Platform::ReadMemAvailable(); available != 0) {
    limit.Bytes = available;
    limit.Kind = MemoryLimitKind::Available;
  } else if (const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
             pages > 0 && pageSize > 0) {
    // Both factors are widened before the product, which a 32-bit long could not hold: 2097152
    // pages of 4096 bytes are 8589934592 bytes.
    limit.Bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    limit.Kind = MemoryLimitKind::Physical;
  }
  return limit;
}

RunMemoryLimit CgroupLimit() {
  RunMemoryLimit limit;
  const Platform::CgroupMemoryRoom cgroup = Platform::ReadCgroupMemoryRoom();
  if (!cgroup.Limited) return limit;
  limit.Bytes = cgroup.Room;
  limit.Kind = MemoryLimitKind::Cgroup;
  limit.CgroupLimit = cgroup.Limit;
  limit.CgroupOthersHold = cgroup.OthersHold;
  limit.File = Platform::PathBytesToWString(cgroup.LimitFile);
  return limit;
}

RunMemoryLimit ResourceLimit(int resource, MemoryLimitKind kind) {
  RunMemoryLimit limit;
  rlimit value{};
  // A failed call counts as no limit, just like RLIM_INFINITY. rlim_cur is the soft limit, the one
  // the kernel enforces.
  if (::getrlimit(resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY) return limit;
  limit.Bytes = value.rlim_cur;
  limit.Kind = kind;
  return limit;
}

}  // namespace

RunMemoryLimits ReadRunMemoryLimits() {
  {
    // The block ends the lock before the measuring below starts; given limits are copied out while
    // it is still held.
    GivenLimits& given = Given();
    std::lock_guard<std::mutex> lock(given.Lock);
    if (given.Limits) return *given.Limits;
  }
  RunMemoryLimits limits;
  limits.Resident = MachineLimit();
  limits.Cgroup = CgroupLimit();
  limits.AddressSpace = ResourceLimit(RLIMIT_AS, MemoryLimitKind::AddressSpace);
  limits.DataSegment = ResourceLimit(RLIMIT_DATA, MemoryLimitKind::DataSegment);
  return limits;
}

std::wstring ByteText(uint64_t bytes) {
  // Also guarantees that the search below ends: from 1000 up, the last unit always fits.
  if (bytes < 1000) return std::to_wstring(bytes) + L" bytes";
  const double units[] = {1e9, 1e6, 1e3};
  const wchar_t* names[] = {L" GB", L" MB", L" kB"};
  // For 4300 the search passes 1e9 and 1e6 and stops at 1e3, giving "4.3 kB".
  size_t i = 0;
  while (static_cast<double>(bytes) < units[i]) ++i;
  char text[64];
  // to_chars ignores the locale, so the decimal separator is always a point. It writes no
  // terminating zero, hence the end pointer below.
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / units[i], std::chars_format::fixed, 1);
  return std::wstring(text, end.ptr) + names[i];
}

std::wstring MemoryLimitText(const RunMemoryLimit& limit) {
  const std::wstring bytes = L"the " + ByteText(limit.Bytes);
  switch (limit.Kind) {
    case MemoryLimitKind::Available:
      return bytes + L" of memory available (MemAvailable of /proc/meminfo)";
    case MemoryLimitKind::Physical:
      return bytes + L" of the machine's memory";
    case MemoryLimitKind::Cgroup: {
      std::wstring text = bytes + L" that the cgroup memory limit of " + ByteText(limit.CgroupLimit) + L" leaves (" +
                          limit.File;
      if (limit.CgroupOthersHold != 0) text += L", less " + ByteText(limit.CgroupOthersHold) + L" its other processes hold";
      return text + L")";
    }
    case MemoryLimitKind::AddressSpace:
      return bytes + L" of the address-space limit (ulimit -v)";
    case MemoryLimitKind::DataSegment:
      return bytes + L" of the data-segment limit (ulimit -d)";
    case MemoryLimitKind::Given:
      return bytes + L" of memory available to the run";
    case MemoryLimitKind::None:
      break;
  }
  return L"no limit";
}

ScopedAvailableMemory::ScopedAvailableMemory(uint64_t bytes) {
  GivenLimits& given = Given();
  std::lock_guard<std::mutex> lock(given.Lock);
  // Remembering whether limits were given lets scopes nest: an inner scope hands back the outer
  // one's limits, and the outermost returns to measuring.
  hadPrevious_ = given.Limits.has_value();
  if (hadPrevious_) previous_ = *given.Limits;
  // The other three limits stay at kind None, so only the resident figure can be met.
  RunMemoryLimits limits;
  limits.Resident.Bytes = bytes;
  limits.Resident.Kind = MemoryLimitKind::Given;
  given.Limits = limits;
}

ScopedAvailableMemory::~ScopedAvailableMemory() {
  GivenLimits& given = Given();
  std::lock_guard<std::mutex> lock(given.Lock);
  // previous_ holds saved limits only when hadPrevious_ is set; otherwise the record is emptied.
  given.Limits = hadPrevious_ ? std::optional<RunMemoryLimits>(previous_) : std::nullopt;
}

// Shares the record with ScopedAvailableMemory, so scopes of the two classes can nest in each
// other.
ScopedMemoryLimits::ScopedMemoryLimits(const RunMemoryLimits& limits) {
  GivenLimits& given = Given();
  std::lock_guard<std::mutex> lock(given.Lock);
  hadPrevious_ = given.Limits.has_value();
  if (hadPrevious_) previous_ = *given.Limits;
  given.Limits = limits;
}

ScopedMemoryLimits::~ScopedMemoryLimits() {
  GivenLimits& given = Given();
  std::lock_guard<std::mutex> lock(given.Lock);
  given.Limits = hadPrevious_ ? std::optional<RunMemoryLimits>(previous_) : std::nullopt;
}

}  // namespace Vorpex
