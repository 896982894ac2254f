/*
 * Checks how MFileName takes a path apart, puts it back together, answers questions about the disk
 * and deletes. A table drives the splitting checks; the other tests build real files, folders and
 * links inside a TempDir. The link between the two halves is the empty Name: a path ending in a
 * slash splits with no name, and Remove then takes the folder with everything in it. The last
 * test, built on x86-64 only, asks for removals that must be refused, in a child process where a
 * system call filter stops deletions first.
 */
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "documents/FileName.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace VyrSAX {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

// One input and the parts expected from it. In every row Drive, Dir, Name and Extension joined in
// that order give FullPath; a new row should keep to that.
struct SplitRow {
  const wchar_t* Path;
  // When true, the last component belongs to Dir even without a closing slash: "a/b" gives Dir
  // "a/b" and no Name, and no slash is added.
  bool Directory;
  const wchar_t* Drive;
  const wchar_t* Dir;
  const wchar_t* Name;
  const wchar_t* Extension;
  // Differs from Path in two rows: "//srv/..." loses one of its leading slashes, and "a/." loses
  // the lone dot.
  const wchar_t* FullPath;
};

class SplitJoin : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitJoin, SplitsAndRebuilds) {
  const SplitRow& row = GetParam();
  MFileName file(row.Path, row.Directory);
  EXPECT_EQ(file.Drive, row.Drive);
  EXPECT_EQ(file.Directory, row.Dir);
  EXPECT_EQ(file.Name, row.Name);
  EXPECT_EQ(file.Extension, row.Extension);
  EXPECT_EQ(std::wstring(file.GetFullPath()), row.FullPath);
  EXPECT_EQ(file.FullPath, row.FullPath);
}

// The extension starts at the last dot and keeps it, so "x.tar.gz" gives "x.tar" and ".gz", and
// ".bashrc" is all extension with an empty Name. ".." stays whole as a Name. Backslashes and drive
// letters do not separate anything here: "D:\a\b" ends up in Name.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitJoin,
    ::testing::Values(
        SplitRow{L"/a/b.txt", false, L"/", L"a/", L"b", L".txt", L"/a/b.txt"},
        SplitRow{L"a/b.txt", false, L"", L"a/", L"b", L".txt", L"a/b.txt"},
        SplitRow{L"../a/b.txt", false, L"", L"../a/", L"b", L".txt", L"../a/b.txt"},
        SplitRow{L"b.txt", false, L"", L"", L"b", L".txt", L"b.txt"},
        SplitRow{L"/a/", false, L"/", L"a/", L"", L"", L"/a/"},
        SplitRow{L"a/b", true, L"", L"a/b", L"", L"", L"a/b"},
        SplitRow{L"/a/b", true, L"/", L"a/b", L"", L"", L"/a/b"},
        SplitRow{L"/a/b/", true, L"/", L"a/b/", L"", L"", L"/a/b/"},
        SplitRow{L"D:b.txt", false, L"", L"", L"D:b", L".txt", L"D:b.txt"},
        SplitRow{L"D:\\a\\b.txt", false, L"", L"", L"D:\\a\\b", L".txt", L"D:\\a\\b.txt"},
        SplitRow{L"//srv/share/x.tar.gz", false, L"/", L"srv/share/", L"x.tar", L".gz",
                 L"/srv/share/x.tar.gz"},
        SplitRow{L"/", false, L"/", L"", L"", L"", L"/"},
        SplitRow{L"/a/.bashrc", false, L"/", L"a/", L"", L".bashrc", L"/a/.bashrc"},
        SplitRow{L"a/b.", false, L"", L"a/", L"b", L".", L"a/b."},
        SplitRow{L"a/..", false, L"", L"a/", L"..", L"", L"a/.."},
        SplitRow{L"a/.", false, L"", L"a/", L"", L"", L"a/"},
        SplitRow{L"..", false, L"", L"", L"..", L"", L".."},
        SplitRow{L"a//b.txt", false, L"", L"a//", L"b", L".txt", L"a//b.txt"},
        SplitRow{L"/\u00E9t\u00E9/r\u00E9sum\u00E9.pdf", false, L"/", L"\u00E9t\u00E9/",
                 L"r\u00E9sum\u00E9", L".pdf", L"/\u00E9t\u00E9/r\u00E9sum\u00E9.pdf"},
        SplitRow{L"", false, L"", L"", L"", L"", L""}));

TEST(FileName, SplitReportsAnEmptyPathAndClearsItsOutputs) {
  // Filled beforehand, so that an output Split left untouched would show up in the joined string
  // below.
  std::wstring drive = L"x", dir = L"x", name = L"x", ext = L"x";
  EXPECT_FALSE(MFileName::Split(L"", drive, dir, name, ext, false));
  EXPECT_EQ(drive + dir + name + ext, L"");
  EXPECT_TRUE(MFileName::Split(L"/a/b.c", drive, dir, name, ext, false));
  // A null pointer must behave as the empty path does.
  MFileName nullPath(nullptr, false);
  EXPECT_EQ(std::wstring(nullPath.GetFullPath()), L"");
}

TEST(FileName, AnswersFileSystemQuestions) {
  TempDir dir;
  WriteFileBytes(dir.File("data.bin"), std::string(1234, 'x'));
  MFileName file(dir.WideFile("data.bin").c_str(), false);
  EXPECT_TRUE(file.Exists());
  EXPECT_TRUE(file.IsWritable());
  EXPECT_EQ(file.GetFileSize(), 1234u);

  MFileName folder(dir.WideFile("").c_str(), false);
  EXPECT_TRUE(folder.Exists());
  // The largest uint64_t stands for "no size", for a folder as for a missing file, so callers must
  // test for it before doing sums with the result.
  EXPECT_EQ(folder.GetFileSize(), std::numeric_limits<uint64_t>::max());

  MFileName missing(dir.WideFile("missing.txt").c_str(), false);
  EXPECT_FALSE(missing.Exists());
  // A missing file counts as writable; only Exists tells the two cases apart.
  EXPECT_TRUE(missing.IsWritable());
  EXPECT_EQ(missing.GetFileSize(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(missing.Remove());

  if (::geteuid() != 0) {  // root may write anything
    ::chmod(dir.File("data.bin").c_str(), 0444);
    // The same object answered true before the chmod, so the answer has to come from the disk at
    // each call.
    EXPECT_FALSE(file.IsWritable());
  }
}

TEST(FileName, RemovesAFileOrADirectoryTree) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("tree/sub"));
  WriteFileBytes(dir.File("tree/sub/f.txt"), "f");
  WriteFileBytes(dir.File("single.txt"), "s");

  MFileName single(dir.WideFile("single.txt").c_str(), false);
  EXPECT_TRUE(single.Remove());
  EXPECT_FALSE(single.Exists());

  MFileName tree(dir.WideFile("tree/").c_str(), false);
  // Stops the test here unless the closing slash left Name empty, the condition for removing a
  // tree.
  ASSERT_EQ(tree.Name, L"");
  EXPECT_TRUE(tree.Remove());
  EXPECT_FALSE(std::filesystem::exists(dir.File("tree")));
  EXPECT_FALSE(tree.Remove()) << "nothing left to remove";
}

TEST(FileName, TreeRemovalThroughALinkRemovesOnlyTheLink) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("target"));
  WriteFileBytes(dir.File("target/keep.txt"), "k");
  std::filesystem::create_directory_symlink(dir.File("target"), dir.File("link"));
  MFileName link(dir.WideFile("link/").c_str(), false);
  EXPECT_TRUE(link.Remove());
  // exists follows links and would also be false for a dangling one; that keep.txt survives shows
  // it is the link that went.
  EXPECT_FALSE(std::filesystem::exists(dir.File("link")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("target/keep.txt")));
}

#if defined(__x86_64__)
// From here on any attempt of this process to delete a file or folder kills it
// with SIGSYS, so a refusal that fails cannot harm the machine.
void TrapDeletions() {
  // Jumps count from the following instruction. A foreign architecture falls into the first trap,
  // since call numbers mean something only for a known one. The three deletion calls jump 3, 2 and
  // 1 ahead, each landing on the last trap just past the allow; adding a call means raising the
  // offsets above it.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlink, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rmdir, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. A filter cannot
  // be taken off again, so this must run only in a process about to end.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(2);
  }
}

TEST(FileNameDeathTest, RefusesToRemoveTheRootOrAnEmptyPath) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  TempDir dir;
  // Spelled with a closing slash below, this link leads to the root itself and must be refused,
  // unlike a link to an ordinary folder.
  std::filesystem::create_directory_symlink("/", dir.File("to-root"));
  const std::wstring paths[] = {L"", L"/", L"//", L"/..", L"/tmp/../", dir.WideFile("to-root/")};
  EXPECT_EXIT(
      {
        TrapDeletions();
        int checked = 0;
        for (const std::wstring& path : paths) {
          for (bool directory : {true, false}) {
            MFileName name(path.c_str(), directory);
            if (!name.Name.empty()) continue;  // "/.." as a file: a single-file remove
            if (name.Remove()) std::_Exit(1);
            // Six paths in two forms make 12, less the one skipped, so 11. Any other count exits
            // with 3, which keeps a change in splitting from quietly skipping cases.
            ++checked;
          }
        }
        std::_Exit(checked == 11 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace VyrSAX
