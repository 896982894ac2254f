// Where Go finds the generator: beside the front end, then in the settings'
// installation folder, then on PATH; a generator found nowhere is reported
// with every place that was looked at. And where it writes the generator's
// command file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gui/batch/GeneratorProcess.h"
#include "gui/batch/tests/support/BatchTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Sets (or, with no value, unsets) an environment variable for its lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (previous_) setenv(name_, previous_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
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
  const ScopedVariable path("PATH", notExecutable.string() + ":" + onPath.string());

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

// Without a folder of its own, the command file goes to the temporary folder
// the generator recognises it by: the first of the variables that names a
// folder, one that is empty or names none passed over, also where they have
// not been set aside at the program's start. "@" stands for the test's
// folder, which holds a file "file".
struct CommandFolderRow {
  const char* name;
  const char* given;  // GeneratorLaunchOptions::TempFolder
  const char* tmpdir;
  const char* tmp;
  const char* expected;
};

void PrintTo(const CommandFolderRow& row, std::ostream* os) { *os << row.name; }

class CommandFileFolderOf : public ::testing::TestWithParam<CommandFolderRow> {};

TEST_P(CommandFileFolderOf, IsTheOneTheGeneratorLooksIn) {
  const CommandFolderRow& row = GetParam();
  Vorpex::Platform::testing::TempFolder folder;
  testing::WriteFile(folder.Path() / "file", "not a folder");
  const auto expand = [&](const char* value) -> std::optional<std::string> {
    if (value == nullptr) return std::nullopt;
    std::string text = value;
    if (text.starts_with("@")) text.replace(0, 1, folder.Path().string());
    return text;
  };
  const ScopedVariable tmpdir("TMPDIR", expand(row.tmpdir)), tmp("TMP", expand(row.tmp)),
      temp("TEMP", std::nullopt), tempdir("TEMPDIR", std::nullopt);
  GeneratorLaunchOptions options;
  options.TempFolder = expand(row.given).value_or("");
  EXPECT_EQ(CommandFileFolder(options), *expand(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandFileFolderOf,
    ::testing::Values(CommandFolderRow{"GivenFolder", "@/given", "@", nullptr, "@/given"},
                      CommandFolderRow{"TmpdirAFolder", nullptr, "@", "/var/tmp", "@"},
                      CommandFolderRow{"TmpdirEmpty", nullptr, "", "@", "@"},
                      CommandFolderRow{"TmpdirMissing", nullptr, "@/missing", "@", "@"},
                      CommandFolderRow{"TmpdirAFile", nullptr, "@/file", "@", "@"},
                      CommandFolderRow{"NoneAFolder", nullptr, "@/missing", nullptr, "/tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI
