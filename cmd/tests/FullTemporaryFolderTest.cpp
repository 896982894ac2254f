// A temporary folder that takes no new files: the run fails naming the
// folder and the reason, and leaves nothing there (no working folder, no
// count file). The folder is either full, a small file system mounted over
// the sandbox's temporary folder and filled up (the rows are skipped where
// the test may not mount), or /proc, which exists and makes no file
// (ENOENT), whoever asks.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"

// ThreadSanitizer's runtime maps a file of its own from TMPDIR.
#if defined(__SANITIZE_THREAD__)
#define VORPEX_TSAN_RUNTIME_USES_TMPDIR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORPEX_TSAN_RUNTIME_USES_TMPDIR 1
#endif
#endif

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

struct FullRow {
  const char* Name;
  const char* Output;
  int Exit;
  const char* Error;   // the first line of standard error
  bool UnderTheRoot;   // the line after it names a folder below the user's private root
  bool Proc = false;   // TMPDIR=/proc, not the sandbox's folder filled up
  const char* Why = "No space left on device";  // the last line of standard error
};
void PrintTo(const FullRow& row, std::ostream* os) { *os << row.Name; }

class FullTemporaryFolder : public ::testing::TestWithParam<FullRow> {};

TEST_P(FullTemporaryFolder, TheRunSaysWhereAndWhyAndLeavesNothing) {
  const FullRow& row = GetParam();
#if defined(VORPEX_TSAN_RUNTIME_USES_TMPDIR)
  GTEST_SKIP() << "ThreadSanitizer's runtime maps a file of its own from TMPDIR as the program starts and "
                  "crashes with SIGBUS when that folder is full";
#endif
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const fs::path folder = row.Proc ? fs::path("/proc") : sandbox.Temporary();
  if (row.Proc && !fs::is_directory(folder)) GTEST_SKIP() << "no /proc";
  if (row.Proc) sandbox.ExtraEnvironment = {"TMPDIR=/proc"};
  if (!row.Proc && mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536,mode=0700") != 0) {
    GTEST_SKIP() << "this process may not mount a file system";
  }
  struct Unmount {
    const fs::path& folder;
    bool mounted;
    ~Unmount() {
      if (mounted) umount2(folder.c_str(), MNT_DETACH);
    }
  } unmount{folder, !row.Proc};
  if (!row.Proc) {
    FILE* fill = fopen((folder / "fill").c_str(), "wb");
    ASSERT_NE(fill, nullptr);
    const std::string block(4096, '\0');
    while (fwrite(block.data(), 1, block.size(), fill) == block.size() && fflush(fill) == 0) {
    }
    fclose(fill);
  }

  const ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", row.Output});
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  const std::string first = std::string("VorpexCMD: error: ") + row.Error + "\n  " + folder.string();
  EXPECT_EQ(result.Stderr.rfind(first, 0), 0u) << result.Stderr;
  if (row.UnderTheRoot) {
    EXPECT_EQ(result.Stderr.rfind(first + "/VeltraneTempFiles-", 0), 0u) << result.Stderr;
  } else {
    EXPECT_EQ(result.Stderr.rfind(first + "\n", 0), 0u) << result.Stderr;
  }
  EXPECT_TRUE(result.Stderr.ends_with(std::string("\n  ") + row.Why + "\n")) << result.Stderr;
  if (!row.Proc) {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      left.push_back(entry.path().lexically_relative(folder).string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"fill"});
  }
  EXPECT_FALSE(fs::exists(sandbox.Work() / row.Output));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FullTemporaryFolder,
    ::testing::Values(FullRow{"AnStlOutput", "out.stl", 4, "Failed to write file", false},
                      FullRow{"AZipOutput", "out.slc.zip", 3, "Failed to create temporary directory", true},
                      FullRow{"ProcForAnStlOutput", "out.stl", 4, "Failed to write file", false, true,
                              "The folder takes no new files"},
                      FullRow{"ProcForAZipOutput", "out.slc.zip", 3, "Failed to create temporary directory", true,
                              true, "The folder takes no new files"}),
    [](const ::testing::TestParamInfo<FullRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
