// Saves killed by a signal: the previous document still loads, and what the
// killed save left beside it goes at the next save of the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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

// Saves an SQLite document straight into its database, as an application
// with its own database does.
bool SaveInPlace(const std::wstring& path, Graph& graph) {
  auto context = std::make_shared<testing::TestDatabaseContext>();
  testing::DatabaseSaver saver(context);
  if (!saver.OpenInPlace(path, 1)) return false;
  graph.Write(saver);
  return saver.FinishSimpleSave();
}

// The named spool files in `folder`: ".spool.", six letters, "~vxs".
std::set<std::string> NamedSpools(const std::string& folder) {
  std::set<std::string> spools;
  for (const std::string& name : FolderNames(folder)) {
    if (name.size() == 17 && name.starts_with(".spool.") && name.ends_with("~vxs")) spools.insert(name);
  }
  return spools;
}

// Where the folder's file system has no nameless files, a big blob's spool
// has a name beside the document for a moment. A save killed then (the
// kernel kills it as it asks the name away) leaves that empty file; the
// next save of the document, a small one that spools nothing, takes it away.
TEST(KilledSaveInPlace, WhileItsSpoolHasANameTheNextSaveTakesTheSpoolAway) {
  TempDir dir;
  const std::wstring path = dir.WideFile("store.db");
  auto previous = MakeGraph(false);
  ASSERT_TRUE(SaveInPlace(path, *previous));
  auto next = MakeGraph(false);
  // The last blob, beyond what a blob holds in memory: spooled while the
  // graph is written. Nothing else of the save removes a name before.
  next->Nodes[3]->Payload = testing::TestBytes(6 << 20, 11, false);
  const testing::ChildRun run = testing::RunInChild(
      [&] {
        SaveInPlace(path, *next);
        return 0;
      },
      {.NamelessFiles = true, .KillAtUnlink = true});
  if (run.status == testing::kRefusalsNotTaken) GTEST_SKIP() << "the kernel takes no filter of calls here";
  ASSERT_EQ(run.status, -1) << "the save was not killed";
  const std::set<std::string> spools = NamedSpools(dir.Path());
  ASSERT_EQ(spools.size(), 1u) << "the kill came before the spool had a name";
  EXPECT_EQ(fs::file_size(dir.File(*spools.begin())), 0u);
  testing::ExpectSameGraph(*previous, *LoadGraph(path));

  auto third = MakeGraph(false);
  third->Nodes[1]->Name = L"third";
  ASSERT_TRUE(SaveInPlace(path, *third));
  testing::ExpectSameGraph(*third, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"store.db"});
}

constexpr int kNothingHeld = -1;
constexpr int kNotMade = -2;

// What a save takes away for a killed spool's file, and what it keeps: a
// file named so that is not surely what a spool leaves (bytes in it,
// another owner, another name, no regular file) or whose spool is still
// being made (locked), and names that are not a spool's.
struct LeftSpoolRow {
  const char* label;
  // Makes the file at its path in the folder: a descriptor to hold while
  // the save runs, kNothingHeld or kNotMade.
  std::function<int(const std::string& file, const std::string& folder)> make;
  bool removed;
  const char* name = ".spool.Ab3dEf~vxs";
};

void PrintTo(const LeftSpoolRow& row, std::ostream* out) { *out << row.label; }

// A regular file of these rights and bytes: kNothingHeld, or kNotMade.
int MakeFile(const std::string& file, mode_t mode, const std::string& bytes = {}) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return kNotMade;
  const bool made = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    ::fchmod(fd, mode) == 0;
  ::close(fd);
  return made ? kNothingHeld : kNotMade;
}

int Made(bool made) { return made ? kNothingHeld : kNotMade; }

std::function<int(const std::string&, const std::string&)> RegularFile(mode_t mode, std::string bytes = {}) {
  return [mode, bytes](const std::string& file, const std::string&) { return MakeFile(file, mode, bytes); };
}

// A file under a record lock (fcntl, as lockf takes one: a lock of the
// process) that another process holds on `length` bytes from the start (0:
// all) until the descriptor handed back is closed; kNotMade when it holds
// none. The holder is a grandchild, which init reaps when it ends.
std::function<int(const std::string&, const std::string&)> LockedByAnotherProcess(short type, off_t length) {
  return [type, length](const std::string& file, const std::string&) {
    if (MakeFile(file, 0600) == kNotMade) return kNotMade;
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return kNotMade;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return kNotMade;
    }
    const char* name = file.c_str();
    const pid_t child = ::fork();
    if (child == 0) {
      if (::fork() != 0) _exit(0);
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(name, O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_len = length;
      const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
      if (::write(ready[1], &held, 1) != 1) _exit(1);
      // Held until the other end goes.
      char byte = 0;
      while (::read(release[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    char held = 0;
    const bool locked = child > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
    if (!locked) {
      ::close(release[1]);
      return kNotMade;
    }
    return release[1];
  };
}

class LeftSpool : public ::testing::TestWithParam<LeftSpoolRow> {};

TEST_P(LeftSpool, TheNextSaveTakesAwayOnlyWhatAKilledSpoolLeft) {
  const LeftSpoolRow& row = GetParam();
  TempDir dir;
  const std::wstring path = dir.WideFile("part.vorpex");
  auto previous = MakeGraph(false);
  ASSERT_TRUE(Save(Container::kSQLite, path, *previous));
  const int held = row.make(dir.File(row.name), dir.Path());
  ASSERT_NE(held, kNotMade) << "the file could not be made";
  const std::set<std::string> made = FolderNames(dir.Path());
  ASSERT_EQ(made.count(row.name), 1u);

  auto next = MakeGraph(false);
  next->Nodes[2]->Name = L"next";
  const bool saved = Save(Container::kSQLite, path, *next);
  if (held >= 0) ::close(held);
  ASSERT_TRUE(saved);
  testing::ExpectSameGraph(*next, *LoadGraph(path));
  std::set<std::string> expected = made;
  if (row.removed) expected.erase(row.name);
  EXPECT_EQ(FolderNames(dir.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftSpool,
    ::testing::Values(
        LeftSpoolRow{"empty_private_file", RegularFile(0600), true},
        // As a file system that keeps no rights (FAT, SMB) shows every file.
        LeftSpoolRow{"empty_file_readable_by_all", RegularFile(0755), true},
        LeftSpoolRow{"locked_by_a_spool_being_made",
                     [](const std::string& file, const std::string&) {
                       if (MakeFile(file, 0600) == kNotMade) return kNotMade;
                       const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
                       return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : kNotMade;
                     },
                     false},
        // A file of the user's own that another program holds: a lock of
        // the other kind than a spool's (lockf, fcntl) keeps it too.
        LeftSpoolRow{"under_lockf_of_another_process", LockedByAnotherProcess(F_WRLCK, 0), false},
        LeftSpoolRow{"under_a_read_lock_of_its_first_byte_of_another_process", LockedByAnotherProcess(F_RDLCK, 1),
                     false},
        LeftSpoolRow{"under_an_open_file_lock",
                     [](const std::string& file, const std::string&) {
                       if (MakeFile(file, 0600) == kNotMade) return kNotMade;
                       const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
                       struct flock lock {};
                       lock.l_type = F_WRLCK;
                       lock.l_whence = SEEK_SET;
                       return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? fd : kNotMade;
                     },
                     false},
        LeftSpoolRow{"with_bytes", RegularFile(0600, "x"), false},
        LeftSpoolRow{"with_a_second_name",
                     [](const std::string& file, const std::string& folder) {
                       return Made(MakeFile(file, 0600) != kNotMade &&
                                   ::link(file.c_str(), (folder + "/second").c_str()) == 0);
                     },
                     false},
        LeftSpoolRow{"link_to_an_empty_private_file",
                     [](const std::string& file, const std::string& folder) {
                       return Made(MakeFile(folder + "/target", 0600) != kNotMade &&
                                   ::symlink((folder + "/target").c_str(), file.c_str()) == 0);
                     },
                     false},
        LeftSpoolRow{"folder",
                     [](const std::string& file, const std::string&) { return Made(::mkdir(file.c_str(), 0700) == 0); },
                     false},
        LeftSpoolRow{"pipe",
                     [](const std::string& file, const std::string&) {
                       return Made(::mkfifo(file.c_str(), 0600) == 0);
                     },
                     false},
        LeftSpoolRow{"five_letters", RegularFile(0600), false, ".spool.Ab3dE~vxs"},
        LeftSpoolRow{"seven_letters", RegularFile(0600), false, ".spool.Ab3dEfg~vxs"},
        LeftSpoolRow{"a_letter_mkostemps_never_draws", RegularFile(0600), false, ".spool.Ab-dEf~vxs"},
        LeftSpoolRow{"working_file_suffix", RegularFile(0600), false, ".spool.Ab3dEf~vxw"},
        LeftSpoolRow{"not_hidden", RegularFile(0600), false, "spool.Ab3dEf0~vxs"}),
    [](const auto& info) { return std::string(info.param.label); });

// A file of another user named as a spool's stays, whoever saves.
TEST(LeftSpool, AnotherUsersFileStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const std::wstring path = dir.WideFile("part.vorpex");
  const std::string file = dir.File(".spool.Ab3dEf~vxs");
  ASSERT_EQ(MakeFile(file, 0600), kNothingHeld);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto graph = MakeGraph(false);
  ASSERT_TRUE(Save(Container::kSQLite, path, *graph));
  EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"part.vorpex", ".spool.Ab3dEf~vxs"}));
}

}  // namespace
}  // namespace VyrSAX
