// Saves killed by a signal: the previous document still loads, and what the
// killed save left beside it goes at the next save of the same file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/TextConversion.h"
#include "documents/detail/TemporaryFolder.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;
using testing::Graph;
using testing::MakeGraph;
using testing::Node;
using testing::TempDir;
using testing::FolderNames;
using testing::LoadGraph;

enum class Container { kZip, kXml, kSQLite };
enum class KillPoint { kOpened, kHalfWritten, kAllWritten };

// A node that ends the process once it has written itself.
struct LastNode : Node {
  bool Write(ISAXWriter& writer) override {
    Node::Write(writer);
    raise(SIGKILL);
    return true;
  }
};

bool Open(SAXWriter& writer, Container container, const std::wstring& path) {
  return container == Container::kXml ? writer.OpenXml(path) : writer.OpenWithLevel(path, 1, -1, true);
}

std::shared_ptr<ISAXContext> ContextFor(Container container) {
  if (container != Container::kSQLite) return nullptr;
  auto context = std::make_shared<testing::TestDatabaseContext>();
  context->Threads = 2;
  return context;
}

bool Save(Container container, const std::wstring& path, Graph& graph) {
  SAXWriter writer(ContextFor(container));
  if (!Open(writer, container, path)) return false;
  graph.Write(writer);
  return writer.FinishSimpleSave();
}

// A killed child leaves its staging files in the working folder it shares
// with this process; they are removed so that other tests see it clean.
class WorkingFolderLeftovers {
 public:
  WorkingFolderLeftovers() : m_Folder(WStringToUtf8(detail::ProcessWorkingFolder())), m_Before(FolderNames(m_Folder)) {}
  ~WorkingFolderLeftovers() {
    for (const std::string& name : FolderNames(m_Folder)) {
      std::error_code ec;
      if (m_Before.count(name) == 0) fs::remove(fs::path(m_Folder) / name, ec);
    }
  }

 private:
  std::string m_Folder;
  std::set<std::string> m_Before;
};

// Runs `body` in a child process and waits for it; true when it died of SIGKILL.
template <class Body>
bool KilledInChild(Body&& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct KillRow {
  const char* label;
  Container container;
  KillPoint point;
};

void PrintTo(const KillRow& row, std::ostream* out) { *out << row.label; }

class KilledSave : public ::testing::TestWithParam<KillRow> {};

TEST_P(KilledSave, LeavesThePreviousDocumentAndTheNextSaveClearsItsLeftovers) {
  const KillRow row = GetParam();
  WorkingFolderLeftovers leftovers;
  TempDir dir;
  const std::wstring path = dir.WideFile("part.vorpex");
  auto previous = MakeGraph(false);
  ASSERT_TRUE(Save(row.container, path, *previous));

  auto next = MakeGraph(true);
  next->Nodes[0]->Name = L"next";
  if (row.point == KillPoint::kHalfWritten) next->Nodes.insert(next->Nodes.begin() + 2, std::make_unique<LastNode>());
  ASSERT_TRUE(KilledInChild([&] {
    SAXWriter writer(ContextFor(row.container));
    if (!Open(writer, row.container, path)) _exit(1);
    if (row.point != KillPoint::kOpened) next->Write(writer);
    raise(SIGKILL);
  }));

  testing::ExpectSameGraph(*previous, *LoadGraph(path));
  for (const std::string& name : FolderNames(dir.Path())) {
    if (name == "part.vorpex") continue;
    // Hidden, named after the target, private suffix (or its journal).
    EXPECT_EQ(name.rfind(".part.vorpex.", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with("~vxw") || name.ends_with("~vxw-journal")) << name;
  }

  auto third = MakeGraph(false);
  third->Nodes[1]->Name = L"third";
  ASSERT_TRUE(Save(row.container, path, *third));
  testing::ExpectSameGraph(*third, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"part.vorpex"});
}

INSTANTIATE_TEST_SUITE_P(
    Points, KilledSave,
    ::testing::Values(KillRow{"zip_opened", Container::kZip, KillPoint::kOpened},
                      KillRow{"zip_half_written", Container::kZip, KillPoint::kHalfWritten},
                      KillRow{"zip_all_written", Container::kZip, KillPoint::kAllWritten},
                      KillRow{"xml_half_written", Container::kXml, KillPoint::kHalfWritten},
                      KillRow{"xml_all_written", Container::kXml, KillPoint::kAllWritten},
                      KillRow{"sqlite_opened", Container::kSQLite, KillPoint::kOpened},
                      KillRow{"sqlite_half_written", Container::kSQLite, KillPoint::kHalfWritten},
                      KillRow{"sqlite_all_written", Container::kSQLite, KillPoint::kAllWritten}),
    [](const auto& info) { return std::string(info.param.label); });

// Saves of two documents in turn, killed after a few milliseconds: whatever
// the moment, the file holds one of them whole.
TEST(KilledSave, AtAnyMomentTheFileHoldsOneWholeDocument) {
  for (Container container : {Container::kZip, Container::kSQLite}) {
    SCOPED_TRACE(container == Container::kZip ? "zip" : "sqlite");
    WorkingFolderLeftovers leftovers;
    TempDir dir;
    const std::wstring path = dir.WideFile("part.vorpex");
    auto first = MakeGraph(false);
    auto second = MakeGraph(false);
    second->Nodes[2]->Name = L"second";
    ASSERT_TRUE(Save(container, path, *first));
    for (int delayMs : {2, 5, 9, 14}) {
      SCOPED_TRACE(delayMs);
      const pid_t pid = fork();
      if (pid == 0) {
        for (int round = 0;; ++round) Save(container, path, round % 2 == 0 ? *second : *first);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      auto loaded = LoadGraph(path);
      ASSERT_EQ(loaded->Nodes.size(), 4u);
      testing::ExpectSameGraph(loaded->Nodes[2]->Name == L"second" ? *second : *first, *loaded);
    }
    ASSERT_TRUE(Save(container, path, *first));
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"part.vorpex"});
  }
}

// An application that saves straight into its database (no working file)
// and is killed half-way leaves the database with its rollback journal; the
// reader rolls it back and loads the previous document.
TEST(KilledSaveInPlace, ReaderRollsTheJournalBackAndLoadsThePreviousDocument) {
  WorkingFolderLeftovers leftovers;
  TempDir dir;
  const std::wstring path = dir.WideFile("store.db");
  // Blobs written at once, so that the kill finds them in the database.
  auto context = std::make_shared<testing::TestDatabaseContext>();
  context->Async = false;
  auto previous = MakeGraph(false);
  {
    testing::DatabaseSaver saver(context);
    ASSERT_TRUE(saver.OpenInPlace(path, 1));
    previous->Write(saver);
    ASSERT_TRUE(saver.FinishSimpleSave());
  }
  auto next = MakeGraph(true);
  next->Nodes[0]->Payload = testing::TestBytes(3 << 20, 5, false);  // more than the page cache holds
  // Killed once the second node's blob has made the first one's reach the database.
  next->Nodes.insert(next->Nodes.begin() + 2, std::make_unique<LastNode>());
  ASSERT_TRUE(KilledInChild([&] {
    testing::DatabaseSaver saver(context);
    if (!saver.OpenInPlace(path, 1)) _exit(1);
    next->Write(saver);
  }));
  ASSERT_TRUE(fs::exists(dir.File("store.db-journal")));

  testing::ExpectSameGraph(*previous, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"store.db"});
}

}  // namespace
}  // namespace VyrSAX
