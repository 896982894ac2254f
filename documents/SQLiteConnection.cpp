#include "documents/SQLiteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "documents/TextConversion.h"

namespace VyrSDK::FileIO::SQLite {

const char* const kBlobStoreSchema =
    "CREATE TABLE IF NOT EXISTS blobs (blob_id INTEGER PRIMARY KEY, blob_name VARCHAR(128) NOT "
    "NULL UNIQUE, number_of_parts INT NOT NULL); CREATE TABLE IF NOT EXISTS blobs_parts "
    "(blob_part_id INTEGER PRIMARY KEY, blob_id INTEGER NOT NULL, blob_part_number INTEGER NOT "
    "NULL, blob_part_size INT NOT NULL, is_blob_compressed INT NOT NULL, orig_size INT, "
    "blob_part_data BLOB NOT NULL, FOREIGN KEY(blob_id) REFERENCES blobs(blob_id) ON DELETE "
    "CASCADE); CREATE INDEX IF NOT EXISTS idx1 ON blobs(blob_name); CREATE INDEX IF NOT EXISTS "
    "idx2 ON blobs_parts(blob_id)";

namespace {

// Holds the handle's own mutex, so that a result and the error text read
// after it belong to the same call even when other threads use the handle.
class HandleLock {
 public:
  explicit HandleLock(sqlite3* handle) : m_Mutex(handle != nullptr ? sqlite3_db_mutex(handle) : nullptr) {
    if (m_Mutex != nullptr) sqlite3_mutex_enter(m_Mutex);
  }
  ~HandleLock() {
    if (m_Mutex != nullptr) sqlite3_mutex_leave(m_Mutex);
  }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  sqlite3_mutex* m_Mutex;
};

// A read-only connection's step may run this many times 1000 library
// instructions (a few tenths of a second) before it is interrupted; a real
// store's steps need a tiny fraction of it.
constexpr uint64_t kMaxProgressTicks = 20000;
constexpr int kInstructionsPerTick = 1000;

int EndRunawayStep(void* holder) {
  return ++static_cast<SQLiteHandleHolder*>(holder)->ProgressTicks > kMaxProgressTicks ? 1 : 0;
}

// Failures after which the library may end the transaction by itself: a
// statement that halts with one rolls the whole transaction back. That
// includes a blob's own statement, which halts only when the blob is closed,
// after the write that failed has returned.
bool MayEndTransaction(int32_t code) {
  return code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_NOMEM || code == SQLITE_INTERRUPT;
}

// Called with the handle's mutex held, once the library has ended the
// wanted transaction: keeps what ended it for every later call, the first
// failure that may end it or else `failure`, the one at hand (none: a
// rollback without a known cause).
void KeepLostTransaction(SQLiteHandleHolder& holder, const SQLiteError* failure) {
  if (!holder.LostTransactionMessage.empty()) return;
  if (!holder.FirstFailureMessage.empty()) {
    holder.LostTransactionMessage = holder.FirstFailureMessage;
    holder.LostTransactionCode = holder.FirstFailureCode;
    holder.LostTransactionSystemError = holder.FirstFailureSystemError;
  } else if (failure != nullptr) {
    holder.LostTransactionMessage = failure->what();
    holder.LostTransactionCode = failure->Code;
    holder.LostTransactionSystemError = failure->SystemError;
  } else {
    holder.LostTransactionMessage = "the transaction was rolled back";
    holder.LostTransactionCode = SQLITE_ABORT;
    holder.LostTransactionSystemError = 0;
  }
}

SQLiteError LostTransactionError(SQLiteHandleHolder& holder) {
  KeepLostTransaction(holder, nullptr);
  return SQLiteError(holder.LostTransactionMessage, holder.LostTransactionCode, holder.LostTransactionSystemError);
}

// Called with the handle's mutex held, before a statement runs: once the
// library has ended the wanted transaction, nothing may run outside it.
void ThrowIfTransactionLost(SQLiteHandleHolder& holder) {
  if (!holder.TransactionWanted || sqlite3_get_autocommit(holder.Get()) == 0) return;
  throw LostTransactionError(holder);
}

// Called with the handle's mutex held, after a failure: keeps the first
// failure that may end the wanted transaction, and what ended it when the
// library has.
void NoteIfTransactionLost(SQLiteHandleHolder& holder, const SQLiteError& error) {
  if (!holder.TransactionWanted) return;
  if (holder.FirstFailureMessage.empty() && MayEndTransaction(error.Code)) {
    holder.FirstFailureMessage = error.what();
    holder.FirstFailureCode = error.Code;
    holder.FirstFailureSystemError = error.SystemError;
  }
  if (sqlite3_get_autocommit(holder.Get()) != 0) KeepLostTransaction(holder, &error);
}

void ExecOrThrow(SQLiteHandleHolder& holder, const char* sql) {
  sqlite3* handle = holder.Get();
  HandleLock lock(handle);
  holder.ProgressTicks = 0;
  if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return;
  SQLiteError error(handle);
  NoteIfTransactionLost(holder, error);
  throw error;
}

void ExecOrThrow(sqlite3* handle, const char* sql) {
  HandleLock lock(handle);
  if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw SQLiteError(handle);
}

[[noreturn]] void ThrowNotAStore(const std::string& what) {
  throw SQLiteError("not a document store: " + what, SQLITE_CORRUPT);
}

// "blobs" and "blobs_parts" as the schema makes them: plain tables, exactly
// these columns, none generated (a generated column could make a reader
// allocate or compute anything).
void VerifySchema(const std::shared_ptr<SQLiteHandleHolder>& holder) {
  struct Table {
    const char* name;
    std::vector<std::string> columns;
  };
  const Table tables[] = {
      {"blobs", {"blob_id", "blob_name", "number_of_parts"}},
      {"blobs_parts",
       {"blob_part_id", "blob_id", "blob_part_number", "blob_part_size", "is_blob_compressed", "orig_size",
        "blob_part_data"}},
  };
  for (const Table& table : tables) {
    SQLiteStatement kind(holder);
    kind.Prepare("SELECT type, sql FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    kind.BindText(1, table.name);
    if (!kind.Step(false)) ThrowNotAStore(std::string("no table ") + table.name);
    if (kind.ColumnText(0) != "table") ThrowNotAStore(std::string(table.name) + " is a " + kind.ColumnText(0));
    if (sqlite3_strnicmp(kind.ColumnText(1).c_str(), "CREATE TABLE", 12) != 0)
      ThrowNotAStore(std::string(table.name) + " is not a plain table");
    SQLiteStatement columns(holder);
    columns.Prepare("SELECT name, hidden FROM pragma_table_xinfo(?) ORDER BY cid");
    columns.BindText(1, table.name);
    std::vector<std::string> found;
    while (columns.Step(false)) {
      if (columns.ColumnInt(1) != 0) ThrowNotAStore(std::string(table.name) + " has a generated column");
      found.push_back(columns.ColumnText(0));
    }
    if (found != table.columns) ThrowNotAStore(std::string(table.name) + " has other columns");
  }
}

// A file this process may read but not append to.
bool IsReadOnlyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const int readable = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (readable < 0) return false;
  ::close(readable);
  const int appendable = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (appendable < 0) return true;
  ::close(appendable);
  return false;
}

// The file the library has open for the main database, to be read and
// written past its pages; null when it gives none.
sqlite3_file* MainFile(sqlite3* handle) noexcept {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  return file != nullptr && file->pMethods != nullptr ? file : nullptr;
}

// The file format's big-endian integers.
uint32_t BigEndian32(const unsigned char* at) {
  return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

// What the header says of the file's pages: their size (512 to 65536) and
// number (0 when the header is no database's).
struct PageLayout {
  uint32_t Size = 0;
  uint32_t Count = 0;
  uint32_t FirstFreeTrunk = 0;
  uint32_t FreeCount = 0;
};

PageLayout LayoutOf(const unsigned char (&header)[100], int64_t fileSize) {
  PageLayout layout;
  const uint32_t size = (static_cast<uint32_t>(header[16]) << 8) | header[17];
  layout.Size = size == 1 ? 65536 : size;
  if (layout.Size < 512 || layout.Size > 65536 || (layout.Size & (layout.Size - 1)) != 0) {
    layout.Size = 0;
    return layout;
  }
  // The page count is valid while written by the change that the counter names.
  const uint32_t counted = BigEndian32(header + 28);
  layout.Count = counted != 0 && BigEndian32(header + 92) == BigEndian32(header + 24)
                     ? counted
                     : static_cast<uint32_t>(fileSize / layout.Size);
  layout.FirstFreeTrunk = BigEndian32(header + 32);
  layout.FreeCount = BigEndian32(header + 36);
  return layout;
}

// Calls visit(page) for every leaf page of the free list, in list order;
// false when a read failed, the list does not hold together, or visit
// answered false. Allocates nothing.
template <class Visit>
bool ForEachFreeLeaf(sqlite3_file* file, const PageLayout& layout, Visit&& visit) noexcept {
  uint32_t trunk = layout.FirstFreeTrunk;
  uint32_t left = layout.FreeCount;
  const uint32_t maxLeaves = layout.Size / 4 - 2;
  while (trunk != 0) {
    if (left == 0 || trunk > layout.Count) return false;
    --left;
    const int64_t at = static_cast<int64_t>(trunk - 1) * layout.Size;
    unsigned char head[8];
    if (file->pMethods->xRead(file, head, sizeof head, at) != SQLITE_OK) return false;
    const uint32_t leaves = BigEndian32(head + 4);
    if (leaves > maxLeaves || leaves > left) return false;
    unsigned char numbers[256];
    for (uint32_t done = 0; done < leaves;) {
      const uint32_t n = std::min<uint32_t>(leaves - done, sizeof numbers / 4);
      if (file->pMethods->xRead(file, numbers, static_cast<int>(n * 4), at + 8 + 4 * static_cast<int64_t>(done)) !=
          SQLITE_OK) {
        return false;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t page = BigEndian32(numbers + 4 * i);
        if (page < 2 || page > layout.Count || !visit(page)) return false;
      }
      done += n;
    }
    left -= leaves;
    trunk = BigEndian32(head);
  }
  return true;
}

// Whether `length` bytes from `at` are all zero; reading them costs at most
// what is left of `budget`.
bool ZeroBytes(sqlite3_file* file, int64_t at, int64_t length, std::vector<unsigned char>& buffer, int64_t& budget) {
  if (length > budget) return false;
  budget -= length;
  for (int64_t done = 0; done < length;) {
    const int n = static_cast<int>(std::min<int64_t>(length - done, static_cast<int64_t>(buffer.size())));
    if (file->pMethods->xRead(file, buffer.data(), n, at + done) != SQLITE_OK) return false;
    for (int i = 0; i < n; ++i) {
      if (buffer[static_cast<size_t>(i)] != 0) return false;
    }
    done += n;
  }
  return true;
}

bool WriteZeros(sqlite3_file* file, int64_t at, int64_t length) noexcept {
  static const unsigned char kZeros[4096] = {};
  for (int64_t done = 0; done < length;) {
    const int n = static_cast<int>(std::min<int64_t>(length - done, sizeof kZeros));
    if (file->pMethods->xWrite(file, kZeros, n, at + done) != SQLITE_OK) return false;
    done += n;
  }
  return true;
}

// Reading the free pages and the bytes past the pages as a save begins
// costs at most this much; a file with more of them is given back its
// length only.
constexpr int64_t kMaxCheckedBytes = int64_t{64} << 20;

}  // namespace

SQLiteError::SQLiteError(sqlite3* handle) : SQLiteError("out of memory", SQLITE_NOMEM) {
  if (handle == nullptr) return;
  HandleLock lock(handle);
  static_cast<std::runtime_error&>(*this) = std::runtime_error(sqlite3_errmsg(handle));
  Code = sqlite3_errcode(handle) & 0xFF;
  SystemError = sqlite3_system_errno(handle);
  // A write that fails while a commit writes its pages (a file size limit
  // met there) leaves the library's number empty; the database file keeps
  // the number of its last failed system call.
  if (SystemError == 0 && Code == SQLITE_IOERR) {
    int fileError = 0;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_LAST_ERRNO, &fileError) == SQLITE_OK && fileError > 0) {
      SystemError = fileError;
    }
  }
}

SQLiteHandleHolder::~SQLiteHandleHolder() {
  if (m_Handle != nullptr) sqlite3_close_v2(m_Handle);
}

SQLiteStatement::SQLiteStatement(std::shared_ptr<SQLiteHandleHolder> handle)
    : m_Handle(std::move(handle)) {}

SQLiteStatement::~SQLiteStatement() {
  if (m_Statement != nullptr) sqlite3_finalize(m_Statement);
  m_Statement = nullptr;
}

void SQLiteStatement::Execute(const char* sql) { ExecOrThrow(*m_Handle, sql); }

void SQLiteStatement::Prepare(const char* sql) {
  HandleLock lock(Handle());
  if (m_Statement != nullptr) {
    sqlite3_finalize(m_Statement);
    m_Statement = nullptr;
  }
  // prepare_v2: a failing step reports its own result code, not a generic error.
  Check(sqlite3_prepare_v2(Handle(), sql, static_cast<int>(std::strlen(sql) + 1), &m_Statement,
                           nullptr));
}

void SQLiteStatement::Check(int result) {
  if (result != SQLITE_OK) throw SQLiteError(Handle());
}

void SQLiteStatement::BindText(int index, const std::string& text) {
  HandleLock lock(Handle());
  Check(sqlite3_bind_text(m_Statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT));
}

void SQLiteStatement::BindInt(int index, int32_t value) {
  HandleLock lock(Handle());
  Check(sqlite3_bind_int(m_Statement, index, value));
}

void SQLiteStatement::BindInt64(int index, int64_t value) {
  HandleLock lock(Handle());
  Check(sqlite3_bind_int64(m_Statement, index, value));
}

void SQLiteStatement::BindBlob(int index, const void* data, int32_t size) {
  HandleLock lock(Handle());
  // A null pointer would bind NULL, which the NOT NULL data column refuses.
  static const char kNoBytes = 0;
  Check(sqlite3_bind_blob(m_Statement, index, size > 0 ? data : &kNoBytes, size, SQLITE_TRANSIENT));
}

void SQLiteStatement::BindZeroBlob(int index, int64_t size) {
  HandleLock lock(Handle());
  Check(sqlite3_bind_zeroblob64(m_Statement, index, static_cast<sqlite3_uint64>(size)));
}

bool SQLiteStatement::Step(bool rowRequired) {
  HandleLock lock(Handle());
  ThrowIfTransactionLost(*m_Handle);
  m_Handle->ProgressTicks = 0;
  const int result = sqlite3_step(m_Statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE && !rowRequired) return false;
  if (result == SQLITE_DONE) throw SQLiteError(sqlite3_errstr(SQLITE_DONE), SQLITE_DONE);
  SQLiteError error(Handle());
  NoteIfTransactionLost(*m_Handle, error);
  throw error;
}

int32_t SQLiteStatement::ColumnInt(int column) { return sqlite3_column_int(m_Statement, column); }

int64_t SQLiteStatement::ColumnInt64(int column) { return sqlite3_column_int64(m_Statement, column); }

std::string SQLiteStatement::ColumnText(int column) {
  const unsigned char* text = sqlite3_column_text(m_Statement, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(m_Statement, column)));
}

const void* SQLiteStatement::ColumnBlob(int column) {
  return sqlite3_column_blob(m_Statement, column);
}

int32_t SQLiteStatement::ColumnBytes(int column) {
  return sqlite3_column_bytes(m_Statement, column);
}

IncrementalBlob::IncrementalBlob(std::shared_ptr<SQLiteHandleHolder> handle, const char* table, const char* column,
                                 int64_t rowId, bool write)
    : m_Handle(std::move(handle)) {
  HandleLock lock(m_Handle->Get());
  if (sqlite3_blob_open(m_Handle->Get(), "main", table, column, rowId, write ? 1 : 0, &m_Blob) != SQLITE_OK) {
    const SQLiteError error(m_Handle->Get());
    NoteIfTransactionLost(*m_Handle, error);
    sqlite3_blob_close(m_Blob);
    m_Blob = nullptr;
    throw error;
  }
  m_Size = static_cast<uint64_t>(sqlite3_blob_bytes(m_Blob));
}

IncrementalBlob::~IncrementalBlob() {
  if (m_Blob != nullptr) sqlite3_blob_close(m_Blob);
}

// Blob values stay below 2^31 bytes, so one call of the library takes any count.
void IncrementalBlob::Read(uint64_t offset, void* out, size_t count) {
  if (count == 0) return;
  HandleLock lock(m_Handle->Get());
  if (sqlite3_blob_read(m_Blob, out, static_cast<int>(count), static_cast<int>(offset)) != SQLITE_OK) {
    throw SQLiteError(m_Handle->Get());
  }
}

void IncrementalBlob::Write(uint64_t offset, const void* bytes, size_t count) {
  if (count == 0) return;
  HandleLock lock(m_Handle->Get());
  ThrowIfTransactionLost(*m_Handle);
  if (sqlite3_blob_write(m_Blob, bytes, static_cast<int>(count), static_cast<int>(offset)) != SQLITE_OK) {
    SQLiteError error(m_Handle->Get());
    NoteIfTransactionLost(*m_Handle, error);
    throw error;
  }
}

namespace SQLiteConnections {

struct SQLiteConnection::Imp {
  // The file as the last transaction begun found it: what the journal does
  // not give back when a save fails.
  struct FileBefore {
    bool Known = false;
    unsigned char Header[100] = {};
    int64_t Size = 0;
    // The library takes these without reading them, and may write them
    // without keeping them in the journal.
    bool FreePagesZero = false;
    bool TailZero = false;  // the bytes past the pages
  };

  ~Imp() {
    sqlite3_finalize(HoldStatement);
    sqlite3_finalize(LetGoStatement);
  }

  std::wstring Path;
  bool InTransaction = false;
  std::shared_ptr<SQLiteHandleHolder> Handle;
  // Prepared as a connection for writing opens, so that a failed save
  // needs no memory to run them.
  sqlite3_stmt* HoldStatement = nullptr;   // "BEGIN EXCLUSIVE"
  sqlite3_stmt* LetGoStatement = nullptr;  // "ROLLBACK"
  bool Held = false;
  FileBefore Before;

  void Open(bool create);
  void Run(const char* sql) {
    SQLiteStatement statement(Handle);
    statement.Execute(sql);
  }
  // The library ended the transaction by itself (the handle's mutex held).
  bool TransactionLost() const { return sqlite3_get_autocommit(Handle->Get()) != 0; }
  void NoteFileBefore();
  void GiveFileBack(sqlite3_file* file) noexcept;
  void EndTransaction() noexcept {
    HandleLock lock(Handle->Get());
    InTransaction = false;
    Handle->TransactionWanted = false;
    Handle->LostTransactionMessage.clear();
    Handle->LostTransactionCode = 0;
    Handle->LostTransactionSystemError = 0;
    Handle->FirstFailureMessage.clear();
    Handle->FirstFailureCode = 0;
    Handle->FirstFailureSystemError = 0;
  }
};

namespace {

std::shared_ptr<SQLiteHandleHolder> OpenHandle(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  // The asynchronous writer shares the handle between threads.
  const int result = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto holder = std::make_shared<SQLiteHandleHolder>(raw);
  if (result != SQLITE_OK) throw SQLiteError(raw);
  // Any file that starts like a database may reach us: its schema may not
  // run functions with side effects, nor corrupt it on purpose.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  return holder;
}

// True when the read-only connection found the journal of a write that never
// finished: reading needs it rolled back first. Other failures are raised.
bool FindsHotJournal(sqlite3* handle) {
  HandleLock lock(handle);
  if (sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK)
    return false;
  if (sqlite3_extended_errcode(handle) == SQLITE_READONLY_ROLLBACK) return true;
  throw SQLiteError(handle);
}

// Reading the file through a read-write connection makes the library roll
// the journal back, and the connection goes again.
void RollBackHotJournal(const std::string& path) {
  const auto holder = OpenHandle(path, SQLITE_OPEN_READWRITE);
  sqlite3* handle = holder->Get();
  HandleLock lock(handle);
  if (sqlite3_exec(handle, "PRAGMA synchronous = FULL; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    const SQLiteError cause(handle);
    throw SQLiteError(std::string("an interrupted save cannot be rolled back: ") + cause.what(), cause.Code);
  }
}

}  // namespace

void SQLiteConnection::Imp::Open(bool create) {
  const std::string path = VyrSAX::WStringToUtf8(Path);
  // An empty name would open a private temporary database.
  if (path.empty()) throw SQLiteError(sqlite3_errstr(SQLITE_CANTOPEN), SQLITE_CANTOPEN);
  if (create) {
    if (IsReadOnlyFile(path)) throw SQLiteError(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
    Handle = OpenHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  } else {
    // A reader never writes: not even a journal or a changed header.
    Handle = OpenHandle(path, SQLITE_OPEN_READONLY);
    if (FindsHotJournal(Handle->Get())) {
      Handle.reset();
      RollBackHotJournal(path);
      Handle = OpenHandle(path, SQLITE_OPEN_READONLY);
    }
    sqlite3_progress_handler(Handle->Get(), kInstructionsPerTick, &EndRunawayStep, Handle.get());
  }
  sqlite3* raw = Handle->Get();
  // A commit returns once the data are on the disk.
  ExecOrThrow(raw, "PRAGMA synchronous = FULL");
  ExecOrThrow(raw, "PRAGMA encoding = \"UTF-8\"");
  ExecOrThrow(raw, "PRAGMA foreign_keys = ON");
  if (create) {
    ExecOrThrow(raw, kBlobStoreSchema);
    VerifySchema(Handle);
    HandleLock lock(raw);
    if (sqlite3_prepare_v2(raw, "BEGIN EXCLUSIVE", -1, &HoldStatement, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(raw, "ROLLBACK", -1, &LetGoStatement, nullptr) != SQLITE_OK) {
      throw SQLiteError(raw);
    }
  }
}

// Called in the transaction just begun: a read takes the lock that keeps
// other writers' commits out until it ends, and the file is noted under it.
void SQLiteConnection::Imp::NoteFileBefore() {
  Before.Known = false;
  sqlite3* handle = Handle->Get();
  HandleLock lock(handle);
  sqlite3_file* file = MainFile(handle);
  if (file == nullptr || sqlite3_exec(handle, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  sqlite3_int64 size = 0;
  if (file->pMethods->xRead(file, Before.Header, sizeof Before.Header, 0) != SQLITE_OK ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    return;
  }
  Before.Size = size;
  const PageLayout layout = LayoutOf(Before.Header, size);
  if (layout.Size == 0) return;
  std::vector<unsigned char> buffer(layout.Size);
  int64_t budget = kMaxCheckedBytes;
  Before.FreePagesZero = ForEachFreeLeaf(file, layout, [&](uint32_t page) {
    return ZeroBytes(file, static_cast<int64_t>(page - 1) * layout.Size, layout.Size, buffer, budget);
  });
  const int64_t pagesEnd = static_cast<int64_t>(layout.Count) * layout.Size;
  Before.TailZero = size <= pagesEnd || ZeroBytes(file, pagesEnd, size - pagesEnd, buffer, budget);
  Before.Known = true;
}

// Under the exclusive lock, once the journal is played back: the free pages
// and the bytes past the pages get their zeros back, the file its length.
void SQLiteConnection::Imp::GiveFileBack(sqlite3_file* file) noexcept {
  unsigned char header[100];
  if (!Before.Known || file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
      std::memcmp(header, Before.Header, sizeof header) != 0) {
    return;  // someone committed since the save began: the file is theirs
  }
  const PageLayout layout = LayoutOf(header, Before.Size);
  if (layout.Size == 0) return;
  if (Before.FreePagesZero) {
    ForEachFreeLeaf(file, layout, [&](uint32_t page) {
      return WriteZeros(file, static_cast<int64_t>(page - 1) * layout.Size, layout.Size);
    });
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return;
  const int64_t pagesEnd = static_cast<int64_t>(layout.Count) * layout.Size;
  // Cut to the pages and grown again: the bytes past them read as zeros.
  if (Before.TailZero && size > pagesEnd) {
    if (file->pMethods->xTruncate(file, pagesEnd) != SQLITE_OK) return;
    size = pagesEnd;
  }
  // Never short of the pages, whatever the file was before.
  const int64_t length = std::max<int64_t>(Before.Size, pagesEnd);
  if (size != length && file->pMethods->xTruncate(file, length) != SQLITE_OK) return;
  file->pMethods->xSync(file, SQLITE_SYNC_FULL);
}

SQLiteConnection::SQLiteConnection(const std::wstring& path, int openMode)
    : m_Imp(std::make_unique<Imp>()) {
  m_Imp->Path = path;
  m_Imp->Open(openMode != 0);
}

SQLiteConnection::~SQLiteConnection() {
  try {
    RollbackTransaction();
  } catch (const SQLiteError&) {
    // Closing the handle ends the transaction without committing it.
  }
}

std::shared_ptr<SQLiteStatement> SQLiteConnection::CreateStatement() {
  return std::make_shared<SQLiteStatement>(m_Imp->Handle);
}

void SQLiteConnection::BeginTransaction(int64_t sizeHint, int32_t chunkSize) {
  if (m_Imp->InTransaction) return;
  m_Imp->Run("BEGIN");
  sqlite3* handle = m_Imp->Handle->Get();
  {
    HandleLock lock(handle);
    m_Imp->Handle->TransactionWanted = true;
    m_Imp->Handle->LostTransactionMessage.clear();
    m_Imp->Handle->FirstFailureMessage.clear();
  }
  // Before the expected size grows the file.
  try {
    m_Imp->NoteFileBefore();
  } catch (const std::bad_alloc&) {
    m_Imp->Before.Known = false;  // a failed save then gives back what the journal keeps, no more
  }
  int chunk = chunkSize;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
  m_Imp->InTransaction = true;
  sqlite3_int64 hint = sizeHint;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_SIZE_HINT, &hint);
}

void SQLiteConnection::CommitTransaction() {
  if (!m_Imp->InTransaction) return;
  std::optional<SQLiteError> failure;
  {
    HandleLock lock(m_Imp->Handle->Get());
    if (m_Imp->TransactionLost()) failure.emplace(LostTransactionError(*m_Imp->Handle));
  }
  if (failure) {
    m_Imp->EndTransaction();
    throw *failure;
  }
  try {
    m_Imp->Run("COMMIT");
  } catch (const SQLiteError&) {
    // A commit the library gave up on ends the transaction; one that can
    // still be retried or rolled back leaves it open.
    bool ended = false;
    {
      HandleLock lock(m_Imp->Handle->Get());
      ended = m_Imp->TransactionLost();
    }
    if (ended) m_Imp->EndTransaction();
    throw;
  }
  m_Imp->EndTransaction();
}

void SQLiteConnection::RollbackTransaction() {
  if (!m_Imp->InTransaction) return;
  bool ended = false;
  {
    HandleLock lock(m_Imp->Handle->Get());
    ended = m_Imp->TransactionLost();
  }
  if (!ended) m_Imp->Run("ROLLBACK");
  m_Imp->EndTransaction();
}

bool SQLiteConnection::InTransaction() const {
  if (!m_Imp->InTransaction) return false;
  HandleLock lock(m_Imp->Handle->Get());
  return !m_Imp->TransactionLost();
}

const std::wstring& SQLiteConnection::GetPath() const { return m_Imp->Path; }

bool SQLiteConnection::HoldAfterFailure() noexcept {
  Imp& imp = *m_Imp;
  if (imp.Held) return true;
  if (imp.HoldStatement == nullptr || imp.LetGoStatement == nullptr) return false;
  sqlite3* handle = imp.Handle->Get();
  HandleLock lock(handle);
  // A rollback of this connection's transaction that failed: tried once more.
  if (imp.InTransaction) {
    if (sqlite3_get_autocommit(handle) == 0) {
      sqlite3_step(imp.LetGoStatement);
      sqlite3_reset(imp.LetGoStatement);
    }
    imp.EndTransaction();
  }
  // Another transaction on a connection others share is theirs to end.
  if (sqlite3_get_autocommit(handle) == 0) return false;
  sqlite3_file* file = MainFile(handle);
  if (file == nullptr) return false;
  // Played back and cut to the pages' end exactly, not to a growth step.
  int wholePages = 0;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_CHUNK_SIZE, &wholePages);
  const int result = sqlite3_step(imp.HoldStatement);
  sqlite3_reset(imp.HoldStatement);
  if (result != SQLITE_DONE) return false;
  imp.Held = true;
  // A journal the library took for none to play back (the failure came
  // before its header was flushed) belongs to no one while the hold lasts,
  // unless the name leads to another database now.
  int moved = 0;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved == 0) {
    const char* journal = sqlite3_filename_journal(sqlite3_db_filename(handle, "main"));
    if (journal != nullptr && journal[0] != '\0') ::unlink(journal);
  }
  imp.GiveFileBack(file);
  return true;
}

void SQLiteConnection::LetGo() noexcept {
  Imp& imp = *m_Imp;
  if (!imp.Held) return;
  HandleLock lock(imp.Handle->Get());
  sqlite3_step(imp.LetGoStatement);
  sqlite3_reset(imp.LetGoStatement);
  imp.Held = false;
}

bool SQLiteConnection::ReadFileHeader(unsigned char (&header)[100]) noexcept {
  sqlite3* handle = m_Imp->Handle->Get();
  HandleLock lock(handle);
  sqlite3_file* file = MainFile(handle);
  return file != nullptr && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK;
}

bool SQLiteConnection::FileMoved() noexcept {
  sqlite3* handle = m_Imp->Handle->Get();
  HandleLock lock(handle);
  int moved = 0;
  return sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

}  // namespace SQLiteConnections

void VerifyBlobStoreSchema(SQLiteConnection& connection) {
  auto statement = connection.CreateStatement();
  // The statement carries the connection's handle holder.
  VerifySchema(statement->HandleHolder());
}

}  // namespace VyrSDK::FileIO::SQLite
