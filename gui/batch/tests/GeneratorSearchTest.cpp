// Where Go finds the generator: beside the front end, then in the settings'
// installation folder, then on PATH; a generator found nowhere is reported
// with every place that was looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/batch/GeneratorProcess.h"
#include "gui/batch/tests/support/BatchTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Sets PATH for its lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* previous = std::getenv("PATH")) previous_ = previous;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (previous_) setenv("PATH", previous_->c_str(), 1);
    else unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(GeneratorSearch, CandidatesBesideTheProgramThenInstallationFolderThenPath) {
  const std::string beside = DefaultGeneratorPath();
  ASSERT_FALSE(beside.empty());
  EXPECT_EQ(fs::path(beside).filename(), "VorpexCMD");
  EXPECT_EQ(GeneratorCandidates("/opt/vorpex", "/usr/local/bin::relative:/opt/vorpex:/usr/bin/"),
            (Strings{beside, "/opt/vorpex/VorpexCMD", "/usr/local/bin/VorpexCMD", "/usr/bin/VorpexCMD"}));
  EXPECT_EQ(GeneratorCandidates("", nullptr), Strings{beside});
}

struct SearchRow {
  const char* name;
  bool inInstallationFolder;
  bool onPath;
  const char* startedFrom;  // "install", "path" or null: not started
};

class GeneratorSearchRun : public ::testing::TestWithParam<SearchRow> {};

TEST_P(GeneratorSearchRun, TakesTheFirstExecutableOrNamesWhereItLooked) {
  const SearchRow& row = GetParam();
  Vorpex::Platform::testing::TempFolder folder;
  const fs::path install = folder.Path() / "install";
  const fs::path onPath = folder.Path() / "bin";
  const fs::path notExecutable = folder.Path() / "plain";
  for (const fs::path& f : {install, onPath, notExecutable}) fs::create_directories(f);
  testing::WriteFile(notExecutable / "VorpexCMD", "not a program");
  if (row.inInstallationFolder) fs::create_symlink(VORPEX_FAKE_GENERATOR, install / "VorpexCMD");
  if (row.onPath) fs::create_symlink(VORPEX_FAKE_GENERATOR, onPath / "VorpexCMD");
  const ScopedPath path(notExecutable.string() + ":" + onPath.string());

  GeneratorLaunchOptions options;
  options.InstallationFolder = install.string();
  options.TempFolder = folder.Path().string();
  GeneratorProcessControl control;
  const std::atomic<uint8_t> cancel{0};
  const GeneratorResult result = RunGenerator(L"", options, control, cancel, {});

  const std::string fromInstall = (install / "VorpexCMD").string();
  const std::string fromPath = (onPath / "VorpexCMD").string();
  if (row.startedFrom == nullptr) {
    EXPECT_FALSE(result.Started);
    EXPECT_EQ(result.StartError, ENOENT);
    EXPECT_EQ(result.LookedAt, (Strings{DefaultGeneratorPath(), fromInstall, (notExecutable / "VorpexCMD").string(),
                                        fromPath}));
  } else {
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(result.LookedAt, Strings{std::string(row.startedFrom) == "install" ? fromInstall : fromPath});
  }
  EXPECT_TRUE(testing::FilesStartingWith(folder.Path(), "tsgcf").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, GeneratorSearchRun,
                         ::testing::Values(SearchRow{"InstallationFolderBeforePath", true, true, "install"},
                                           SearchRow{"PathAfterANonExecutableFile", false, true, "path"},
                                           SearchRow{"Nowhere", false, false, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI
