// Saves on a system that refuses a call they make, as failing disks do
// (each save runs in a child process whose calls a filter of the kernel
// refuses): a flush to disk that fails fails the save with 535, naming the
// document and the reason, and the previous document loads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;
using testing::DatabaseSaver;
using testing::Graph;
using testing::MakeGraph;
using testing::SystemRefusals;
using testing::TempDir;

constexpr const char* kDocument = "part.vorpex";

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::unique_ptr<Graph> Load(const std::wstring& path) {
  auto graph = std::make_unique<Graph>();
  SAXReader reader;
  reader.Read(path, graph.get());
  return graph;
}

// Saves `graph` at `path` at `level`, in place or through a working file;
// a failure's code and message go to `outcome`, for the parent to read.
// 0 saved, 1 false, 2 a library error, 3 any other exception.
int SaveReporting(const std::wstring& path, Graph& graph, uint32_t level, bool inPlace, bool database,
                  const std::string& outcome) {
  std::shared_ptr<testing::TestDatabaseContext> context;
  if (database) context = std::make_shared<testing::TestDatabaseContext>();
  try {
    DatabaseSaver writer(context);
    if (!(inPlace ? writer.OpenInPlace(path, level) : writer.OpenWithLevel(path, level, -1, false))) return 1;
    graph.Write(writer);
    return writer.FinishSimpleSave() ? 0 : 1;
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
    testing::WriteFileBytes(outcome, std::to_string(error.Code) + " " + WStringToUtf8(error.Message));
    return 2;
  } catch (const std::exception& error) {
    testing::WriteFileBytes(outcome, std::string("std::exception: ") + error.what());
    return 3;
  }
}

struct FlushRow {
  const char* label;
  bool database;
  bool inPlace;
  SystemRefusals refusals;
  size_t payload;  // the blob of the document that fails
};

void PrintTo(const FlushRow& row, std::ostream* out) { *out << row.label; }

class FailedFlush : public ::testing::TestWithParam<FlushRow> {};

TEST_P(FailedFlush, FailsTheSaveWith535NamingTheDocumentAndTheReason) {
  const FlushRow& row = GetParam();
  TempDir dir;
  TempDir reports;
  const std::wstring path = dir.WideFile(kDocument);
  auto previous = MakeGraph(false);
  ASSERT_EQ(SaveReporting(path, *previous, 1, false, row.database, reports.File("first")), 0)
      << testing::ReadFileBytes(reports.File("first"));
  auto next = MakeGraph(false);
  next->Nodes[0]->Payload = testing::TestBytes(row.payload, 5, false);
  const testing::ChildRun run = testing::RunInChild(
      [&] { return SaveReporting(path, *next, 1, row.inPlace, row.database, reports.File("outcome")); },
      row.refusals);
  if (run.status == testing::kRefusalsNotTaken) GTEST_SKIP() << "the kernel takes no filter of calls here";
  const std::string outcome = testing::ReadFileBytes(reports.File("outcome"));
  ASSERT_EQ(run.status, 2) << outcome;
  EXPECT_EQ(outcome, "535 Couldn't write " + dir.File(kDocument) + ": Input/output error");
  testing::ExpectSameGraph(*previous, *Load(path));
  // A save in place may leave the journal that rolls it back.
  std::set<std::string> names = Names(dir.Path());
  if (row.inPlace) names.erase(std::string(kDocument) + "-journal");
  EXPECT_EQ(names, std::set<std::string>{kDocument});
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, FailedFlush,
    ::testing::Values(
        // SQLite flushes its own files with fdatasync, which works here: the
        // working file's flush before its rename is the one that fails.
        FlushRow{"zip_working_file", false, false, {.Fsync = true}, 1000},
        FlushRow{"sqlite_working_file", true, false, {.Fsync = true}, 1000},
        // The library's page cache holds the document: the flush that fails
        // is the commit's, after which it keeps no error number.
        FlushRow{"sqlite_in_place_at_the_commit", true, true, {.Fdatasync = true}, 1000},
        FlushRow{"sqlite_in_place_while_the_cache_spills", true, true, {.Fdatasync = true}, 3 << 20}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
