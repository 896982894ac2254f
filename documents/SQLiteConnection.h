#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

// A thin layer over the SQLite library for the SQLite document container: a
// connection owns one database file, statements share its handle, and every
// failing library call is raised as SQLiteError.
//
// Threads: the library runs serialized (each handle has its own recursive
// mutex), so one connection and its statements may be used from several
// threads; one statement object belongs to one thread at a time. The
// transaction state is used only by the thread that opens and closes a
// container.
namespace VyrSDK::FileIO::SQLite {

// The library's error text and primary result code at the moment of a
// failure, and the error number of the system call under it, if one failed.
class SQLiteError : public std::runtime_error {
 public:
  SQLiteError(const std::string& message, int32_t code, int32_t systemError = 0)
      : std::runtime_error(message), Code(code), SystemError(systemError) {}
  // The message, code and system error number the handle reports now (null
  // handle: out of memory).
  explicit SQLiteError(sqlite3* handle);
  int32_t Code;
  // errno of the failed system call (sqlite3_system_errno, or for an I/O
  // error without it the database file's last failed call); 0 when none is
  // known, as after a write the system cut short (the library then says
  // SQLITE_FULL).
  int32_t SystemError = 0;
};

// Owns one database handle; closes it (sqlite3_close_v2) when the last owner
// lets go, so a handle whose statements are alive closes after the last of them.
//
// It also knows whether the connection's transaction is meant to be open.
// The library ends a transaction by itself after some failures (a full disk,
// an I/O error); statements stepped afterwards would each commit on their
// own. So once that happened every further step is refused with the error
// that ended the transaction: the first failure of the transaction after
// which the library may end it. That may be a failure met before the
// transaction ended, as a blob write that a full disk refused, which ends
// it only when the blob is closed. The fields below are guarded by the
// handle's own mutex.
class SQLiteHandleHolder {
 public:
  explicit SQLiteHandleHolder(sqlite3* handle) : m_Handle(handle) {}
  ~SQLiteHandleHolder();
  SQLiteHandleHolder(const SQLiteHandleHolder&) = delete;
  SQLiteHandleHolder& operator=(const SQLiteHandleHolder&) = delete;
  sqlite3* Get() const { return m_Handle; }

  bool TransactionWanted = false;
  // Message, primary code and system error number of the failure that made
  // the library end the wanted transaction; empty while it is open.
  std::string LostTransactionMessage;
  int32_t LostTransactionCode = 0;
  int32_t LostTransactionSystemError = 0;
  // The first failure since the wanted transaction began after which the
  // library may end it (a full disk, an I/O error, memory, an interrupt),
  // whether or not it has ended it yet; empty while there was none.
  std::string FirstFailureMessage;
  int32_t FirstFailureCode = 0;
  int32_t FirstFailureSystemError = 0;
  // Steps of a read-only connection: the progress handler ends one that runs away.
  uint64_t ProgressTicks = 0;

 private:
  sqlite3* m_Handle;
};

// One statement; made only by SQLiteConnection::CreateStatement. It keeps the
// database handle alive on its own. Bind and column indexes are those of the
// library: binds from 1, columns from 0.
class SQLiteStatement {
 public:
  explicit SQLiteStatement(std::shared_ptr<SQLiteHandleHolder> handle);
  ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  // Runs the text at once (sqlite3_exec, no rows delivered).
  void Execute(const char* sql);
  void Prepare(const char* sql);
  // 0 passes; any other result raises SQLiteError.
  void Check(int result);
  // The statement keeps its own copy of bound texts and blobs, so the
  // caller's may go before the statement runs.
  void BindText(int index, const std::string& text);
  void BindInt(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  // `size` bytes at `data`; size 0 binds an empty blob, never NULL.
  void BindBlob(int index, const void* data, int32_t size);
  // A blob of `size` zero bytes, which the library never holds; an
  // IncrementalBlob then fills it.
  void BindZeroBlob(int index, int64_t size);
  // True for a row; false at the end unless a row is required. Every other
  // result, and the end when a row is required, raises SQLiteError.
  bool Step(bool rowRequired);
  int32_t ColumnInt(int column);
  int64_t ColumnInt64(int column);
  // Zero-terminated UTF-8; empty for NULL.
  std::string ColumnText(int column);
  // The column's bytes and their number as the library reports it.
  const void* ColumnBlob(int column);
  int32_t ColumnBytes(int column);
  sqlite3* Handle() const { return m_Handle->Get(); }
  const std::shared_ptr<SQLiteHandleHolder>& HandleHolder() const { return m_Handle; }

 private:
  std::shared_ptr<SQLiteHandleHolder> m_Handle;
  sqlite3_stmt* m_Statement = nullptr;
};

// One blob value of a table, opened for reading or writing it piece by
// piece (the library's incremental blob I/O) without holding it; its size
// is fixed. Failures raise SQLiteError. It keeps the handle alive.
class IncrementalBlob {
 public:
  IncrementalBlob(std::shared_ptr<SQLiteHandleHolder> handle, const char* table, const char* column, int64_t rowId,
                  bool write);
  ~IncrementalBlob();
  IncrementalBlob(const IncrementalBlob&) = delete;
  IncrementalBlob& operator=(const IncrementalBlob&) = delete;

  uint64_t Size() const { return m_Size; }
  // `count` bytes at `offset`, which the caller keeps within Size().
  void Read(uint64_t offset, void* out, size_t count);
  void Write(uint64_t offset, const void* bytes, size_t count);

 private:
  std::shared_ptr<SQLiteHandleHolder> m_Handle;
  sqlite3_blob* m_Blob = nullptr;
  uint64_t m_Size = 0;
};

namespace SQLiteConnections {

// One open database file, held in shared ownership (std::make_shared).
//
// openMode 0 opens an existing database read-only: reading never changes
// the file, except that a save killed half-way (its rollback journal still
// beside the file) is rolled back first, through a read-write connection
// opened for that alone, so the previous content loads. A step of a
// read-only connection that runs for more than about 10^8 library
// instructions (a view or a damaged file that never ends) is interrupted
// (SQLiteError, code 9).
//
// Any other value opens the file for writing, creating a missing file and
// the blob store's schema, with full synchronous writes (the data are on the
// disk when a commit returns). "blobs" and "blobs_parts" must then be tables
// with the store's columns (SQLiteError, code 11, otherwise). A file that
// exists but is no database is refused (SQLiteError, code 26), never replaced.
class SQLiteConnection {
 public:
  SQLiteConnection(const std::wstring& path, int openMode);
  // A transaction still open is rolled back: an interrupted save leaves the
  // previous content. A failing rollback is swallowed (the handle closes anyway).
  ~SQLiteConnection();
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  std::shared_ptr<SQLiteStatement> CreateStatement();
  // Opens the transaction a container write is made in, telling the library
  // the expected file size and growth step (bytes). Does nothing while one
  // is open. The transaction reads the database at once and keeps it from
  // other writers' commits from then on; what a failed save needs to give
  // the file back (HoldAfterFailure) is noted then.
  void BeginTransaction(int64_t sizeHint, int32_t chunkSize);
  // Both do nothing when no transaction is open. A transaction the library
  // ended by itself is not committed: CommitTransaction raises the error
  // that ended it, RollbackTransaction has nothing left to do.
  void CommitTransaction();
  void RollbackTransaction();
  // Open, and not ended by the library.
  bool InTransaction() const;
  const std::wstring& GetPath() const;

  // For a save that failed, once its transaction is over and nothing of it
  // runs on the connection any more (no statement stepping, no blob open):
  // makes the library roll back what the failure left in the file (a
  // journal it could not play back at once, which it plays back as it
  // next locks the file; a journal whose header was never flushed, which
  // it leaves, is taken away), then holds the database exclusively until LetGo,
  // so that nobody commits while the caller looks at the file. While it is
  // held, the file gets back what the journal does not keep, as the last
  // transaction begun found it, unless someone committed since: its length
  // (the growth it was told to expect, the library's own growth steps) and
  // the zeros of its free pages and of the bytes past its pages, where the
  // library wrote without keeping them. False, with nothing held, when
  // another connection holds the database or the library refuses (the
  // journal then stays for the next reader to roll back). Allocates
  // nothing and never throws; for a connection opened for writing.
  bool HoldAfterFailure() noexcept;
  void LetGo() noexcept;
  // The first 100 bytes of the file the connection has open, as they are
  // on the disk (the database header); false when they cannot be read.
  bool ReadFileHeader(unsigned char (&header)[100]) noexcept;
  // The path no longer leads to the file the connection has open.
  bool FileMoved() noexcept;

 private:
  struct Imp;
  std::unique_ptr<Imp> m_Imp;
};

}  // namespace SQLiteConnections

using SQLiteConnections::SQLiteConnection;

// The blob store's tables, created when a connection opens for writing.
extern const char* const kBlobStoreSchema;

// SQLiteError (code 11) unless "blobs" and "blobs_parts" are plain tables
// (no view, no virtual table) with exactly the store's columns, none of
// them generated.
void VerifyBlobStoreSchema(SQLiteConnection& connection);

}  // namespace VyrSDK::FileIO::SQLite
