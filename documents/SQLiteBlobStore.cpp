#include "documents/SQLiteBlobStore.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "documents/AesEncryption.h"

namespace VyrSDK::FileIO::SQLite {
namespace {

// zlib never inflates one byte into more than about 1032: an original size
// beyond that is a damaged row, refused before anything is allocated.
constexpr int64_t kMaxInflateRatio = 1032;

const char kExistsSql[] = "SELECT EXISTS(SELECT 1 FROM blobs WHERE blob_name = ? LIMIT 1)";
const char kListSql[] = "SELECT blob_name FROM blobs ORDER BY blob_name ASC";
// Both size queries and the load query order the parts the same way, so they
// see the same rows.
// The data's real length comes along (length() of a blob does not read it).
const char kSizeSql[] =
    "SELECT blob_part_size, orig_size, is_blob_compressed, length(blob_part_data) FROM blobs_parts "
    "INNER JOIN blobs ON blobs.blob_id = blobs_parts.blob_id WHERE blobs.blob_name = ? ORDER BY "
    "blob_part_number ASC, blob_part_id ASC";
const char kSizeLimitSql[] =
    "SELECT blob_part_size, orig_size, is_blob_compressed, length(blob_part_data) FROM blobs_parts "
    "INNER JOIN blobs ON blobs.blob_id = blobs_parts.blob_id WHERE blobs.blob_name = ? ORDER BY "
    "blob_part_number ASC, blob_part_id ASC LIMIT ?";
const char kPartCountSql[] = "SELECT number_of_parts FROM blobs WHERE blob_name = ? LIMIT 1";
const char kLoadSql[] =
    "SELECT blob_part_size, orig_size, is_blob_compressed, blob_part_data, blob_part_number FROM "
    "blobs_parts INNER JOIN blobs ON blobs.blob_id = blobs_parts.blob_id WHERE blobs.blob_name = ? "
    "ORDER BY blob_part_number ASC, blob_part_id ASC LIMIT ?";
const char kDeleteSql[] = "DELETE FROM blobs WHERE blob_name = ?";
const char kInsertRowReplaceSql[] =
    "INSERT OR REPLACE INTO blobs (blob_name, number_of_parts) VALUES (?, ?)";
const char kInsertRowSql[] = "INSERT INTO blobs (blob_name, number_of_parts) VALUES (?, ?)";
const char kInsertPartReplaceSql[] =
    "INSERT OR REPLACE INTO blobs_parts(blob_id, blob_part_number, blob_part_size, "
    "is_blob_compressed, orig_size, blob_part_data) VALUES(? , ? , ? , ? , ? , ? )";
const char kInsertPartSql[] =
    "INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, is_blob_compressed, "
    "orig_size, blob_part_data) VALUES (?, ?, ?, ?, ?, ?)";

// The parts of a blob with what a read function needs of each, in part
// order; the data themselves are not read (length() of a blob does not).
const char kPartsSql[] =
    "SELECT blob_part_id, blob_part_size, is_blob_compressed, length(blob_part_data), blob_part_number FROM "
    "blobs_parts INNER JOIN blobs ON blobs.blob_id = blobs_parts.blob_id WHERE blobs.blob_name = ? "
    "ORDER BY blob_part_number ASC, blob_part_id ASC LIMIT ?";

[[noreturn]] void ThrowDamaged(const char* what) {
  throw SQLiteError(std::string("damaged blob store: ") + what, SQLITE_CORRUPT);
}

[[noreturn]] void ThrowTooBig(const std::string& name, uint64_t size, uint64_t maxSize) {
  throw SQLiteError("blob " + name + " of " + std::to_string(size) + " bytes exceeds the limit of " +
                        std::to_string(maxSize),
                    SQLITE_TOOBIG);
}

// One stored part's data, read from the file piece by piece (the library's
// incremental blob reading) instead of whole.
class StoredPart : public Encryption::IStoredContent {
 public:
  StoredPart(std::shared_ptr<SQLiteHandleHolder> handle, int64_t rowId) : m_Handle(std::move(handle)) {
    if (sqlite3_blob_open(m_Handle->Get(), "main", "blobs_parts", "blob_part_data", rowId, 0, &m_Blob) !=
        SQLITE_OK) {
      const SQLiteError error(m_Handle->Get());
      sqlite3_blob_close(m_Blob);
      throw error;
    }
    m_Size = static_cast<uint64_t>(sqlite3_blob_bytes(m_Blob));
  }
  ~StoredPart() override { sqlite3_blob_close(m_Blob); }
  StoredPart(const StoredPart&) = delete;
  StoredPart& operator=(const StoredPart&) = delete;

  uint64_t Size() override { return m_Size; }
  void Rewind() override { m_Position = 0; }
  bool Read(void* buffer, size_t count) override {
    if (count > m_Size - m_Position) return false;
    // Stored sizes stay below 2^31, so one read of the library takes any count.
    if (count > 0 && sqlite3_blob_read(m_Blob, buffer, static_cast<int>(count), static_cast<int>(m_Position)) !=
                         SQLITE_OK) {
      throw SQLiteError(m_Handle->Get());
    }
    m_Position += count;
    return true;
  }

 private:
  std::shared_ptr<SQLiteHandleHolder> m_Handle;
  sqlite3_blob* m_Blob = nullptr;
  uint64_t m_Size = 0;
  uint64_t m_Position = 0;
};

}  // namespace

uint64_t NumberOfParts(uint64_t size, uint64_t partSize) {
  if (size == 0) return 1;
  return (size + partSize - 1) / partSize;
}

bool TryCompress(BlobBytes& bytes, int32_t level) {
  if (level == 0 || bytes.size() <= 100) return false;
  std::vector<uint8_t> out;
  if (!Crypto::CompressBuffer(out, bytes.data(), static_cast<uint32_t>(bytes.size()), level)) {
    return false;
  }
  if (out.size() >= bytes.size()) return false;
  bytes.assign(out.begin(), out.end());
  return true;
}

bool SQLiteReader::Exists(const std::string& name) {
  auto statement = m_Connection->CreateStatement();
  statement->Prepare(kExistsSql);
  statement->BindText(1, name);
  return statement->Step(false) && statement->ColumnInt(0) == 1;
}

std::vector<std::string> SQLiteReader::ListNames() {
  auto statement = m_Connection->CreateStatement();
  statement->Prepare(kListSql);
  std::vector<std::string> names;
  while (statement->Step(false)) names.push_back(statement->ColumnText(0));
  return names;
}

int64_t SQLiteReader::GetSize(const std::string& name, int32_t limit, bool useOrigSize) {
  auto statement = m_Connection->CreateStatement();
  statement->Prepare(limit != 0 ? kSizeLimitSql : kSizeSql);
  statement->BindText(1, name);
  if (limit != 0) statement->BindInt(2, limit);
  int64_t total = 0;
  for (bool row = statement->Step(true); row; row = statement->Step(false)) {
    const int64_t stored = statement->ColumnInt(0);
    const int64_t original = statement->ColumnInt(1);
    const int64_t real = statement->ColumnInt64(3);
    if (stored < 0 || original < 0 || original > static_cast<int64_t>(kBlobPartSize)) {
      ThrowDamaged("part size out of range");
    }
    if (stored != real) ThrowDamaged("part size differs from its data");
    const bool byOriginal = statement->ColumnInt(2) != 0 || useOrigSize;
    if (byOriginal && original > real * kMaxInflateRatio) {
      ThrowDamaged("original size out of proportion to the stored part");
    }
    total += byOriginal ? original : stored;
  }
  return total;
}

BlobBytes SQLiteReader::LoadBlob(const std::string& name, const ReadFunction& readFunction,
                                 uint64_t maxSize) {
  auto countQuery = m_Connection->CreateStatement();
  countQuery->Prepare(kPartCountSql);
  countQuery->BindText(1, name);
  countQuery->Step(true);
  const int32_t count = countQuery->ColumnInt(0);
  countQuery.reset();
  if (count < 1) ThrowDamaged("blob without parts");
  if (readFunction) return LoadThrough(name, count, readFunction, maxSize);

  const int64_t total = GetSize(name, count, false);
  if (static_cast<uint64_t>(total) > maxSize) ThrowTooBig(name, static_cast<uint64_t>(total), maxSize);
  BlobBytes blob(static_cast<size_t>(total));
  size_t offset = 0;

  auto statement = m_Connection->CreateStatement();
  statement->Prepare(kLoadSql);
  statement->BindText(1, name);
  statement->BindInt(2, count);
  for (int32_t part = 1; part <= count; ++part) {
    statement->Step(true);
    if (statement->ColumnInt(4) != part) ThrowDamaged("part numbers not 1, 2, ...");
    // The length comes from the stored value itself, never from the size column alone.
    const auto* data = static_cast<const signed char*>(statement->ColumnBlob(3));
    const int32_t bytes = statement->ColumnBytes(3);
    if (statement->ColumnInt(0) != bytes) ThrowDamaged("part size differs from its data");
    const size_t room = blob.size() - offset;
    if (statement->ColumnInt(2) != 0) {
      const int32_t original = statement->ColumnInt(1);
      if (original < 0 || static_cast<size_t>(original) > room) ThrowDamaged("part too large");
      if (!Crypto::UncompressBuffer(blob.data() + offset, static_cast<uint32_t>(original), data,
                                    static_cast<size_t>(bytes))) {
        ThrowDamaged("part does not inflate");
      }
      offset += static_cast<size_t>(original);
    } else {
      if (static_cast<size_t>(bytes) > room) ThrowDamaged("part too large");
      if (bytes > 0) std::memcpy(blob.data() + offset, data, static_cast<size_t>(bytes));
      offset += static_cast<size_t>(bytes);
    }
  }
  if (offset != blob.size()) ThrowDamaged("parts shorter than their stated sizes");
  return blob;
}

BlobBytes SQLiteReader::LoadThrough(const std::string& name, int32_t count, const ReadFunction& readFunction,
                                     uint64_t maxSize) {
  struct Part {
    int64_t RowId;
    uint64_t Length;  // what it contributes
  };
  std::vector<Part> parts;
  uint64_t total = 0;
  auto statement = m_Connection->CreateStatement();
  statement->Prepare(kPartsSql);
  statement->BindText(1, name);
  statement->BindInt(2, count);
  for (int32_t number = 1; number <= count; ++number) {
    statement->Step(true);
    if (statement->ColumnInt(4) != number) ThrowDamaged("part numbers not 1, 2, ...");
    const int64_t bytes = statement->ColumnInt64(3);
    if (statement->ColumnInt(1) != bytes) ThrowDamaged("part size differs from its data");
    // The read function decrypts and authenticates what it is given: a part
    // put in deflated would pass around it, and our writer stores none so.
    if (statement->ColumnInt(2) != 0) ThrowDamaged("compressed part in a blob that is decrypted");
    Part part{statement->ColumnInt64(0), 0};
    // An empty part (stored without its transform) contributes nothing.
    if (bytes > 0) {
      StoredPart stored(statement->HandleHolder(), part.RowId);
      part.Length = readFunction.Check(stored);
    }
    total += part.Length;
    if (total > maxSize) ThrowTooBig(name, total, maxSize);
    parts.push_back(part);
  }
  statement.reset();

  BlobBytes blob(static_cast<size_t>(total));
  uint64_t offset = 0;
  auto handle = m_Connection->CreateStatement()->HandleHolder();
  for (const Part& part : parts) {
    if (part.Length == 0) continue;
    StoredPart stored(handle, part.RowId);
    readFunction.Read(stored, blob.data() + offset, part.Length);
    offset += part.Length;
  }
  return blob;
}

SQLiteWriter::SQLiteWriter(std::shared_ptr<SQLiteConnection> connection)
    : m_Imp(std::make_unique<SQLiteWriterImp>()) {
  m_Imp->Connection = std::move(connection);
}

SQLiteWriter::~SQLiteWriter() { WaitAll(); }

void SQLiteWriter::SetCompressionLevel(int32_t level) {
  if (level < -1 || level > 9) {
    throw std::invalid_argument("Expected compression level in range from -1 to 9. Got " +
                                std::to_string(level));
  }
  m_Imp->CompressionLevel = level;
}

WriteTransform SQLiteWriter::DefaultTransform() const {
  const int32_t level = m_Imp->CompressionLevel;
  return [level](BlobBytes& bytes) { return TryCompress(bytes, level); };
}

void SQLiteWriter::WriteBlob(const std::string& name, const BlobBytes& data,
                             WriteTransform transform) {
  try {
    const uint64_t parts = NumberOfParts(data.size(), m_Imp->PartSize);
    const int64_t blobId = InsertBlobRow(name, static_cast<int32_t>(parts), kReplace);
    if (!transform) transform = DefaultTransform();
    for (uint64_t i = 0; i < parts; ++i) {
      const size_t begin = static_cast<size_t>(i * m_Imp->PartSize);
      const size_t end = std::min(data.size(), static_cast<size_t>(begin + m_Imp->PartSize));
      BlobBytes part(data.begin() + static_cast<std::ptrdiff_t>(begin),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
      const auto origSize = static_cast<int32_t>(part.size());
      const bool compressed = !part.empty() && transform(part);
      InsertPart(blobId, static_cast<int32_t>(i + 1), part.data(), origSize,
                 static_cast<int32_t>(part.size()), compressed, kReplace);
    }
  } catch (...) {
    NoteFailure();
    throw;
  }
}

void SQLiteWriter::NoteFailure() {
  {
    std::lock_guard<std::mutex> lock(m_Imp->FailureMutex);
    if (!m_Imp->FirstFailure) m_Imp->FirstFailure = std::current_exception();
  }
  m_Imp->WriteFailed.store(true);
}

std::exception_ptr SQLiteWriter::FirstFailure() const {
  std::lock_guard<std::mutex> lock(m_Imp->FailureMutex);
  return m_Imp->FirstFailure;
}

void SQLiteWriter::ClearWriteFailed() {
  std::lock_guard<std::mutex> lock(m_Imp->FailureMutex);
  m_Imp->FirstFailure = nullptr;
  m_Imp->WriteFailed.store(false);
}

void SQLiteWriter::DeleteBlob(const std::string& name) {
  auto statement = m_Imp->Connection->CreateStatement();
  statement->Prepare(kDeleteSql);
  statement->BindText(1, name);
  statement->Step(false);
}

int64_t SQLiteWriter::InsertBlobRow(const std::string& name, int32_t numberOfParts,
                                    EOverwriteMode mode) {
  auto statement = m_Imp->Connection->CreateStatement();
  statement->Prepare(mode == kReplace ? kInsertRowReplaceSql : kInsertRowSql);
  statement->BindText(1, name);
  statement->BindInt(2, numberOfParts);
  // The row id read must be the one of this insert, not of a part inserted meanwhile.
  std::lock_guard<std::mutex> lock(m_Imp->Mutex);
  statement->Step(false);
  return sqlite3_last_insert_rowid(statement->Handle());
}

void SQLiteWriter::InsertPart(int64_t blobId, int32_t partNumber, const signed char* data,
                              int32_t origSize, int32_t size, bool compressed,
                              EOverwriteMode mode) {
  auto statement = m_Imp->Connection->CreateStatement();
  statement->Prepare(mode == kReplace ? kInsertPartReplaceSql : kInsertPartSql);
  statement->BindInt64(1, blobId);
  statement->BindInt(2, partNumber);
  statement->BindInt(3, size);
  statement->BindInt(4, compressed ? 1 : 0);
  statement->BindInt(5, origSize);
  statement->BindBlob(6, data, size);
  std::lock_guard<std::mutex> lock(m_Imp->Mutex);
  statement->Step(false);
}

}  // namespace VyrSDK::FileIO::SQLite
