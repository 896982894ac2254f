// Checks of output and baseplate destinations: accepted types, zip
// destinations and their temporary folders, and write access that is
// checked without creating the file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/JobSetUp.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "documents/TemporaryDirectory.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::JobFolder;
using testing::Lines;
using testing::MemoryLogger;

// Calls PrepareOutputDestination and PrepareBaseplateDestination on paths inside a JobFolder and
// compares the verdict, the logged lines and what is left on disk. Table rows drive the
// parameterised tests: type rows vary the file name, access rows may run a Prepare step that sets
// up an obstacle before the call, and sticky rows move the call into a forked child with another
// user id. Entry counts of the process's temporary folder, taken before and after a call, show
// whether a zip destination made its folder. Messages are compared as whole strings, so a change
// of their wording has to be repeated here.
constexpr wchar_t kTypeError[] =
    L"Only stl, slc, sli, cli, nes, slc.zip, sli.zip and cli.zip are supported as output file types";
constexpr wchar_t kBaseplateTypeError[] = L"Only stl, slc, sli, and cli are supported as output file types";

// The entries of the process's temporary folder (UUID folders of zip
// destinations).
size_t TemporaryRootEntries() {
  const fs::path root(VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder());
  size_t count = 0;
  // Not recursive: a UUID folder with its inner "parts.slc" folder adds one, not two.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root)) ++count;
  return count;
}

struct TypeRow {
  const char* Name;
  const char* File;  // inside the test folder
  bool Accepted;
  // Follows the name's ending, not the verdict: "parts.stl.zip" is refused and still expects the
  // flag set.
  bool Zip;
  // Null in the other rows, which leave the test before this is read.
  const char* ZipFolderName;  // the inner file name of an accepted zip
};
// GoogleTest finds this by argument lookup and names the row in its messages, instead of dumping
// the struct's bytes.
void PrintTo(const TypeRow& row, std::ostream* os) { *os << row.Name; }

class OutputTypes : public ::testing::TestWithParam<TypeRow> {};

TEST_P(OutputTypes, AcceptedOrRefusedWithTheDestinationNamed) {
  const TypeRow& row = GetParam();
  JobFolder folder;
  const std::wstring path = folder.WideExpand(std::string("@/") + row.File);
  // A difference is checked rather than an absolute count, because accepted zips of earlier tests
  // in this process may still have folders there.
  const size_t entriesBefore = TemporaryRootEntries();
  MemoryLogger logger;
  OutputDestination destination;
  // 7 is neither of the two expected values, so a path through the function that leaves the flag
  // untouched fails the comparison with 0 or 1.
  destination.Zip = 7;  // every outcome sets the flag

  const bool accepted = PrepareOutputDestination(destination, path, logger);

  EXPECT_EQ(accepted, row.Accepted);
  EXPECT_EQ(destination.Zip, row.Zip ? 1 : 0);
  EXPECT_TRUE(logger.Warnings.empty());
  EXPECT_FALSE(folder.Exists(row.File)) << "only the access is checked";
  if (!row.Accepted) {
    // The expected list has one element, so a second error fails the test as much as a wrong text.
    // The path follows the message as its sub-line, after " | ".
    EXPECT_EQ(Lines(logger.Errors),
              std::vector<std::wstring>{kTypeError + std::wstring(L" | ") + path});
    EXPECT_EQ(TemporaryRootEntries(), entriesBefore) << "nothing is made for a refused zip";
    return;
  }
  EXPECT_TRUE(logger.Errors.empty());
  if (!row.Zip) {
    EXPECT_EQ(destination.Path, path);
    return;
  }
  // <process folder>/<36-character UUID>/<inner file name>, a private new
  // folder, which goes with the process even when it is killed.
  const std::wstring root = VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder() + L"/";
  // Fatal, because the checks below take the path apart on the assumption that it starts with this
  // root.
  ASSERT_EQ(destination.Path.substr(0, root.size()), root);
  const fs::path made(destination.Path);
  // "parts.slc.ZIP" loses its last extension and gives "parts.slc", which is a folder here despite
  // its file-like name.
  EXPECT_EQ(made.filename().string(), row.ZipFolderName);
  EXPECT_EQ(made.parent_path().filename().string().size(), 36u);
  EXPECT_EQ(made.parent_path().parent_path().wstring() + L"/", root);
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(fs::is_empty(made));
  struct stat info {};
  ASSERT_EQ(::stat(made.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. The mode is checked on the UUID
  // folder, which closes the way to the inner folder for other users.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(TemporaryRootEntries(), entriesBefore + 1);
}

// clang-format off
const TypeRow kOutputRows[] = {
    {"StlUpperCase", "parts.STL", true, false, nullptr},
    {"SlcLowerCase", "parts.slc", true, false, nullptr},
    {"CliMixedCase", "parts.Cli", true, false, nullptr},
    {"Sli", "parts.sli", true, false, nullptr},
    {"Nes", "parts.nes", true, false, nullptr},
    {"ZipUpperCaseAroundSlc", "parts.slc.ZIP", true, true, "parts.slc"},
    {"ZipAroundCli", "sub/parts.cli.zip", true, true, "parts.cli"},
    {"ZipAroundSli", "parts.sli.Zip", true, true, "parts.sli"},
    {"ZipAroundUpperCaseSlc", "parts.SLC.zip", false, true, nullptr},
    {"ZipAroundStl", "parts.stl.zip", false, true, nullptr},
    {"ZipAroundNes", "parts.nes.zip", false, true, nullptr},
    {"ZipWithoutInnerType", "parts.zip", false, true, nullptr},
    {"Text", "parts.txt", false, false, nullptr},
    {"NoExtension", "parts", false, false, nullptr},
    {"DotOnlyInFolder", "v1.stl/parts", false, false, nullptr},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Destinations, OutputTypes, ::testing::ValuesIn(kOutputRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Shares TypeRow with the output test but reads just Name, File and Accepted; a baseplate has no
// zip form, so the two zip fields stay unused.
class BaseplateTypes : public ::testing::TestWithParam<TypeRow> {};

TEST_P(BaseplateTypes, AcceptedOrRefusedWithTheDestinationNamed) {
  const TypeRow& row = GetParam();
  JobFolder folder;
  const std::wstring path = folder.WideExpand(std::string("@/") + row.File);
  MemoryLogger logger;
  // "base.nes" and "base.slc.zip" are refused here although the same endings pass as output, and
  // the message is the baseplate's own, without the zip types.
  EXPECT_EQ(PrepareBaseplateDestination(path, logger), row.Accepted);
  EXPECT_FALSE(folder.Exists(row.File));
  if (row.Accepted) {
    EXPECT_TRUE(logger.Errors.empty());
  } else {
    EXPECT_EQ(Lines(logger.Errors),
              std::vector<std::wstring>{kBaseplateTypeError + std::wstring(L" | ") + path});
  }
}

// clang-format off
const TypeRow kBaseplateRows[] = {
    {"StlUpperCase", "base.STL", true, false, nullptr},
    {"Slc", "base.slc", true, false, nullptr},
    {"SliUpperCase", "base.SLI", true, false, nullptr},
    {"Cli", "base.cli", true, false, nullptr},
    {"Nes", "base.nes", false, false, nullptr},
    {"Zip", "base.slc.zip", false, false, nullptr},
    {"NoExtension", "base", false, false, nullptr},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Destinations, BaseplateTypes, ::testing::ValuesIn(kBaseplateRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Selects which of the two functions a row calls.
enum class Kind { Output, Baseplate };

struct AccessRow {
  const char* Name;
  Kind Destination;
  const char* File;
  // Returns void so that it may use the ASSERT_ macros, as LongNamedFile does.
  void (*Prepare)(const JobFolder&);  // may be null
  bool Accepted;
  // The system's error text, for example "Not a directory" for ENOTDIR. Accepted rows leave it
  // empty, and it is not read for them.
  const wchar_t* Reason = L"";  // the refusal's reason, under the path
};
void PrintTo(const AccessRow& row, std::ostream* os) { *os << row.Name; }

class DestinationAccess : public ::testing::TestWithParam<AccessRow> {};

TEST_P(DestinationAccess, WritableDestinationsPassWithoutBeingCreated) {
  const AccessRow& row = GetParam();
  JobFolder folder;
  if (row.Prepare) {
    // A failed ASSERT_ inside the helper returns from the helper alone; this wrapper ends the test
    // too, before it checks a folder that was not set up.
    ASSERT_NO_FATAL_FAILURE(row.Prepare(folder));
  }
  // "old.stl" is there beforehand and "new/deeper/out.stl" is not, so the state after the call is
  // compared with this one rather than with a fixed value.
  const bool existed = folder.Exists(row.File);
  const std::wstring path = folder.WideExpand(std::string("@/") + row.File);
  const size_t entriesBefore = TemporaryRootEntries();
  MemoryLogger logger;
  OutputDestination destination;
  const bool accepted = row.Destination == Kind::Output
                            ? PrepareOutputDestination(destination, path, logger)
                            : PrepareBaseplateDestination(path, logger);
  EXPECT_EQ(accepted, row.Accepted);
  EXPECT_EQ(folder.Exists(row.File), existed) << "the check creates no file";
  if (row.Accepted) {
    EXPECT_TRUE(logger.Errors.empty());
  } else {
    EXPECT_EQ(Lines(logger.Errors), std::vector<std::wstring>{L"Failed to write file | " + path + L" | " + row.Reason});
    EXPECT_EQ(TemporaryRootEntries(), entriesBefore)
        << "no temporary folder for a zip that cannot be written";
  }
}

void BlockingFile(const JobFolder& f) { f.Write("blocker", "a file where a folder should be"); }
// Serves both the plain and the zip row: each finds a folder under the very name it wants to
// write.
void FoldersNamedLikeFiles(const JobFolder& f) {
  fs::create_directories(f.Expand("@/taken.stl"));
  fs::create_directories(f.Expand("@/taken.slc.zip"));
}
void ExistingFile(const JobFolder& f) { f.Write("old.stl", "kept"); }

// Faults that bind every user, root too: a link that names itself cannot be
// entered or opened, and a name that fills the file system's limit leaves
// no room for the working file that replaces it ("." + name + 12 bytes).
void LinksToThemselves(const JobFolder& f) {
  // The relative target is resolved beside the link itself, so "loop" leads back to "loop" until
  // the system gives up with ELOOP.
  fs::create_symlink("loop", f.Expand("@/loop"));
  fs::create_symlink("loop.stl", f.Expand("@/loop.stl"));
}
constexpr size_t kLongestName = 255;
// 251 letters and ".stl" make 255 bytes: the name itself fits, but its working file would need 1 +
// 255 + 12 = 268. The table below keeps c_str() pointers into this string and the next, so both
// must be defined before it and stay unchanged.
const std::string kLongStl = std::string(kLongestName - 4, 'n') + ".stl";
// 247 letters and the 8 bytes of ".sli.zip" reach the same 255.
const std::string kLongZip = std::string(kLongestName - 8, 'n') + ".sli.zip";
void LongNamedFile(const JobFolder& f) {
  // With a higher limit the working file's name could fit, and the rows would wait for a refusal
  // that has no cause. The zip row uses this helper for this check alone, as its own file is not
  // written.
  ASSERT_EQ(::pathconf(f.Path().c_str(), _PC_NAME_MAX), static_cast<long>(kLongestName))
      << "the test folder's file system takes names of another length";
  f.Write(kLongStl, "kept");
}

// clang-format off
const AccessRow kAccessRows[] = {
    {"MissingFoldersAreMade", Kind::Output, "new/deeper/out.stl", nullptr, true},
    {"ExistingFile", Kind::Output, "old.stl", ExistingFile, true},
    {"FolderBlockedByAFile", Kind::Output, "blocker/out.stl", BlockingFile, false, L"Not a directory"},
    {"FolderAtTheDestination", Kind::Output, "taken.stl", FoldersNamedLikeFiles, false, L"Is a directory"},
    {"ZipFolderBlockedByAFile", Kind::Output, "blocker/parts.slc.zip", BlockingFile, false, L"Not a directory"},
    {"ZipAtAFolder", Kind::Output, "taken.slc.zip", FoldersNamedLikeFiles, false, L"Is a directory"},
    {"BaseplateMissingFoldersAreMade", Kind::Baseplate, "new/base.stl", nullptr, true},
    {"BaseplateFolderBlockedByAFile", Kind::Baseplate, "blocker/base.stl", BlockingFile, false, L"Not a directory"},
    {"FolderIsALinkToItself", Kind::Output, "loop/out.stl", LinksToThemselves, false,
     L"Too many levels of symbolic links"},
    {"ExistingFileWithoutRoomForItsWorkingFile", Kind::Output, kLongStl.c_str(), LongNamedFile, false,
     L"File name too long"},
    {"ZipWithoutRoomForItsWorkingFile", Kind::Output, kLongZip.c_str(), LongNamedFile, false, L"File name too long"},
    {"BaseplateAtALinkToItself", Kind::Baseplate, "loop.stl", LinksToThemselves, false,
     L"Too many levels of symbolic links"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Destinations, DestinationAccess, ::testing::ValuesIn(kAccessRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A user may not replace another user's file in a sticky folder (as /tmp)
// unless the folder is its own, whatever the file's mode: such a
// destination is refused before anything is made for it, with the reason.
// The check runs in a child that drops to a user other than the owner.
struct StickyRow {
  const char* Name;
  mode_t FolderMode;
  // Decides who gets the file in chown: kChecker if true, kOwner if false.
  bool OwnFile;         // the destination belongs to the user who checks it
  bool Refused;
};
void PrintTo(const StickyRow& row, std::ostream* os) { *os << row.Name; }

class StickyFolder : public ::testing::TestWithParam<StickyRow> {};

// Plain numbers that chown and setuid take without matching accounts. They must differ from each
// other and from root, which creates the shared folder: an owner of the folder may replace files
// in it despite the sticky bit.
constexpr uid_t kOwner = 65534;
constexpr uid_t kChecker = 65533;

// The parent prepares the folder as root, the child checks the destination as kChecker and sends
// verdict and error lines through a pipe, and the parent compares them. The child's expectations
// could not reach the parent's GoogleTest, hence the text.
TEST_P(StickyFolder, AnotherUsersFileIsRefusedWithTheReason) {
  const StickyRow& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // This process's temporary folder is private: other users reach /tmp.
  const Platform::testing::TempFolder shared("/tmp");
  // Set by chmod because the umask does not reduce it, so both users can write to the folder and
  // the sticky bit is what tells the rows apart.
  ASSERT_EQ(::chmod(shared.Path().c_str(), row.FolderMode), 0);
  const fs::path file = shared.Path() / "out.stl";
  // The unnamed stream is closed at the end of this statement, so the content is on file before
  // owner and mode change.
  std::ofstream(file) << "the owner's supports";
  const uid_t owner = row.OwnFile ? kChecker : kOwner;
  ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
  // Lets the checker write the file itself, which leaves the folder's sticky bit as the ground for
  // a refusal.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  int messages[2];
  ASSERT_EQ(::pipe(messages), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither returns into GoogleTest nor runs destructors
  // that belong to the parent's objects.
  if (child == 0) {
    ::close(messages[0]);
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    // Exit code 3 marks a failure here, 4 an incomplete write of the message.
    if (::setgid(kChecker) != 0 || ::setuid(kChecker) != 0) ::_exit(3);
    MemoryLogger logger;
    OutputDestination destination;
    std::string text = PrepareOutputDestination(destination, file.wstring(), logger) ? "accepted" : "refused";
    // Passing the line through fs::path turns the wide text into a narrow string for the pipe.
    for (const std::wstring& line : Lines(logger.Errors)) text += "\n" + fs::path(line).string();
    const bool sent = ::write(messages[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(messages[1]);
  std::string received;
  char buffer[1024];
  // read returns 0 once no write end is open. That needs the parent's own copy closed above; with
  // it open, the loop would wait forever after the child's exit.
  for (ssize_t n = 0; (n = ::read(messages[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(messages[0]);
  int status = 0;
  // Reaped after the pipe is drained, so the child cannot be stuck in a write while the parent
  // waits for it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, row.Refused ? "refused\nFailed to write file | " + file.string() +
                                        " | Another user owns the file, and the sticky folder lets only its "
                                        "owner replace it"
                                  : "accepted");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared.Path())) names.push_back(entry.path().filename());
  // Neither a working file nor a probe may stay behind beside the destination, whether it was
  // accepted or refused.
  EXPECT_EQ(names, std::vector<std::string>{"out.stl"});
}

INSTANTIATE_TEST_SUITE_P(Destinations, StickyFolder,
                         ::testing::Values(StickyRow{"AnotherUsersFileInAStickyFolder", 01777, false, true},
                                           StickyRow{"OwnFileInAStickyFolder", 01777, true, false},
                                           StickyRow{"AnotherUsersFileInAPlainFolder", 0777, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The table's ExistingFile row sees just that the file is still there; this one would also notice
// a check that opens it with truncation.
TEST(DestinationAccess, ExistingFileKeepsItsContent) {
  JobFolder folder;
  const std::wstring path = folder.Write("old.slc", "kept");
  MemoryLogger logger;
  OutputDestination destination;
  ASSERT_TRUE(PrepareOutputDestination(destination, path, logger));
  std::ifstream in(folder.Expand("@/old.slc"));
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "kept");
}

// TMPDIR changed for one test and restored.
class ScopedTemporaryFolderVariable {
 public:
  explicit ScopedTemporaryFolderVariable(const std::string& value) {
    // Copied into a string, since the pointer from getenv may become invalid with the setenv that
    // follows.
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTemporaryFolderVariable() {
    // An empty optional means the variable was not set, so it is removed again; one that was set
    // to an empty text gets that text back.
    previous_ ? ::setenv("TMPDIR", previous_->c_str(), 1) : ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> previous_;
};

TEST(ZipDestination, WithoutATemporaryFolderItIsRefusedWithoutASubLine) {
  JobFolder folder;
  const std::wstring notAFolder = folder.Write("tmp-is-a-file");
  const std::wstring path = folder.WideExpand("@/parts.slc.zip");
  MemoryLogger logger;
  OutputDestination destination;
  {
    // TMPDIR names a plain file, in which no folder can be made. The inner block restores the
    // variable before the checks below and before the JobFolder is destroyed.
    ScopedTemporaryFolderVariable tmp(folder.Expand("@/tmp-is-a-file"));
    EXPECT_FALSE(PrepareOutputDestination(destination, path, logger));
  }
  // No " | " in the expected line: this error carries no path below it, unlike the refusals above.
  EXPECT_EQ(Lines(logger.Errors),
            std::vector<std::wstring>{L"Failed to detect temporary directory path"});
  EXPECT_FALSE(folder.Exists("parts.slc.zip"));
}

// Both zips are called "parts.slc.zip" and lie in different folders, so their inner names agree
// and the UUID folder has to keep the two paths apart.
TEST(ZipDestination, EveryZipGetsAFolderOfItsOwn) {
  JobFolder folder;
  MemoryLogger logger;
  OutputDestination first, second;
  ASSERT_TRUE(PrepareOutputDestination(first, folder.WideExpand("@/a/parts.slc.zip"), logger));
  ASSERT_TRUE(PrepareOutputDestination(second, folder.WideExpand("@/b/parts.slc.zip"), logger));
  EXPECT_NE(first.Path, second.Path);
  EXPECT_EQ(fs::path(first.Path).filename(), fs::path(second.Path).filename());
}

}  // namespace
}  // namespace Vorpex
