// Two runs of the generator on the same destinations at once. The first is
// held inside the renames of its outputs (a preloaded library stops it once
// its first output is in place) while the second runs; the second waits for
// it and then puts its own outputs in place, so that the destinations end
// as one run's set, never as the second's first output beside the first
// run's second one. Both runs end with exit status 0. Each run also writes
// destinations of its own, whose files tell which run wrote a shared one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;
using testing::ProgramResult;
using testing::ProgramSandbox;

struct SharedDestinationsRow {
  const char* Name;
  std::vector<std::string> Second;  // the second run's destinations, in its order
};
void PrintTo(const SharedDestinationsRow& row, std::ostream* os) { *os << row.Name; }

class SharedDestinations : public ::testing::TestWithParam<SharedDestinationsRow> {};

// A FIFO held open at both ends, so that neither the test nor a run ever
// waits for the other end to open it.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Fifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool Ok() const { return fd_ >= 0; }
  std::string Path() const { return path_.string(); }
  void Put(char byte) const { [[maybe_unused]] const ssize_t n = ::write(fd_, &byte, 1); }
  // The next byte; 0 when none came within the timeout.
  char Next(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) == 1 && ::read(fd_, &byte, 1) == 1) return byte;
    return 0;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

TEST_P(SharedDestinations, EndAsOneRunsSet) {
  const SharedDestinationsRow& row = GetParam();
  ProgramSandbox first, second;
  const fs::path work = first.Work();
  for (ProgramSandbox* sandbox : {&first, &second}) sandbox->CopySample("default.vorpex_par");
  first.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  second.Write("part.stl", testing::MushroomStl(0.5, 24, 120, 100));  // moved 20 mm in x
  first.Write("out.stl", "previous");
  first.Write("out.cli", "previous");
  const Platform::testing::TempFolder events;
  const Fifo notice(events.Path() / "notice"), release(events.Path() / "release");
  ASSERT_TRUE(notice.Ok() && release.Ok());
  const std::vector<std::string> preload{"LD_PRELOAD=" VORPEX_HELD_RENAMES, "ASAN_OPTIONS=verify_asan_link_order=0",
                                         "VORPEX_TEST_NOTICE=" + notice.Path()};
  first.ExtraEnvironment = preload;
  first.ExtraEnvironment.push_back("VORPEX_TEST_HOLD_AFTER=out.stl");
  first.ExtraEnvironment.push_back("VORPEX_TEST_RELEASE=" + release.Path());
  second.ExtraEnvironment = preload;

  const pid_t held = first.Start({"default.vorpex_par", "part.stl", "out.stl", "out.cli", "x.stl", "x.cli"});
  ProgramResult firstResult, secondResult;
  std::thread firstWait([&] { firstResult = first.Wait(held, std::chrono::seconds(120)); });
  std::thread secondWait;
  // Whatever fails below, both runs are let go and waited for.
  struct Join {
    const Fifo& Release;
    std::thread& First;
    std::thread& Second;
    ~Join() {
      Release.Put('G');
      if (Second.joinable()) Second.join();
      if (First.joinable()) First.join();
    }
  } join{release, firstWait, secondWait};
  ASSERT_EQ(notice.Next(std::chrono::seconds(60)), 'H') << "the first run was never held in its renames";

  std::vector<std::string> args{"default.vorpex_par", "part.stl"};
  for (const std::string& name : row.Second) args.push_back((work / name).string());
  const pid_t other = second.Start(args);
  secondWait = std::thread([&] {
    secondResult = second.Wait(other, std::chrono::seconds(120));
    notice.Put('E');
  });
  // "B": the second run found the first's lock and waits for it; "E": it
  // ended without waiting, its outputs in place while the first is held.
  const char seen = notice.Next(std::chrono::seconds(60));
  release.Put('G');
  secondWait.join();
  firstWait.join();

  EXPECT_EQ(seen, 'B');
  EXPECT_EQ(firstResult.ExitCode, 0) << firstResult.Stderr;
  EXPECT_EQ(secondResult.ExitCode, 0) << secondResult.Stderr;
  const std::string x[] = {ReadFileBytes(work / "x.stl"), ReadFileBytes(work / "x.cli")};
  const std::string y[] = {ReadFileBytes(work / "y.stl"), ReadFileBytes(work / "y.cli")};
  ASSERT_NE(x[0], y[0]);
  ASSERT_NE(x[1], y[1]);
  // The second went in place last, whole.
  EXPECT_TRUE(ReadFileBytes(work / "out.stl") == y[0]) << "out.stl is " << (ReadFileBytes(work / "out.stl") == x[0] ? "the first run's" : "neither run's");
  EXPECT_TRUE(ReadFileBytes(work / "out.cli") == y[1]) << "out.cli is " << (ReadFileBytes(work / "out.cli") == x[1] ? "the first run's" : "neither run's");
  for (const std::string& name : first.WorkFiles()) EXPECT_FALSE(name.find("~vx") != std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    SharedDestinationsTest, SharedDestinations,
    ::testing::Values(SharedDestinationsRow{"InTheSameOrder", {"out.stl", "out.cli", "y.stl", "y.cli"}},
                      SharedDestinationsRow{"InTheOtherOrder", {"y.cli", "out.cli", "y.stl", "out.stl"}}),
    [](const ::testing::TestParamInfo<SharedDestinationsRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
