#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::TempRegistry;

const std::wstring kKey = L"SOFTWARE\\Veltrane\\Vorpex\\Concurrent";

// Children wait until the parent closes the write end: all start together.
class StartGate {
 public:
  StartGate() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~StartGate() {
    Open();
    if (fds_[0] >= 0) close(fds_[0]);
  }
  void Wait() {
    close(fds_[1]);
    char byte;
    while (read(fds_[0], &byte, 1) > 0) {
    }
  }
  void Open() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // For a child that runs another program: the gate's end it waits on, its
  // other end closed in the child.
  int KeepReadEndOnly() {
    close(fds_[1]);
    return fds_[0];
  }

 private:
  int fds_[2];
};

// A child process that writes `count` values named <prefix><i> = i.
pid_t StartOurWriter(StartGate& gate, const std::wstring& prefix, int count) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  gate.Wait();
  int failures = 0;
  const auto key = RegistryKey::Create(RegistryHive::CurrentUser, kKey);
  for (int i = 0; i < count; ++i) {
    if (!key || key->WriteDword(prefix + std::to_wstring(i), static_cast<uint32_t>(i)) != RegistryResult::Ok)
      ++failures;
  }
  _exit(failures == 0 ? 0 : 1);
}

#ifdef VORPEX_QT_SETTINGS_WRITER
// The Qt program writing through QSettings into the same file. It loads the
// file before the gate opens (QSettings reads it without the lock at that
// load; see tests/qt/QtSettingsWriter.cpp) and says so through `ready`,
// whose read end is returned (-1 when it cannot start).
int StartQtWriter(StartGate& gate, const std::filesystem::path& file, const std::string& prefix, int count,
                  pid_t& pid) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid = fork();
  if (pid != 0) {
    close(ready[1]);
    if (pid < 0) close(ready[0]);
    return pid < 0 ? -1 : ready[0];
  }
  close(ready[0]);
  const std::string countText = std::to_string(count), readyText = std::to_string(ready[1]),
                    startText = std::to_string(gate.KeepReadEndOnly());
  execl(VORPEX_QT_SETTINGS_WRITER, VORPEX_QT_SETTINGS_WRITER, file.c_str(), "Concurrent", prefix.c_str(),
        countText.c_str(), readyText.c_str(), startText.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// Waits for the byte a Qt writer sends once it has loaded the file; false
// when it ended first or a minute passed.
bool WaitUntilLoaded(int ready) {
  pollfd event{ready, POLLIN, 0};
  int n;
  while ((n = poll(&event, 1, 60000)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  const bool loaded = n == 1 && read(ready, &byte, 1) == 1;
  close(ready);
  return loaded;
}
#endif

struct WriterRow {
  const char* label;
  int ourWriters;
  int qtWriters;
  int valuesEach;
};

void PrintTo(const WriterRow& row, std::ostream* out) { *out << row.label; }

class ConcurrentWriters : public ::testing::TestWithParam<WriterRow> {};

TEST_P(ConcurrentWriters, EveryProcessKeepsEveryValueItWrote) {
  const WriterRow row = GetParam();
#ifndef VORPEX_QT_SETTINGS_WRITER
  if (row.qtWriters > 0) GTEST_SKIP() << "built without Qt";
#endif
  // Every write flushes the file and its folder: in memory that costs nothing.
  TempRegistry registry(testing::MemoryBackedTempBase());
  const auto key = RegistryKey::Create(RegistryHive::CurrentUser, kKey);
  ASSERT_TRUE(key);
  std::vector<std::pair<pid_t, std::string>> children;
  {
    StartGate gate;
    for (int w = 0; w < row.ourWriters; ++w) {
      const std::wstring prefix = L"ours" + std::to_wstring(w) + L"_";
      children.emplace_back(StartOurWriter(gate, prefix, row.valuesEach), "ours" + std::to_string(w));
    }
#ifdef VORPEX_QT_SETTINGS_WRITER
    for (int w = 0; w < row.qtWriters; ++w) {
      const std::string prefix = "qt" + std::to_string(w) + "_";
      pid_t pid = -1;
      const int ready = StartQtWriter(gate, key->File(), prefix, row.valuesEach, pid);
      ASSERT_GE(ready, 0) << "cannot start " << prefix;
      children.emplace_back(pid, prefix);
      EXPECT_TRUE(WaitUntilLoaded(ready)) << prefix << " never loaded the settings file";
    }
#endif
    gate.Open();
  }
  for (const auto& [pid, name] : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " reported a failed write";
  }

  std::vector<std::wstring> prefixes;
  for (int w = 0; w < row.ourWriters; ++w) prefixes.push_back(L"ours" + std::to_wstring(w) + L"_");
  for (int w = 0; w < row.qtWriters; ++w) prefixes.push_back(L"qt" + std::to_wstring(w) + L"_");
  int lost = 0;
  for (const std::wstring& prefix : prefixes) {
    for (int i = 0; i < row.valuesEach; ++i) {
      uint32_t value = 0;
      if (key->ReadDword(prefix + std::to_wstring(i), value) != RegistryResult::Ok || value != static_cast<uint32_t>(i))
        ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "of " << prefixes.size() * row.valuesEach << " values";
  EXPECT_FALSE(std::filesystem::exists(key->File().string() + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentWriters,
                         ::testing::Values(WriterRow{"two_processes", 2, 0, 250},
                                           WriterRow{"three_processes", 3, 0, 150},
                                           WriterRow{"ours_and_qsettings", 1, 1, 150},
                                           WriterRow{"two_of_ours_and_qsettings", 2, 1, 100}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Vorpex::Platform
