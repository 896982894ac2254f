// A run whose private working folder goes while it runs (another process
// removed it with the files the run kept there) fails saying so, naming the
// folder and why, whichever stage then misses its files: not as a damaged
// input, a file that could not be written or an unknown error, and never as
// done with other supports.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "documents/TemporaryDirectory.h"
#include "job/ResultCodes.h"
#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"
#include "parameters/ParameterOverride.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

using testing::JobPtr;
using testing::NewJob;
using testing::RecordingLogger;
using testing::TempFolder;

// The system temporary folder is `folder` while the object lives: the run
// makes its working folder there, of its own, which goes with the test.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::string& folder) {
    if (const char* value = std::getenv("TMPDIR")) previous_ = value;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderVariable() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryFolderVariable(const TemporaryFolderVariable&) = delete;
  TemporaryFolderVariable& operator=(const TemporaryFolderVariable&) = delete;

 private:
  std::optional<std::string> previous_;
};

void RemoveWorkingFolder() {
  const std::wstring folder = VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder();
  ASSERT_EQ(VyrSDK::FileIO::FileSystem::RemoveFolderTree(folder), 0);
}

enum class When { BeforeTheRun, OnceTheLatticeIsLaidOut, OnceTheLatticeIsClassified, OnceTheGridIsGenerated };

// Removes the working folder at one moment of the run: once the lattice is
// laid out, the sliced input and the lattice's reachable-border file are
// yet to be read or written; once it is classified, the border file is
// written and the reinforcement analysis has yet to read it; once the grid
// is generated, the outputs have yet to be written from the sliced input.
struct RemovingObserver : MRunObserver {
  explicit RemovingObserver(When moment) : Moment(moment) {}
  void LatticeInitiated(MInput&, MDiamondGrid&, MReinforcementData&) override {
    if (Moment == When::OnceTheLatticeIsLaidOut) RemoveWorkingFolder();
  }
  void LatticeClassified(MInput&, MDiamondGrid&, MReinforcementData&) override {
    if (Moment == When::OnceTheLatticeIsClassified) RemoveWorkingFolder();
  }
  void GridGenerated(MInput&, MDiamondGrid&) override {
    if (Moment == When::OnceTheGridIsGenerated) RemoveWorkingFolder();
  }
  When Moment;
};

struct VanishRow {
  const char* Name;
  When Moment;
};

void PrintTo(const VanishRow& row, std::ostream* os) { *os << row.Name; }

class VanishedWorkingFolder : public ::testing::TestWithParam<VanishRow> {};

// A tall slender resin blade (1 x 4 mm, 50 mm tall, 10 mm above the
// platform) in 0.5 mm layers: the reinforcement analysis adds balancing
// points on the rim the lattice reaches, which it reads from the
// reachable-border file in the working folder.
std::string BladeStl() { return test::BinaryStl(test::Box(100, 100, 10, 101, 104, 60)); }

VyrVorpexParameters BladeParameters() {
  VyrVorpexParameters set = testing::QuickParameters();
  for (const char* change : {"LayerThickness=0.5", "SlicePosition=Middle"}) {
    std::string error;
    EXPECT_TRUE(ApplyParameterOverride(set, change, error)) << error;
  }
  return set;
}

// The supports of an undisturbed run of the blade, with the working folder
// under `temporary`.
std::string UndisturbedSupports(const std::wstring& input, const TempFolder& dir, const TempFolder& temporary) {
  TemporaryFolderVariable variable(temporary.Path().string());
  JobPtr job = NewJob(BladeParameters());
  job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(dir.WideFile("undisturbed.stl"), 0);
  RecordingLogger logger;
  EXPECT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  return testing::ReadFile(dir.WideFile("undisturbed.stl"));
}

// Whenever the folder goes before the outputs are in place, the run fails
// saying so, whether the stage after it misses a file or reads one it can
// no longer open as empty (the reinforcement analysis then adds no
// balancing point, and the supports differ from an undisturbed run's).
TEST_P(VanishedWorkingFolder, FailsTheRunNamingTheFolder) {
  const VanishRow& row = GetParam();
  TempFolder dir, temporary;
  const std::wstring input = testing::WriteFile(dir, "blade.stl", BladeStl());
  const std::string undisturbed = UndisturbedSupports(input, dir, temporary);
  ASSERT_FALSE(undisturbed.empty());
  TemporaryFolderVariable variable(temporary.Path().string());
  RemovingObserver observer(row.Moment);
  JobPtr job = NewJob(BladeParameters());
  job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  if (row.Moment == When::BeforeTheRun) {
    RemoveWorkingFolder();
  } else {
    job->Observer = &observer;
  }
  RecordingLogger logger;
  if (job->Run(&logger)) {
    ADD_FAILURE() << "the run ended as done without its working folder, with "
                  << (testing::ReadFile(dir.WideFile("supports.stl")) == undisturbed
                          ? "an undisturbed run's supports"
                          : "other supports than an undisturbed run's");
    return;
  }

  ASSERT_EQ(logger.Errors.size(), 1u) << testing::ErrorText(logger);
  const LogMessage& error = logger.Errors.front();
  EXPECT_EQ(error.Description, L"The run's working folder was removed while the run used it")
      << testing::ErrorText(logger);
  ASSERT_EQ(error.SubInfo.size(), 1u) << testing::ErrorText(logger);
  const std::string line = Platform::WStringToUtf8(error.SubInfo.front());
  const std::string folder = (temporary.Path() / ("VeltraneTempFiles-" + std::to_string(::geteuid())) /
                              ("job_tests_" + std::to_string(::getpid()) + "_"))
                                 .string();
  EXPECT_EQ(line.substr(0, folder.size()), folder) << line;
  const std::string why = ": No such file or directory";
  ASSERT_GE(line.size(), why.size()) << line;
  EXPECT_EQ(line.substr(line.size() - why.size()), why) << line;
  EXPECT_EQ(line.find('/', folder.size()), std::string::npos) << "the folder itself: " << line;
  EXPECT_FALSE(std::filesystem::exists(dir.File("supports.stl")));
}

INSTANTIATE_TEST_SUITE_P(Table, VanishedWorkingFolder,
                         ::testing::Values(VanishRow{"BeforeTheInputIsSliced", When::BeforeTheRun},
                                           VanishRow{"OnceTheLatticeIsLaidOut", When::OnceTheLatticeIsLaidOut},
                                           VanishRow{"OnceTheLatticeIsClassified", When::OnceTheLatticeIsClassified},
                                           VanishRow{"OnceTheGridIsGenerated", When::OnceTheGridIsGenerated}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A run that fails for a fault of its own while its working folder is
// there says that fault.
TEST(VanishedWorkingFolder, ARunThatFailsWithItsFolderThereSaysItsOwnFault) {
  TempFolder dir, temporary;
  const std::wstring input = testing::WriteFile(dir, "cube.stl", "solid x\nfacet normal 0 0 1\nendsolid x\n");
  TemporaryFolderVariable variable(temporary.Path().string());
  JobPtr job = NewJob();
  job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  RecordingLogger logger;
  ASSERT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u) << testing::ErrorText(logger);
  EXPECT_EQ(logger.Errors.front().Description, L"Invalid or corrupt input file") << testing::ErrorText(logger);
}

}  // namespace
}  // namespace Vorpex
