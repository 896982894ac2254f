// A settings file that cannot be written: the write, the program's switch
// and the removal of a group fail naming the file and the system's reason
// ("Couldn't write <file>: No space left on device"), and the file keeps
// what it held, with nothing left beside it. Each row's writes run in a
// child process: one that must not override file permissions runs as
// another user where the test runs as root.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::ReadFileBytes;
using testing::TempRegistry;
using testing::WriteFileBytes;

const std::wstring kVersionKey = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176";
constexpr uid_t kOtherUser = 65534;

enum class Obstacle { FullDisk, ReadOnlyFile, ReadOnlyFolder, ReadOnlyFileSystem, FolderAtThePath, DanglingLink };

struct FailureRow {
  const char* Label;
  Obstacle Kind;
  const char* Reason;  // the system's text the message ends with
  bool RemovalFails;   // the group's removal fails too (else there is no file: nothing to remove)
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.Label; }

// A settings file of about 20 KB: the program's group, and another
// version's group with the front end's many remembered places, which stays
// when the program's group goes.
std::string LargeSettings() {
  std::string text = "[Vorpex%207.3.0.176]\nBuild%20Info=41\nEnableTelemetry=0\n\n[Vorpex%207.2.0.100]\n";
  for (int i = 0; text.size() < 20000; ++i)
    text += "GUI\\Recent" + std::to_string(i) + "=/home/user/parts/part" + std::to_string(i) + ".stl\n";
  return text;
}

// A file system of 512 KiB mounted over `folder` while the object lives.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  bool MakeReadOnly() { return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// What the key's writes answer, one line each: the result and the failure's text.
std::string WriteEverything() {
  std::string lines;
  RegistryFailure failure;
  const auto say = [&](RegistryResult result) {
    lines += std::to_string(static_cast<int>(result));
    if (result != RegistryResult::Ok) lines += " " + WStringToUtf8(failure.Text());
    lines += "\n";
    failure = RegistryFailure{};
  };
  const auto key = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey, &failure);
  if (!key) {
    say(RegistryResult::IoError);
    return lines;
  }
  say(key->WriteDword(L"EnableTelemetry", 1, &failure));
  say(key->WriteString(L"Installation Folder", L"/opt/vorpex", &failure));
  say(key->DeleteTree(&failure));
  return lines;
}

// WriteEverything in a child process, as `user` when given.
std::string WriteEverythingInAChild(std::optional<uid_t> user) {
  int output[2];
  if (pipe(output) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(output[0]);
    if (user && (setgid(*user) != 0 || setuid(*user) != 0)) _exit(3);
    const std::string lines = WriteEverything();
    _exit(write(output[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) ? 0 : 4);
  }
  close(output[1]);
  std::string received;
  char buffer[4096];
  for (ssize_t n = 0; (n = read(output[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<size_t>(n));
  close(output[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed: " + std::to_string(status);
  return received;
}

std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class SettingsWriteFailure : public ::testing::TestWithParam<FailureRow> {};

// Gives a folder its owner's rights back, so that its files can go.
struct Writable {
  std::filesystem::path Folder;
  ~Writable() { chmod(Folder.c_str(), 0700); }
};

TEST_P(SettingsWriteFailure, NamesTheFileAndTheReasonAndKeepsTheFile) {
  const FailureRow& row = GetParam();
  const bool root = geteuid() == 0;
  // Another user reaches /tmp; this process's temporary folder may be private.
  TempRegistry registry(root ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path());
  const auto user = registry.UserRoot();
  const auto folder = user / "Veltrane";
  const auto file = folder / "Vorpex.conf";
  std::filesystem::create_directories(user);
  std::optional<SmallDisk> disk;
  if (row.Kind == Obstacle::FullDisk || row.Kind == Obstacle::ReadOnlyFileSystem) {
    if (!root) GTEST_SKIP() << "mounting a small file system needs root";
    disk.emplace(user);
    if (!disk->Mounted()) GTEST_SKIP() << "this process may not mount a file system here";
  }
  std::filesystem::create_directories(folder);
  const Writable writable{folder};
  std::optional<uid_t> asUser;
  switch (row.Kind) {
    case Obstacle::FullDisk: {
      ASSERT_TRUE(WriteFileBytes(file, LargeSettings()));
      // Everything but 8 KiB is taken.
      struct statvfs space {};
      ASSERT_EQ(statvfs(folder.c_str(), &space), 0);
      const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_bsize;
      ASSERT_GT(free, 8192u);
      ASSERT_TRUE(WriteFileBytes(folder / "filler", std::string(free - 8192, 'x')));
      break;
    }
    case Obstacle::ReadOnlyFile:
    case Obstacle::ReadOnlyFolder:
      ASSERT_TRUE(WriteFileBytes(file, LargeSettings()));
      ASSERT_EQ(chmod(file.c_str(), row.Kind == Obstacle::ReadOnlyFile ? 0400 : 0600), 0);
      if (row.Kind == Obstacle::ReadOnlyFolder) {
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
      }
      if (root) {
        // Root overrides file permissions: the writes run as another user
        // who owns the settings.
        asUser = kOtherUser;
        for (const auto& path : {registry.UserRoot().parent_path(), user, folder, file}) {
          ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        }
      }
      break;
    case Obstacle::ReadOnlyFileSystem:
      ASSERT_TRUE(WriteFileBytes(file, LargeSettings()));
      ASSERT_TRUE(disk->MakeReadOnly());
      break;
    case Obstacle::FolderAtThePath:
      std::filesystem::create_directories(file);
      ASSERT_TRUE(WriteFileBytes(file / "kept", "a file in the folder"));
      break;
    case Obstacle::DanglingLink:
      std::filesystem::create_symlink(registry.UserRoot().parent_path() / "gone" / "Vorpex.conf", file);
      break;
  }
  const std::string before = ReadFileBytes(file);
  const std::set<std::string> namesBefore = Names(folder);

  const std::string failure = "4 Couldn't write " + file.string() + ": " + row.Reason + "\n";
  const std::string expected = row.Kind == Obstacle::ReadOnlyFile || row.Kind == Obstacle::ReadOnlyFileSystem
                                   ? failure  // the key cannot be made for writing
                                   : failure + failure + (row.RemovalFails ? failure : "0\n");
  EXPECT_EQ(WriteEverythingInAChild(asUser), expected);

  EXPECT_EQ(ReadFileBytes(file), before) << "the settings file changed";
  EXPECT_EQ(Names(folder), namesBefore) << "a lock or working file was left beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsWriteFailure,
    ::testing::Values(FailureRow{"full_disk", Obstacle::FullDisk, "No space left on device", true},
                      FailureRow{"read_only_file", Obstacle::ReadOnlyFile, "Permission denied", true},
                      FailureRow{"read_only_folder", Obstacle::ReadOnlyFolder, "Permission denied", true},
                      FailureRow{"read_only_file_system", Obstacle::ReadOnlyFileSystem, "Read-only file system", true},
                      FailureRow{"folder_at_the_files_path", Obstacle::FolderAtThePath, "Is a directory", true},
                      FailureRow{"dangling_link_into_a_missing_folder", Obstacle::DanglingLink,
                                 "No such file or directory", false}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace Vorpex::Platform
