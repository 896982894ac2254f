// A run whose private working folder goes while it runs (another process
// removed it with the files the run kept there) fails saying so, naming the
// folder and why, whichever stage then misses its files: not as a damaged
// input, a file that could not be written or an unknown error.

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

// Removes the working folder once the lattice is laid out: the sliced input
// and the lattice's reachable-border file are yet to be read or written.
struct RemovingObserver : MRunObserver {
  void LatticeInitiated(MInput&, MDiamondGrid&, MReinforcementData&) override { RemoveWorkingFolder(); }
};

enum class When { BeforeTheRun, OnceTheLatticeIsLaidOut };

struct VanishRow {
  const char* Name;
  When Moment;
};

void PrintTo(const VanishRow& row, std::ostream* os) { *os << row.Name; }

class VanishedWorkingFolder : public ::testing::TestWithParam<VanishRow> {};

TEST_P(VanishedWorkingFolder, FailsTheRunNamingTheFolder) {
  const VanishRow& row = GetParam();
  TempFolder dir, temporary;
  const std::wstring input =
      testing::WriteFile(dir, "cube.stl", test::BinaryStl(test::Box(100, 100, 10, 110, 110, 20)));
  TemporaryFolderVariable variable(temporary.Path().string());
  RemovingObserver observer;
  JobPtr job = NewJob();
  job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  if (row.Moment == When::BeforeTheRun) {
    RemoveWorkingFolder();
  } else {
    job->Observer = &observer;
  }
  RecordingLogger logger;
  ASSERT_FALSE(job->Run(&logger));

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
                                           VanishRow{"OnceTheLatticeIsLaidOut", When::OnceTheLatticeIsLaidOut}),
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
