// A run's outputs as one set: held in working files beside their targets,
// in place all together or not at all, never a working file left behind.

#include "job/OutputSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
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
  void Hold(const std::string& name, const std::string& bytes, const std::string& previous = {}) {
    if (!previous.empty()) {
      ASSERT_TRUE(WriteFileBytes(folder_.Path() / name, previous));
    }
    Platform::MFileReplacement* file = set_.Add(folder_.WideFile(name));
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
  std::wstring failed;
  ASSERT_TRUE(set_.Commit(failed));
  EXPECT_TRUE(set_.Empty());
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Content("b.slc"), "new b");
  EXPECT_EQ(Content("c.nes"), "new c");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.slc", "c.nes"}));
}

// A target that cannot be replaced any more is found before any rename:
// no new file goes in place, the failed output's target stays, the old
// files of the outputs after it go.
TEST_F(OutputSetTest, AnOutputThatCannotGoInPlaceStopsTheWholeSet) {
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  Hold("c.nes", "new c", "previous c");
  fs::create_directory(folder_.Path() / "b.slc");
  std::wstring failed;
  EXPECT_FALSE(set_.Commit(failed));
  EXPECT_EQ(failed, folder_.WideFile("b.slc"));
  EXPECT_TRUE(set_.Empty());
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "b.slc"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.slc"}));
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
