#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "documents/SAXPersist.h"

namespace VyrSDK::FileIO::SQLite::SQLiteConnections {
class SQLiteConnection;
}

// Context kinds a writer or reader may be given. The application implements
// them; this library only tests for them: a database context makes the writer
// core choose the SQLite container, an incremental one is refused by the
// simple save.
namespace SAXContexts {

// What the SQLite container asks of the application that keeps its
// documents in a database of its own.
class ISAXDatabaseContext : public VyrSAX::ISAXContext {
 public:
  // Growth step and expected size of the database file, in bytes.
  virtual int64_t GetChunkSize() = 0;
  virtual int64_t GetSizeHint() = 0;
  // The container's connection: openMode 2 for writing, 0 for reading.
  virtual std::shared_ptr<VyrSDK::FileIO::SQLite::SQLiteConnections::SQLiteConnection>
  GetConnection(const std::wstring& path, int openMode) = 0;
  // Data blobs go through the writer's pool (true) or are written at once.
  virtual bool UseAsyncBlobWrites() = 0;
  // Workers of the writer's pool (0 gives one).
  virtual uint64_t GetThreadCount() = 0;
  // Bytes of asynchronous blobs in flight before CreateBlob waits; 0: no limit.
  virtual uint64_t GetMemoryLimit() = 0;
};

class ISAXIncrementalDatabaseContext : public ISAXDatabaseContext {};

}  // namespace SAXContexts
