#include "documents/SQLiteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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
  std::wstring Path;
  bool InTransaction = false;
  std::shared_ptr<SQLiteHandleHolder> Handle;

  void Open(bool create);
  void Run(const char* sql) {
    SQLiteStatement statement(Handle);
    statement.Execute(sql);
  }
  // The library ended the transaction by itself (the handle's mutex held).
  bool TransactionLost() const { return sqlite3_get_autocommit(Handle->Get()) != 0; }
  void EndTransaction() {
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
  }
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

}  // namespace SQLiteConnections

void VerifyBlobStoreSchema(SQLiteConnection& connection) {
  auto statement = connection.CreateStatement();
  // The statement carries the connection's handle holder.
  VerifySchema(statement->HandleHolder());
}

}  // namespace VyrSDK::FileIO::SQLite
