#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "documents/SAXContexts.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteConnection.h"

namespace VyrSAX::testing {

// A database context as an application that keeps its documents in SQLite
// would give it: every request opens the requested path.
class TestDatabaseContext : public SAXContexts::ISAXDatabaseContext {
 public:
  int64_t GetChunkSize() override { return ChunkSize; }
  int64_t GetSizeHint() override { return SizeHint; }
  std::shared_ptr<VyrSDK::FileIO::SQLite::SQLiteConnection> GetConnection(const std::wstring& path,
                                                                         int openMode) override;
  bool UseAsyncBlobWrites() override { return Async; }
  uint64_t GetThreadCount() override { return Threads; }
  uint64_t GetMemoryLimit() override { return MemoryLimit; }

  int64_t ChunkSize = 65536;
  int64_t SizeHint = 1 << 20;
  bool Async = true;
  uint64_t Threads = 3;
  uint64_t MemoryLimit = 0;
  std::vector<std::pair<std::wstring, int>> Requests;
};

// Saves straight into the database at the path, as such an application does
// (no working file beside it).
class DatabaseSaver : public SAXWriter {
 public:
  using SAXWriter::SAXWriter;
  bool OpenInPlace(const std::wstring& path, uint32_t level);
  bool OpenInPlace(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor);
  SAXWriterBase& Core() { return *m_Core; }
};

// Runs SQL on the database (opened for writing), outside any transaction.
void ExecuteSql(const std::wstring& path, const std::string& sql);
// One integer from a query.
int64_t QueryInt(const std::wstring& path, const std::string& sql);
// The standard output of a shell command.
std::string CommandOutput(const std::string& command);

}  // namespace VyrSAX::testing
