// A run's outputs as one set: held in working files beside their targets,
// in place all together or not at all, never a working file left behind.

#include "job/OutputSet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;
using Platform::testing::WriteFileBytes;

class OutputSetTest : public ::testing::Test {
 protected:
  // Adds the output at `name` (in the folder) and writes `bytes` into its
  // working file; `previous` (unless empty) is its target's content before.
  void Hold(const std::string& name, const std::string& bytes, const std::string& previous = {},
            bool keptAfterAFailure = false) {
    if (!previous.empty()) {
      ASSERT_TRUE(WriteFileBytes(folder_.Path() / name, previous));
    }
    Platform::MFileReplacement* file = set_.Add(folder_.WideFile(name), keptAfterAFailure);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write(bytes));
  }
  std::string Content(const std::string& name) const { return ReadFileBytes(folder_.Path() / name); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  Platform::testing::TempFolder folder_;
  MOutputSet set_;
};

TEST_F(OutputSetTest, NothingChangesBeforeTheCommitAndEverythingAfterIt) {
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  Hold("c.nes", "new c", "previous c");
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_FALSE(fs::exists(folder_.Path() / "b.slc"));
  MOutputSetFailure failure;
  ASSERT_TRUE(set_.Commit(failure));
  EXPECT_TRUE(set_.Empty());
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Content("b.slc"), "new b");
  EXPECT_EQ(Content("c.nes"), "new c");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.slc", "c.nes"}));
}

// The second of three outputs cannot go in place: its target turned into
// something no rename replaces. A folder is found before any rename; a
// pipe only at its own rename, once the first output is in place, whose
// previous file then goes back. Either way no output is new afterwards,
// the second's target stays, the third's previous file goes and is named,
// and an output kept after a failure (a point file) keeps its previous file.
struct FailedCommitRow {
  const char* Name;
  int (*Turn)(const char* path);  // makes the second output's target
  bool (*Is)(const fs::path& path);
};
void PrintTo(const FailedCommitRow& row, std::ostream* os) { *os << row.Name; }

class FailedCommit : public OutputSetTest, public ::testing::WithParamInterface<FailedCommitRow> {};

TEST_P(FailedCommit, PutsNoNewOutputInPlace) {
  const FailedCommitRow& row = GetParam();
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  Hold("c.nes", "new c", "previous c");
  Hold("d.vorpex_pnts", "new d", "previous d", true);
  const fs::path b = folder_.Path() / "b.slc";
  ASSERT_EQ(row.Turn(b.c_str()), 0);
  MOutputSetFailure failure;
  EXPECT_FALSE(set_.Commit(failure));
  EXPECT_EQ(failure.FailedPath, folder_.WideFile("b.slc"));
  EXPECT_EQ(failure.RemovedPaths, std::vector<std::wstring>{folder_.WideFile("c.nes")});
  EXPECT_TRUE(set_.Empty());
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_TRUE(row.Is(b));
  EXPECT_EQ(Content("d.vorpex_pnts"), "previous d");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.slc", "d.vorpex_pnts"}));
}

INSTANTIATE_TEST_SUITE_P(
    OutputSetTest, FailedCommit,
    ::testing::Values(
        FailedCommitRow{"TargetBecameAFolderFoundBeforeAnyRename",
                        [](const char* path) { return ::mkdir(path, 0755); },
                        [](const fs::path& path) { return fs::is_directory(path); }},
        FailedCommitRow{"RenameOfTheSecondFailsAfterTheFirst",
                        [](const char* path) { return ::mkfifo(path, 0644); },
                        [](const fs::path& path) { return fs::is_fifo(path); }}),
    [](const ::testing::TestParamInfo<FailedCommitRow>& info) { return info.param.Name; });

// A pipe (or a device) as a target is written into once the other outputs
// are in place, and stays what it is.
TEST_F(OutputSetTest, APipeTargetIsWrittenIntoAndStaysAPipe) {
  const fs::path pipe = folder_.Path() / "p.stl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = ReadFileBytes(pipe); });  // waits for the writer
  Hold("a.stl", "new a", "previous a");
  Hold("p.stl", "into the pipe");
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure));
  reader.join();
  EXPECT_EQ(received, "into the pipe");
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "p.stl"}));
}

TEST_F(OutputSetTest, AbandonedOrDroppedOutputsLeaveNoTrace) {
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  set_.DropLast();
  EXPECT_EQ(set_.Size(), 1u);
  EXPECT_EQ(Entries().size(), 2u);  // a.stl and its working file
  {
    MOutputSet moved = std::move(set_);
    EXPECT_EQ(moved.Size(), 1u);
  }  // a set that goes abandons what it holds
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.stl"});
  EXPECT_EQ(set_.Add(folder_.WideFile("missing/x.stl")), nullptr);
  EXPECT_TRUE(set_.Empty());
}

}  // namespace
}  // namespace Vorpex
