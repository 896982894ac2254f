// Jobs without outputs: every part's points computed or reused, and the
// point cache files written, from STL and slice inputs to the files on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "job/HardwareThreads.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using testing::JobPtr;
using testing::NewJob;
using testing::QuickParameters;
using testing::RecordingLogger;
using testing::TempFolder;

// The number of points a cache file's first section holds.
uint64_t CachedPointCount(const std::string& bytes) {
  uint64_t n = 0;
  // The count sits in bytes 27 to 34, so 35 bytes is the shortest content that holds it; anything
  // shorter yields 0, which the callers' greater-than-zero checks turn into a failure. The copy
  // goes through memcpy because offset 27 is not aligned for a 64-bit read.
  if (bytes.size() >= 35) std::memcpy(&n, bytes.data() + 27, 8);
  return n;
}

// The warnings whose sub-line names the file, as "description".
std::vector<std::wstring> WarningsNaming(const RecordingLogger& logger, const std::wstring& path) {
  std::vector<std::wstring> texts;
  for (const LogMessage& w : logger.Warnings) {
    // The sub-lines must be this one path and nothing else: a warning that lists a second line is
    // not counted, even if it names the file.
    if (w.SubInfo == std::vector<std::wstring>{path}) texts.push_back(w.Description);
  }
  return texts;
}

// These three texts are compared with the logged descriptions character by character, so a change
// of wording in the job has to be made here too.
constexpr const wchar_t* kOtherPart =
    L"Point file was made for another input or other parameters; the points are computed";
constexpr const wchar_t* kMissingPointFile = L"Point file does not exist; the points are computed";
constexpr const wchar_t* kDamagedPointFile = L"Point file cannot be read or is damaged; the points are computed";

// Three parts that need points: a plate hovering above the platform, a
// wide plate on a narrow one (its rim overhangs), and a slice stack.
struct ThreeParts {
  TempFolder Dir;
  // Inputs and Caches run in parallel: Job() pairs entry i of one with entry i of the other, so
  // both need the same length and order.
  std::vector<std::wstring> Inputs;
  std::vector<std::wstring> Caches;

  ThreeParts() {
    Inputs.push_back(testing::WriteFile(Dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4))));
    // The lower plate spans 200 to 205 in x and the upper one 195 to 210, which leaves a rim of 5
    // mm on either side; in y it is 100 to 105 under 95 to 110.
    Inputs.push_back(testing::WriteFile(
        Dir, "stacked.stl",
        test::BinaryStl(testing::Joined({testing::Box(200, 100, 3, 205, 105, 4), testing::Box(195, 95, 4, 210, 110, 5)}))));
    Inputs.push_back(Dir.WideFile("squares.slc"));
    // A constructor cannot use the ASSERT macros, since they return a value-less expression; a
    // failed write is therefore recorded here while the construction goes on.
    EXPECT_TRUE(testing::WriteSquareStack(Inputs.back(), testing::Slc, {5, 5.2, 5.4, 5.6}, 300, 310));
    for (const char* name : {"plate.vorpex_pnts", "stacked.vorpex_pnts", "squares.vorpex_pnts"}) {
      Caches.push_back(Dir.WideFile(name));
    }
  }

  // Each call builds a fresh job over the same files. The third argument of AddPart, the point
  // file to reuse, stays null, so these jobs compute their points even when a cache from an
  // earlier run is on disk.
  JobPtr Job(const VyrVorpexParameters& parameters = QuickParameters()) const {
    JobPtr job = NewJob(parameters);
    for (size_t i = 0; i < Inputs.size(); ++i) {
      job->AddPart(Inputs[i].c_str(), nullptr, nullptr, Caches[i].c_str(), nullptr);
    }
    return job;
  }
};

// Runs the same three parts once per thread count and compares the cache files byte for byte with
// those of the one-thread run, which has to come first in the list because it supplies the
// reference.
TEST(JobsWithoutOutputs, CacheFilesAreTheSameForOneTwoAndEightThreads) {
  ThreeParts parts;
  std::vector<std::string> first;
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    ScopedHardwareThreads scoped(threads);
    // Without the removal, a run that wrote nothing would be compared through the files of the
    // previous pass. On the first pass there is nothing to remove, which std::filesystem::remove
    // reports by returning false, not by throwing.
    for (const std::wstring& cache : parts.Caches) std::filesystem::remove(cache);
    RecordingLogger logger;
    ASSERT_TRUE(parts.Job()->Run(&logger));
    EXPECT_EQ(logger.Status.OperationInfo, L"Operation OK");
    EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
    std::vector<std::string> bytes;
    for (const std::wstring& cache : parts.Caches) bytes.push_back(testing::ReadFile(cache));
    if (threads == 1) {
      // Guards the comparison below: caches without any points would be equal for all thread
      // counts and prove nothing.
      for (const std::string& b : bytes) EXPECT_GT(CachedPointCount(b), 0u);
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first);
    }
  }
}

TEST(JobsWithoutOutputs, ASuccessfulRunEndsComplete) {
  ThreeParts parts;
  JobPtr job = parts.Job();
  uint16_t cell = 0;
  testing::RecordingBar bar;
  job->ProgressCell = &cell;
  job->ProgressBar = &bar;
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger));
  EXPECT_EQ(cell, 100);
  EXPECT_EQ(logger.Status.Progress, 100u);
  EXPECT_TRUE(logger.Status.Finished);
  EXPECT_TRUE(logger.InternalInfo.Multithreading);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test;
  // the timings that follow the bracket vary from run to run.
  EXPECT_EQ(logger.InternalInfo.TimeInfo.rfind(L"Preparing input[", 0), 0u) << logger.InternalInfo.TimeInfo;
  const std::vector<std::wstring> texts = bar.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Generate reusable info"), texts.end());
  for (const LogPartInfo& part : logger.Platform.Parts) EXPECT_FALSE(part.PointCalculationsReused);
}

TEST(JobsWithoutOutputs, AnUnwritableCachePathFailsTheRunAndLeavesNoFile) {
  TempFolder dir;
  testing::WriteFile(dir, "plain-file", "x");
  const std::wstring cache = dir.WideFile("plain-file/plate.vorpex_pnts");  // below a file: never a folder
  const std::wstring input =
      testing::WriteFile(dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)));
  JobPtr job = NewJob();
  job->AddPart(input.c_str(), nullptr, nullptr, cache.c_str(), nullptr);
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Failed to write file");
  // The second sub-line is the system's own text for a path that goes through a plain file as if
  // it were a folder.
  EXPECT_EQ(logger.Errors[0].SubInfo, (std::vector<std::wstring>{cache, L"Not a directory"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache)));
  // The two entries are plain-file and plate.stl, both written by the test itself; a partly
  // written cache left beside them would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "no working file either";
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

// Runs the job on a thread of its own; fails the test program rather than
// hang when the run does not end.
bool RunWithin(VorpexJob& job, RecordingLogger& logger, std::chrono::seconds limit) {
  // The task holds references to the job and the logger, so both must outlive the thread. The join
  // below ensures that on the normal way out.
  std::packaged_task<bool()> task([&] { return job.Run(&logger); });
  std::future<bool> result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    // Returning here is no option: destroying a thread that is still joinable terminates the
    // program, and the runner would go on using the caller's job and logger. _Exit ends the
    // process without running destructors or waiting for the thread.
    std::_Exit(1);
  }
  runner.join();
  // get() also rethrows an exception that left Run, so it surfaces in the calling test instead of
  // ending the program on the runner thread.
  return result.get();
}

TEST(JobsWithoutOutputs, AJobAbortedBeforeItsRunStopsAtOnce) {
  ThreeParts parts;
  JobPtr job = parts.Job();
  // Constructed without an argument, the request is already raised when the run starts; the test
  // with the cancelling bar passes false to start with it lowered.
  ScopedAbortRequest abort;
  RecordingLogger logger;
  EXPECT_FALSE(RunWithin(*job, logger, std::chrono::seconds(60)));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Operation aborted by user");
  for (const std::wstring& cache : parts.Caches) EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache)));
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

// A bar whose first percent raises the abort request, as the progress
// window's Cancel does while the point stage runs.
class CancellingBar : public testing::RecordingBar {
 public:
  explicit CancellingBar(ScopedAbortRequest& abort) : abort_(abort) {}
  int32_t SetPercent(double percent) override {
    // The request is raised before the percent is recorded, and again on each later call, which
    // changes nothing for a run that is already stopping.
    abort_.Raise();
    return RecordingBar::SetPercent(percent);
  }

 private:
  // Held by reference, so the request has to be declared before the bar and outlive it.
  ScopedAbortRequest& abort_;
};

TEST(JobsWithoutOutputs, AJobAbortedWhileItsPointsAreComputedEndsWithTheAbort) {
  ThreeParts parts;
  JobPtr job = parts.Job();
  ScopedAbortRequest abort(false);
  CancellingBar bar(abort);
  job->ProgressBar = &bar;
  RecordingLogger logger;
  EXPECT_FALSE(RunWithin(*job, logger, std::chrono::seconds(60)));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Operation aborted by user");
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

// A part standing on the platform with nothing overhanging needs no point;
// a run with outputs whose parts all need none succeeds without a grid.
TEST(JobsWithoutOutputs, PartsOnThePlatformWithoutPointsNeedNoGrid) {
  TempFolder dir;
  const std::wstring input = dir.WideFile("block.slc");
  // The first layer lies at height 0 and all four layers are the same 10 mm square, so no layer
  // reaches beyond the one below it.
  ASSERT_TRUE(testing::WriteSquareStack(input, testing::Slc, {0, 0.2, 0.4, 0.6}, 100, 110));
  VyrVorpexParameters parameters = QuickParameters();
  parameters.Grid.FoundationType.Value = 0;
  JobPtr job = NewJob(parameters);
  job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
  const std::wstring output = dir.WideFile("supports.stl");
  job->AddOutput(output, 0);
  RecordingLogger logger;
  EXPECT_TRUE(job->Run(&logger));
  // Success does not imply an output file: with no points to support, the run returns true and the
  // requested file is not created.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(output)));
}

// --- Reuse -------------------------------------------------------------------

struct ReuseRow {
  const char* Label;
  bool Stl;  // the part is an STL input, else a slice file
  // Applied between the first run, which writes the cache, and the second,
  // which may reuse it.
  void (*Change)(const std::wstring& input, VyrVorpexParameters& parameters);
  // The expected outcome of the second run; it also decides whether the mismatch warning is
  // expected and whether the cache must keep its bytes.
  bool Reused;
};
void PrintTo(const ReuseRow& row, std::ostream* out) { *out << row.Label; }

class PointReuse : public ::testing::TestWithParam<ReuseRow> {};

TEST_P(PointReuse, AMatchingCacheIsReusedAndAnyDifferenceComputesAgain) {
  const ReuseRow& row = GetParam();
  TempFolder dir;
  const std::wstring input =
      row.Stl ? testing::WriteFile(dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)))
              : dir.WideFile("plate.slc");
  if (!row.Stl) {
    ASSERT_TRUE(testing::WriteSquareStack(input, testing::Slc, {3.2, 3.4, 3.6, 3.8, 4.0}, 100, 110));
  }
  const std::wstring cache = dir.WideFile("plate.vorpex_pnts");
  VyrVorpexParameters parameters = QuickParameters();
  {
    // The first job lives in its own block, so it is gone before its cache is read and the second
    // job is built.
    JobPtr job = NewJob(parameters);
    job->AddPart(input.c_str(), nullptr, nullptr, cache.c_str(), nullptr);
    ASSERT_TRUE(job->Run(nullptr));
  }
  const std::string written = testing::ReadFile(cache);
  // The change must fall between the two jobs: it edits the input file in place or the parameters
  // by reference, and only the second NewJob call sees the edited parameters.
  row.Change(input, parameters);
  JobPtr job = NewJob(parameters);
  // The same path is given as the file to reuse and the file to write, so a mismatch replaces the
  // old cache while a match leaves it alone.
  job->AddPart(input.c_str(), nullptr, cache.c_str(), cache.c_str(), nullptr);
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger));
  EXPECT_EQ(logger.Platform.Parts.at(0).PointCalculationsReused, row.Reused);
  if (row.Reused) {
    EXPECT_EQ(testing::ReadFile(cache), written) << "a reused cache is not rewritten";
  }
  const std::vector<std::wstring> warnings =
      row.Reused ? std::vector<std::wstring>{} : std::vector{std::wstring(kOtherPart)};
  EXPECT_EQ(WarningsNaming(logger, cache), warnings);
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

void Unchanged(const std::wstring&, VyrVorpexParameters&) {}
void FlipHeaderByte(const std::wstring& input, VyrVorpexParameters&) {
  // A byte of the binary STL's header: the part's shape stays the same.
  std::string bytes = testing::ReadFile(input);
  // A binary STL starts with an 80-byte header, so byte 10 lies before the triangle data. Flipping
  // one bit always gives a different byte and keeps the file size, so neither shape nor size can
  // reveal the change.
  bytes[10] = static_cast<char>(bytes[10] ^ 1);
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the second job opens it.
  std::ofstream(std::filesystem::path(input), std::ios::binary | std::ios::trunc) << bytes;
}
void OtherOffset(const std::wstring&, VyrVorpexParameters& p) { p.PointDistribution.XYOffset.Value += 0.1; }
// Unlike the offset above, this sets a fixed value: the default thickness of QuickParameters has
// to differ from 0.1, or the STL row would find a matching cache.
void OtherLayers(const std::wstring&, VyrVorpexParameters& p) { p.StlInput.LayerThickness.Value = 0.1; }

INSTANTIATE_TEST_SUITE_P(Jobs, PointReuse,
                         ::testing::Values(ReuseRow{"stl_same", true, Unchanged, true},
                                           ReuseRow{"slc_same", false, Unchanged, true},
                                           ReuseRow{"stl_one_byte_changed", true, FlipHeaderByte, false},
                                           ReuseRow{"stl_other_offset", true, OtherOffset, false},
                                           ReuseRow{"slc_other_offset", false, OtherOffset, false},
                                           // Slicing settings count for STL inputs only.
                                           ReuseRow{"stl_other_layers", true, OtherLayers, false},
                                           ReuseRow{"slc_other_layers", false, OtherLayers, true}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A point file to write that is not the one reused gets the reused points.
TEST(JobsWithoutOutputs, APlainPointListIsReusedWithoutChecksAndWrittenToTheOtherFile) {
  TempFolder dir;
  const std::wstring input =
      testing::WriteFile(dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)));
  // Coordinates count 10000 to the millimetre, so the point is at 105, 105, 3.2: the middle of the
  // plate in x and y, and 0.2 mm above its underside at 3.
  const std::string list = testing::PointsOnlyCache({{1050000, 1050000, 32000}});
  const std::wstring points = testing::WriteFile(dir, "plate.pnts", list);
  const std::wstring other = testing::WriteFile(dir, "other.vorpex_pnts", "old");
  JobPtr job = NewJob();
  job->AddPart(input.c_str(), nullptr, points.c_str(), other.c_str(), nullptr);
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger));
  EXPECT_TRUE(logger.Platform.Parts.at(0).PointCalculationsReused);
  // The written file equals the plain list byte for byte, so the earlier content is gone and no
  // parameters or layer records were added to the points.
  EXPECT_EQ(testing::ReadFile(other), list);
  EXPECT_EQ(testing::ReadFile(points), list);
  EXPECT_TRUE(logger.Warnings.empty());
}

struct UnusableRow {
  const char* Label;
  const char* Content;  // nullptr: no file; "/": a folder
  const wchar_t* Warning;
};
void PrintTo(const UnusableRow& row, std::ostream* out) { *out << row.Label; }

class UnusablePointFile : public ::testing::TestWithParam<UnusableRow> {};

// The front end's cache: one file to reuse and to write. A file that cannot
// be reused is no error; the points are computed and written there.
TEST_P(UnusablePointFile, IsComputedAndWrittenWithAWarningNamingIt) {
  const UnusableRow& row = GetParam();
  TempFolder dir;
  const std::wstring input =
      testing::WriteFile(dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)));
  const std::wstring cache = dir.WideFile("plate.vorpex_pnts");
  const std::wstring fresh = dir.WideFile("fresh.vorpex_pnts");
  {
    // A run without a file to reuse gives the reference bytes for the comparison at the end.
    JobPtr job = NewJob();
    job->AddPart(input.c_str(), nullptr, nullptr, fresh.c_str(), nullptr);
    ASSERT_TRUE(job->Run(nullptr));
  }
  // The content is wrapped in a std::string because comparing the two pointers would not compare
  // the text. A null content matches neither branch, which leaves the path absent.
  if (row.Content != nullptr && std::string(row.Content) == "/") {
    std::filesystem::create_directory(std::filesystem::path(cache));
  } else if (row.Content != nullptr) {
    testing::WriteFile(dir, "plate.vorpex_pnts", row.Content);
  }
  const bool folder = std::filesystem::is_directory(std::filesystem::path(cache));
  // A folder cannot be replaced by a file, so that row writes to a path of its own; the other rows
  // write to the path they tried to reuse.
  const std::wstring target = folder ? dir.WideFile("written.vorpex_pnts") : cache;
  JobPtr job = NewJob();
  job->AddPart(input.c_str(), nullptr, cache.c_str(), target.c_str(), nullptr);
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  EXPECT_FALSE(logger.Platform.Parts.at(0).PointCalculationsReused);
  // The run returns true all the same: an unusable point file shows in the status text and the
  // warnings, not in the result.
  EXPECT_EQ(logger.Status.OperationInfo, L"Operation finished with warnings");
  EXPECT_EQ(WarningsNaming(logger, cache), std::vector<std::wstring>{row.Warning});
  EXPECT_EQ(testing::ReadFile(target), testing::ReadFile(fresh));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, UnusablePointFile,
    ::testing::Values(UnusableRow{"missing", nullptr, kMissingPointFile},
                      UnusableRow{"damaged", "not a point file", kDamagedPointFile},
                      UnusableRow{"folder", "/", kDamagedPointFile}, UnusableRow{"empty", "", kDamagedPointFile}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(Inputs, APlainPointListTurnsTheReinforcementOffForTheRun) {
  TempFolder dir;
  const std::wstring input =
      testing::WriteFile(dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)));
  const std::wstring points = testing::WriteFile(dir, "plate.pnts", testing::PointsOnlyCache({{1050000, 1050000, 32000}}));
  testing::PreparedRun run;
  // The same STL is added twice, once with a point list and once without, so any difference
  // between the two parts comes from the list alone.
  run.AddPart(input, points);
  run.AddPart(input);
  EXPECT_TRUE(run.Run.Input.ReinforcementOn.load());
  ASSERT_TRUE(run.Prepare(true));
  // One part with a plain list is enough to switch the setting off for the whole run, including
  // the second part, whose points are still computed.
  EXPECT_FALSE(run.Run.Input.ReinforcementOn.load());
  EXPECT_FALSE(run.Run.Input.Parts[0].ComputePoints);
  EXPECT_TRUE(run.Run.Input.Parts[1].ComputePoints);
  EXPECT_EQ(run.Info.ComputingParts, 1u);
  // The total covers computed parts only: the first part's size is left out although both parts
  // share one input file.
  EXPECT_EQ(run.Run.Input.ComputedTotalSize, run.Run.Input.Parts[1].InputSize);
}

TEST(JobsWithoutOutputs, ACacheThatPassesItsChecksButDoesNotLoadFailsTheRun) {
  TempFolder dir;
  const std::wstring input =
      testing::WriteFile(dir, "plate.stl", test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)));
  const std::wstring cache = dir.WideFile("plate.vorpex_pnts");
  {
    JobPtr job = NewJob();
    job->AddPart(input.c_str(), nullptr, nullptr, cache.c_str(), nullptr);
    ASSERT_TRUE(job->Run(nullptr));
  }
  // The first layer record's contour count says more entries than the file
  // holds: the sections and the parameters still pass. The record follows
  // section 1 (35 + 12 N bytes from the start), section 2's tag and size
  // (16), the parameter block (60) and one flag byte per point.
  std::string bytes = testing::ReadFile(cache);
  const uint64_t n = CachedPointCount(bytes);
  ASSERT_GT(n, 0u);
  // With 10 points, for example, the record starts at 35 + 120 + 16 + 60 + 10 = 241. A change to
  // the cache layout in front of the layer records has to be repeated in this sum, or the bytes
  // below land in another field.
  const size_t record = 35 + 12 * n + 16 + 60 + n;
  ASSERT_LT(record + 4, bytes.size());
  // This overload of replace takes the literal up to its first zero byte; it has none inside, so
  // four bytes replace four and the file keeps its length.
  bytes.replace(record, 4, "\xFC\xFF\xFF\xFF");
  const std::wstring damaged = testing::WriteFile(dir, "damaged.vorpex_pnts", bytes);
  JobPtr job = NewJob();
  job->AddPart(input.c_str(), nullptr, damaged.c_str(), damaged.c_str(), nullptr);
  RecordingLogger logger;
  // Here the job does not fall back to computing, as it does for a file that fails its checks:
  // once a cache is accepted for reuse, a failure to load it ends the run.
  EXPECT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Invalid or corrupt input point file (*.sg_pnts)");
  EXPECT_EQ(logger.Errors[0].SubInfo, std::vector<std::wstring>{damaged});
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

}  // namespace
}  // namespace Vorpex
