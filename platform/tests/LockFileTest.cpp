/*
 * Checks on real files in temporary folders when a lock is granted, refused or waited for. The
 * table's test writes a lock file by hand as an earlier holder could have left it, starting from
 * this process's own id, program, host and boot id, and its rows change parts of that. A wrong
 * value from one of the helpers would thus make a row test another case than its label says. The
 * plain tests cover two LockFile objects on one path and a folder that does not exist.
 */
#include "platform/LockFile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>

#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// readlink writes no terminating zero, so the text is cut to the length it returns; a failure
// gives an empty name.
std::string OwnProgramName() {
  std::array<char, 4096> target{};
  const ssize_t n = readlink("/proc/self/exe", target.data(), target.size() - 1);
  return n > 0 ? fs::path(std::string(target.data(), static_cast<size_t>(n))).filename().string() : "";
}

// The caller gives the length because files under /proc report a size of 0. What was really read
// decides the final length, so a short file gives a shorter text and one that cannot be opened an
// empty one.
std::string FileText(const char* path, size_t length) {
  std::ifstream in(path);
  std::string text(length, '\0');
  in.read(text.data(), static_cast<std::streamsize>(length));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The last byte is kept out of the call and stays zero, so a name that is cut off still ends.
std::string HostName() {
  std::array<char, 256> name{};
  gethostname(name.data(), name.size() - 1);
  return name.data();
}

// The id of a process that has ended (and been reaped).
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

enum class Pid { kOwn, kEnded };

struct LockRow {
  const char* label;
  Pid pid;
  const char* program;  // null: this test program's name
  const char* host;     // null: this machine's name
  bool otherBoot;
  int ageSeconds;
  bool flockHeld;  // the holder still has the file flock-ed
  bool takenOver;
};

void PrintTo(const LockRow& row, std::ostream* out) { *out << row.label; }

class LeftLockFile : public ::testing::TestWithParam<LockRow> {};

TEST_P(LeftLockFile, IsTakenOverOnlyWhenItsHolderIsGone) {
  const LockRow row = GetParam();
  TempFolder folder;
  const fs::path path = folder.Path() / "Vorpex.conf.lock";
  const pid_t pid = row.pid == Pid::kOwn ? getpid() : EndedProcess();
  std::string bootId = FileText("/proc/sys/kernel/random/boot_id", 36);
  if (row.otherBoot) bootId = "00000000-0000-0000-0000-000000000000";
  std::ofstream(path) << pid << "\n"
                      << (row.program ? row.program : OwnProgramName()) << "\n"
                      << (row.host ? row.host : HostName()) << "\n"
                      << (row.host ? "0123456789abcdef0123456789abcdef" : "") << "\n"
                      << bootId << "\n";
  if (row.ageSeconds > 0) {
    const timespec past[2] = {{time(nullptr) - row.ageSeconds, 0}, {time(nullptr) - row.ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  }
  const int holder = open(path.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file description, not to the process, so this descriptor conflicts
  // with another one opened on the same file even here in one process. It has to stay open until
  // Lock has returned, as closing it gives the flock up.
  if (row.flockHeld) {
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  }

  LockFile lock(path);
  const bool locked = lock.Lock(0ms);
  close(holder);
  EXPECT_EQ(locked, row.takenOver);
  if (!locked) {
    EXPECT_EQ(lock.Error(), EWOULDBLOCK);
  } else {
    // rfind from position 0 is a test for a prefix: the first line must be this process's id.
    EXPECT_TRUE(FileText(path.c_str(), 64).rfind(std::to_string(getpid()) + "\n", 0) == 0);
  }
  EXPECT_FALSE(fs::exists(path.string() + ".rmlock"));
}

// Two pairs show what decides. At 60 seconds of age the same file is taken over without a flock
// and refused with one. An ended id is taken over on this host but refused for "elsewhere", where
// the id says nothing about processes here.
INSTANTIATE_TEST_SUITE_P(
    Holders, LeftLockFile,
    ::testing::Values(LockRow{"running_holder", Pid::kOwn, nullptr, nullptr, false, 0, true, false},
                      LockRow{"ended_holder", Pid::kEnded, nullptr, nullptr, false, 0, false, true},
                      LockRow{"id_now_used_by_another_program", Pid::kOwn, "someone-else", nullptr, false, 0,
                              false, true},
                      LockRow{"left_before_a_reboot", Pid::kOwn, nullptr, nullptr, true, 0, false, true},
                      LockRow{"older_than_half_a_minute", Pid::kOwn, nullptr, nullptr, false, 60, false, true},
                      LockRow{"old_but_its_holder_keeps_it", Pid::kOwn, nullptr, nullptr, false, 60, true, false},
                      LockRow{"holder_on_another_machine", Pid::kEnded, nullptr, "elsewhere", false, 0, false,
                              false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LockFile, WaitsForTheHolderAndRemovesItsFileWhenReleased) {
  TempFolder folder;
  const fs::path path = folder.Path() / "settings.conf.lock";
  LockFile first(path);
  ASSERT_TRUE(first.Lock(0ms));
  EXPECT_FALSE(first.Lock(0ms));  // not recursive

  LockFile second(path);
  EXPECT_FALSE(second.Lock(20ms));
  EXPECT_EQ(second.Error(), EWOULDBLOCK);
  // Frees the first lock 50 ms into the second one's wait of up to 5 s, so that Lock has to notice
  // a release while it waits.
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    first.Unlock();
  });
  EXPECT_TRUE(second.Lock(5s));
  release.join();
  second.Unlock();
  EXPECT_FALSE(fs::exists(path));
}

TEST(LockFile, FolderThatCannotHoldTheLockFailsAtOnceWithItsError) {
  TempFolder folder;
  LockFile lock(folder.Path() / "missing" / "x.lock");
  // ENOENT, not EWOULDBLOCK: the caller can tell a lock that cannot be made from one that is held.
  EXPECT_FALSE(lock.Lock(5s));
  EXPECT_EQ(lock.Error(), ENOENT);
}

}  // namespace
}  // namespace Vorpex::Platform
