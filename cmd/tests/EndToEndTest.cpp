// The generator end to end on the sample part with the default parameters:
// a support STL that admesh reads as closed, its pieces facing outward, a
// zip of slice files that unzip accepts, and a failed run that leaves
// nothing behind. A run that fails fails the test; a test is skipped only
// when the outside tool that checks the output is not installed.

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "lattice/output/tests/support/SolidOutputExpectations.h"
#include "lattice/output/tests/support/StlFacetChecks.h"
#include "platform/tests/support/Regex.h"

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
  // Nor inverted pieces, which they take for holes.
  testing::ExpectOutwardPieces(stl);

  const auto log = sandbox.ReadLog("mushroom_log.xml");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Status.Finished);
  EXPECT_TRUE(Succeeded(*log)) << log->Status.OperationInfo;
  EXPECT_TRUE(log->Errors.empty());
  EXPECT_EQ(log->Platform.Support.OutputFileName, std::vector<std::wstring>{stl.wstring()});
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(figures.DisconnectedFacets, 0);
  EXPECT_GT(figures.Volume, 0.0);
}

TEST(EndToEnd, SliceZipPassesUnzip) {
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
// zip, no component folder and no working file.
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
