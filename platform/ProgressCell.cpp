/*
 * Shares one 16-bit number between processes through a POSIX shared-memory object. Create and
 * OpenExisting both derive the object name, open and map the object, then close the descriptor,
 * since a mapping outlives it; Load and Store work on the mapped bytes. Only a cell from Create
 * unlinks the name when destroyed, so it has to live until the other side has opened it.
 */
#include "platform/ProgressCell.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/TextConversion.h"

namespace Vorpex::Platform {
namespace {

static_assert(std::atomic_ref<uint16_t>::is_always_lock_free, "the cell is read and written whole");

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from what has arrived.
bool RandomBytes(unsigned char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

// Maps the first two bytes of an open object; null with errno on failure.
uint16_t* MapCell(int fd) {
  void* view = mmap(nullptr, kProgressCellSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : static_cast<uint16_t*>(view);
}

}  // namespace

std::wstring NewProgressCellName() {
  unsigned char b[16];
  if (!RandomBytes(b, sizeof b)) return {};
  // The masks keep the random low bits and fix the high ones: 0xA7 in b[6] becomes 0x47, 0xC5 in
  // b[8] becomes 0x85.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  // 38 is 32 hexadecimal digits, 4 hyphens and 2 braces; all are ASCII, so each char widens
  // unchanged.
  return L"Local_" + std::wstring(text, text + 38);
}

std::string ProgressCellObjectName(const std::wstring& name) {
  std::wstring local = name;
  for (wchar_t& c : local)
    if (c == L'\\') c = L'_';
  // A char, not a one-letter string: g++ 12 takes the latter's insert for
  // an overlapping copy (-Wrestrict).
  return '/' + WStringToUtf8(local);
}

MProgressCell::MProgressCell(std::string objectName, uint16_t* cell, bool owner)
    : objectName_(std::move(objectName)), cell_(cell), owner_(owner) {}

MProgressCell::~MProgressCell() {
  munmap(cell_, kProgressCellSize);
  // Unlinking removes only the name; processes that have the cell mapped keep using it.
  if (owner_) shm_unlink(objectName_.c_str());
}

std::unique_ptr<MProgressCell> MProgressCell::Create(const std::wstring& name, int* error) {
  SetError(error, 0);
  const std::string objectName = ProgressCellObjectName(name);
  if (name.empty()) {
    SetError(error, EINVAL);
    return nullptr;
  }
  const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetError(error, errno);
    return nullptr;
  }
  // The mode asked for is reduced by the umask; the cell is the user's alone
  // whatever the umask says.
  uint16_t* cell = nullptr;
  // A new object has length zero, so it must get its two bytes before the mapping is touched.
  if (fchmod(fd, 0600) == 0 && ftruncate(fd, kProgressCellSize) == 0) cell = MapCell(fd);
  // Saved here because close and shm_unlink may overwrite errno.
  const int failure = cell == nullptr ? errno : 0;
  close(fd);
  if (cell == nullptr) {
    // A leftover name would make the next Create under it fail with EEXIST.
    shm_unlink(objectName.c_str());
    SetError(error, failure != 0 ? failure : EIO);
    return nullptr;
  }
  std::atomic_ref<uint16_t>(*cell).store(0);
  return std::unique_ptr<MProgressCell>(new MProgressCell(objectName, cell, true));
}

std::unique_ptr<MProgressCell> MProgressCell::OpenExisting(const std::wstring& name, int* error) {
  SetError(error, 0);
  const std::string objectName = ProgressCellObjectName(name);
  if (name.empty()) {
    SetError(error, EINVAL);
    return nullptr;
  }
  const int fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, errno);
    return nullptr;
  }
  // Mapping past the end of a shorter object would fault on the first access.
  struct stat status {};
  uint16_t* cell = nullptr;
  int failure = 0;
  if (fstat(fd, &status) != 0)
    failure = errno;
  else if (status.st_size < static_cast<off_t>(kProgressCellSize))
    failure = EINVAL;
  else if ((cell = MapCell(fd)) == nullptr)
    failure = errno;
  close(fd);
  if (cell == nullptr) {
    SetError(error, failure != 0 ? failure : EIO);
    return nullptr;
  }
  return std::unique_ptr<MProgressCell>(new MProgressCell(objectName, cell, false));
}

// The mapping is plain memory, so atomicity comes from the atomic_ref made for each access; the
// default order is sequentially consistent.
uint16_t MProgressCell::Load() const { return std::atomic_ref<uint16_t>(*cell_).load(); }

void MProgressCell::Store(uint16_t value) { std::atomic_ref<uint16_t>(*cell_).store(value); }

}  // namespace Vorpex::Platform
