#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Blobs: binary data stored beside a document's XML text. An object asks the
// writer for a blob, writes bytes and packed booleans into its stream and
// hands the blob to WriteBlobElement; when reading it opens the blob of the
// current element and reads the same sequence back.
//
// Booleans are packed between BeginBits and EndBits into little-endian 32-bit
// words, the first boolean in the least significant bit: n booleans take
// 4 * ceil(n / 32) bytes. WriteBool and ReadBool outside such a run throw
// std::out_of_range.
namespace VyrSAX {

// The element text by which the zip and SQLite containers refer to a blob:
// offset, two blanks, size, two blanks, the name of the entry or stored blob
// that holds it. Offsets and sizes are unsigned 32-bit numbers; those from
// 2^31 on may also be stored as the negative numbers of the same 32 bits.
// False for a text that is not such a reference.
bool ParseBlobReference(const std::wstring& text, uint32_t& offset, uint32_t& size, std::wstring& name);

class MSAXStreamBinaryOut {
 public:
  virtual ~MSAXStreamBinaryOut() = default;
  // Number of bytes written.
  virtual int Write(const void* bytes, int count) = 0;
  virtual void BeginBits() = 0;
  virtual void EndBits() = 0;
  virtual void WriteBool(bool value) = 0;
};

class MSAXStreamBinaryIn {
 public:
  virtual ~MSAXStreamBinaryIn() = default;
  // Number of bytes read; fewer than asked (0 at the end) is not an error.
  virtual int Read(void* buffer, int count) = 0;
  virtual void BeginBits() = 0;
  virtual void EndBits() = 0;
  virtual bool ReadBool() = 0;
  virtual int GetSize() = 0;
  virtual int GetPosition() = 0;
};

class ISAXBlobWrite {
 public:
  // Finishes writing; the stream is gone afterwards. False when the blob's
  // bytes did not all reach their storage. Called once.
  virtual bool Close() = 0;
  virtual ~ISAXBlobWrite() = default;
  // Null after Close.
  virtual MSAXStreamBinaryOut* GetStream() = 0;
  // Takes name, start and size from the storage.
  virtual void FetchExtent() = 0;
  virtual std::string GetName() = 0;
  // Start of the blob inside its storage unit, in bytes.
  virtual uint32_t GetOffset() = 0;
  virtual uint32_t GetSize() = 0;
};

class ISAXBlobRead {
 public:
  virtual ~ISAXBlobRead() = default;
  virtual MSAXStreamBinaryIn* GetStream() = 0;
};

// Byte storage under a blob stream while writing.
class ISAXBlobInfoWriteImp {
 public:
  virtual ~ISAXBlobInfoWriteImp() = default;
  // A new blob starts at the bytes written so far.
  virtual bool BeginBlob() = 0;
  virtual bool AtEnd() = 0;
  virtual uint32_t GetStart() = 0;
  virtual uint32_t GetSize() = 0;
  virtual std::string GetName() = 0;
  virtual uint32_t GetPosition() = 0;
  virtual int Write(const void* bytes, int count) = 0;
};

// Byte storage under a blob stream while reading.
class ISAXBlobInfoReadImp {
 public:
  virtual ~ISAXBlobInfoReadImp() = default;
  // Positions the storage at a blob of `size` bytes at `offset`.
  virtual bool Seek(uint32_t offset, uint32_t size) = 0;
  virtual bool AtEnd() = 0;
  virtual uint32_t GetStart() = 0;
  virtual uint32_t GetSize() = 0;
  virtual std::string GetName() = 0;
  virtual uint32_t GetPosition() = 0;
  virtual int Read(void* buffer, int count) = 0;
};

namespace detail {

// Packing state of a stream: index 32 means no run is open.
struct BitState {
  uint32_t Word = 0;
  uint32_t Index = 32;
  bool Pending = false;
};

}  // namespace detail

// Stream of MSAXBlobWrite over a storage it does not own.
class MSAXStreamBinaryOutImp : public MSAXStreamBinaryOut {
 public:
  explicit MSAXStreamBinaryOutImp(ISAXBlobInfoWriteImp* storage) : m_Storage(storage) {}
  int Write(const void* bytes, int count) override;
  void BeginBits() override;
  void EndBits() override;
  void WriteBool(bool value) override;
  ISAXBlobInfoWriteImp* GetStorage() const { return m_Storage; }

 private:
  ISAXBlobInfoWriteImp* m_Storage;
  detail::BitState m_Bits;
};

// Stream of MSAXBlobRead over a storage it does not own.
class MSAXStreamBinaryInImp : public MSAXStreamBinaryIn {
 public:
  explicit MSAXStreamBinaryInImp(ISAXBlobInfoReadImp* storage);
  int Read(void* buffer, int count) override;
  void BeginBits() override;
  void EndBits() override;
  bool ReadBool() override;
  int GetSize() override;
  int GetPosition() override;

 private:
  ISAXBlobInfoReadImp* m_Storage;
  detail::BitState m_Bits;
};

// A side file written with mode "wb".
class MFileStreamBinaryOut : public MSAXStreamBinaryOut {
 public:
  explicit MFileStreamBinaryOut(const std::wstring& path);
  ~MFileStreamBinaryOut() override;
  MFileStreamBinaryOut(const MFileStreamBinaryOut&) = delete;
  MFileStreamBinaryOut& operator=(const MFileStreamBinaryOut&) = delete;

  bool IsOpen() const { return m_File != nullptr; }
  int Write(const void* bytes, int count) override;
  void BeginBits() override;
  void EndBits() override;
  void WriteBool(bool value) override;
  // Keeps the size and closes the file; false when the file never opened or
  // any write, or the close, failed.
  bool Close();
  // ftell of the open file, the kept size after Close, -1 when never open.
  int32_t GetSize() const;
  // The system's error number of the first write or close that failed (a
  // full disk: ENOSPC); 0 while none did.
  int SystemError() const { return m_SystemError; }

 private:
  void NoteFailure();

  FILE* m_File = nullptr;
  detail::BitState m_Bits;
  int32_t m_SavedSize = -1;
  bool m_Failed = false;
  int m_SystemError = 0;
};

// A side file read with mode "rb"; MFileOpenRead (path) when it cannot be opened.
class MFileStreamBinaryIn : public MSAXStreamBinaryIn {
 public:
  explicit MFileStreamBinaryIn(const std::wstring& path);
  ~MFileStreamBinaryIn() override;
  MFileStreamBinaryIn(const MFileStreamBinaryIn&) = delete;
  MFileStreamBinaryIn& operator=(const MFileStreamBinaryIn&) = delete;

  int Read(void* buffer, int count) override;
  void BeginBits() override;
  void EndBits() override;
  bool ReadBool() override;
  int GetSize() override { return m_Size; }
  int GetPosition() override;

 private:
  FILE* m_File = nullptr;
  detail::BitState m_Bits;
  int32_t m_Size = 0;
};

// Blob writer of the zip (and database) containers. The storage is not owned.
class MSAXBlobWrite : public ISAXBlobWrite {
 public:
  explicit MSAXBlobWrite(ISAXBlobInfoWriteImp* storage);
  bool Close() override;
  MSAXStreamBinaryOut* GetStream() override { return m_Stream.get(); }
  void FetchExtent() override;
  std::string GetName() override { return m_Name; }
  uint32_t GetOffset() override { return m_Offset; }
  uint32_t GetSize() override { return m_Size; }

 private:
  std::string m_Name;
  uint32_t m_Offset = 0;
  uint32_t m_Size = 0;
  std::unique_ptr<MSAXStreamBinaryOutImp> m_Stream;
  ISAXBlobInfoWriteImp* m_Storage;
};

// Blob reader of the zip (and database) containers over a positioned storage
// it does not own.
class MSAXBlobRead : public ISAXBlobRead {
 public:
  explicit MSAXBlobRead(ISAXBlobInfoReadImp* storage)
      : m_Stream(std::make_unique<MSAXStreamBinaryInImp>(storage)) {}
  MSAXStreamBinaryIn* GetStream() override { return m_Stream.get(); }

 private:
  std::unique_ptr<MSAXStreamBinaryInImp> m_Stream;
};

}  // namespace VyrSAX
