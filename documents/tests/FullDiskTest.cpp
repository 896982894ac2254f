// SQLite saves that run out of disk: the save fails with the library's
// error for it, the previous document loads, no working file or journal
// stays behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteConnection.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;
using VyrSDK::FileIO::SQLite::SQLiteError;
using testing::Graph;
using testing::MakeGraph;
using testing::TempDir;

// A file system of `bytes` mounted over the folder for the object's
// lifetime; Mounted() is false where this process may not mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes) : m_Folder(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_Mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_Mounted) umount2(m_Folder.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_Mounted; }

 private:
  std::string m_Folder;
  bool m_Mounted = false;
};

// Files may not grow beyond `bytes` while the object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_Previous);
    m_Handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_Previous;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_Previous);
    std::signal(SIGXFSZ, m_Handler);
  }

 private:
  rlimit m_Previous{};
  void (*m_Handler)(int) = nullptr;
};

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

enum class Limit { kSmallDisk, kFileSize };

struct FullRow {
  const char* label;
  Limit limit;
  bool inPlace;  // straight into the database, as an application with its own context saves
  bool async;
};

void PrintTo(const FullRow& row, std::ostream* out) { *out << row.label; }

class FullDisk : public ::testing::TestWithParam<FullRow> {};

TEST_P(FullDisk, SaveFailsWithTheCauseAndThePreviousDocumentLoads) {
  const FullRow row = GetParam();
  TempDir dir;
  constexpr size_t kRoom = 3 << 20;
  SmallDisk disk(dir.Path(), kRoom);
  if (row.limit == Limit::kSmallDisk && !disk.Mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  const std::wstring path = dir.WideFile("part.vorpex");
  auto context = std::make_shared<testing::TestDatabaseContext>();
  context->Async = row.async;
  auto previous = MakeGraph(false);
  {
    SAXWriter writer(context);
    ASSERT_TRUE(writer.OpenWithLevel(path, 1, -1, false));
    previous->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }

  // Random bytes: they do not compress below the room there is.
  auto next = MakeGraph(false);
  next->Nodes[0]->Payload = testing::TestBytes(3 * kRoom, 17, false);
  int32_t code = 0;
  {
    std::optional<FileSizeLimit> limit;
    if (row.limit == Limit::kFileSize) limit.emplace(kRoom);
    testing::DatabaseSaver writer(context);
    const bool opened = row.inPlace ? writer.OpenInPlace(path, 1) : writer.OpenWithLevel(path, 1, -1, false);
    ASSERT_TRUE(opened);
    // The failure shows where the library reports it: a blob name asked for,
    // or the end of the save.
    try {
      next->Write(writer);
      EXPECT_FALSE(writer.FinishSimpleSave());
    } catch (const SQLiteError& error) {
      code = error.Code;
    }
  }
  if (row.limit == Limit::kSmallDisk) {
    EXPECT_EQ(code, SQLITE_FULL);
  } else {  // a write cut short is a full disk to the library, a refused one an I/O error
    EXPECT_TRUE(code == SQLITE_FULL || code == SQLITE_IOERR) << code;
  }
  testing::ExpectSameGraph(*previous, *Load(path));
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"part.vorpex"});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FullDisk,
    ::testing::Values(FullRow{"small_disk", Limit::kSmallDisk, false, true},
                      FullRow{"small_disk_one_thread", Limit::kSmallDisk, false, false},
                      FullRow{"small_disk_in_place", Limit::kSmallDisk, true, true},
                      FullRow{"file_size_limit", Limit::kFileSize, false, true},
                      FullRow{"file_size_limit_in_place", Limit::kFileSize, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
