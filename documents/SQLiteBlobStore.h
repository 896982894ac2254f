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
namespace VyrSAX::detail {
class ByteSpool;
}

namespace VyrSDK::FileIO {

class ThreadPool;

namespace SQLite {

struct WriteTaskSettingsBlob;

using BlobBytes = std::vector<signed char>;
// Where a part lies in its blob: its number (from 1) and the blob's number of parts.
struct PartPlace {
  uint32_t Number = 1;
  uint32_t Count = 1;
};
// Receives one part's bytes and its place, may replace the bytes, and
// answers whether the result is deflated data.
using WriteTransform = std::function<bool(BlobBytes&, const PartPlace&)>;
// Turns the stored parts of a blob into the bytes they contribute
// (decryption) in two passes over each part, which it reads as stored
// content, never held whole: Check answers how many bytes the part
// contributes, Read then writes exactly that many to `out`. Either raises
// to refuse the part. Check sees the parts in order, each once.
struct ReadFunction {
  std::function<uint64_t(Encryption::IStoredContent& part, const PartPlace& place)> Check;
  std::function<void(Encryption::IStoredContent& part, const PartPlace& place, signed char* out, uint64_t length)>
      Read;
  explicit operator bool() const { return static_cast<bool>(Check) && static_cast<bool>(Read); }
};

// Turns one part, handed over piece by piece by `in` (`length` bytes), into
// its stored form, handed to `out` piece by piece; answers whether that form
// is deflated. Raises to fail the part. Called twice for the same bytes, it
// must make a form of the same length and answer the same.
using PartStreamTransform = std::function<bool(const PartPlace& place, uint64_t length,
                                               const Encryption::PieceSource& in, const Encryption::PieceSink& out)>;

// 900 MiB: every stored size stays below 2^31.
inline constexpr uint64_t kBlobPartSize = 0x38400000;

// Number of parts of a blob of `size` bytes: max(1, ceil(size / part)).
uint64_t NumberOfParts(uint64_t size, uint64_t partSize = kBlobPartSize);

// Deflates the bytes (one zlib stream) when the level is not 0, there are
// more than 100 of them and the result is strictly shorter; true then.
bool TryCompress(BlobBytes& bytes, int32_t level);

class StoredBlob;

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
  // The whole blob: OpenBlob, then every byte of it read into one vector
  // allocated once the parts have been checked.
  BlobBytes LoadBlob(const std::string& name, const ReadFunction& readFunction,
                     uint64_t maxSize = UINT64_MAX);
  // The blob opened to be read piece by piece (see StoredBlob).
  std::unique_ptr<StoredBlob> OpenBlob(const std::string& name, const ReadFunction& readFunction,
                                       uint64_t maxSize = UINT64_MAX);

 private:
  std::shared_ptr<SQLiteConnection> m_Connection;
};

// One stored blob read piece by piece, so that a reader holds no more than
// a part's bytes whatever the blob's size: plain parts are read from the
// file as asked, deflated parts inflated as they are read, and with a read
// function (decryption) the part being read is held decrypted.
//
// Opening checks the parts against each other before anything is read or
// allocated: a missing name, missing or extra part numbers, a stored size
// that differs from the stored bytes, an original size beyond what the
// stored bytes can inflate to, and parts that do not add up as the writer
// cuts a blob (every part but the last holds kBlobPartSize bytes, only the
// one part of an empty blob is empty) raise SQLiteError with SQLITE_CORRUPT
// (11). A total beyond `maxSize` raises SQLITE_TOOBIG (18). With a read
// function every non-empty part is checked through it first; a part marked
// compressed would pass around the function (which decrypts and
// authenticates), so it is refused as damage.
class StoredBlob {
 public:
  StoredBlob(std::shared_ptr<SQLiteConnection> connection, const std::string& name,
             const ReadFunction& readFunction, uint64_t maxSize);
  ~StoredBlob();
  StoredBlob(const StoredBlob&) = delete;
  StoredBlob& operator=(const StoredBlob&) = delete;

  uint64_t Size() const { return m_Size; }
  // Up to `count` bytes from `offset` into `out`: fewer only at the end of
  // the blob. A part that does not inflate or decrypt to its stated length
  // raises SQLiteError (SQLITE_CORRUPT), as the read function raises.
  size_t Read(uint64_t offset, void* out, size_t count);

 private:
  struct Part {
    int64_t RowId = 0;
    uint64_t Start = 0;   // in the blob
    uint64_t Length = 0;  // what it contributes
    bool Compressed = false;
  };
  class PartInflater;

  void ListParts(const std::string& name, uint64_t maxSize);
  size_t ReadFromPart(size_t index, uint64_t within, unsigned char* out, size_t count);

  std::shared_ptr<SQLiteConnection> m_Connection;
  std::shared_ptr<SQLiteHandleHolder> m_Handle;
  std::string m_Name;
  ReadFunction m_ReadFunction;
  std::vector<Part> m_Parts;
  uint64_t m_Size = 0;
  // The part being read through: decrypted (read function) or inflating.
  size_t m_HeldIndex = SIZE_MAX;
  BlobBytes m_Held;
  std::unique_ptr<PartInflater> m_Inflater;
  // The plain part being read, open in the file.
  size_t m_OpenIndex = SIZE_MAX;
  std::unique_ptr<Encryption::IStoredContent> m_OpenPart;
};

class SQLiteWriter;

// One stored blob written as its bytes come, for a blob too big to be held:
// the bytes go to a spool (detail/ByteSpool.h: memory, beyond a few
// mebibytes a file of the database's folder), and Finish stores them in
// parts as WriteBlob cuts them. Each part is inserted as an empty blob of
// its stored size, which is then filled piece by piece (the library's
// incremental blob writing): so neither this writer nor the library holds a
// part, whatever the blob's size. A part's stored form is made twice, once
// to learn its size and once into its row, so that the disk holds no more
// than the spool and the database. Without a transform a part gets the
// default compression, kept when it is shorter (as TryCompress). The rows
// are those WriteBlob writes for the same bytes and transform; a transform
// must make a form of the same length and kind whenever it is given the
// same bytes.
class StoredBlobWriter {
 public:
  ~StoredBlobWriter();
  StoredBlobWriter(const StoredBlobWriter&) = delete;
  StoredBlobWriter& operator=(const StoredBlobWriter&) = delete;

  // MSAXError::MFileWrite naming the database when the spool cannot take
  // the bytes (a full disk, a file size limit).
  void Write(const void* bytes, size_t count);
  uint64_t Size() const;
  // Stores the blob, replacing a stored blob of its name. Called once.
  // Failures set the writer's write-failure flag and are raised.
  void Finish();

 private:
  friend class SQLiteWriter;
  StoredBlobWriter(SQLiteWriter& writer, std::string name, PartStreamTransform transform);
  void StorePart(int64_t blobId, const PartPlace& place, uint64_t begin, uint64_t length);
  // Whether the part deflates at `level` into fewer bytes than it has;
  // `deflated` is then their number.
  bool DeflatesShorter(uint64_t begin, uint64_t length, int32_t level, uint64_t& deflated);

  SQLiteWriter& m_Writer;
  std::string m_Name;
  PartStreamTransform m_Transform;
  std::unique_ptr<VyrSAX::detail::ByteSpool> m_Bytes;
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
  // Blobs are cut into parts of kBlobPartSize bytes. Tests cut them smaller
  // to see the cutting without gigabytes; no reader takes such parts.
  void SetPartSize(uint64_t size) { m_Imp->PartSize = size; }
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
  // A stored blob to be written as its bytes come (StoredBlobWriter); an
  // empty transform means the default compression.
  std::unique_ptr<StoredBlobWriter> OpenBlobStream(const std::string& name, PartStreamTransform transform);
  // Takes away the files that streamed blobs of killed saves left in the
  // database's folder, where they spool (detail/ByteSpool.h, RemoveLeftSpools).
  void RemoveLeftSpools();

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

  friend class StoredBlobWriter;

  WriteTransform DefaultTransform() const;
  // InsertPart of `size` stored bytes that `fill`, once the row is
  // inserted, hands in order to the sink it is given, which writes them
  // into the row. std::logic_error when it hands over another number.
  void InsertPartFilled(int64_t blobId, int32_t partNumber, int32_t origSize, uint64_t size, bool compressed,
                        const std::function<void(const Encryption::PieceSink&)>& fill);
  // Sets the flag and keeps the exception being handled when it is the first.
  void NoteFailure();
  void RunAsyncWriteThread(ThreadPool& pool, const std::shared_ptr<WriteTaskSettingsBlob>& blob,
                           uint64_t partNumber, BlobBytes data, WriteTransform transform,
                           std::function<void()> onDone);

  std::unique_ptr<SQLiteWriterImp> m_Imp;
};

}  // namespace SQLite
}  // namespace VyrSDK::FileIO
