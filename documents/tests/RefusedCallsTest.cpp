// Saves on a system that refuses a call they make, as failing disks and some
// file systems do (each save runs in a child process whose calls a filter
// of the kernel refuses): a flush to disk that fails fails the save with
// 535, naming the document and the reason, and the previous document loads;
// a folder whose file system has no nameless files still takes a big SQLite
// save, whatever the temporary folder, and the blob's spool never keeps a
// name there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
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
using testing::FolderNames;
using testing::LoadGraph;

constexpr const char* kDocument = "part.vorpex";

// Saves `graph` at `path` at `level`, in place or through a working file;
// a failure's code and message go to `outcome`, for the parent to read.
// 0 saved, 1 false, 2 a library error, 3 any other exception; `beforeFinish`
// (when given) looks at the save before it is finished, and what it answers
// other than 0 ends it.
int SaveReporting(const std::wstring& path, Graph& graph, uint32_t level, bool inPlace, bool database,
                  const std::string& outcome, const std::function<int()>& beforeFinish = {}) {
  std::shared_ptr<testing::TestDatabaseContext> context;
  if (database) context = std::make_shared<testing::TestDatabaseContext>();
  try {
    DatabaseSaver writer(context);
    if (!(inPlace ? writer.OpenInPlace(path, level) : writer.OpenWithLevel(path, level, -1, false))) return 1;
    graph.Write(writer);
    if (const int seen = beforeFinish ? beforeFinish() : 0; seen != 0) return seen;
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
  // The save fails while its working file is made into a database, which
  // names it ("." + document + ".", six letters, "~vxw").
  bool namesWorkingFile = false;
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
  if (row.namesWorkingFile) {
    const std::string prefix = "535 Couldn't write " + dir.File(std::string(".") + kDocument + ".");
    const std::string suffix = "~vxw: Input/output error";
    EXPECT_TRUE(outcome.starts_with(prefix) && outcome.ends_with(suffix) &&
                outcome.size() == prefix.size() + 6 + suffix.size())
        << outcome;
  } else {
    EXPECT_EQ(outcome, "535 Couldn't write " + dir.File(kDocument) + ": Input/output error");
  }
  // Rolled back before the save returned: no journal for a reader to play back.
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{kDocument});
  testing::ExpectSameGraph(*previous, *LoadGraph(path));
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, FailedFlush,
    ::testing::Values(
        // SQLite flushes its own files with fdatasync, which works here: the
        // working file's flush before its rename is the one that fails.
        FlushRow{"zip_working_file", false, false, {.Fsync = true}, 1000},
        FlushRow{"sqlite_working_file", true, false, {.Fsync = true}, 1000},
        // The library flushes the working file's schema as it makes it.
        FlushRow{"sqlite_working_file_as_it_is_made", true, false, {.Fdatasync = true}, 1000, true},
        // The library's page cache holds the document: the flush that fails
        // is the commit's, after which it keeps no error number.
        FlushRow{"sqlite_in_place_at_the_commit", true, true, {.Fdatasync = true}, 1000},
        FlushRow{"sqlite_in_place_while_the_cache_spills", true, true, {.Fdatasync = true}, 3 << 20}),
    [](const auto& info) { return std::string(info.param.label); });

struct NamelessRow {
  const char* label;
  uint32_t level;
  bool inPlace;
};

void PrintTo(const NamelessRow& row, std::ostream* out) { *out << row.label; }

class WithoutNamelessFiles : public ::testing::TestWithParam<NamelessRow> {};

// The blob goes beyond what the writer holds in memory, so it is spooled to
// a file of the document's folder, which has to be given a name there.
TEST_P(WithoutNamelessFiles, ABigSQLiteSaveSucceedsAndItsSpoolKeepsNoName) {
  const NamelessRow& row = GetParam();
  TempDir dir;
  TempDir reports;
  const std::wstring path = dir.WideFile(kDocument);
  auto previous = MakeGraph(false);
  ASSERT_EQ(SaveReporting(path, *previous, row.level, false, true, reports.File("first")), 0);
  // The last blob of the graph: its spool is still to be stored when the
  // graph has been written.
  auto next = MakeGraph(false);
  next->Nodes[3]->Payload = testing::TestBytes(6 << 20, 7, false);
  // While the spool holds the blob: the document's files are the only names
  // in the folder, and the process holds one file there that no name leads to.
  const auto spoolKeepsNoName = [&dir] {
    for (const std::string& name : FolderNames(dir.Path())) {
      if (!name.starts_with(kDocument) && !name.starts_with(std::string(".") + kDocument + ".")) return 4;
    }
    int nameless = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (!error && target.starts_with(dir.Path() + "/") && target.ends_with(" (deleted)")) ++nameless;
    }
    return nameless == 1 ? 0 : 5;
  };
  const testing::ChildRun run = testing::RunInChild(
      [&] {
        // Nor is there a temporary folder to fall back on.
        ::setenv("TMPDIR", "/proc", 1);
        return SaveReporting(path, *next, row.level, row.inPlace, true, reports.File("outcome"), spoolKeepsNoName);
      },
      {.NamelessFiles = true});
  if (run.status == testing::kRefusalsNotTaken) GTEST_SKIP() << "the kernel takes no filter of calls here";
  // 4: a named file beside the document; 5: no nameless file.
  ASSERT_EQ(run.status, 0) << testing::ReadFileBytes(reports.File("outcome"));
  testing::ExpectSameGraph(*next, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{kDocument});
}

INSTANTIATE_TEST_SUITE_P(Saves, WithoutNamelessFiles,
                         ::testing::Values(NamelessRow{"level_0", 0, false}, NamelessRow{"level_7_in_place", 7, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
