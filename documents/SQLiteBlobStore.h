#pragma once

#include <atomic>
#include <exception>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "documents/Encryption.h"
#include "documents/SQLiteConnection.h"

// Named blobs in the two tables of an SQLite database (schema in
// SQLiteConnection.cpp): a row in `blobs` per name, its bytes cut into parts
// of at most kBlobPartSize bytes in `blobs_parts`, each part deflated when
// that saves space. Names are narrow strings stored as their bytes; byte
// buffers are std::vector<signed char>. Library failures raise SQLiteError;
// stored data that contradicts itself raises SQLiteError with code 11
// (SQLITE_CORRUPT).
namespace VyrSDK::FileIO {

class ThreadPool;

namespace SQLite {

struct WriteTaskSettingsBlob;

using BlobBytes = std::vector<signed char>;
// Receives one part's bytes, may replace them, and answers whether the
// result is deflated data.
using WriteTransform = std::function<bool(BlobBytes&)>;
// Turns the stored parts of a blob into the bytes they contribute
// (decryption) in two passes over each part, which it reads as stored
// content, never held whole: Check answers how many bytes the part
// contributes, Read then writes exactly that many to `out`. Either raises
// to refuse the part.
struct ReadFunction {
  std::function<uint64_t(Encryption::IStoredContent& part)> Check;
  std::function<void(Encryption::IStoredContent& part, signed char* out, uint64_t length)> Read;
  explicit operator bool() const { return static_cast<bool>(Check) && static_cast<bool>(Read); }
};

// 900 MiB: every stored size stays below 2^31.
inline constexpr uint64_t kBlobPartSize = 0x38400000;

// Number of parts of a blob of `size` bytes: max(1, ceil(size / part)).
uint64_t NumberOfParts(uint64_t size, uint64_t partSize = kBlobPartSize);

// Deflates the bytes (one zlib stream) when the level is not 0, there are
// more than 100 of them and the result is strictly shorter; true then.
bool TryCompress(BlobBytes& bytes, int32_t level);

class SQLiteReader {
 public:
  explicit SQLiteReader(std::shared_ptr<SQLiteConnection> connection)
      : m_Connection(std::move(connection)) {}

  bool Exists(const std::string& name);
  // Ascending byte order.
  std::vector<std::string> ListNames();
  // Bytes of the first `limit` parts (0: all), in part order: the original
  // size of compressed parts (of every part with useOrigSize), else the
  // stored size. A name without parts raises SQLiteError; so does a stored
  // size that differs from the bytes the part really holds, or an original
  // size beyond what those bytes can inflate to (SQLITE_CORRUPT). So the
  // total is bounded by the file, whatever the size columns claim.
  int64_t GetSize(const std::string& name, int32_t limit, bool useOrigSize);
  // The whole blob. A missing name, missing or extra part numbers, stored
  // sizes that contradict the stored bytes, and parts that fail to inflate
  // raise SQLiteError; nothing is ever written past the result. Sizes are
  // checked against the stored bytes before anything is allocated; a blob
  // of more than `maxSize` bytes raises SQLiteError with SQLITE_TOOBIG (18).
  //
  // With a read function every non-empty part goes through it, read from
  // the file as it is needed: all parts are checked before the blob is
  // allocated, then read into it. A part marked compressed would pass
  // around the function (which decrypts and authenticates), so it is
  // refused as damage.
  BlobBytes LoadBlob(const std::string& name, const ReadFunction& readFunction,
                     uint64_t maxSize = UINT64_MAX);

 private:
  BlobBytes LoadThrough(const std::string& name, int32_t count, const ReadFunction& readFunction,
                        uint64_t maxSize);

  std::shared_ptr<SQLiteConnection> m_Connection;
};

class SQLiteWriter {
 public:
  // 1 selects the replacing inserts, anything else the plain ones.
  enum EOverwriteMode : int32_t { kInsert = 0, kReplace = 1 };

  explicit SQLiteWriter(std::shared_ptr<SQLiteConnection> connection);
  // Waits for every task of the asynchronous path.
  ~SQLiteWriter();
  SQLiteWriter(const SQLiteWriter&) = delete;
  SQLiteWriter& operator=(const SQLiteWriter&) = delete;

  // -1 (zlib's default) to 9; std::invalid_argument otherwise (level kept).
  void SetCompressionLevel(int32_t level);
  // Writes the whole blob now, replacing a stored blob of that name. An
  // empty transform means the default compression. Failures set the
  // write-failure flag and are raised.
  void WriteBlob(const std::string& name, const BlobBytes& data, WriteTransform transform);
  // Schedules the blob on the pool: one task inserts its row, one per part
  // transforms and inserts the part; onDone runs after each part task.
  // Always replacing (the mode argument is not used). Failures only set the
  // write-failure flag.
  void AsyncWriteBlob(ThreadPool& pool, std::string name, BlobBytes data, EOverwriteMode mode,
                      WriteTransform transform, std::function<void()> onDone);
  // Every task queued so far has run.
  void WaitAll();
  void DeleteBlob(const std::string& name);
  int64_t InsertBlobRow(const std::string& name, int32_t numberOfParts, EOverwriteMode mode);
  void InsertPart(int64_t blobId, int32_t partNumber, const signed char* data, int32_t origSize,
                  int32_t size, bool compressed, EOverwriteMode mode);

  // Set by any failed write; the container reads and clears it.
  bool HasWriteFailed() const { return m_Imp->WriteFailed.load(); }
  // The error of the first failed write since the flag was cleared (null
  // when none failed).
  std::exception_ptr FirstFailure() const;
  void ClearWriteFailed();

 private:
  struct SQLiteWriterImp {
    int32_t CompressionLevel = 0;
    std::shared_ptr<SQLiteConnection> Connection;
    std::vector<std::future<void>> PendingWrites;
    // Written by the pool's workers, read by the saving thread.
    std::atomic<bool> WriteFailed{false};
    std::exception_ptr FirstFailure;  // guarded by FailureMutex
    mutable std::mutex FailureMutex;
    std::mutex Mutex;
    uint64_t PartSize = kBlobPartSize;
  };

  WriteTransform DefaultTransform() const;
  // Sets the flag and keeps the exception being handled when it is the first.
  void NoteFailure();
  void RunAsyncWriteThread(ThreadPool& pool, const std::shared_ptr<WriteTaskSettingsBlob>& blob,
                           uint64_t partNumber, BlobBytes data, WriteTransform transform,
                           std::function<void()> onDone);

  std::unique_ptr<SQLiteWriterImp> m_Imp;
};

}  // namespace SQLite
}  // namespace VyrSDK::FileIO
