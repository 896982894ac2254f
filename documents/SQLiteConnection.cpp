#include "documents/SQLiteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

void ExecOrThrow(sqlite3* handle, const char* sql) {
  HandleLock lock(handle);
  if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw SQLiteError(handle);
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

void SQLiteStatement::Execute(const char* sql) { ExecOrThrow(Handle(), sql); }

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

bool SQLiteStatement::Step(bool rowRequired) {
  HandleLock lock(Handle());
  const int result = sqlite3_step(m_Statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE && !rowRequired) return false;
  if (result == SQLITE_DONE) throw SQLiteError(sqlite3_errstr(SQLITE_DONE), SQLITE_DONE);
  throw SQLiteError(Handle());
}

int32_t SQLiteStatement::ColumnInt(int column) { return sqlite3_column_int(m_Statement, column); }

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
};

void SQLiteConnection::Imp::Open(bool create) {
  const std::string path = VyrSAX::WStringToUtf8(Path);
  // An empty name would open a private temporary database.
  if (path.empty()) throw SQLiteError(sqlite3_errstr(SQLITE_CANTOPEN), SQLITE_CANTOPEN);
  // A reader never writes: not even a journal or a changed header.
  int flags = SQLITE_OPEN_READONLY;
  if (create) {
    if (IsReadOnlyFile(path)) throw SQLiteError(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
    flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  // The asynchronous writer shares the handle between threads.
  flags |= SQLITE_OPEN_FULLMUTEX;
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  auto holder = std::make_shared<SQLiteHandleHolder>(raw);
  if (result != SQLITE_OK) throw SQLiteError(raw);
  Handle = holder;
  if (!create) {
    // Any file that starts like a database reaches the reader: its schema
    // may not run functions with side effects, nor corrupt it on purpose.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  }
  ExecOrThrow(raw, "PRAGMA synchronous = OFF");
  ExecOrThrow(raw, "PRAGMA encoding = \"UTF-8\"");
  ExecOrThrow(raw, "PRAGMA foreign_keys = ON");
  if (create) ExecOrThrow(raw, kBlobStoreSchema);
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
  int chunk = chunkSize;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
  m_Imp->InTransaction = true;
  sqlite3_int64 hint = sizeHint;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_SIZE_HINT, &hint);
}

void SQLiteConnection::CommitTransaction() {
  if (!m_Imp->InTransaction) return;
  m_Imp->Run("COMMIT");
  m_Imp->InTransaction = false;
}

void SQLiteConnection::RollbackTransaction() {
  if (!m_Imp->InTransaction) return;
  m_Imp->Run("ROLLBACK");
  m_Imp->InTransaction = false;
}

bool SQLiteConnection::InTransaction() const { return m_Imp->InTransaction; }

const std::wstring& SQLiteConnection::GetPath() const { return m_Imp->Path; }

}  // namespace SQLiteConnections
}  // namespace VyrSDK::FileIO::SQLite
