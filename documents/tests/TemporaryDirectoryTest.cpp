#include "documents/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "documents/TextConversion.h"
#include "documents/detail/ProcessInfo.h"
#include "documents/detail/StaleFolders.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "platform/tests/support/TakeAllMemory.h"

namespace VyrSDK::FileIO::FileSystem {
namespace {

namespace fs = std::filesystem;
using VyrSAX::testing::TempDir;

// A forked copy of this test process that runs `body` and ends with _exit,
// with one-byte signals both ways. The body must not use gtest assertions.
class Child {
 public:
  template <class Body>
  explicit Child(Body body) {
    if (::pipe(m_Down) != 0 || ::pipe(m_Up) != 0) throw std::runtime_error("pipe");
    m_Pid = ::fork();
    if (m_Pid == 0) {
      int status = 0;
      try {
        body(*this);
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
  }
  ~Child() {
    Finish();
    for (int fd : {m_Down[0], m_Down[1], m_Up[0], m_Up[1]}) ::close(fd);
  }

  pid_t Pid() const { return m_Pid; }
  void SignalChild() { Send(m_Down[1]); }
  void WaitForChild() { Receive(m_Up[0]); }
  void SignalParent() { Send(m_Up[1]); }
  void WaitForParent() { Receive(m_Down[0]); }

  // Lets the child end and reaps it; its exit status.
  int Finish() {
    if (m_Reaped) return m_Status;
    SignalChild();
    int status = 0;
    ::waitpid(m_Pid, &status, 0);
    m_Reaped = true;
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_Status;
  }

 private:
  static void Send(int fd) { (void)!::write(fd, "x", 1); }
  static void Receive(int fd) {
    char byte;
    (void)!::read(fd, &byte, 1);
  }

  int m_Down[2] = {-1, -1};
  int m_Up[2] = {-1, -1};
  pid_t m_Pid = -1;
  bool m_Reaped = false;
  int m_Status = 0;
};

detail::ProcessRecord Self() {
  const detail::ProcessQuery query = detail::QueryProcess(static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(query.State, detail::ProcessState::Running);
  return query.Record;
}

std::wstring Wide(const std::string& text) { return VyrSAX::Utf8ToWString(text); }
std::string Narrow(const std::wstring& text) { return VyrSAX::WStringToUtf8(text); }

// Where this process runs, read here as the kernel shows it: the name's
// "_pidns<namespace>_boot<boot id>".
std::string HereSuffix() {
  char link[64] = {};
  const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  EXPECT_GT(length, 0);
  const std::string text(link, length > 0 ? static_cast<size_t>(length) : 0);  // "pid:[4026531836]"
  std::string boot;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
  EXPECT_EQ(boot.size(), 36u) << boot;
  return "_pidns" + text.substr(5, text.size() - 6) + "_boot" + boot;
}

mode_t ModeOf(const std::string& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Field 22 of /proc/<pid>/stat, the start ticks, read here: the command
// name (field 2) may hold blanks, so fields count from its ')'.
uint64_t StartTicksOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  EXPECT_FALSE(field.empty()) << stat;
  return std::stoull(field);
}

TEST(ProcessInfo, QueriesRunningAndEndedProcesses) {
  const detail::ProcessRecord self = Self();
  EXPECT_TRUE(self.Valid);
  EXPECT_EQ(self.ProcessId, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(detail::ImageFileName(self.ImagePath), L"documents_tests");
  EXPECT_EQ(self.Stamp, StartTicksOf(::getpid()));
  EXPECT_EQ(Self().Stamp, self.Stamp);

  Child child([](Child& me) { me.WaitForParent(); });
  const detail::ProcessQuery running = detail::QueryProcess(static_cast<uint32_t>(child.Pid()));
  EXPECT_EQ(running.State, detail::ProcessState::Running);
  EXPECT_EQ(running.Record.ImagePath, self.ImagePath);
  ASSERT_EQ(child.Finish(), 0);
  EXPECT_EQ(detail::QueryProcess(static_cast<uint32_t>(child.Pid())).State,
            detail::ProcessState::Ended);
  EXPECT_EQ(detail::QueryProcess(0).State, detail::ProcessState::Ended);
}

TEST(TemporaryDirectory, OneWorkingFolderPerRootWithFreshFileNames) {
  TempDir dir;
  const std::wstring root = Wide(dir.File("root"));
  TemporaryDirectoryImp* folder = GetProcessTemporaryDirectory(root);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(GetProcessTemporaryDirectory(root), folder);
  const detail::ProcessRecord self = Self();
  EXPECT_EQ(folder->Path(), root + L"/documents_tests_" + std::to_wstring(::getpid()) + L"_start" +
                                std::to_wstring(StartTicksOf(::getpid())) + Wide(HereSuffix()));
  EXPECT_EQ(ModeOf(Narrow(root)), 0700u);
  EXPECT_EQ(ModeOf(Narrow(folder->Path())), 0700u);

  std::set<std::wstring> names;
  for (int i = 0; i < 20; ++i) {
    const std::wstring path = MakeTemporaryPath(root);
    ASSERT_EQ(path.substr(0, folder->Path().size() + 1), folder->Path() + L"/");
    const std::wstring uuid = path.substr(folder->Path().size() + 1);
    ASSERT_EQ(uuid.size(), 36u);
    for (size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(uuid[k], L'-');
      } else {
        EXPECT_TRUE(std::iswxdigit(uuid[k]) && !std::iswupper(uuid[k])) << Narrow(uuid);
      }
    }
    names.insert(path);
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST(TemporaryDirectory, ConcurrentFirstRequestsMakeOneFolder) {
  TempDir dir;
  const std::wstring root = Wide(dir.File("root"));
  std::vector<TemporaryDirectoryImp*> folders(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < folders.size(); ++i) {
    threads.emplace_back([&, i] { folders[i] = GetProcessTemporaryDirectory(root); });
  }
  for (std::thread& thread : threads) thread.join();
  for (TemporaryDirectoryImp* folder : folders) EXPECT_EQ(folder, folders[0]);
  ASSERT_NE(folders[0], nullptr);
  EXPECT_EQ(std::distance(fs::directory_iterator(Narrow(root)), fs::directory_iterator()), 1);
}

TEST(FolderUsageCounter, AFolderWithoutAUsableNameIsRefused) {
  try {
    FolderUsageCounter counter(std::wstring(1, wchar_t(0xD800)));  // no UTF-8 form
    ADD_FAILURE() << "counted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Can't create/open mutex");
  }
}

TEST(TemporaryDirectory, TheSystemRootIsPrivateToTheUser) {
  const std::wstring root = GetTemporaryRoot();
  const fs::path expected = fs::path(boost::filesystem::temp_directory_path().string()) /
                            ("VeltraneTempFiles-" + std::to_string(::geteuid()));
  EXPECT_EQ(Narrow(root), expected.string());
  EXPECT_EQ(ModeOf(Narrow(root)), 0700u);
  EXPECT_TRUE(fs::is_directory(Narrow(GetProcessTemporaryDirectory(root)->Path())));
}

TEST(TemporaryDirectory, UnsafeRootsAreRefused) {
  TempDir dir;
  fs::create_directory(dir.File("elsewhere"));
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("link"));
  std::ofstream(dir.File("file")) << "x";
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    try {
      GetProcessTemporaryDirectory(Wide(dir.File(name)));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Could not create temporary directory");
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));

  // Our own root with a wider mode is narrowed.
  fs::create_directory(dir.File("wide"));
  ::chmod(dir.File("wide").c_str(), 0755);
  GetProcessTemporaryDirectory(Wide(dir.File("wide")));
  EXPECT_EQ(ModeOf(dir.File("wide")), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directory(dir.File("foreign"));
  ASSERT_EQ(::chown(dir.File("foreign").c_str(), 4242, 4242), 0);
  EXPECT_THROW(GetProcessTemporaryDirectory(Wide(dir.File("foreign"))), std::runtime_error);
}

// Memory that runs out while the working folder is made is a shortage, which
// a caller tells as such, never a folder that cannot be made. The child
// keeps a few kilobytes to be had, room for an error's texts but not for
// the process's image path (PATH_MAX bytes), which the folder's name needs.
TEST(TemporaryDirectory, MemoryRunningOutOnTheWayStaysAShortage) {
  if (Vorpex::Platform::testing::kSanitizerAllocator) GTEST_SKIP() << Vorpex::Platform::testing::kSanitizerAllocatorSkip;
  TempDir dir;
  const std::wstring root = Wide(dir.File("root"));
  // 2: made; 3: refused as a folder that cannot be made; 4: another error;
  // 5: no memory limit to be set.
  Child child([&](Child&) {
    void* room = std::malloc(3000);
    Vorpex::Platform::testing::takenBlock = room;
    if (!Vorpex::Platform::testing::TakeAllMemory()) ::_exit(5);
    std::free(room);
    try {
      GetProcessTemporaryDirectory(root);
      ::_exit(2);
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    } catch (const TemporaryFolderError&) {
      ::_exit(3);
    } catch (...) {
      ::_exit(4);
    }
  });
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_FALSE(fs::exists(Narrow(root)));
}

TEST(FolderUsageCounter, TwoProcessesShareOneCount) {
  TempDir dir;
  const std::string folder = dir.File("shared");
  for (bool parentLeavesFirst : {true, false}) {
    SCOPED_TRACE(parentLeavesFirst);
    fs::create_directory(folder);
    std::ofstream(folder + "/work") << "data";
    auto parent = std::make_unique<FolderUsageCounter>(Wide(folder));
    Child child([&](Child& me) {
      FolderUsageCounter counter(Wide(folder));
      me.SignalParent();
      me.WaitForParent();
    });
    child.WaitForChild();
    if (parentLeavesFirst) {
      parent.reset();
      EXPECT_TRUE(fs::exists(folder + "/work"));
      ASSERT_EQ(child.Finish(), 0);
    } else {
      ASSERT_EQ(child.Finish(), 0);
      EXPECT_TRUE(fs::exists(folder + "/work"));
      parent.reset();
    }
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST(FolderUsageCounter, AForkedChildDoesNotReleaseItsParentsHold) {
  TempDir dir;
  const std::string folder = dir.File("held");
  fs::create_directory(folder);
  auto counter = std::make_unique<FolderUsageCounter>(Wide(folder));
  Child child([&](Child&) { counter.reset(); });
  ASSERT_EQ(child.Finish(), 0);
  EXPECT_TRUE(fs::exists(folder));
  counter.reset();
  EXPECT_FALSE(fs::exists(folder));
}

void MakeFolder(const std::string& path) {
  fs::create_directories(path + "/sub");
  std::ofstream(path + "/file") << "x";
  std::ofstream(path + "/sub/file") << "y";
  ::chmod((path + "/file").c_str(), 0400);
  ::chmod((path + "/sub").c_str(), 0500);
}

// The folders beside a new one whose processes of the same program have
// ended go; so does one whose process id a later process took. Only a name
// that says its process ran here (this boot, this process-id namespace)
// can tell that: a folder of another namespace or machine, and one whose
// name does not say where its process ran (an earlier version's), stay.
TEST(TemporaryDirectory, StaleFoldersOfEndedProcessesAreRemoved) {
  TempDir dir;
  const std::string root = dir.File("root");
  fs::create_directory(root);
  ::chmod(root.c_str(), 0700);
  const std::string image = "documents_tests";
  const std::string here = HereSuffix();
  const std::string boot = here.substr(here.find("_boot") + 5);
  const std::string space = here.substr(0, here.find("_boot"));
  const std::string otherBoot = boot.substr(0, 35) + (boot[35] == '0' ? "1" : "0");

  Child ended([](Child&) {});
  ASSERT_EQ(ended.Finish(), 0);
  Child running([](Child& me) { me.WaitForParent(); });
  const uint64_t liveStart = StartTicksOf(running.Pid());
  const std::string deadPid = std::to_string(ended.Pid());
  const std::string livePid = std::to_string(running.Pid());

  const struct {
    std::string name;
    bool kept;
  } rows[] = {
      {image + "_" + deadPid + "_start5080910" + here, false},
      {image + "_" + livePid + "_start" + std::to_string(liveStart + 100000) + here, false},  // id taken over
      {image + "_" + livePid + "_start" + std::to_string(liveStart) + here, true},
      // The last version's name, by the start in local time.
      {image + "_" + deadPid + "_5080910" + here, false},
      {"other.exe_" + deadPid + "_start5080910" + here, true},
      {"other.exe_" + deadPid + "_5080910" + here, true},
      {image + "_" + deadPid + "_start" + here, true},
      {image + "_" + deadPid + "_startx5080910" + here, true},
      {image + "_" + deadPid + "_start-5080910" + here, true},
      {image + "_" + deadPid + "_5080910start" + here, true},
      {image + "_" + deadPid + here, true},
      {image + "_" + deadPid + "_5080910_x" + here, true},
      {image + "_x" + deadPid + "_5080910" + here, true},
      {image + "__" + deadPid + "__5080910x" + here, true},
      {"documents_" + deadPid + "_5080910" + here, true},  // image "documents"
      {"tests_" + deadPid + "_5080910" + here, true},
      // Names that do not say where their process ran: an earlier
      // version's, whose process may run in another namespace.
      {image + "_" + deadPid + "_5080910", true},
      {image + "_" + deadPid + "_start5080910", true},
      {image + "_" + deadPid, true},
      {image + "_" + deadPid + "_5080910_x", true},
      // Another process-id namespace, another boot or machine; places
      // this version does not read.
      {image + "_" + deadPid + "_5080910_pidns4026599999_boot" + boot, true},
      {image + "_" + deadPid + "_start5080910_pidns4026599999_boot" + boot, true},
      {image + "_" + deadPid + "_start5080910" + space + "_boot" + otherBoot, true},
      {image + "_" + deadPid + "_5080910" + space + "_boot" + otherBoot, true},
      {image + "_" + deadPid + "_5080910" + space + "_boot" + boot.substr(0, 35), true},
      {image + "_" + deadPid + "_5080910" + space + "_boot" + boot + "x", true},
      {image + "_" + deadPid + "_5080910_pidns_boot" + boot, true},
      {image + "_" + deadPid + "_5080910_pidnsx" + space.substr(6) + "_boot" + boot, true},
      {image + "_" + deadPid + "_5080910" + space + "_x_boot" + boot, true},
  };
  for (const auto& row : rows) MakeFolder(root + "/" + row.name);

  GetProcessTemporaryDirectory(Wide(root));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(root + "/" + row.name), row.kept);
  }
  ASSERT_EQ(running.Finish(), 0);
}

// The working folder of a live process of this program (a child of the
// test's, waiting) in the clean-up of another: kept while its name says
// that process's start exactly, the start ticks, whatever the time zones of
// the two (the child makes its own folder in one, the clean-up runs in
// another); removed where the start in the name is that of another process
// that had its id: one that started 3 s before or after it, or a tick
// after. A name of the last version, by the start in local time, which
// another time zone or a clock set during the run shifts, is kept while its
// id names a process, whenever that started, and goes once none has it.
enum class LiveName {
  MadeByItself,     // the child's own working folder, made in another time zone
  ItsStartTicks,    // "_start<its ticks>"
  Started3sLater,   // the ticks of 3 s later
  Started3sEarlier,
  StartedATickLater,
  LastVersionsName,           // "_<its start in local time as %j%H%M%S>"
  LastVersionsNameOf3sLater,  // that of 3 s later
  LastVersionsNameOfAnEndedProcess,
};

struct LiveFolderRow {
  const char* Name;
  LiveName Named;
  bool Kept;
};
void PrintTo(const LiveFolderRow& row, std::ostream* os) { *os << row.Name; }

class FolderOfALiveProcess : public ::testing::TestWithParam<LiveFolderRow> {};

// The time zone of this process for as long as it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) m_Previous = previous;
    Set(zone);
  }
  ~ScopedTimeZone() { Set(m_Previous ? m_Previous->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* zone) {
    if (zone != nullptr) {
      ::setenv("TZ", zone, 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> m_Previous;
};

// The start of a process with the given start ticks in local time, as the
// last version wrote it in its folder names: "%j%H%M%S" read as a number,
// from the boot time of /proc/stat.
std::string LocalStampOf(uint64_t ticks) {
  std::ifstream stat("/proc/stat");
  long long boot = 0;
  for (std::string key; stat >> key;) {
    if (key == "btime" && stat >> boot) break;
  }
  EXPECT_GT(boot, 0);
  const time_t started = static_cast<time_t>(boot + static_cast<long long>(ticks / ::sysconf(_SC_CLK_TCK)));
  std::tm local{};
  EXPECT_NE(::localtime_r(&started, &local), nullptr);
  return std::to_string((local.tm_yday + 1) * 1000000 + local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec);
}

TEST_P(FolderOfALiveProcess, IsKeptWhileItsNameSaysItsStartExactly) {
  const LiveFolderRow& row = GetParam();
  TempDir dir;
  const std::wstring root = Wide(dir.File("root"));
  const std::string here = HereSuffix();
  // POSIX forms, which need no time zone files: 9 hours apart.
  const char* const kChildsZone = "UTC0";
  const char* const kSweepersZone = "JST-9";
  Child ended([](Child&) {});
  ASSERT_EQ(ended.Finish(), 0);
  Child running([&](Child& me) {
    if (row.Named == LiveName::MadeByItself) {
      ::setenv("TZ", kChildsZone, 1);
      ::tzset();
      GetProcessTemporaryDirectory(root);
    }
    me.SignalParent();
    me.WaitForParent();
  });
  running.WaitForChild();
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  const uint64_t start = StartTicksOf(running.Pid());
  const std::string pid = std::to_string(running.Pid());
  const std::string prefix = Narrow(detail::ImageFileName(Self().ImagePath)) + "_" + pid + "_";
  std::string name;
  switch (row.Named) {
    case LiveName::MadeByItself:
      for (const auto& entry : fs::directory_iterator(Narrow(root))) {
        if (entry.path().filename().string().starts_with(prefix)) name = entry.path().filename();
      }
      ASSERT_EQ(name, prefix + "start" + std::to_string(start) + here) << "the child made no working folder";
      break;
    case LiveName::ItsStartTicks:
      name = prefix + "start" + std::to_string(start) + here;
      break;
    case LiveName::Started3sLater:
      name = prefix + "start" + std::to_string(start + 3 * perSecond) + here;
      break;
    case LiveName::Started3sEarlier:
      ASSERT_GE(start, static_cast<uint64_t>(3 * perSecond));
      name = prefix + "start" + std::to_string(start - 3 * perSecond) + here;
      break;
    case LiveName::StartedATickLater:
      name = prefix + "start" + std::to_string(start + 1) + here;
      break;
    case LiveName::LastVersionsName: {
      ScopedTimeZone zone(kSweepersZone);
      name = prefix + LocalStampOf(start) + here;
      break;
    }
    case LiveName::LastVersionsNameOf3sLater: {
      ScopedTimeZone zone(kSweepersZone);
      name = prefix + LocalStampOf(start + 3 * perSecond) + here;
      break;
    }
    case LiveName::LastVersionsNameOfAnEndedProcess:
      name = Narrow(detail::ImageFileName(Self().ImagePath)) + "_" + std::to_string(ended.Pid()) + "_" +
             LocalStampOf(start) + here;
      break;
  }
  const std::string folder = Narrow(root) + "/" + name;
  if (row.Named != LiveName::MadeByItself) MakeFolder(folder);
  ::chmod(Narrow(root).c_str(), 0700);
  {
    ScopedTimeZone zone(kSweepersZone);
    GetProcessTemporaryDirectory(root);
  }
  EXPECT_EQ(fs::exists(folder), row.Kept) << name;
  EXPECT_EQ(running.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderOfALiveProcess,
    ::testing::Values(LiveFolderRow{"MadeByItselfInAnotherTimeZone", LiveName::MadeByItself, true},
                      LiveFolderRow{"NamedByItsStartTicks", LiveName::ItsStartTicks, true},
                      LiveFolderRow{"NamedByAStart3sLater", LiveName::Started3sLater, false},
                      LiveFolderRow{"NamedByAStart3sEarlier", LiveName::Started3sEarlier, false},
                      LiveFolderRow{"NamedByAStartATickLater", LiveName::StartedATickLater, false},
                      LiveFolderRow{"NamedAsTheLastVersionDid", LiveName::LastVersionsName, true},
                      LiveFolderRow{"NamedAsTheLastVersionDidWithAStart3sLater",
                                    LiveName::LastVersionsNameOf3sLater, true},
                      LiveFolderRow{"NamedAsTheLastVersionDidForAnEndedProcess",
                                    LiveName::LastVersionsNameOfAnEndedProcess, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Where ProcessElsewhere runs its body.
struct Namespaces {
  // A process-id namespace of its own, whose process 1 the body's process
  // is, as a container's first process; it sees a /proc of its namespace
  // (OwnProc) or the enclosing one's (a container that mounts none).
  bool Pid = false;
  bool OwnProc = false;
  // A time namespace of its own whose boot-time clock is that many seconds
  // on from this one's (0: this one's), as under "unshare --time
  // --boottime": the start ticks of every process read there are shifted.
  int64_t BootOffset = 0;
  // The body's process waits until the object ends it; else it ends once
  // it has said its text, before the constructor returns.
  bool Stays = true;
};

// A process that runs `body` in namespaces of its own (or this process's),
// sharing the temporary folder, so that it makes its working folder beside
// those of the processes here. Every process it makes waits for the end of
// a pipe whose write end this object alone holds: however the test ends,
// they end.
class ProcessElsewhere {
 public:
  ProcessElsewhere(const Namespaces& where, const std::function<std::string()>& body) {
    int channel[2], stop[2];
    if (::pipe2(channel, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_Pid = ::fork();
    if (m_Pid == 0) {
      ::close(channel[0]);
      ::close(stop[1]);
      EnterOwnNamespaces(channel[1], where);
      std::string said;
      try {
        said = "S" + body();
      } catch (const std::exception& error) {
        said = std::string("E") + error.what();
      }
      Say(channel[1], said);
      ::close(channel[1]);
      if (where.Stays) AwaitEnd(stop[0]);
      ::_exit(0);
    }
    ::close(channel[1]);
    ::close(stop[0]);
    m_Stop = stop[1];
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) said.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(channel[0]);
    // "S<text>": the body's text; "F<reason>": this machine makes no such
    // namespace; anything else: a failure.
    if (said.starts_with("S")) {
      m_Said = said.substr(1);
    } else if (said.starts_with("F")) {
      m_Unavailable = said.substr(1);
    } else {
      m_Failure = said.empty() ? "the process said nothing" : said;
    }
    if (!where.Stays) End();
  }
  ~ProcessElsewhere() { End(); }
  ProcessElsewhere(const ProcessElsewhere&) = delete;
  ProcessElsewhere& operator=(const ProcessElsewhere&) = delete;

  const std::string& Said() const { return m_Said; }
  // Why no namespace could be made here (no rights, no user namespaces, no
  // /proc to mount, a kernel without time namespaces); empty when it was.
  const std::string& Unavailable() const { return m_Unavailable; }
  const std::string& Failure() const { return m_Failure; }

  // Ends the body's process and waits until it has ended.
  void End() {
    if (m_Stop >= 0) ::close(m_Stop);
    m_Stop = -1;
    if (m_Pid > 0) {
      while (::waitpid(m_Pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    m_Pid = -1;
  }

 private:
  static void Say(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (errno != EINTR) return;
    }
  }
  static void AwaitEnd(int fd) {
    char byte = 0;
    for (ssize_t n; (n = ::read(fd, &byte, 1)) != 0;)
      if (n < 0 && errno != EINTR) return;
  }
  static bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }
  // Goes on in a child made in the new namespaces (process 1 of the new
  // process-id namespace; the first of the new time namespace, whose
  // offsets are set before it is made); this process waits for it and
  // ends with it. Needs root, or user namespaces.
  static void EnterOwnNamespaces(int channel, const Namespaces& where) {
    const int flags = (where.Pid ? CLONE_NEWPID | CLONE_NEWNS : 0) | (where.BootOffset != 0 ? CLONE_NEWTIME : 0);
    if (flags == 0) return;
    if (::unshare(flags) != 0) {
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | flags) != 0) {
        Say(channel, std::string("Fno namespace of its own: ") + std::strerror(errno));
        ::_exit(0);
      }
      // The user keeps its ids outside: the folders are its own there.
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        Say(channel, "Fno user id map in a user namespace");
        ::_exit(0);
      }
    }
    if (where.BootOffset != 0 &&
        !WriteProcFile("/proc/self/timens_offsets", "boottime " + std::to_string(where.BootOffset) + " 0")) {
      Say(channel, std::string("Fno boot-time offset for the new time namespace: ") + std::strerror(errno));
      ::_exit(0);
    }
    const pid_t first = ::fork();
    if (first < 0) {
      Say(channel, "no process in the new namespace");
      ::_exit(0);
    }
    if (first > 0) {
      ::close(channel);
      while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    if (where.OwnProc && (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)) {
      Say(channel, std::string("Fno /proc of the new namespace: ") + std::strerror(errno));
      ::_exit(0);
    }
  }

  pid_t m_Pid = -1;
  int m_Stop = -1;
  std::string m_Said, m_Unavailable, m_Failure;
};

// A run in a container sharing the temporary folder (process 1 of its own
// process-id namespace) keeps its working folder when a process here makes
// its own, although process 1 here is another process that started at
// another time; a folder of an ended process of this namespace goes in the
// same clean-up.
TEST(TemporaryDirectory, AFolderOfAProcessInAnotherPidNamespaceStays) {
  TempDir dir;
  const std::string root = dir.File("root");
  ProcessElsewhere inside({.Pid = true, .OwnProc = true},
                          [&] { return Narrow(GetProcessTemporaryDirectory(Wide(root))->Path()); });
  if (!inside.Unavailable().empty()) GTEST_SKIP() << inside.Unavailable();
  ASSERT_EQ(inside.Failure(), "");
  const std::string folder = inside.Said();
  ASSERT_EQ(fs::path(folder).filename().string().rfind("documents_tests_1_", 0), 0u) << folder;
  ASSERT_TRUE(fs::is_directory(folder));

  Child ended([](Child&) {});
  ASSERT_EQ(ended.Finish(), 0);
  const std::string endedFolder = root + "/documents_tests_" + std::to_string(ended.Pid()) + "_5080910" + HereSuffix();
  MakeFolder(endedFolder);
  GetProcessTemporaryDirectory(Wide(root));
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder of the process running in its own namespace went";
  EXPECT_FALSE(fs::exists(endedFolder)) << "the clean-up did not run";
}

// A process whose /proc is that of an enclosing namespace (a container
// without a /proc of its own) names its working folder after itself, by
// its own id, and removes no folder: it cannot see whether the processes
// of its namespace have ended. Its namespace has no process 2, which a
// query of that id alone would call ended.
TEST(TemporaryDirectory, AProcessThatCannotSeeItsNamespaceRemovesNothing) {
  TempDir dir;
  const std::string root = dir.File("root");
  ProcessElsewhere inside({.Pid = true}, [&] {
    const detail::ProcessPlace place = detail::OwnPlace();
    const std::string other = root + "/documents_tests_2_5080910_pidns" + std::to_string(place.PidNamespace) +
                              "_boot" + place.Boot;
    fs::create_directories(other);
    ::chmod(root.c_str(), 0700);
    const std::string own = Narrow(GetProcessTemporaryDirectory(Wide(root))->Path());
    return own + "\n" + (fs::exists(other) ? "kept" : "removed");
  });
  if (!inside.Unavailable().empty()) GTEST_SKIP() << inside.Unavailable();
  ASSERT_EQ(inside.Failure(), "");
  const std::string said = inside.Said();
  const std::string own = said.substr(0, said.find('\n'));
  EXPECT_EQ(fs::path(own).filename().string().rfind("documents_tests_1_", 0), 0u) << own;
  EXPECT_TRUE(fs::is_directory(own)) << own;
  EXPECT_EQ(said.substr(said.find('\n') + 1), "kept");
}

// A working folder judged across time namespaces: its process and the
// process that cleans up each run in this time namespace or in one of its
// own whose boot-time clock is shifted (as under "unshare --time
// --boottime"), which shifts the start ticks each reads of every process.
// A live process's folder stays, whichever clock either reads; an ended
// one's goes. The folder is this version's, whose process holds the lock
// of its live file, or one of an earlier version that names its folders
// the same way and holds no lock.
struct ClockRow {
  const char* Name;
  int64_t FolderOffset;  // the boot-time offset of the folder's process
  int64_t JudgeOffset;   // that of the process that cleans up
  bool Locked;           // the folder's process holds its live file's lock
  bool Ended;            // the folder's process has ended
  bool Kept;
};
void PrintTo(const ClockRow& row, std::ostream* os) { *os << row.Name; }

class FolderAcrossTimeNamespaces : public ::testing::TestWithParam<ClockRow> {};

TEST_P(FolderAcrossTimeNamespaces, IsKeptWhileItsProcessLives) {
  const ClockRow& row = GetParam();
  TempDir dir;
  const std::string root = dir.File("root");
  ProcessElsewhere owner({.BootOffset = row.FolderOffset, .Stays = !row.Ended}, [&] {
    const std::string folder = Narrow(GetProcessTemporaryDirectory(Wide(root))->Path());
    // An earlier version's folder: the same name, no live file.
    if (!row.Locked && ::unlink((folder + "/.live").c_str()) != 0 && errno != ENOENT) return "live file kept: " + folder;
    return folder;
  });
  if (!owner.Unavailable().empty()) GTEST_SKIP() << owner.Unavailable();
  ASSERT_EQ(owner.Failure(), "");
  const std::string folder = owner.Said();
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  if (row.JudgeOffset == 0) {
    GetProcessTemporaryDirectory(Wide(root));
  } else {
    ProcessElsewhere judge({.BootOffset = row.JudgeOffset, .Stays = false}, [&] {
      return Narrow(GetProcessTemporaryDirectory(Wide(root))->Path());
    });
    if (!judge.Unavailable().empty()) GTEST_SKIP() << judge.Unavailable();
    ASSERT_EQ(judge.Failure(), "");
  }
  EXPECT_EQ(fs::exists(folder), row.Kept) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderAcrossTimeNamespaces,
    ::testing::Values(
        ClockRow{"LiveInAShiftedClockJudgedHere", 100000, 0, true, false, true},
        ClockRow{"LiveHereJudgedInAShiftedClock", 0, 100000, true, false, true},
        ClockRow{"LiveInAClockShiftedBackJudgedInOneShiftedOn", -60, 100000, true, false, true},
        ClockRow{"EarlierVersionsLiveInAShiftedClockJudgedHere", 100000, 0, false, false, true},
        ClockRow{"EarlierVersionsLiveHereJudgedInAShiftedClock", 0, 100000, false, false, true},
        ClockRow{"EndedInAShiftedClockJudgedHere", 100000, 0, true, true, false},
        ClockRow{"EndedHereJudgedInAShiftedClock", 0, 100000, true, true, false},
        ClockRow{"EarlierVersionsEndedInAShiftedClockJudgedHere", 100000, 0, false, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The folder of a process that has ended, whose process id a live process
// of another clock took since: its lock tells that its process has ended,
// where the live process's start, read through another clock, tells
// nothing. The folder's process runs here, the taker in a time namespace
// shifted by the row's offset, the clean-up here or there.
struct TakenIdRow {
  const char* Name;
  bool JudgedByTheTaker;  // the clean-up runs in the taker's clock; else here
};
void PrintTo(const TakenIdRow& row, std::ostream* os) { *os << row.Name; }

class FolderWhoseIdWasTaken : public ::testing::TestWithParam<TakenIdRow> {};

TEST_P(FolderWhoseIdWasTaken, GoesByItsFreeLock) {
  const TakenIdRow& row = GetParam();
  constexpr int64_t kOffset = 100000;
  TempDir dir;
  const std::string root = dir.File("root");
  ProcessElsewhere ended({.Stays = false}, [&] { return Narrow(GetProcessTemporaryDirectory(Wide(root))->Path()); });
  ASSERT_EQ(ended.Failure(), "");
  ASSERT_TRUE(fs::is_directory(ended.Said())) << ended.Said();
  ProcessElsewhere taker({.BootOffset = kOffset}, [] { return std::to_string(::getpid()); });
  if (!taker.Unavailable().empty()) GTEST_SKIP() << taker.Unavailable();
  ASSERT_EQ(taker.Failure(), "");
  // "<image>_<pid>_start...": the ended process's name with the taker's id.
  const std::string name = fs::path(ended.Said()).filename().string();
  const size_t pid = name.find('_', std::string("documents_tests").size()) + 1;
  const std::string taken = root + "/" + name.substr(0, pid) + taker.Said() + name.substr(name.find('_', pid));
  ASSERT_EQ(::rename(ended.Said().c_str(), taken.c_str()), 0) << taken;
  if (row.JudgedByTheTaker) {
    ProcessElsewhere judge({.BootOffset = kOffset, .Stays = false}, [&] {
      return Narrow(GetProcessTemporaryDirectory(Wide(root))->Path());
    });
    ASSERT_EQ(judge.Failure(), "");
  } else {
    GetProcessTemporaryDirectory(Wide(root));
  }
  EXPECT_FALSE(fs::exists(taken)) << taken;
}

INSTANTIATE_TEST_SUITE_P(Table, FolderWhoseIdWasTaken,
                         ::testing::Values(TakenIdRow{"JudgedHere", false}, TakenIdRow{"JudgedByTheTaker", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A folder whose live file's lock a process holds stays, whatever its name
// says of its process: the id may name no process any more (the folder's
// process forked the holder and ended), or a process that started at
// another tick. The lock is let go, and the folder goes, once its holder
// has ended.
struct HeldLockRow {
  const char* Name;
  bool NamedByTheHolder;  // the holder's id with a start 3 s after its own; else an ended process's id
  bool Held;              // the holder still lives as the folders are judged
  bool Kept;
};
void PrintTo(const HeldLockRow& row, std::ostream* os) { *os << row.Name; }

class FolderWithALiveFile : public ::testing::TestWithParam<HeldLockRow> {};

TEST_P(FolderWithALiveFile, StaysWhileItsLockIsHeld) {
  const HeldLockRow& row = GetParam();
  TempDir dir;
  const std::string root = dir.File("root");
  fs::create_directories(root);
  ::chmod(root.c_str(), 0700);
  const std::string prefix = Narrow(detail::ImageFileName(Self().ImagePath)) + "_";
  const std::string here = HereSuffix();
  Child ended([](Child&) {});
  ASSERT_EQ(ended.Finish(), 0);
  const pid_t endedPid = ended.Pid();
  Child holder([&](Child& me) {
    const uint64_t start = StartTicksOf(::getpid()) + 3 * static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    const std::string folder = root + "/" + prefix +
                               (row.NamedByTheHolder ? std::to_string(::getpid()) + "_start" + std::to_string(start)
                                                     : std::to_string(endedPid) + "_start12345") +
                               here;
    MakeFolder(folder);
    const int fd = ::open((folder + "/.live").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("no lock");
    me.SignalParent();
    me.WaitForParent();
  });
  holder.WaitForChild();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 1u);
  const std::string folder = root + "/" + names.front();
  if (!row.Held) {
    ASSERT_EQ(holder.Finish(), 0);
  }
  GetProcessTemporaryDirectory(Wide(root));
  EXPECT_EQ(fs::exists(folder), row.Kept) << folder;
  EXPECT_EQ(holder.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderWithALiveFile,
    ::testing::Values(HeldLockRow{"HeldForAnIdOfNoProcess", false, true, true},
                      HeldLockRow{"HeldForAnIdWhoseProcessStartedAtAnotherTick", true, true, true},
                      HeldLockRow{"LetGoForAnIdOfNoProcess", false, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// This process's working folder under the temporary root as TMPDIR names
// it: nothing while it is there, else why it is gone from its path. The
// system temporary folder is a fresh folder of the row's own, so the root,
// and the working folder, are the row's.
enum class Fate { Kept, Removed, ReplacedByAFile, NeverMade };

struct VanishRow {
  const char* Name;
  Fate What;
  std::optional<int> Error;  // what VanishedProcessTemporaryFolder says; nothing: it says nothing
};
void PrintTo(const VanishRow& row, std::ostream* os) { *os << row.Name; }

class VanishedWorkingFolder : public ::testing::TestWithParam<VanishRow> {};

TEST_P(VanishedWorkingFolder, IsToldWithWhyItIsGone) {
  const VanishRow& row = GetParam();
  TempDir system;
  const char* previous = std::getenv("TMPDIR");
  const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TMPDIR", system.Path().c_str(), 1);
  const std::string root = system.File("VeltraneTempFiles-" + std::to_string(::geteuid()));
  std::string folder;
  if (row.What != Fate::NeverMade) folder = Narrow(GetProcessTemporaryDirectory(Wide(root))->Path());
  if (row.What != Fate::Kept && row.What != Fate::NeverMade) {
    ASSERT_EQ(RemoveFolderTree(Wide(folder)), 0);
  }
  if (row.What == Fate::ReplacedByAFile) std::ofstream(folder) << "x";
  const std::optional<VanishedFolder> vanished = VanishedProcessTemporaryFolder();
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(vanished.has_value(), row.Error.has_value());
  if (!vanished) return;
  EXPECT_EQ(Narrow(vanished->Path), folder);
  EXPECT_EQ(vanished->Error, *row.Error);
}

INSTANTIATE_TEST_SUITE_P(Table, VanishedWorkingFolder,
                         ::testing::Values(VanishRow{"Kept", Fate::Kept, std::nullopt},
                                           VanishRow{"Removed", Fate::Removed, ENOENT},
                                           VanishRow{"ReplacedByAFile", Fate::ReplacedByAFile, 0},
                                           VanishRow{"NeverMadeUnderThatRoot", Fate::NeverMade, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A process that exists but cannot be queried is counted as running.
TEST(TemporaryDirectory, UnqueryableProcessesKeepTheirFolders) {
  TempDir dir;
  const detail::ProcessRecord self = Self();
  const detail::ProcessPlace place{"8c1e9a3e-5c6d-4e7f-8a9b-0c1d2e3f4a5b", 4026531836};
  const std::string at = "_pidns4026531836_boot8c1e9a3e-5c6d-4e7f-8a9b-0c1d2e3f4a5b";
  const std::wstring image = detail::ImageFileName(self.ImagePath);
  const std::string own = Narrow(detail::WorkingFolderName(self, place));
  fs::create_directory(dir.File(own));
  const std::string unknown = Narrow(image) + "_777777_5080910" + at;
  const std::string ended = Narrow(image) + "_888888_5080910" + at;
  fs::create_directory(dir.File(unknown));
  fs::create_directory(dir.File(ended));
  detail::RemoveStaleFolders(Wide(dir.File(own)), self, place, [](uint32_t pid) {
    detail::ProcessQuery query;
    query.State = pid == 777777 ? detail::ProcessState::Unknown : detail::ProcessState::Ended;
    return query;
  });
  EXPECT_TRUE(fs::exists(dir.File(own)));
  EXPECT_TRUE(fs::exists(dir.File(unknown)));
  EXPECT_FALSE(fs::exists(dir.File(ended)));
}

TEST(RemoveFolderTree, RemovesReadOnlyContentAndNeverFollowsLinks) {
  TempDir dir;
  const std::string tree = dir.File("tree");
  MakeFolder(tree);
  fs::create_directory(dir.File("outside"));
  std::ofstream(dir.File("outside/keep")) << "k";
  fs::create_directory_symlink(dir.File("outside"), tree + "/link");
  ::chmod(tree.c_str(), 0500);
  EXPECT_EQ(RemoveFolderTree(Wide(tree)), 0);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(dir.File("outside/keep")));
  EXPECT_EQ(RemoveFolderTree(Wide(tree)), 0);
}

// A process that ends at once (_exit, no destructors), in whichever state:
// its working folder goes with what it holds, also when no memory is left,
// and no working folder is made after it. A forked child makes its own
// working folder (files, a read-only folder with a file in it), then
// releases it at once, with memory or with none left to be had.
struct AtOnceRow {
  const char* Name;
  bool NoMemoryLeft;
};
void PrintTo(const AtOnceRow& row, std::ostream* os) { *os << row.Name; }

class ReleaseAtOnce : public ::testing::TestWithParam<AtOnceRow> {};

TEST_P(ReleaseAtOnce, TheWorkingFolderGoesWithWhatItHolds) {
  const AtOnceRow& row = GetParam();
  if (row.NoMemoryLeft && Vorpex::Platform::testing::kSanitizerAllocator) GTEST_SKIP() << Vorpex::Platform::testing::kSanitizerAllocatorSkip;
  TempDir dir;
  const std::wstring root = Wide(dir.File("root"));
  const std::wstring later = Wide(dir.File("later"));
  // 2: no folder; 3: it holds nothing; 4: a folder made after the release.
  Child child([&](Child&) {
    const std::string folder = Narrow(GetProcessTemporaryDirectory(root)->Path());
    std::ofstream(folder + "/tsgsfAbCdEf") << "slices";
    fs::create_directories(folder + "/uuid/inner");
    std::ofstream(folder + "/uuid/inner/part.slc") << "layers";
    ::chmod((folder + "/uuid/inner").c_str(), 0500);
    if (!fs::exists(folder + "/uuid/inner/part.slc")) ::_exit(3);
    if (row.NoMemoryLeft && !Vorpex::Platform::testing::TakeAllMemory()) ::_exit(5);
    ReleaseProcessTemporaryFoldersAtOnce();
    if (!row.NoMemoryLeft) {
      try {
        GetProcessTemporaryDirectory(later);
        ::_exit(4);
      } catch (const TemporaryFolderError& error) {
        if (error.Error() != ECANCELED) ::_exit(4);
      }
    }
    ::_exit(0);
  });
  EXPECT_EQ(child.Finish(), 0);
  ASSERT_TRUE(fs::is_directory(Narrow(root)));
  EXPECT_TRUE(fs::is_empty(Narrow(root))) << "the working folder stayed";
  EXPECT_FALSE(fs::exists(Narrow(later)));
}

INSTANTIATE_TEST_SUITE_P(Table, ReleaseAtOnce,
                         ::testing::Values(AtOnceRow{"WithMemory", false}, AtOnceRow{"WithNoMemoryLeft", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace VyrSDK::FileIO::FileSystem
