// SQLite saves whose writes, flushes or renames fail (the probe program
// stands in for those calls and fails the N-th one): each failed save has
// rolled back before it returns, leaving the earlier document byte for byte
// as it was and no journal beside it, or, for a first save, nothing at the
// name; and a first save that fails never takes away a document another
// process put at the name meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "documents/SAXErrors.h"
#include "documents/SAXWriter.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"

extern char** environ;

namespace VyrSAX {
namespace {

using testing::FolderNames;
using testing::ReadFileBytes;
using testing::TempDir;

constexpr const char* kDocument = "doc.vorpex";
// A wait for the probe that lasts this long fails the row.
constexpr int kWaitMs = 120000;

struct ProbeRun {
  std::string Outcome;
  uint64_t Calls = 0;
  bool Met = false;
  bool Held = false;
  std::string Problem;  // why the run did not end as a run of the probe ends
};

// Runs the probe with `args`. With `fifos` (a folder), it is given
// "-hold <fifos>/event <fifos>/release <point>" and `atHold` runs when it
// holds; it is let go afterwards.
ProbeRun RunProbe(std::vector<std::string> args, const std::string& fifos = {}, const char* point = nullptr,
                  const std::function<void()>& atHold = {}) {
  ProbeRun run;
  int event = -1;
  int release = -1;
  if (!fifos.empty()) {
    const std::string eventPath = fifos + "/event";
    const std::string releasePath = fifos + "/release";
    if (::mkfifo(eventPath.c_str(), 0600) != 0 || ::mkfifo(releasePath.c_str(), 0600) != 0) {
      run.Problem = "no FIFO";
      return run;
    }
    // Both ends held here: the probe's opens never wait.
    event = ::open(eventPath.c_str(), O_RDWR | O_CLOEXEC);
    release = ::open(releasePath.c_str(), O_RDWR | O_CLOEXEC);
    args.insert(args.end(), {"-hold", eventPath, releasePath, point});
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.Problem = "no pipe";
    return run;
  }
  std::vector<char*> argv;
  const std::string program = VORPEX_SAVE_FAULT_PROBE;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  bool ended = spawned != 0;
  while (!ended) {
    pollfd watched[2] = {{out[0], POLLIN, 0}, {event, POLLIN, 0}};
    const int ready = ::poll(watched, event >= 0 ? 2 : 1, kWaitMs);
    if (ready <= 0) {
      run.Problem = "the probe neither ended nor held within " + std::to_string(kWaitMs / 1000) + " s";
      ::kill(pid, SIGKILL);
      break;
    }
    if (event >= 0 && (watched[1].revents & POLLIN) != 0) {
      char byte = 0;
      if (::read(event, &byte, 1) == 1) {
        run.Held = true;
        if (atHold) atHold();
        byte = 'R';
        if (::write(release, &byte, 1) != 1) run.Problem = "the probe was not let go";
      }
    }
    if ((watched[0].revents & (POLLIN | POLLHUP)) != 0) {
      char chunk[4096];
      const ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n > 0) output.append(chunk, static_cast<size_t>(n));
      ended = n == 0;
    }
  }
  ::close(out[0]);
  if (event >= 0) ::close(event);
  if (release >= 0) ::close(release);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  if (spawned != 0) run.Problem = "not started";
  if (run.Problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    run.Problem = "the probe ended with status " + std::to_string(status);
  }
  const size_t lineEnd = output.find('\n');
  run.Outcome = output.substr(0, lineEnd);
  unsigned long long calls = 0;
  int met = 0;
  if (lineEnd != std::string::npos &&
      std::sscanf(output.c_str() + lineEnd + 1, "calls %llu met %d", &calls, &met) == 2) {
    run.Calls = calls;
    run.Met = met != 0;
  }
  return run;
}

enum class Place { kFirst, kInPlace, kWorking };

std::vector<std::string> SaveArgs(Place place, uint32_t level, size_t bytes, uint64_t seed, const std::string& path) {
  return {"save", place == Place::kWorking ? "working" : "in-place", std::to_string(level), std::to_string(bytes),
          std::to_string(seed), path};
}

const char* ErrorName(int which) { return which == 0 ? "ENOSPC" : which == 1 ? "EFBIG" : "EIO"; }
const char* Reason(int which) {
  return which == 0 ? "No space left on device" : which == 1 ? "File too large" : "Input/output error";
}

// Values of N from 1 to `count`: every one up to `wanted`, else the first
// and last quarter of them one by one and the rest spread between.
std::vector<uint64_t> Points(uint64_t count, uint64_t wanted) {
  std::set<uint64_t> chosen;
  if (count <= wanted) {
    for (uint64_t n = 1; n <= count; ++n) chosen.insert(n);
  } else {
    const uint64_t quarter = std::max<uint64_t>(1, wanted / 4);
    for (uint64_t n = 1; n <= quarter; ++n) chosen.insert(n);
    for (uint64_t n = count - quarter + 1; n <= count; ++n) chosen.insert(n);
    const uint64_t middle = wanted - 2 * quarter;
    for (uint64_t i = 0; i < middle; ++i) chosen.insert(quarter + 1 + (count - 2 * quarter - 1) * i / (middle - 1));
  }
  return {chosen.begin(), chosen.end()};
}

struct SweepRow {
  const char* label;
  Place place;
  uint32_t level;
  size_t bytes;  // the new document's blob
  bool oneThread;
  bool starve;   // the library's allocations fail too, from the failed call on
  uint64_t points;
  // The earlier document saved over one with a bigger blob: it holds free
  // pages, which the library takes without keeping them in its journal.
  bool resaved = false;
  const char* kind = "any";
};

void PrintTo(const SweepRow& row, std::ostream* out) { *out << row.label; }

class FailedCallSweep : public ::testing::TestWithParam<SweepRow> {};

// The short form of bench/sqlite-save-faults.py: the N-th write, flush or
// rename of the save fails, with ENOSPC, EFBIG and EIO in turn.
TEST_P(FailedCallSweep, EachFailedSaveLeavesTheEarlierDocumentAsItWas) {
  const SweepRow row = GetParam();
  constexpr size_t kEarlierBytes = 64 << 10;
  std::string earlier;
  if (row.place != Place::kFirst) {
    TempDir dir;
    if (row.resaved) {
      const ProbeRun bigger = RunProbe(SaveArgs(Place::kInPlace, row.level, 4 * kEarlierBytes, 3, dir.File(kDocument)));
      ASSERT_EQ(bigger.Outcome, "saved") << bigger.Problem;
    }
    const ProbeRun made = RunProbe(SaveArgs(Place::kInPlace, row.level, kEarlierBytes, 1, dir.File(kDocument)));
    ASSERT_EQ(made.Outcome, "saved") << made.Problem;
    earlier = ReadFileBytes(dir.File(kDocument));
  }
  const auto save = [&](const TempDir& dir, uint64_t n, int error) {
    if (row.place != Place::kFirst) testing::WriteFileBytes(dir.File(kDocument), earlier);
    std::vector<std::string> args = SaveArgs(row.place, row.level, row.bytes, 2, dir.File(kDocument));
    args.insert(args.end(), {"-fail", row.kind, std::to_string(n), ErrorName(error)});
    if (row.oneThread) args.push_back("-one-thread");
    if (row.starve) args.push_back("-starve");
    return RunProbe(args);
  };
  uint64_t count = 0;
  {
    TempDir dir;
    const ProbeRun counted = save(dir, 0, 0);
    ASSERT_EQ(counted.Outcome, "saved") << counted.Problem;
    count = counted.Calls;
  }
  ASSERT_GT(count, 2u);
  std::vector<std::string> faults;
  int rolledBack = 0;
  for (const uint64_t n : Points(count, row.points)) {
    const int error = static_cast<int>(n % 3);
    TempDir dir;
    const ProbeRun run = save(dir, n, error);
    const std::string failing = "call " + std::to_string(n) + " of " + std::to_string(count) + " (" +
                                ErrorName(error) + "): ";
    if (!run.Problem.empty()) {
      faults.push_back(failing + run.Problem);
      continue;
    }
    if (!run.Met) continue;
    const std::set<std::string> names = FolderNames(dir.Path());
    if (run.Outcome == "saved") {
      // A failure the library may pass over (the growth of the file it is
      // told to expect): the new document then reads back whole.
      const ProbeRun read = RunProbe({"read", dir.File(kDocument), std::to_string(row.bytes), "2"});
      if (read.Outcome != "same" || names != std::set<std::string>{kDocument}) {
        faults.push_back(failing + "saved, reads " + read.Outcome);
      }
      continue;
    }
    ++rolledBack;
    // The library keeps no error number for some I/O errors (a failed
    // flush, a write of its journal): those are told as the I/O error its
    // words name. Without memory the failure may be told as that.
    const bool told = run.Outcome.starts_with("535 Couldn't write " + dir.Path() + "/") &&
                      (run.Outcome.ends_with(std::string(": ") + Reason(error)) ||
                       run.Outcome.ends_with(std::string(": ") + Reason(2)));
    if (!told && !(row.starve && run.Outcome.find("out of memory") != std::string::npos)) {
      faults.push_back(failing + "told " + run.Outcome);
    }
    if (names.count(std::string(kDocument) + "-journal") != 0) faults.push_back(failing + "journal left");
    if (row.place == Place::kFirst) {
      if (!names.empty()) faults.push_back(failing + "left " + *names.begin());
    } else if (names != std::set<std::string>{kDocument, std::string(kDocument) + "-journal"} &&
               names != std::set<std::string>{kDocument}) {
      faults.push_back(failing + "other names left");
    } else if (ReadFileBytes(dir.File(kDocument)) != earlier) {
      faults.push_back(failing + "document changed");
    }
  }
  EXPECT_GT(rolledBack, 0);
  std::string listed;
  for (size_t i = 0; i < faults.size() && i < 12; ++i) listed += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " saves end otherwise:" << listed;
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FailedCallSweep,
    ::testing::Values(
        SweepRow{"first_save_level_1", Place::kFirst, 1, 1000, false, false, 16},
        SweepRow{"first_save_3_MiB_level_0_one_thread", Place::kFirst, 0, 3 << 20, true, false, 8},
        SweepRow{"in_place_level_0_one_thread", Place::kInPlace, 0, 1000, true, false, 16},
        // More than the library's page cache holds: it writes pages as it goes.
        SweepRow{"in_place_3_MiB_level_0", Place::kInPlace, 0, 3 << 20, false, false, 16},
        // Spooled beside the document, then stored from there.
        SweepRow{"in_place_6_MiB_level_7", Place::kInPlace, 7, 6 << 20, false, false, 8},
        SweepRow{"in_place_3_MiB_level_1_no_memory_for_the_library", Place::kInPlace, 1, 3 << 20, true, true, 8},
        SweepRow{"in_place_3_MiB_level_0_over_free_pages", Place::kInPlace, 0, 3 << 20, true, false, 12, true,
                 "write"},
        // A flush of the journal, the first before the library writes the
        // database: the journal stays without its header.
        SweepRow{"in_place_3_MiB_level_0_flushes", Place::kInPlace, 0, 3 << 20, true, false, 8, false, "sync"}),
    [](const auto& info) { return std::string(info.param.label); });

enum class Intruder { kNobody, kCommitsToTheFile, kMakesItsOwn };

struct FirstRow {
  const char* label;
  Intruder intruder;
  const char* point;  // where the probe holds for it: "opened" or "unlocked"
};

void PrintTo(const FirstRow& row, std::ostream* out) { *out << row.label; }

class FirstSaveThatFails : public ::testing::TestWithParam<FirstRow> {};

// A first save straight into the database, of a blob beyond what the
// library's page cache holds: the flush of its journal before the library
// writes pages of the database fails, which leaves the journal for a
// rollback. The save takes away the database it made, but never a document
// another process put at the name meanwhile: committed to the file the
// save made, or made anew there (a save through a working file renamed
// over it). This test's process is that other process.
TEST_P(FirstSaveThatFails, TakesAwayOnlyTheDatabaseItMade) {
  const FirstRow row = GetParam();
  TempDir dir;
  TempDir fifos;
  const std::wstring path = dir.WideFile(kDocument);
  auto theirs = testing::MakeGraph(false);
  bool committed = false;
  const auto intrude = [&] {
    try {
      auto context = std::make_shared<testing::TestDatabaseContext>();
      if (row.intruder == Intruder::kCommitsToTheFile) {
        testing::DatabaseSaver saver(context);
        committed = saver.OpenInPlace(path, 1) && theirs->Write(saver) && saver.FinishSimpleSave();
      } else if (row.intruder == Intruder::kMakesItsOwn) {
        SAXWriter writer(context);
        committed = writer.OpenWithLevel(path, 1, -1, false) && theirs->Write(writer) && writer.FinishSimpleSave();
      }
    } catch (const std::exception&) {
      // Held off by the save's lock: nothing of theirs is at the name.
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric&) {
    }
  };
  const ProbeRun run =
      RunProbe({"save", "in-place", "1", std::to_string(3 << 20), "2", dir.File(kDocument), "-fail", "sync", "3",
                "ENOSPC", "-after-open", "-one-thread"},
               row.intruder == Intruder::kNobody ? std::string() : fifos.Path(), row.point, intrude);
  ASSERT_TRUE(run.Problem.empty()) << run.Problem;
  ASSERT_TRUE(run.Met) << run.Outcome;
  EXPECT_EQ(run.Outcome, "535 Couldn't write " + dir.File(kDocument) + ": No space left on device");
  EXPECT_EQ(run.Held, row.intruder != Intruder::kNobody);
  if (!committed) {
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{});
    return;
  }
  // Nothing beside it that a reader would play back into it.
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{kDocument});
  testing::ExpectSameGraph(*theirs, *testing::LoadGraph(path));
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FirstSaveThatFails,
    ::testing::Values(FirstRow{"alone", Intruder::kNobody, nullptr},
                      // Once the failing save has let go of the file.
                      FirstRow{"another_commits_to_the_file_after_the_failure", Intruder::kCommitsToTheFile,
                               "unlocked"},
                      FirstRow{"another_makes_its_own_after_the_failure", Intruder::kMakesItsOwn, "unlocked"},
                      // Before the failing save wrote anything.
                      FirstRow{"another_commits_to_the_file_once_it_opened", Intruder::kCommitsToTheFile, "opened"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
