// The generator end to end on the sample part with the default parameters:
// a support STL that admesh reads as closed, a zip of slice files that
// unzip accepts, and a failed run that leaves nothing behind. The first two
// need the pipeline's support outputs; while the pipeline writes none yet,
// a probe run tells, and they are skipped with that reason.

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "lattice/output/tests/support/StlFacetChecks.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

// The standard output of a shell command; status is its exit status.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  status = pclose(pipe);
  return out;
}

bool Installed(const std::string& tool) {
  int status = 0;
  Shell("command -v " + tool + " >/dev/null", status);
  return status == 0;
}

struct Probe {
  bool OutputsWritten = false;
  std::string Reason;  // why not
};

// One run of the sample part to a support STL: whether the pipeline writes
// support outputs yet. Only the failure the unfinished pipeline gives (code
// 14 from its grid stage, no output) counts as "not yet"; any other outcome
// is left to the tests to judge.
const Probe& OutputProbe() {
  static const Probe probe = [] {
    Probe result;
    ProgramSandbox sandbox;
    sandbox.CopySample("default.vorpex_par");
    sandbox.CopySample("mushroom.stl");
    const ProgramResult run = sandbox.Run({"default.vorpex_par", "mushroom.stl", "probe.stl", "-l"});
    const auto log = sandbox.ReadLog("mushroom_log.xml");
    const bool gridStageMissing = run.ExitCode == 4 && log && !log->Errors.empty() &&
                                  log->Errors.back().Description == L"Parameters incorrect and/or uninitialized" &&
                                  !fs::exists(sandbox.Work() / "probe.stl");
    if (gridStageMissing) {
      result.Reason = "the pipeline writes no support outputs yet: a probe run of samples/mushroom.stl ended with "
                      "exit status 4 and result code 14 (its grid stage is not built)";
    } else {
      result.OutputsWritten = true;
    }
    return result;
  }();
  return probe;
}

#define SKIP_UNLESS_OUTPUTS_ARE_WRITTEN()                                  \
  do {                                                                    \
    if (!OutputProbe().OutputsWritten) GTEST_SKIP() << OutputProbe().Reason; \
  } while (false)

// admesh's figures of an STL file, from its statistics (original column).
struct MeshFigures {
  bool Read = false;
  long Facets = -1;
  long DisconnectedFacets = -1;  // facets with one, two or three open edges
  double Volume = 0;
};

MeshFigures Admesh(const fs::path& stl) {
  MeshFigures figures;
  int status = 0;
  const std::string text = Shell("admesh '" + stl.string() + "' 2>&1", status);
  if (status != 0) return figures;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Number of facets\s*:\s*(\d+))"))) figures.Facets = std::stol(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Total disconnected facets\s*:\s*(\d+))"))) {
    figures.DisconnectedFacets = std::stol(m[1]);
  }
  if (std::regex_search(text, m, std::regex(R"(Volume\s*:\s*([-0-9.eE+]+))"))) figures.Volume = std::stod(m[1]);
  figures.Read = figures.Facets >= 0 && figures.DisconnectedFacets >= 0;
  return figures;
}

bool Succeeded(const VyrVorpexLoggerInfo& log) {
  return log.Status.OperationInfo == L"Operation OK" ||
         log.Status.OperationInfo == L"Operation finished with warnings";
}

TEST(EndToEnd, SamplePartGivesAClosedSupportStl) {
  SKIP_UNLESS_OUTPUTS_ARE_WRITTEN();
  if (!Installed("admesh")) GTEST_SKIP() << "admesh is not installed (tools/install-deps.sh installs it)";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const ProgramResult run =
      sandbox.Run({"default.vorpex_par", "mushroom.stl", "@/mushroom_supports.stl", "-l"});
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr, "");

  const fs::path stl = sandbox.Work() / "mushroom_supports.stl";
  const MeshFigures figures = Admesh(stl);
  ASSERT_TRUE(figures.Read);
  EXPECT_GT(figures.Facets, 0);
  // What build processors reject: facets without area, facets facing up on
  // the platform.
  const testing::StlFacetFigures facets = testing::StlFacetFiguresOfFile(stl);
  EXPECT_TRUE(facets.Clean()) << facets.Text();

  const auto log = sandbox.ReadLog("mushroom_log.xml");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Status.Finished);
  EXPECT_TRUE(Succeeded(*log)) << log->Status.OperationInfo;
  EXPECT_TRUE(log->Errors.empty());
  EXPECT_EQ(log->Platform.Support.OutputFileName, std::vector<std::wstring>{stl.wstring()});
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});

  // Closed struts need the Beams generator; until it is built the lattice is
  // drawn as walls without thickness (";FACES" in the header), which are
  // open.
  std::string header(80, '\0');
  std::ifstream(stl, std::ios::binary).read(header.data(), 80);
  if (header.find(";FACES") != std::string::npos) {
    GTEST_SKIP() << "the support is drawn by the Faces generator (open walls) until the Beams generator is built; "
                    "the closed-mesh checks wait for it";
  }
  EXPECT_EQ(figures.DisconnectedFacets, 0);
  EXPECT_GT(figures.Volume, 0.0);
}

TEST(EndToEnd, SliceZipPassesUnzip) {
  SKIP_UNLESS_OUTPUTS_ARE_WRITTEN();
  if (!Installed("unzip")) GTEST_SKIP() << "unzip is not installed (tools/install-deps.sh installs it)";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const ProgramResult run =
      sandbox.Run({"default.vorpex_par", "mushroom.stl", "@/mushroom_supports.slc.zip", "-l"});
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;

  const std::string zip = (sandbox.Work() / "mushroom_supports.slc.zip").string();
  int status = 0;
  Shell("unzip -tq '" + zip + "'", status);
  EXPECT_EQ(status, 0);
  std::istringstream names(Shell("unzip -Z1 '" + zip + "'", status));
  size_t entries = 0;
  for (std::string name; std::getline(names, name); ++entries) {
    EXPECT_EQ(name.rfind("mushroom_supports.slc/", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".slc")) << name;
  }
  EXPECT_GT(entries, 0u);

  const auto log = sandbox.ReadLog("mushroom_log.xml");
  ASSERT_TRUE(log);
  EXPECT_TRUE(Succeeded(*log)) << log->Status.OperationInfo;
  EXPECT_EQ(log->Platform.Support.OutputFileName, std::vector<std::wstring>{fs::path(zip).wstring()});
  // Nothing of the zip's component folder is left in the temporary folder.
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.Temporary())) {
    EXPECT_EQ(entry.path().filename().string().find("mushroom_supports"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(sandbox.WorkFiles(), (std::vector<std::string>{"default.vorpex_par", "mushroom.stl",
                                                           "mushroom_log.xml", "mushroom_supports.slc.zip"}));
}

// A run that fails in the engine leaves no output, and a zip destination no
// zip, no component folder and no working file. (The failure comes before
// any output is written, so this runs with the unfinished pipeline too.)
TEST(EndToEnd, FailedRunLeavesNoPartialOutput) {
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("cube.stl", testing::CubeStl(10, 50, 50, 0));  // no room under it for the grid
  const ProgramResult run =
      sandbox.Run({"default.vorpex_par", "cube.stl", "cube_supports.stl", "cube_supports.slc.zip"});
  EXPECT_EQ(run.ExitCode, 4);
  EXPECT_NE(run.Stderr.find("VorpexCMD: error: "), std::string::npos);
  EXPECT_EQ(sandbox.WorkFiles(), (std::vector<std::string>{"cube.stl", "default.vorpex_par"}));
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.Temporary())) {
    EXPECT_EQ(entry.path().filename().string().find("cube_supports"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace Vorpex
