#include "documents/SQLiteBlobStore.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "documents/AesEncryption.h"
#include "documents/detail/ByteSpool.h"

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

// The parts of a blob with what is needed to read each, in part order; the
// data themselves are not read (length() of a blob does not). One row more
// than the blob names is asked for, to see that there is none.
const char kPartsSql[] =
    "SELECT blob_part_id, blob_part_size, is_blob_compressed, length(blob_part_data), blob_part_number, orig_size "
    "FROM blobs_parts INNER JOIN blobs ON blobs.blob_id = blobs_parts.blob_id WHERE blobs.blob_name = ? "
    "ORDER BY blob_part_number ASC, blob_part_id ASC LIMIT ?";

// Stored bytes of a deflated part are read and inflated in pieces of this size.
constexpr size_t kInflateChunk = size_t{1} << 16;

// Bytes a streamed blob keeps in memory before its spool moves to a file.
constexpr uint64_t kSpoolMemory = uint64_t{4} << 20;

// The folder of the database at `path`, where a streamed blob spools.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  return slash == 0 ? L"/" : path.substr(0, slash);
}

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
  StoredPart(std::shared_ptr<SQLiteHandleHolder> handle, int64_t rowId)
      : m_Blob(std::move(handle), "blobs_parts", "blob_part_data", rowId, false) {}

  uint64_t Size() override { return m_Blob.Size(); }
  void Rewind() override { m_Position = 0; }
  bool Read(void* buffer, size_t count) override {
    if (count > m_Blob.Size() - m_Position) return false;
    ReadAt(m_Position, buffer, count);
    m_Position += count;
    return true;
  }
  // `count` bytes at `position`, which the caller keeps within the part.
  void ReadAt(uint64_t position, void* buffer, size_t count) { m_Blob.Read(position, buffer, count); }

 private:
  IncrementalBlob m_Blob;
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
  StoredBlob blob(m_Connection, name, readFunction, maxSize);
  BlobBytes bytes(static_cast<size_t>(blob.Size()));
  if (blob.Read(0, bytes.data(), bytes.size()) != bytes.size()) ThrowDamaged("parts shorter than their stated sizes");
  return bytes;
}

std::unique_ptr<StoredBlob> SQLiteReader::OpenBlob(const std::string& name, const ReadFunction& readFunction,
                                                   uint64_t maxSize) {
  return std::make_unique<StoredBlob>(m_Connection, name, readFunction, maxSize);
}

// A deflated part inflated front to back as it is read, from its stored
// bytes read piece by piece; it must end exactly at its stated length.
class StoredBlob::PartInflater {
 public:
  PartInflater(std::shared_ptr<SQLiteHandleHolder> handle, int64_t rowId, uint64_t length)
      : m_Part(std::move(handle), rowId), m_Length(length), m_Input(kInflateChunk) {
    if (inflateInit(&m_Stream) != Z_OK) throw std::bad_alloc();
  }
  ~PartInflater() { inflateEnd(&m_Stream); }
  PartInflater(const PartInflater&) = delete;
  PartInflater& operator=(const PartInflater&) = delete;

  uint64_t Position() const { return m_Produced; }

  // The next `count` bytes of the part into `out`, or passed over when
  // `out` is null.
  void Produce(unsigned char* out, uint64_t count) {
    unsigned char scratch[16384];
    while (count > 0) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(count, out != nullptr ? (1u << 30) : sizeof scratch));
      m_Stream.next_out = out != nullptr ? out : scratch;
      m_Stream.avail_out = static_cast<uInt>(step);
      while (m_Stream.avail_out > 0) Step();
      m_Produced += step;
      count -= step;
      if (out != nullptr) out += step;
    }
    if (m_Produced == m_Length && !m_Ended) {
      // The stream must end here, not hold more than the part states.
      unsigned char extra = 0;
      m_Stream.next_out = &extra;
      m_Stream.avail_out = 1;
      while (!m_Ended && m_Stream.avail_out > 0) Step();
      if (m_Stream.avail_out == 0) ThrowDamaged("part inflates beyond its stated size");
    }
  }

 private:
  void Step() {
    if (m_Ended) ThrowDamaged("part inflates to less than its stated size");
    if (m_Stream.avail_in == 0) {
      const uint64_t left = m_Part.Size() - m_Consumed;
      if (left == 0) ThrowDamaged("part does not inflate");
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_Input.size()));
      m_Part.ReadAt(m_Consumed, m_Input.data(), n);
      m_Consumed += n;
      m_Stream.next_in = m_Input.data();
      m_Stream.avail_in = static_cast<uInt>(n);
    }
    const int status = inflate(&m_Stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      m_Ended = true;
    } else if (status != Z_OK) {
      ThrowDamaged("part does not inflate");
    }
  }

  StoredPart m_Part;
  uint64_t m_Length;
  std::vector<unsigned char> m_Input;
  z_stream m_Stream{};
  uint64_t m_Consumed = 0;
  uint64_t m_Produced = 0;
  bool m_Ended = false;
};

StoredBlob::StoredBlob(std::shared_ptr<SQLiteConnection> connection, const std::string& name,
                       const ReadFunction& readFunction, uint64_t maxSize)
    : m_Connection(std::move(connection)), m_Name(name), m_ReadFunction(readFunction) {
  m_Handle = m_Connection->CreateStatement()->HandleHolder();
  ListParts(name, maxSize);
}

StoredBlob::~StoredBlob() = default;

void StoredBlob::ListParts(const std::string& name, uint64_t maxSize) {
  auto countQuery = m_Connection->CreateStatement();
  countQuery->Prepare(kPartCountSql);
  countQuery->BindText(1, name);
  countQuery->Step(true);
  const int64_t count = countQuery->ColumnInt64(0);
  countQuery.reset();
  if (count < 1 || count > INT32_MAX) ThrowDamaged("blob without parts");

  auto statement = m_Connection->CreateStatement();
  statement->Prepare(kPartsSql);
  statement->BindText(1, name);
  statement->BindInt64(2, count + 1);
  for (int64_t number = 1; number <= count; ++number) {
    statement->Step(true);
    if (statement->ColumnInt64(4) != number) ThrowDamaged("part numbers not 1, 2, ...");
    const int64_t bytes = statement->ColumnInt64(3);
    if (statement->ColumnInt64(1) != bytes) ThrowDamaged("part size differs from its data");
    Part part;
    part.RowId = statement->ColumnInt64(0);
    part.Start = m_Size;
    part.Compressed = statement->ColumnInt64(2) != 0;
    if (m_ReadFunction) {
      // The read function decrypts and authenticates what it is given: a
      // part put in deflated would pass around it, and our writer stores
      // none so.
      if (part.Compressed) ThrowDamaged("compressed part in a blob that is decrypted");
      // An empty part (stored without its transform) contributes nothing.
      if (bytes > 0) {
        StoredPart stored(statement->HandleHolder(), part.RowId);
        part.Length = m_ReadFunction.Check(stored, PartPlace{static_cast<uint32_t>(number), static_cast<uint32_t>(count)});
      }
    } else if (part.Compressed) {
      const int64_t original = statement->ColumnInt64(5);
      // Nothing deflates into no bytes: a part that says so was never inflated by its writer.
      if (original < 1 || original > static_cast<int64_t>(kBlobPartSize)) ThrowDamaged("part size out of range");
      if (original > bytes * kMaxInflateRatio) ThrowDamaged("original size out of proportion to the stored part");
      part.Length = static_cast<uint64_t>(original);
    } else {
      part.Length = static_cast<uint64_t>(bytes);
    }
    m_Size += part.Length;
    if (m_Size > maxSize) ThrowTooBig(name, m_Size, maxSize);
    // Parts dropped, repeated, emptied or put in another order do not add
    // up as the writer cuts a blob.
    if (number < count ? part.Length != kBlobPartSize : part.Length > kBlobPartSize || (count > 1 && part.Length == 0)) {
      ThrowDamaged("parts do not add up to the blob");
    }
    m_Parts.push_back(part);
  }
  if (statement->Step(false)) ThrowDamaged("more parts than the blob names");
}

size_t StoredBlob::Read(uint64_t offset, void* out, size_t count) {
  auto* to = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < count && offset < m_Size) {
    // The part holding the offset: the last whose start is not beyond it.
    const auto after = std::upper_bound(m_Parts.begin(), m_Parts.end(), offset,
                                        [](uint64_t at, const Part& part) { return at < part.Start; });
    const auto index = static_cast<size_t>(after - m_Parts.begin()) - 1;
    const size_t n = ReadFromPart(index, offset - m_Parts[index].Start, to + done, count - done);
    done += n;
    offset += n;
  }
  return done;
}

size_t StoredBlob::ReadFromPart(size_t index, uint64_t within, unsigned char* out, size_t count) {
  const Part& part = m_Parts[index];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, part.Length - within));
  const std::shared_ptr<SQLiteHandleHolder>& handle = m_Handle;
  if (m_ReadFunction) {
    if (m_HeldIndex != index) {
      m_HeldIndex = SIZE_MAX;
      BlobBytes().swap(m_Held);
      m_Held.resize(static_cast<size_t>(part.Length));
      StoredPart stored(handle, part.RowId);
      m_ReadFunction.Read(stored,
                          PartPlace{static_cast<uint32_t>(index + 1), static_cast<uint32_t>(m_Parts.size())},
                          m_Held.data(), part.Length);
      m_HeldIndex = index;
    }
    std::memcpy(out, m_Held.data() + within, n);
  } else if (part.Compressed) {
    if (m_HeldIndex != index || m_Inflater == nullptr || m_Inflater->Position() > within) {
      m_Inflater.reset();
      m_HeldIndex = SIZE_MAX;
      m_Inflater = std::make_unique<PartInflater>(handle, part.RowId, part.Length);
      m_HeldIndex = index;
    }
    m_Inflater->Produce(nullptr, within - m_Inflater->Position());
    m_Inflater->Produce(out, n);
  } else {
    if (m_OpenIndex != index || m_OpenPart == nullptr) {
      m_OpenPart.reset();
      m_OpenPart = std::make_unique<StoredPart>(handle, part.RowId);
      m_OpenIndex = index;
    }
    static_cast<StoredPart&>(*m_OpenPart).ReadAt(within, out, n);
  }
  return n;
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
  return [level](BlobBytes& bytes, const PartPlace&) { return TryCompress(bytes, level); };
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
      const bool compressed =
          !part.empty() && transform(part, PartPlace{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(parts)});
      InsertPart(blobId, static_cast<int32_t>(i + 1), part.data(), origSize,
                 static_cast<int32_t>(part.size()), compressed, kReplace);
    }
  } catch (...) {
    NoteFailure();
    throw;
  }
}

std::unique_ptr<StoredBlobWriter> SQLiteWriter::OpenBlobStream(const std::string& name, PartStreamTransform transform) {
  return std::unique_ptr<StoredBlobWriter>(new StoredBlobWriter(*this, name, std::move(transform)));
}

void SQLiteWriter::RemoveLeftSpools() {
  VyrSAX::detail::RemoveLeftSpools(FolderOf(m_Imp->Connection->GetPath()));
}

void SQLiteWriter::InsertPartFilled(int64_t blobId, int32_t partNumber, int32_t origSize, uint64_t size,
                                    bool compressed, const std::function<void(const Encryption::PieceSink&)>& fill) {
  if (size > static_cast<uint64_t>(INT32_MAX)) throw std::logic_error("stored part beyond 2 GiB");
  auto statement = m_Imp->Connection->CreateStatement();
  statement->Prepare(kInsertPartReplaceSql);
  statement->BindInt64(1, blobId);
  statement->BindInt(2, partNumber);
  statement->BindInt(3, static_cast<int32_t>(size));
  statement->BindInt(4, compressed ? 1 : 0);
  statement->BindInt(5, origSize);
  statement->BindZeroBlob(6, static_cast<int64_t>(size));
  int64_t rowId = 0;
  {
    // The row id read must be the one of this insert.
    std::lock_guard<std::mutex> lock(m_Imp->Mutex);
    statement->Step(false);
    rowId = sqlite3_last_insert_rowid(statement->Handle());
  }
  IncrementalBlob part(statement->HandleHolder(), "blobs_parts", "blob_part_data", rowId, true);
  uint64_t at = 0;
  fill([&part, &at](const uint8_t* piece, size_t n) {
    if (n > part.Size() - at) throw std::logic_error("part longer than its stored size");
    part.Write(at, piece, n);
    at += n;
  });
  if (at != part.Size()) throw std::logic_error("part shorter than its stored size");
}

StoredBlobWriter::StoredBlobWriter(SQLiteWriter& writer, std::string name, PartStreamTransform transform)
    : m_Writer(writer), m_Name(std::move(name)), m_Transform(std::move(transform)) {
  const std::wstring& path = m_Writer.m_Imp->Connection->GetPath();
  m_Bytes = std::make_unique<VyrSAX::detail::ByteSpool>(kSpoolMemory, FolderOf(path), path);
}

StoredBlobWriter::~StoredBlobWriter() = default;

uint64_t StoredBlobWriter::Size() const { return m_Bytes->Size(); }

void StoredBlobWriter::Write(const void* bytes, size_t count) {
  try {
    m_Bytes->Append(bytes, count);
  } catch (...) {
    m_Writer.NoteFailure();
    throw;
  }
}

void StoredBlobWriter::Finish() {
  try {
    const uint64_t size = m_Bytes->Size();
    const uint64_t partSize = m_Writer.m_Imp->PartSize;
    const uint64_t parts = NumberOfParts(size, partSize);
    const int64_t blobId = m_Writer.InsertBlobRow(m_Name, static_cast<int32_t>(parts), SQLiteWriter::kReplace);
    for (uint64_t i = 0; i < parts; ++i) {
      const uint64_t begin = i * partSize;
      StorePart(blobId, PartPlace{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(parts)}, begin,
                std::min(partSize, size - begin));
    }
  } catch (...) {
    m_Writer.NoteFailure();
    throw;
  }
  m_Bytes->Clear();
}

// The row of a part is inserted at the size of its stored form and then
// filled, so that form is made twice: first only counted, then made again
// into the row. Nothing holds it in between, neither memory nor a file
// beside the spool, so the disk holds the spool and the document and no
// more. Both passes read the same pieces: deflate makes the same bytes
// again, an encryption draws a new nonce but makes as many.
void StoredBlobWriter::StorePart(int64_t blobId, const PartPlace& place, uint64_t begin, uint64_t length) {
  const auto number = static_cast<int32_t>(place.Number);
  const auto original = static_cast<int32_t>(length);
  // The one part of an empty blob is stored empty, without its transform.
  if (length == 0) {
    m_Writer.InsertPart(blobId, number, nullptr, 0, 0, false, SQLiteWriter::kReplace);
    return;
  }
  if (m_Transform) {
    uint64_t stored = 0;
    const bool compressed = m_Transform(place, length, m_Bytes->Pieces(begin, length),
                                        [&stored](const uint8_t*, size_t n) { stored += n; });
    m_Writer.InsertPartFilled(blobId, number, original, stored, compressed, [&](const Encryption::PieceSink& into) {
      if (m_Transform(place, length, m_Bytes->Pieces(begin, length), into) != compressed) {
        throw std::logic_error("part transformed otherwise the second time");
      }
    });
    return;
  }
  const int32_t level = m_Writer.m_Imp->CompressionLevel;
  uint64_t deflated = 0;
  if (level != 0 && length > 100 && DeflatesShorter(begin, length, level, deflated)) {
    m_Writer.InsertPartFilled(blobId, number, original, deflated, true, [&](const Encryption::PieceSink& into) {
      if (!Crypto::DeflatePieces(length, m_Bytes->Pieces(begin, length), into, level)) {
        throw std::runtime_error("part does not deflate the second time");
      }
    });
    return;
  }
  m_Writer.InsertPartFilled(blobId, number, original, length, false, [&](const Encryption::PieceSink& into) {
    const Encryption::PieceSource pieces = m_Bytes->Pieces(begin, length);
    const uint8_t* piece = nullptr;
    for (size_t n; (n = pieces(piece)) > 0;) into(piece, n);
  });
}

bool StoredBlobWriter::DeflatesShorter(uint64_t begin, uint64_t length, int32_t level, uint64_t& deflated) {
  // Thrown out of the deflation once it cannot end shorter: the rest of the
  // part need not be deflated to know it.
  struct NotShorter {};
  uint64_t count = 0;
  try {
    const Encryption::PieceSink counting = [&count, length](const uint8_t*, size_t n) {
      count += n;
      if (count >= length) throw NotShorter{};
    };
    if (!Crypto::DeflatePieces(length, m_Bytes->Pieces(begin, length), counting, level)) return false;
  } catch (const NotShorter&) {
    return false;
  }
  deflated = count;
  return true;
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
