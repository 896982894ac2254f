// The generator's writes failed one at a time, as a file-size limit
// (EFBIG) or a full disk (ENOSPC) fails them, through
// platform/tests/preload/FailingWrites.cpp: the bounded form of
// bench/write-failure-sweep.py over a run of the cube into an STL and a CLI
// with a run log, earlier outputs at both destinations, the first write of
// each kind of file failed in turn. Whichever fails, the run ends without
// a signal and leaves no working file, nor a history set aside; one that
// ends with exit 0 has the whole run's outputs, one that fails names the
// system's reason and keeps the earlier outputs (or, when only its run log
// failed, ends with exit 1 with the outputs in place). And the private files the run writes in its temporary folder (the
// part's and a zone's slices, the reachable border, the run history's text)
// fail it as a full folder does, naming the folder and the reason, never as
// a damaged input, an unknown error or a damaged history.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kEarlierStl[] = "the supports of an earlier run";
constexpr char kEarlierCli[] = "the slices of an earlier run";

// One call the preloaded library listed: "write 3 VorpexCMD /path".
struct Call {
  std::string Kind;
  std::string Path;
};

std::vector<Call> ReadCalls(const fs::path& list) {
  std::vector<Call> calls;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Call call;
    std::string number, program;
    fields >> call.Kind >> number >> program;
    std::getline(fields >> std::ws, call.Path);
    calls.push_back(call);
  }
  return calls;
}

// The files of the working folder but the run log, which a run writes new
// or over an earlier one.
std::vector<std::string> WithoutRunLog(std::vector<std::string> names) {
  names.erase(std::remove(names.begin(), names.end(), "o_log.xml"), names.end());
  return names;
}

const char* ReasonOf(const std::string& fault) {
  if (fault == "EFBIG") return "File too large";
  if (fault == "ENOSPC") return "No space left on device";
  return "Input/output error";
}

// A sandbox with the cube, the sample's parameters and earlier outputs.
class CubeRuns {
 public:
  explicit CubeRuns(std::vector<std::string> extra = {}) : args_(std::move(extra)) {
    sandbox_.CopySample("default.vorpex_par");
    sandbox_.Write("cube.stl", testing::CubeStl(10, 50, 50, 5));
    sandbox_.Write("o.stl", kEarlierStl);
    sandbox_.Write("o.cli", kEarlierCli);
    args_.insert(args_.begin(), {"default.vorpex_par", "cube.stl", "o.stl", "o.cli", "-l:o_log.xml"});
  }

  ProgramSandbox& Sandbox() { return sandbox_; }

  // A run with the preloaded library in `mode`; `named` narrows its calls
  // to files whose name starts so.
  ProgramResult Run(const std::string& mode, const std::string& named = "") {
    const fs::path root = sandbox_.Work().parent_path();
    fs::remove(root / "failed");
    sandbox_.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_WRITES, "ASAN_OPTIONS=verify_asan_link_order=0",
                                 "VORPEX_TEST_FAILING_WRITES=" + mode,
                                 "VORPEX_TEST_FAILING_WRITES_UNDER=" + root.string(),
                                 "VORPEX_TEST_FAILING_WRITES_TOLD=" + (root / "failed").string(),
                                 "VORPEX_TEST_SLEEPS_END_AT_ONCE=1"};
    if (!named.empty()) sandbox_.ExtraEnvironment.push_back("VORPEX_TEST_FAILING_WRITES_NAMED=" + named);
    return sandbox_.Run(args_);
  }

  // The calls of a run in which nothing fails, and that run's outputs.
  std::vector<Call> Count(const std::string& named = "") {
    const fs::path list = sandbox_.Work().parent_path() / "calls";
    fs::remove(list);
    const ProgramResult whole = Run("count:" + list.string(), named);
    EXPECT_EQ(whole.ExitCode, 0) << whole.Stderr;
    wholeStl_ = ReadFileBytes(sandbox_.Work() / "o.stl");
    wholeCli_ = ReadFileBytes(sandbox_.Work() / "o.cli");
    sandbox_.Write("o.stl", kEarlierStl);
    sandbox_.Write("o.cli", kEarlierCli);
    return ReadCalls(list);
  }

  // The call the last run failed first; empty when it failed none.
  std::string Failed() const {
    const std::vector<Call> failed = ReadCalls(sandbox_.Work().parent_path() / "failed");
    return failed.empty() ? std::string() : failed.front().Path;
  }

  const std::string& WholeStl() const { return wholeStl_; }
  const std::string& WholeCli() const { return wholeCli_; }

 private:
  ProgramSandbox sandbox_;
  std::vector<std::string> args_;
  std::string wholeStl_, wholeCli_;
};

// The file a call was made on, by the name of its kind: without its
// folders and without the random part of a working or private file's name
// (".o.stl.Ab12Cd~vxw" is ".o.stl~vxw", "tsgsfAb12Cd" is "tsgsf").
std::string FileKind(const std::string& path) {
  std::string name = fs::path(path).filename();
  for (const char* prefix : {"tsgsf", "tsglf", "tsgcf", "grb", "tlf"}) {
    const std::string start = prefix;
    if (name.size() == start.size() + 6 && name.rfind(start, 0) == 0) return start;
  }
  for (const char* suffix : {"~vxw", "~vxo"}) {
    const std::string end = suffix;
    if (name.size() > end.size() + 7 && name.compare(name.size() - end.size(), end.size(), end) == 0) {
      return name.substr(0, name.size() - end.size() - 7) + end;
    }
  }
  return name;
}

struct SweepRow {
  const char* Name;
  const char* Kind;  // write, rename, sync
  const char* Fault;
  bool From;  // every call of the kind from the file's first on fails, not that one alone
};
void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.Name; }

// The renames and flushes to disk are swept by bench/write-failure-sweep.py
// alone: none of their failures ended otherwise than whole or clear.
const SweepRow kSweepRows[] = {
    {"EveryFilesWritesOnAFullDisk", "write", "ENOSPC", true},
    {"EveryFilesFirstWriteUnderAFileSizeLimit", "write", "EFBIG", false},
};

class WriteFailureSweep : public ::testing::TestWithParam<SweepRow> {};

// For each kind of file the run makes a call of the row's kind on (the
// outputs' working files, the run log's, the private files of the
// temporary folder, the settings store's, the run history's), one run in
// which its first such call fails.
TEST_P(WriteFailureSweep, EndsWholeOrAsAClearFailure) {
  const SweepRow& row = GetParam();
  CubeRuns runs;
  std::vector<Call> calls = runs.Count();
  calls.erase(std::remove_if(calls.begin(), calls.end(), [&](const Call& c) { return c.Kind != row.Kind; }),
              calls.end());
  ASSERT_FALSE(calls.empty()) << "the run makes no call of the kind " << row.Kind;
  std::set<std::string> tried;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!tried.insert(FileKind(calls[i].Path)).second) continue;
    const std::vector<std::string> before = WithoutRunLog(runs.Sandbox().WorkFiles());
    const std::vector<std::string> userFiles = runs.Sandbox().UserFiles();
    const std::string mode =
        std::string(row.Kind) + (row.From ? "-from:" : ":") + std::to_string(i + 1) + ":" + row.Fault;

    const ProgramResult run = runs.Run(mode);

    SCOPED_TRACE(mode + " failed a call on " + FileKind(runs.Failed()) + "; standard error:\n" + run.Stderr);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(WithoutRunLog(runs.Sandbox().WorkFiles()), before) << "a file was left or went";
    EXPECT_EQ(runs.Sandbox().TemporaryEntriesLeft(), std::vector<std::string>{});
    // The settings store and the run history: a new file there is one set
    // aside as damaged, or one left.
    for (const std::string& name : runs.Sandbox().UserFiles()) {
      EXPECT_TRUE(std::find(userFiles.begin(), userFiles.end(), name) != userFiles.end()) << name << " is new";
    }
    const std::string stl = ReadFileBytes(runs.Sandbox().Work() / "o.stl");
    const std::string cli = ReadFileBytes(runs.Sandbox().Work() / "o.cli");
    if (run.ExitCode == 0) {
      EXPECT_TRUE(stl == runs.WholeStl() && cli == runs.WholeCli()) << "exit 0 with outputs not the run's";
    } else {
      EXPECT_NE(run.Stderr.find(std::string("\n  ") + ReasonOf(row.Fault) + "\n"), std::string::npos);
      const bool kept = stl == kEarlierStl && cli == kEarlierCli;
      const bool logOnly = run.ExitCode == 1 && stl == runs.WholeStl() && cli == runs.WholeCli() &&
                           run.Stderr.find("Failed to write file\n  o_log.xml\n") != std::string::npos;
      EXPECT_TRUE(kept || logOnly) << "exit " << run.ExitCode << ", outputs neither kept nor the whole run's";
    }
    runs.Sandbox().Write("o.stl", kEarlierStl);
    runs.Sandbox().Write("o.cli", kEarlierCli);
  }
}

INSTANTIATE_TEST_SUITE_P(WriteLimits, WriteFailureSweep, ::testing::ValuesIn(kSweepRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The disk refuses every rename from the CLI's going in place on, after
// the STL's: the STL cannot be taken back. Its previous file stays aside,
// beside it, as after a crash, and the run never tells the STL as kept.
TEST(UntakenBackOutputs, AreNeverToldAsKept) {
  CubeRuns runs;
  // The first run also makes the settings store and the run history.
  runs.Count();
  const std::vector<Call> calls = runs.Count();
  size_t first = 0;
  size_t renames = 0;
  for (const Call& call : calls) {
    if (call.Kind != "rename") continue;
    ++renames;
    const std::string kind = FileKind(call.Path);
    if (kind == "o.cli" || kind == ".o.cli~vxo") {
      first = renames;
      break;
    }
  }
  ASSERT_NE(first, 0u) << "the CLI never went in place";

  const ProgramResult run = runs.Run("rename-from:" + std::to_string(first) + ":EIO");

  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
  EXPECT_NE(run.Stderr.find("Failed to write file\n  o.cli\n  Input/output error\n"), std::string::npos)
      << run.Stderr;
  EXPECT_EQ(ReadFileBytes(runs.Sandbox().Work() / "o.cli"), kEarlierCli);
  ASSERT_EQ(ReadFileBytes(runs.Sandbox().Work() / "o.stl"), runs.WholeStl()) << "the STL was taken back";
  EXPECT_EQ(run.Stderr.find("Previous output kept: the run failed before replacing it\n  o.stl\n"), std::string::npos)
      << run.Stderr;
  std::vector<std::string> aside;
  for (const std::string& name : runs.Sandbox().WorkFiles()) {
    if (FileKind(name) == ".o.stl~vxo") aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u) << "the STL's previous file is not beside it";
  EXPECT_EQ(ReadFileBytes(runs.Sandbox().Work() / aside.front()), kEarlierStl);
}

// A private file of the run's temporary folder that the disk takes no more
// of: every write of the files of that name fails from the row's first on.
struct PrivateFileRow {
  const char* Name;
  const char* Named;  // the files' names start so
  bool Zone;          // the run has a no-support zone, whose slices the row fails
};
void PrintTo(const PrivateFileRow& row, std::ostream* os) { *os << row.Name; }

const PrivateFileRow kPrivateFileRows[] = {
    {"ThePartsSlices", "tsgsf", false},
    {"TheZonesSlices", "tsgsf", true},
    {"TheReachableBorder", "grb", false},
};

class PrivateFileWriteFailures : public ::testing::TestWithParam<PrivateFileRow> {};

TEST_P(PrivateFileWriteFailures, FailTheRunNamingTheFolderAndWhy) {
  const PrivateFileRow& row = GetParam();
  CubeRuns runs = row.Zone ? CubeRuns({"-ns:zone.stl"}) : CubeRuns();
  // A zone beside the cube, which it protects from nothing.
  if (row.Zone) runs.Sandbox().Write("zone.stl", testing::CubeStl(5, 80, 80, 5));
  size_t first = 1;
  if (row.Zone) {
    // The zone's slices come after the part's: the first write of the
    // second slice file.
    const std::vector<Call> calls = runs.Count(row.Named);
    std::set<std::string> files;
    first = 0;
    for (size_t i = 0; i < calls.size() && first == 0; ++i) {
      files.insert(calls[i].Path);
      if (files.size() == 2) first = i + 1;
    }
    ASSERT_NE(first, 0u) << "the run wrote one slice file";
  }
  const std::vector<std::string> before = WithoutRunLog(runs.Sandbox().WorkFiles());

  const ProgramResult run = runs.Run("write-from:" + std::to_string(first) + ":ENOSPC", row.Named);

  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
  const std::string root = runs.Sandbox().Temporary().string() + "/VeltraneTempFiles-";
  const size_t error = run.Stderr.find("VorpexCMD: error: Failed to write file\n  " + root);
  EXPECT_NE(error, std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("\n  No space left on device\n", error), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(runs.Sandbox().Work() / "o.stl"), kEarlierStl);
  EXPECT_EQ(ReadFileBytes(runs.Sandbox().Work() / "o.cli"), kEarlierCli);
  EXPECT_EQ(WithoutRunLog(runs.Sandbox().WorkFiles()), before);
  EXPECT_EQ(runs.Sandbox().TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(WriteLimits, PrivateFileWriteFailures, ::testing::ValuesIn(kPrivateFileRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The run history's text, written out of its archive into a private file
// to be read, on a disk that takes no more: the run is whole and the
// archive stays as it was, never set aside as damaged.
TEST(HistoryWriteFailures, LeaveTheArchiveAsItWas) {
  CubeRuns runs;
  ASSERT_FALSE(runs.Count().empty());  // the run history now has an entry
  const fs::path history = runs.Sandbox().DataFolder() / "Veltrane" / "Vorpex7.3.0.176";
  const std::string archive = ReadFileBytes(history / "log.vhl");
  ASSERT_FALSE(archive.empty());

  const ProgramResult run = runs.Run("write-from:1:ENOSPC", "tlf");

  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_FALSE(runs.Failed().empty()) << "no write of the history's text was failed";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(history)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"log.lock", "log.vhl"}));
  EXPECT_EQ(ReadFileBytes(history / "log.vhl"), archive);
}

// A zipped slice output's component files, written into the temporary
// folder before they are packed: the first one the disk refuses gives the
// reason, however many components close after it.
TEST(ZippedSliceComponents, NameTheReasonOfTheFirstThatFailed) {
  CubeRuns runs({"o.cli.zip"});

  const ProgramResult run = runs.Run("write:1:ENOSPC", "grid");

  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
  EXPECT_EQ(fs::path(runs.Failed()).filename(), "grid.cli") << "no write of the grid's component was failed";
  const size_t error = run.Stderr.find("VorpexCMD: error: Failed to write file\n  ");
  ASSERT_NE(error, std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("/o.cli\n  No space left on device\n", error), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(runs.Sandbox().Work() / "o.cli.zip"));
  EXPECT_EQ(runs.Sandbox().TemporaryEntriesLeft(), std::vector<std::string>{});
}

// The working folder on a disk (tmpfs) of the row's room besides what
// the inputs and the earlier outputs take: the bounded form of the sweep's
// --disks pass. The run ends whole, or fails naming the reason with the
// earlier outputs kept and nothing left.
enum class DiskEnd { kClear, kEither, kWhole };

struct SmallDiskRow {
  const char* Name;
  size_t Room;
  DiskEnd End;
};
void PrintTo(const SmallDiskRow& row, std::ostream* os) { *os << row.Name; }

// The cube's supports take 15 pages as an STL and 9 as a CLI, the run log one.
const SmallDiskRow kSmallDiskRows[] = {
    {"NoRoomBesideTheInputs", 0, DiskEnd::kClear},
    {"RoomForTheSlicesAlone", 10 * 4096, DiskEnd::kClear},
    {"RoomForTheSupportsAlone", 20 * 4096, DiskEnd::kClear},
    {"RoomForBothOutputs", 24 * 4096, DiskEnd::kEither},
    {"FourMebibytes", size_t{4} << 20, DiskEnd::kWhole},
};

class SmallDisk : public ::testing::TestWithParam<SmallDiskRow> {};

TEST_P(SmallDisk, TheRunEndsWholeOrAsAClearFailure) {
  const SmallDiskRow& row = GetParam();
  CubeRuns runs;
  runs.Count();
  std::map<std::string, std::string> earlier;
  size_t taken = 0;
  for (const std::string& name : runs.Sandbox().WorkFiles()) {
    earlier[name] = ReadFileBytes(runs.Sandbox().Work() / name);
    taken += (earlier[name].size() + 4095) / 4096 * 4096;
  }
  const fs::path work = runs.Sandbox().Work();
  const std::string options = "size=" + std::to_string(taken + row.Room) + ",mode=0700";
  if (mount("tmpfs", work.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    GTEST_SKIP() << "this process may not mount a file system";
  }
  struct Unmount {
    const fs::path& folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{work};
  for (const auto& [name, bytes] : earlier) runs.Sandbox().Write(name, bytes);

  // The preloaded library only counts here, and ends the run log's
  // retries of its save at once.
  const ProgramResult run = runs.Run("count:" + (work.parent_path() / "calls-on-disk").string());

  SCOPED_TRACE("standard error:\n" + run.Stderr);
  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(runs.Sandbox().TemporaryEntriesLeft(), std::vector<std::string>{});
  const std::string stl = ReadFileBytes(work / "o.stl");
  const std::string cli = ReadFileBytes(work / "o.cli");
  if (run.ExitCode == 0) {
    EXPECT_NE(row.End, DiskEnd::kClear);
    EXPECT_TRUE(stl == runs.WholeStl() && cli == runs.WholeCli()) << "exit 0 with outputs not the run's";
    EXPECT_EQ(runs.Sandbox().WorkFiles(), (std::vector<std::string>{"cube.stl", "default.vorpex_par", "o.cli",
                                                                      "o.stl", "o_log.xml"}));
  } else {
    EXPECT_NE(row.End, DiskEnd::kWhole);
    EXPECT_NE(run.Stderr.find("VorpexCMD: error: Failed to write file\n  "), std::string::npos);
    EXPECT_NE(run.Stderr.find("\n  No space left on device\n"), std::string::npos);
    EXPECT_EQ(stl, kEarlierStl);
    EXPECT_EQ(cli, kEarlierCli);
    // The run log tells the run where the disk took it; nothing else is new.
    EXPECT_EQ(WithoutRunLog(runs.Sandbox().WorkFiles()), WithoutRunLog({"cube.stl", "default.vorpex_par", "o.cli",
                                                                        "o.stl", "o_log.xml"}));
  }
}

INSTANTIATE_TEST_SUITE_P(WriteLimits, SmallDisk, ::testing::ValuesIn(kSmallDiskRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
