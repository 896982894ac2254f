#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Vorpex {

// Buffered binary file: one stdio stream seen through a single in-memory
// window. Every slice format reads and writes through it; the formats move
// 1, 2 or 4 bytes per call and the window turns these into large transfers.
//
// Errors: the first failure since the last Open / ClearError is kept as a
// Windows-style number (GetError) so an owner can check once after a whole
// series of reads or writes: ENOENT 2, EBADF 6, EACCES 5, EEXIST 31,
// EMFILE 4, ENOSPC 29, anything else -1. The error survives Close.
//
// One thread at a time; not copyable.
class MFile {
 public:
  // Open modes; the low 12 bits choose, bit 0x1000 selects the text variant.
  enum : uint16_t {
    ModeRead = 1,       // "rb"
    ModeWrite = 2,      // "wb": truncate or create
    ModeReadWrite = 3,  // "rb+"; creates the file ("wb+") only when it does not exist
    ModeAppend = 4,     // "ab"
    ModeTextBit = 0x1000,
  };

  // Error numbers kept by GetError.
  enum : int32_t {
    ErrorNone = 0,
    ErrorNotFound = 2,
    ErrorTooManyOpen = 4,
    ErrorAccess = 5,
    ErrorBadHandle = 6,
    ErrorDiskFull = 29,
    ErrorExists = 31,
    ErrorOther = -1,
  };

  static constexpr int64_t DefaultBufferSize = 0x40000;  // 256 KiB

  MFile() = default;
  MFile(const MFile&) = delete;
  MFile& operator=(const MFile&) = delete;
  virtual ~MFile();

  // Window size in bytes (at least 1). On an open file the logical position is kept.
  virtual bool SetBufferSize(int64_t bytes);
  // False for a writable file, true when closed; otherwise whether the logical
  // position is at the end of the file.
  virtual bool IsEof();
  // origin 0 = from the start, 1 = from the current position, 2 = from the end;
  // any other origin seeks to 0. Positions beyond the end (counting bytes
  // written but not yet flushed) fail.
  virtual bool Seek(int64_t offset, int origin);
  virtual int64_t Tell() const;
  virtual void Flush();
  virtual void Close();
  // True at once when already open in that mode; otherwise closes and opens the stored path.
  virtual bool Reopen(uint16_t mode);
  // Length of the stream; bytes still in the window are not counted.
  virtual int64_t GetLength();
  virtual bool IsOpen() const;
  virtual bool CanRead() const;
  virtual bool CanWrite() const;
  virtual bool IsReadWrite() const;
  // Path given to Open; empty when closed.
  virtual const std::wstring& GetFileName() const;
  virtual int32_t GetError() const;
  // The errno of the failure GetError keeps (ENOSPC, EFBIG, EIO, ...), which
  // its number cannot always tell; 0 without one.
  int SystemError() const;
  virtual void ClearError();
  // Copies count * size bytes; returns whole elements read (short at end of file).
  virtual uint64_t Read(void* dst, uint64_t count, uint64_t size);
  // Returns whole elements written into the window (0 when not writable).
  virtual uint64_t Write(const void* src, uint64_t count, uint64_t size);
  // Clears the error, closes what was open, then opens. A null or empty path
  // returns false and leaves the error alone.
  virtual bool Open(const wchar_t* path, uint16_t mode);

  // Writes a 4-byte value little-endian.
  bool Write4Swapped(uint32_t value);
  // Reads forward byte by byte until text has been matched (true, positioned
  // just after it) or (limit - length of text) bytes were read or the file
  // ended (false). limit -1 means no limit. A mismatch restarts matching at
  // the next byte, so an occurrence starting inside a failed partial match is
  // not found.
  bool FindString(const char* text, int64_t limit, bool caseSensitive);

 private:
  uint16_t BaseMode() const { return mode_ & 0x0FFF; }
  int64_t FlushBuffer();
  size_t FillWindow();
  void WriteBackAndRefill();
  bool Recentre(int64_t logical);
  void SetErrorFromErrno();
  bool SeekStream(int64_t offset, int whence);
  int64_t StreamLength();

  FILE* stream_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t position_ = 0;
  int64_t bufferSize_ = DefaultBufferSize;
  int64_t windowOffset_ = 0;
  std::wstring fileName_;
  int64_t valid_ = 0;
  uint16_t mode_ = 0;
  int32_t error_ = ErrorNone;
  int systemError_ = 0;
};

}  // namespace Vorpex
