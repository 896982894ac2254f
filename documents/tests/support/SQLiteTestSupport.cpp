/*
 * Gives tests direct access to SQLite documents. The context logs the path and mode of each
 * request before it opens a new connection, DatabaseSaver saves with the target as its own working
 * file, and the free functions run SQL or a shell command on the side.
 */
#include "documents/tests/support/SQLiteTestSupport.h"

#include <cstdio>

namespace VyrSAX::testing {

using VyrSDK::FileIO::SQLite::SQLiteConnection;

std::shared_ptr<SQLiteConnection> TestDatabaseContext::GetConnection(const std::wstring& path,
                                                                    int openMode) {
  Requests.emplace_back(path, openMode);
  return std::make_shared<SQLiteConnection>(path, openMode);
}

bool DatabaseSaver::OpenInPlace(const std::wstring& path, uint32_t level) {
  // Drops any replacement from an earlier save, and makes both paths the same so that the save
  // works on the target itself.
  m_Replacement.reset();
  m_TargetPath = m_WorkingPath = path;
  m_Finished = false;
  return m_Core->OpenWithLevel(path, static_cast<int>(level), -1, false, nullptr);
}

bool DatabaseSaver::OpenInPlace(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor) {
  m_Replacement.reset();
  m_TargetPath = m_WorkingPath = path;
  m_Finished = false;
  return m_Core->Open(path, std::move(encryptor), -1, false, nullptr);
}

void ExecuteSql(const std::wstring& path, const std::string& sql) {
  SQLiteConnection connection(path, 2);
  connection.CreateStatement()->Execute(sql.c_str());
}

int64_t QueryInt(const std::wstring& path, const std::string& sql) {
  SQLiteConnection connection(path, 0);
  auto statement = connection.CreateStatement();
  statement->Prepare(sql.c_str());
  // The first row is the one read; the query has to yield one.
  statement->Step(true);
  return statement->ColumnInt(0);
}

std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  // Read to the end before pclose, which waits for the command to finish.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  pclose(pipe);
  return output;
}

}  // namespace VyrSAX::testing
