/*
 * Moves bytes between callers and a stdio stream through one window in memory. windowOffset_ is
 * the window's start in the file, position_ the next byte inside it and valid_ the number of its
 * bytes that hold data. Read and Write copy from and to the window and turn to the stream when the
 * window is used up. Seek (when it leaves the window), Flush and SetBufferSize write a writable
 * window out before they start another, and Close writes out what is left.
 */
#include "mesh/File.h"

#include "mesh/detail/WideFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace Vorpex {
namespace {

// fallback selects the creating variant of read-write.
const char* StreamMode(uint16_t mode, bool fallback) {
  const bool text = (mode & MFile::ModeTextBit) != 0;
  // The mask takes off the text bit; a base mode not listed gives nullptr, which Open turns into a
  // failure.
  switch (mode & 0x0FFF) {
    case MFile::ModeRead: return text ? "r" : "rb";
    case MFile::ModeWrite: return text ? "w" : "wb";
    case MFile::ModeReadWrite:
      if (fallback) return text ? "w+" : "wb+";
      return text ? "r+" : "rb+";
    case MFile::ModeAppend: return text ? "a" : "ab";
    default: return nullptr;
  }
}

int32_t MapErrno(int e) {
  switch (e) {
    case ENOENT: return MFile::ErrorNotFound;
    case EBADF: return MFile::ErrorBadHandle;
    case EACCES: return MFile::ErrorAccess;
    case EEXIST: return MFile::ErrorExists;
    case EMFILE: return MFile::ErrorTooManyOpen;
    case ENOSPC: return MFile::ErrorDiskFull;
    default: return MFile::ErrorOther;
  }
}

// Case folding of ASCII letters only, so matching never depends on the locale.
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

MFile::~MFile() { Close(); }

// Memory that runs out here (the C library cannot allocate the stream, or
// the window cannot be had) throws std::bad_alloc: a shortage, which the
// run ends as such, never a file that cannot be opened, which a reader
// would take for a missing file or one without layers.
bool MFile::Open(const wchar_t* path, uint16_t mode) {
  if (path == nullptr || *path == L'\0') return false;
  error_ = ErrorNone;
  systemError_ = 0;
  Close();

  const char* streamMode = StreamMode(mode, false);
  std::string narrow;
  if (streamMode == nullptr || !detail::NarrowPath(path, narrow)) {
    errno = EINVAL;
    SetErrorFromErrno();
    return false;
  }
  errno = 0;
  FILE* f = std::fopen(narrow.c_str(), streamMode);
  // Creating is right only for a file that does not exist; any other failure
  // (no permission, a directory, a busy device) must not end in truncation.
  if (f == nullptr && (mode & 0x0FFF) == ModeReadWrite && errno == ENOENT) {
    f = std::fopen(narrow.c_str(), StreamMode(mode, true));
  }
  if (f == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    SetErrorFromErrno();
    return false;
  }
  // No member holds f yet, so it is closed by hand if the allocation throws. stream_ is set only
  // afterwards, so the object then stays closed.
  try {
    buffer_.reset(new uint8_t[static_cast<size_t>(bufferSize_)]);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  stream_ = f;
  position_ = 0;
  windowOffset_ = 0;
  valid_ = 0;
  fileName_ = path;
  mode_ = mode;
  error_ = ErrorNone;
  systemError_ = 0;
  // Read takes a window that is not full for the file's last one, so without this first fill it
  // would return 0 at once.
  if (CanRead()) FillWindow();
  return true;
}

void MFile::Close() {
  if (stream_ != nullptr) {
    // Must run before stream_ and mode_ are reset, because CanWrite looks at both. fclose can
    // still fail on bytes that stdio held back, so its result is recorded too.
    if (CanWrite()) FlushBuffer();
    if (std::fclose(stream_) != 0) SetErrorFromErrno();
    stream_ = nullptr;
  }
  buffer_.reset();
  position_ = 0;
  valid_ = 0;
  windowOffset_ = 0;
  mode_ = 0;
  fileName_.clear();
}

bool MFile::Reopen(uint16_t mode) {
  if (stream_ != nullptr && mode_ == mode) return true;
  // A copy, because Close clears fileName_ and Open needs the path after that.
  const std::wstring name = fileName_;
  Close();
  return Open(name.c_str(), mode);
}

bool MFile::IsOpen() const { return stream_ != nullptr; }
bool MFile::CanRead() const { return IsOpen() && (BaseMode() == ModeRead || BaseMode() == ModeReadWrite); }
bool MFile::CanWrite() const {
  return IsOpen() && (BaseMode() == ModeWrite || BaseMode() == ModeReadWrite || BaseMode() == ModeAppend);
}
bool MFile::IsReadWrite() const { return IsOpen() && BaseMode() == ModeReadWrite; }
const std::wstring& MFile::GetFileName() const { return fileName_; }
int32_t MFile::GetError() const { return error_; }
int MFile::SystemError() const { return systemError_; }
void MFile::ClearError() {
  error_ = ErrorNone;
  systemError_ = 0;
}
int64_t MFile::Tell() const { return windowOffset_ + position_; }

void MFile::SetErrorFromErrno() {
  // A later failure never replaces the one already kept. If errno is 0, EIO stands in, so that
  // SystemError is not 0 while an error is set.
  if (error_ != ErrorNone) return;
  error_ = MapErrno(errno);
  systemError_ = errno != 0 ? errno : EIO;
}

bool MFile::SeekStream(int64_t offset, int whence) {
  return fseeko(stream_, static_cast<off_t>(offset), whence) == 0;
}

int64_t MFile::StreamLength() {
  // Measures by moving to the end, then returns to the old place, so callers find the stream where
  // it was. The result is -1 if a step fails.
  const int64_t here = ftello(stream_);
  if (here < 0 || !SeekStream(0, SEEK_END)) return -1;
  const int64_t length = ftello(stream_);
  if (!SeekStream(here, SEEK_SET)) return -1;
  return length;
}

size_t MFile::FillWindow() {
  // Reads from wherever the stream stands, so callers move it to windowOffset_ first; they also
  // set position_. A short read at the end of the file is normal, and without the end mark it is
  // an error.
  const size_t got = std::fread(buffer_.get(), 1, static_cast<size_t>(bufferSize_), stream_);
  if (got < static_cast<size_t>(bufferSize_) && !std::feof(stream_)) SetErrorFromErrno();
  valid_ = static_cast<int64_t>(got);
  return got;
}

int64_t MFile::FlushBuffer() {
  if (!SeekStream(windowOffset_, SEEK_SET) || std::ferror(stream_)) SetErrorFromErrno();
  int64_t written = 0;
  if (valid_ > 0) {
    written = static_cast<int64_t>(std::fwrite(buffer_.get(), 1, static_cast<size_t>(valid_), stream_));
    if (written != valid_) SetErrorFromErrno();
    valid_ = 0;
    position_ = 0;
  }
  // The new window start is asked from the stream, not added up: in append mode the C library puts
  // the bytes at the file's end, wherever the seek above went.
  int64_t at = ftello(stream_);
  if (at < 0) {
    SetErrorFromErrno();
    at = windowOffset_ + written;
  }
  windowOffset_ = at;
  return at;
}

// Read-write window that is full and used up: write it back whole, then
// continue with the window that follows it in the file.
void MFile::WriteBackAndRefill() {
  // Both callers come here with valid_ equal to bufferSize_, so the whole buffer holds data. With
  // the default size, a window at 0 is followed by one at 262144.
  const int64_t next = windowOffset_ + bufferSize_;
  if (!SeekStream(windowOffset_, SEEK_SET)) SetErrorFromErrno();
  if (std::fwrite(buffer_.get(), 1, static_cast<size_t>(bufferSize_), stream_) != static_cast<size_t>(bufferSize_)) {
    SetErrorFromErrno();
  }
  // On a stream open for both directions, C allows a read after a write only with a flush or a
  // reposition between them.
  if (std::fflush(stream_) != 0) SetErrorFromErrno();
  if (!SeekStream(next, SEEK_SET)) SetErrorFromErrno();
  windowOffset_ = next;
  FillWindow();
  position_ = 0;
}

// Starts an empty window at a logical position (filled when readable).
bool MFile::Recentre(int64_t logical) {
  // Drops the window without writing it, so callers flush a writable one first and take the
  // logical position before that, since flushing changes it.
  position_ = 0;
  valid_ = 0;
  if (!SeekStream(logical, SEEK_SET)) {
    SetErrorFromErrno();
    return false;
  }
  windowOffset_ = logical;
  if (CanRead()) FillWindow();
  return true;
}

uint64_t MFile::Read(void* dst, uint64_t count, uint64_t size) {
  // The division rejects a count * size that would overflow 64 bits.
  if (!CanRead() || size == 0 || count > std::numeric_limits<uint64_t>::max() / size) return 0;
  const uint64_t total = count * size;
  auto* out = static_cast<uint8_t*>(dst);
  uint64_t done = 0;
  while (done < total) {
    // Only a full window can have more file behind it. If the file ends exactly at the window's
    // end, the refill gets 0 bytes and the test below ends the loop.
    if (position_ >= valid_ && valid_ == bufferSize_) {
      if (!SeekStream(windowOffset_ + position_, SEEK_SET)) SetErrorFromErrno();
      if (IsReadWrite()) {
        WriteBackAndRefill();
      } else {
        windowOffset_ += position_;
        FillWindow();
        position_ = 0;
      }
    }
    if (position_ >= valid_) break;  // the file's last window: a short read
    const uint64_t n = std::min<uint64_t>(total - done, static_cast<uint64_t>(valid_ - position_));
    std::memcpy(out + done, buffer_.get() + position_, n);
    position_ += static_cast<int64_t>(n);
    done += n;
  }
  // With 10 bytes left, a read of 3 elements of 4 bytes copies all 10, moves the position by 10
  // and returns 2.
  return done / size;
}

uint64_t MFile::Write(const void* src, uint64_t count, uint64_t size) {
  if (!CanWrite() || size == 0 || count > std::numeric_limits<uint64_t>::max() / size) return 0;
  const uint64_t total = count * size;
  const auto* in = static_cast<const uint8_t*>(src);
  uint64_t done = 0;
  while (done < total) {
    if (position_ >= bufferSize_) {
      // A read-write window continues with the file's next bytes, so reads
      // after a write that crossed the window see the file, not an empty window.
      if (IsReadWrite()) {
        WriteBackAndRefill();
      } else {
        FlushBuffer();
      }
    }
    const uint64_t n = std::min<uint64_t>(total - done, static_cast<uint64_t>(bufferSize_ - position_));
    std::memcpy(buffer_.get() + position_, in + done, n);
    position_ += static_cast<int64_t>(n);
    // Overwriting inside a filled window must not shorten it: with valid_ 100 and position_ 10,
    // writing 4 bytes gives position_ 14 and leaves valid_ at 100.
    valid_ = std::max(valid_, position_);
    done += n;
  }
  return done / size;
}

bool MFile::Write4Swapped(uint32_t value) {
  // Shifts make the order independent of the machine: 0x01020304 goes out as 04 03 02 01.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Write(bytes, 1, 4) == 1;
}

bool MFile::Seek(int64_t offset, int origin) {
  if (stream_ == nullptr) return false;
  const int64_t length = StreamLength();
  if (length < 0) {
    SetErrorFromErrno();
    return false;
  }
  // Bytes still in the window may reach past the stream's end: with a length of 100, windowOffset_
  // 100 and valid_ 20, the extent is 120.
  const int64_t extent = std::max(length, windowOffset_ + valid_);
  int64_t target = 0;
  switch (origin) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      if (__builtin_add_overflow(Tell(), offset, &target)) return false;
      break;
    case SEEK_END:
      // Checked before the addition, so extent + offset cannot overflow; with extent 120, an
      // offset of -20 leads to 100.
      if (offset > 0 || offset < -extent) return false;
      target = extent + offset;
      break;
    default:
      target = 0;
      break;
  }
  if (target < 0 || target > extent) return false;

  const int64_t inWindow = target - windowOffset_;
  // A readable window already holds the target, so only position_ moves and unwritten bytes stay
  // in place. inWindow may equal valid_, the place just after the last byte.
  if (CanRead() && inWindow >= 0 && inWindow <= valid_) {
    position_ = inWindow;
    return true;
  }
  if (CanWrite()) FlushBuffer();
  return Recentre(target);
}

void MFile::Flush() {
  if (stream_ == nullptr) return;
  if (CanWrite()) {
    const int64_t logical = Tell();
    FlushBuffer();
    // Writing the window out moves a read-write file to the window's end;
    // keep the caller's position instead.
    if (IsReadWrite()) Recentre(logical);
  }
  if (std::fflush(stream_) != 0) SetErrorFromErrno();
}

int64_t MFile::GetLength() {
  if (stream_ == nullptr) return 0;
  const int64_t length = StreamLength();
  if (length < 0) SetErrorFromErrno();
  return length;
}

bool MFile::IsEof() {
  if (stream_ == nullptr) return true;
  if (CanWrite()) return false;
  // The stream usually stands past the logical position, having filled the window, so it is moved
  // there to try one byte. feof then tells the end from a read error.
  if (!SeekStream(Tell(), SEEK_SET)) SetErrorFromErrno();
  const bool atEnd = std::fgetc(stream_) == EOF && std::feof(stream_);
  if (!SeekStream(windowOffset_, SEEK_SET)) SetErrorFromErrno();
  return atEnd;
}

bool MFile::SetBufferSize(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 1);
  if (stream_ == nullptr) {
    bufferSize_ = bytes;
    return true;
  }
  // The logical position survives the change, whatever the mode.
  const int64_t logical = Tell();
  // The old buffer may hold unwritten bytes, so they go out before it is replaced.
  if (CanWrite()) FlushBuffer();
  buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
  bufferSize_ = bytes;
  Recentre(logical);
  return true;
}

bool MFile::FindString(const char* text, int64_t limit, bool caseSensitive) {
  const auto length = static_cast<int64_t>(std::strlen(text));
  if (length == 0) return true;
  if (limit == -1) limit = std::numeric_limits<int64_t>::max();
  if (limit <= length) return false;
  // With a text of 3 bytes and a limit of 10, at most 7 bytes are read, so the match must end
  // within these 7.
  const int64_t maxRead = limit - length;
  int64_t matched = 0;
  for (int64_t readCount = 0; readCount < maxRead; ++readCount) {
    unsigned char b = 0;
    if (Read(&b, 1, 1) != 1) return false;
    auto t = static_cast<unsigned char>(text[matched]);
    if (!caseSensitive) {
      b = FoldAscii(b);
      t = FoldAscii(t);
    }
    if (b == t) {
      if (++matched == length) return true;
    } else {
      matched = 0;
    }
  }
  return false;
}

}  // namespace Vorpex
