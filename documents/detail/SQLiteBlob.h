#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "documents/Encryption.h"
#include "documents/SAXBlob.h"
#include "documents/SAXPersist.h"
#include "documents/SQLiteBlobStore.h"

// Blob storages of the SQLite container: one storage collects, or holds, the
// bytes of one stored blob, in which several document blobs may lie one
// after another.
namespace VyrSAX::Database {

using VyrSDK::FileIO::SQLite::BlobBytes;
using VyrSDK::FileIO::SQLite::PartPlace;
using VyrSDK::FileIO::SQLite::WriteTransform;

// What a level-7 part is authenticated against: the blob's name, its part
// number and the blob's number of parts, so that a part reads back only in
// the place it was written to. Documents written before bound each part to
// the blob's name alone; a reader accepts that binding only for a blob whose
// first part has it, and then for all of its parts.
std::string PartBoundName(const std::string& name, const PartPlace& place);

// Hands a storage's name, bytes (which it may take) and transform to the store.
using BlobCommit = std::function<void(const std::string&, BlobBytes&, const WriteTransform&)>;
// A stored blob of the store to be written as its bytes come, under the
// name, with the transform.
using BlobStreamOpen = std::function<std::unique_ptr<VyrSDK::FileIO::SQLite::StoredBlobWriter>(
    const std::string&, const VyrSDK::FileIO::SQLite::PartStreamTransform&)>;

// A storage holds at most this many bytes itself; a stored blob that grows
// beyond it goes to a StoredBlobWriter, which holds no more than a few
// buffers of it.
inline constexpr uint64_t kStorageHoldsAtMost = uint64_t{4} << 20;

class MSAXBlobInfoDBWriteImp : public ISAXBlobInfoWriteImp {
 public:
  // With a whole-text encryptor the stored bytes are its Transform of them.
  // Up to kStorageHoldsAtMost bytes the storage holds them and `commit`
  // hands them to the store; beyond, they stream to what `openStream`
  // opens (without it they are held). The stored blob has to fit its
  // references: a Write that would take it beyond `maxBlob` bytes raises
  // MSAXError::MDocumentTooLarge and adds nothing. A streamed Write the
  // store refuses raises as StoredBlobWriter::Write does.
  MSAXBlobInfoDBWriteImp(BlobCommit commit, BlobStreamOpen openStream, std::string name,
                         std::shared_ptr<ISAXEncryptor> encryptor, uint64_t maxBlob);
  // Commits when not committed yet; failures are swallowed.
  ~MSAXBlobInfoDBWriteImp() override;
  MSAXBlobInfoDBWriteImp(const MSAXBlobInfoDBWriteImp&) = delete;
  MSAXBlobInfoDBWriteImp& operator=(const MSAXBlobInfoDBWriteImp&) = delete;

  // Hands the bytes to the store once (a streamed blob: stores it);
  // exceptions of the commit pass. Blob writers over the storage still
  // answer their extent afterwards; further writes are refused.
  void Commit();
  // The bytes go without being stored (a save abandoned).
  void Discard();

  bool BeginBlob() override;
  bool AtEnd() override { return true; }
  uint32_t GetStart() override { return m_Start; }
  uint32_t GetSize() override { return Held() - m_Start; }
  std::string GetName() override { return m_Name; }
  uint32_t GetPosition() override { return Held() - m_Start; }
  int Write(const void* bytes, int count) override;

 private:
  uint32_t Held() const;

  BlobCommit m_Commit;
  BlobStreamOpen m_OpenStream;
  std::string m_Name;
  BlobBytes m_Bytes;
  std::unique_ptr<VyrSDK::FileIO::SQLite::StoredBlobWriter> m_Stream;
  WriteTransform m_Transform;
  VyrSDK::FileIO::SQLite::PartStreamTransform m_StreamTransform;
  uint32_t m_Start = 0;
  bool m_Committed = false;
  uint32_t m_CommittedSize = 0;
  uint64_t m_MaxBlob;
};

class MSAXBlobInfoDBReadImp : public ISAXBlobInfoReadImp {
 public:
  // Opens the stored blob (SQLiteError when it is missing or damaged) to be
  // read as the blob streams ask, holding no more than one part; a
  // whole-text decryptor checks every stored part first (MDecrypt when it
  // refuses one), then decrypts each as it is reached. A blob of more than
  // `maxBlob` bytes raises MDocumentLimit.
  MSAXBlobInfoDBReadImp(VyrSDK::FileIO::SQLite::SQLiteReader& store, std::string name,
                        std::shared_ptr<ISAXDecryptor> decryptor, uint64_t maxBlob);

  // A blob the stored one does not hold whole (its parts do not add up to
  // the size the document names) raises SQLiteError (SQLITE_CORRUPT).
  bool Seek(uint32_t offset, uint32_t size) override;
  // The end of the blob Seek named.
  bool AtEnd() override { return m_Position >= uint64_t{m_Start} + m_Size; }
  uint32_t GetStart() override { return static_cast<uint32_t>(m_Position - m_Start); }
  uint32_t GetSize() override { return m_Size; }
  std::string GetName() override { return m_Name; }
  uint32_t GetPosition() override { return m_Start; }
  // Never beyond the size given to Seek (the blobs after it in the stored
  // blob are not its bytes); fewer bytes only at its end.
  int Read(void* buffer, int count) override;

 private:
  std::string m_Name;
  std::unique_ptr<VyrSDK::FileIO::SQLite::StoredBlob> m_Blob;
  uint64_t m_Position = 0;
  uint32_t m_Start = 0;
  uint32_t m_Size = 0;
};

// Bytes of asynchronous blobs handed to the pool and not written yet.
class BlobMemoryBudget {
 public:
  // Returns while the count is below `limit` (at once for 0).
  void WaitBelow(uint64_t limit);
  void Add(uint64_t bytes) { m_Bytes.fetch_add(bytes); }
  // std::invalid_argument("wrong size") when fewer bytes are held.
  void Release(uint64_t bytes);
  uint64_t Held() const { return m_Bytes.load(); }

 private:
  std::atomic<uint64_t> m_Bytes{0};
  std::condition_variable m_Condition;
  std::mutex m_Mutex;
  bool m_Released = false;  // guarded by m_Mutex
};

}  // namespace VyrSAX::Database
