// A save when memory runs out at the moments where nothing may fail any
// more: its working file just made, its file just renamed in place, its
// working file abandoned. Each case runs in a child that takes all memory
// at that moment (TakeAllMemory), then removes the working files at once as
// the end of the program does; the child's exit status tells what it saw.

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TakeAllMemory.h"
#include "platform/tests/support/TempFolder.h"

namespace {

// Set in a child: the next working file made leaves no memory behind it.
bool takeAllMemoryAfterTheNextFile = false;

}  // namespace

// The C library's mkostemps, through which a save makes its working file,
// and then, when asked, no memory left: the moment between the file and
// its name kept in the save.
extern "C" int mkostemps(char* pattern, int suffixLength, int flags) {
  using Real = int (*)(char*, int, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkostemps"));
  const int fd = real(pattern, suffixLength, flags);
  if (fd >= 0 && takeAllMemoryAfterTheNextFile) {
    takeAllMemoryAfterTheNextFile = false;
    if (!Vorpex::Platform::testing::TakeAllMemory()) _exit(3);
  }
  return fd;
}

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempFolder;

enum class Moment { AsTheWorkingFileIsMade, OnceTheFileIsInPlace, AsTheSaveIsAbandoned };

struct ShortageRow {
  const char* Name;
  Moment When;
  const char* Content;  // the target's afterwards
};
void PrintTo(const ShortageRow& row, std::ostream* os) { *os << row.Name; }

// The child's exit statuses.
constexpr int kDone = 0;
constexpr int kThrew = 5;       // what it called threw std::bad_alloc where it must not
constexpr int kNotCounted = 6;  // a commit whose file is in place answered false
constexpr int kNotOpened = 7;   // a save could not be opened while memory was there

class SaveWithoutMemory : public ::testing::TestWithParam<ShortageRow> {};

TEST_P(SaveWithoutMemory, LeavesNoWorkingFileAndEndsAtOnceSafely) {
  const ShortageRow& row = GetParam();
  if (testing::kSanitizerAllocator) GTEST_SKIP() << testing::kSanitizerAllocatorSkip;
  TempFolder folder;
  const fs::path target = folder.Path() / "run.log.xml";
  std::ofstream(target) << "previous";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // On the heap, as the output sets hold their saves: a save left in the
    // list of live saves after it is gone would be read from freed memory.
    auto save = std::make_unique<MFileReplacement>(target);
    int status = kDone;
    try {
      switch (row.When) {
        case Moment::AsTheWorkingFileIsMade:
          takeAllMemoryAfterTheNextFile = true;
          // Memory that runs out here may fail the save, never leave its file.
          save->Open();
          break;
        case Moment::OnceTheFileIsInPlace:
          if (!save->Open() || !save->Write("new") || !save->Settle()) _exit(kNotOpened);
          if (!testing::TakeAllMemory()) _exit(3);
          if (!save->Commit()) status = kNotCounted;
          break;
        case Moment::AsTheSaveIsAbandoned:
          if (!save->Open() || !save->Write("new")) _exit(kNotOpened);
          if (!testing::TakeAllMemory()) _exit(3);
          save->Abandon();
          break;
      }
    } catch (const std::bad_alloc&) {
      if (row.When != Moment::AsTheWorkingFileIsMade) status = kThrew;
    }
    save.reset();
    RemoveWorkingFilesAtOnce();
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), kDone);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"run.log.xml"});
  EXPECT_EQ(ReadFileBytes(target), row.Content);
}

INSTANTIATE_TEST_SUITE_P(
    FileReplacement, SaveWithoutMemory,
    ::testing::Values(ShortageRow{"AsItsWorkingFileIsMade", Moment::AsTheWorkingFileIsMade, "previous"},
                      ShortageRow{"OnceItsFileIsInPlace", Moment::OnceTheFileIsInPlace, "new"},
                      ShortageRow{"AsItIsAbandoned", Moment::AsTheSaveIsAbandoned, "previous"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex::Platform
