#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/Encryption.h"

// Bytes of a blob that a writer collects before it knows what to make of
// them, held without growing the writer's memory with them.
namespace VyrSAX::detail {

// Bytes appended in order and read back at any offset. They are held in
// memory, in pieces of a mebibyte (never copied as they grow), up to the
// spool's memory limit; beyond it all of them move to a file of their own
// in the spool's folder (the folder of the document being written, so that
// they take the disk the document takes). No name leads to the file
// (O_TMPFILE; where the folder's file system has no such files, a hidden
// file ".spool.XXXXXX~vxs" of the folder whose name goes as soon as it is
// made), so it goes with the spool and leaves nothing behind after a crash
// but, after a kill in the moment the name is there, that empty file, which
// RemoveLeftSpools takes away.
// It holds the bytes encrypted (AES-256-CTR) with a key that exists only in
// this process's memory: nothing of an encrypted document lies on the disk
// in clear.
class ByteSpool {
 public:
  // Never a file when `folder` is empty.
  ByteSpool(uint64_t memoryLimit, std::wstring folder, std::wstring reportedPath);
  ~ByteSpool();
  ByteSpool(const ByteSpool&) = delete;
  ByteSpool& operator=(const ByteSpool&) = delete;

  // A file that cannot be made or written (a full disk, a file size limit)
  // raises MSAXError::MFileWrite naming `reportedPath` (the document's file)
  // with the system's reason.
  void Append(const void* bytes, size_t count);
  uint64_t Size() const { return m_Size; }
  bool InFile() const { return m_File >= 0; }
  // `count` bytes from `offset`, which the caller keeps within Size(). A
  // read of the file that fails raises MSAXError::MFileOpenRead naming
  // `reportedPath`.
  void ReadAt(uint64_t offset, void* out, size_t count);
  // The `length` bytes from `offset` as a piece source, in pieces of at most
  // a mebibyte; the spool must outlive it and not change while it is used.
  VyrSDK::FileIO::Encryption::PieceSource Pieces(uint64_t offset, uint64_t length);
  // Empty again; a file stays open, emptied, for the next bytes.
  void Clear();

 private:
  struct Cipher;

  void MoveToFile();
  void WriteToFile(const uint8_t* bytes, size_t count);
  void FlushTail();
  [[noreturn]] void ThrowWriteError(int error) const;

  uint64_t m_MemoryLimit;
  std::wstring m_Folder;
  std::wstring m_ReportedPath;
  uint64_t m_Size = 0;
  // In memory: every byte, in full pieces but the last. In a file: the
  // bytes not written to it yet, in one piece.
  std::vector<std::unique_ptr<uint8_t[]>> m_Pieces;
  size_t m_LastUsed = 0;  // bytes used in the last piece
  int m_File = -1;
  uint64_t m_FileBytes = 0;
  std::unique_ptr<Cipher> m_Cipher;
  std::vector<uint8_t> m_Scratch;
};

// Removes from `folder` the named files that spools of killed processes
// left there: only a file of the spools' name that is regular, empty, this
// user's, without another name, not locked by a spool that is being made
// (flock) and under no record lock of any process (fcntl, lockf). Failures
// are ignored.
void RemoveLeftSpools(const std::wstring& folder);

}  // namespace VyrSAX::detail
