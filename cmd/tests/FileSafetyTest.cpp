// What a run does to the files around it, as scripts see it: no run writes
// over a file it reads, and any path works in any locale. Every row runs the
// built program in a sandbox (cmd/tests/support/ProgramSandbox.h) and checks
// its exit status, its standard error, and that every file that was there
// before is byte for byte as it was, unless the row says the run replaces or
// removes it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;
using testing::ProgramResult;
using testing::ProgramSandbox;

// The fixtures rows ask for, by name in the working folder: the sample
// files, "part.stl" (a small mushroom), "name/" (a folder),
// "link>target" (a symbolic link), and any other name: a file holding
// "previous <name>", as an earlier run's output would be.
void PutFixture(const ProgramSandbox& sandbox, const std::string& name) {
  const size_t arrow = name.find('>');
  if (arrow != std::string::npos) {
    fs::create_symlink(name.substr(arrow + 1), sandbox.Work() / name.substr(0, arrow));
  } else if (name.ends_with("/")) {
    fs::create_directories(sandbox.Work() / name);
  } else if (name == "default.vorpex_par" || name == "mushroom.stl") {
    sandbox.CopySample(name);
  } else if (name == "part.stl") {
    sandbox.Write(name, testing::MushroomStl(1, 32));
  } else {
    sandbox.Write(name, "previous " + name);
  }
}

// Every entry of the working folder: a file's bytes, a link's target, a
// folder as "/".
std::map<std::string, std::string> Snapshot(const ProgramSandbox& sandbox) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : sandbox.WorkFiles()) {
    const fs::path path = sandbox.Work() / name;
    if (fs::is_symlink(path)) {
      entries[name] = "-> " + fs::read_symlink(path).string();
    } else if (name.ends_with("/")) {
      entries[name] = "/";
    } else {
      entries[name] = ReadFileBytes(path);
    }
  }
  return entries;
}

struct SafetyRow {
  const char* Name = "";
  std::vector<std::string> Fixtures = {};
  std::vector<std::string> Args = {};
  std::vector<std::string> Environment = {};  // "NAME=value"
  int Exit = 0;
  std::string Stderr = {};                 // exactly
  std::vector<std::string> Written = {};   // new entries of the working folder
  std::string LogName = {};                // a run log to read back
  std::vector<std::wstring> LogErrors = {};  // its errors: "description | sub-line | ..."
};
void PrintTo(const SafetyRow& row, std::ostream* os) { *os << row.Name; }

class FileSafety : public ::testing::TestWithParam<SafetyRow> {};

TEST_P(FileSafety, ExitStatusMessagesAndFilesKept) {
  const SafetyRow& row = GetParam();
  ProgramSandbox sandbox;
  for (const std::string& fixture : row.Fixtures) PutFixture(sandbox, fixture);
  sandbox.ExtraEnvironment = row.Environment;
  const std::map<std::string, std::string> before = Snapshot(sandbox);

  const ProgramResult result = sandbox.Run(row.Args);
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_EQ(result.Stderr, row.Stderr);

  const std::map<std::string, std::string> after = Snapshot(sandbox);
  for (const auto& [name, content] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " is gone";
    EXPECT_EQ(found->second, content) << name << " changed";
  }
  std::vector<std::string> added;
  for (const auto& entry : after) {
    if (before.count(entry.first) == 0) added.push_back(entry.first);
  }
  std::vector<std::string> written = row.Written;
  std::sort(written.begin(), written.end());
  EXPECT_EQ(added, written);
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});

  if (row.LogName.empty()) return;
  const auto log = sandbox.ReadLog(row.LogName);
  ASSERT_TRUE(log);
  EXPECT_EQ(testing::Lines(log->Errors), row.LogErrors);
}

const std::vector<std::string> kSampleFiles{"default.vorpex_par", "part.stl"};

std::vector<std::string> With(std::vector<std::string> fixtures, const std::vector<std::string>& more) {
  fixtures.insert(fixtures.end(), more.begin(), more.end());
  return fixtures;
}

const std::wstring kSameFile = L"A destination is the same file as another file of the job";

std::string SameFileError(const std::string& written, const std::string& other) {
  return "VorpexCMD: error: A destination is the same file as another file of the job\n  " + written + "\n  " +
         other + "\n";
}

// Every file a run writes against every file it reads and every other file
// it writes, in every spelling of a path; refused at set-up, before the run
// log or anything else is written.
INSTANTIATE_TEST_SUITE_P(
    SameFile, FileSafety,
    ::testing::Values(
        SafetyRow{.Name = "DestinationIsTheInput",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "part.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Destination: part.stl", "Input: part.stl")},
        SafetyRow{.Name = "DotSpelling",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "./part.stl", "-l:run.xml"},
                  .Exit = 3,
                  .Written = {"run.xml"},
                  .LogName = "run.xml",
                  .LogErrors = {kSameFile + L" | Destination: ./part.stl | Input: part.stl"}},
        SafetyRow{.Name = "DotDotSpellingOfTheParameterFile",
                  .Fixtures = With(kSampleFiles, {"sub/"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:sub/../default.vorpex_par"},
                  .Exit = 3,
                  .Stderr = SameFileError("Run log: sub/../default.vorpex_par", "Parameter file: default.vorpex_par")},
        SafetyRow{.Name = "SymbolicLinkToTheInput",
                  .Fixtures = With(kSampleFiles, {"link.stl>part.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "link.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Destination: link.stl", "Input: part.stl")},
        SafetyRow{.Name = "RunLogIsTheInput",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:part.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Run log: part.stl", "Input: part.stl")},
        SafetyRow{.Name = "PointFileIsTheInput",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "-t:part.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Point file: part.stl", "Input: part.stl")},
        SafetyRow{.Name = "RunLogIsTheDestination",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:./out.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Run log: ./out.stl", "Destination: out.stl")},
        SafetyRow{.Name = "BaseplateIsTheZoneOfASecondInput",
                  .Fixtures = With(kSampleFiles, {"zone.stl", "mushroom.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-ob:zone.stl", "-l:run.xml", "-a",
                           "mushroom.stl", "-ns:zone.stl"},
                  .Exit = 3,
                  .Written = {"run.xml"},
                  .LogName = "run.xml",
                  .LogErrors = {kSameFile + L" | Baseplate destination: zone.stl | No-support zone: zone.stl"}},
        SafetyRow{.Name = "PointFileOfOneInputReusedByAnother",
                  .Fixtures = With(kSampleFiles, {"mushroom.stl", "points.vorpex_pnts"}),
                  .Args = {"default.vorpex_par", "part.stl", "-t:points.vorpex_pnts", "-a", "mushroom.stl",
                           "-r:points.vorpex_pnts", "-t"},
                  .Exit = 3,
                  .Stderr = SameFileError("Point file: points.vorpex_pnts",
                                          "Point file to reuse: points.vorpex_pnts")},
        // The front end names one file for both: a point cache refreshed in place.
        SafetyRow{.Name = "PointFileReusedAndRewrittenIsAllowed",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-r:points.vorpex_pnts",
                           "-t:./points.vorpex_pnts"},
                  .Exit = 1,
                  .Stderr = "VorpexCMD: error: File does not exist\n  points.vorpex_pnts\n"}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

const std::vector<std::string> kNonAsciiOutputs{"supp_\xC3\xA9.stl", "supp_\xE9.slc", "supp_\xC3\xA9.slc.zip",
                                                "l\xC3\xB3g.xml"};

SafetyRow NonAsciiRow(const char* name, const char* locale) {
  return SafetyRow{.Name = name,
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = With({"default.vorpex_par", "mushroom.stl"},
                                {kNonAsciiOutputs[0], kNonAsciiOutputs[1], kNonAsciiOutputs[2],
                                 "-l:" + kNonAsciiOutputs[3]}),
                   .Environment = {std::string("LC_ALL=") + locale},
                   .Written = kNonAsciiOutputs};
}

// Paths are bytes: UTF-8 and bytes outside it name the same file in every
// locale; a name the folder cannot take is refused before the run.
INSTANTIATE_TEST_SUITE_P(
    PathBytes, FileSafety,
    ::testing::Values(NonAsciiRow("NonAsciiDestinationsInTheCLocale", "C"),
                      NonAsciiRow("NonAsciiDestinationsInCUtf8", "C.UTF-8"),
                      NonAsciiRow("NonAsciiDestinationsInPosix", "POSIX"),
                      SafetyRow{.Name = "NameTooLongForItsWorkingFile",
                                .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                                .Args = {"default.vorpex_par", "mushroom.stl", std::string(240, 'x') + ".stl"},
                                .Exit = 3,
                                .Stderr = "VorpexCMD: error: Failed to write file\n  " + std::string(240, 'x') +
                                          ".stl\n"},
                      // Messages name a path in the bytes it was given.
                      SafetyRow{.Name = "MissingInputNamedInItsOwnBytes",
                                .Fixtures = {"default.vorpex_par"},
                                .Args = {"default.vorpex_par", "\xE9.stl", "out.stl"},
                                .Exit = 1,
                                .Stderr = "VorpexCMD: error: File does not exist\n  \xE9.stl\n"}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
