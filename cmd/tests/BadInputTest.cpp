// Bad input as scripts meet it: every refusal and every warning names the
// file and the place, the exit status tells the outcome, and no file that
// existed before the run is changed by it. Each row runs the generator in a
// sandbox (cmd/tests/support/ProgramSandbox.h) on inputs made in code.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

// A parameter file (plain XML, which every reader accepts) of the current
// version holding `records`.
std::string ParameterFile(const std::string& records) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">"
         "<VorpexParameterFile><Version><ParameterFileVersion>16 </ParameterFileVersion></Version>" +
         records + "</VorpexParameterFile></vyr:ProjectFile>\n";
}

struct BadInputRow {
  const char* Name = "";
  std::vector<std::pair<std::string, std::string>> Files = {};  // name and bytes, in the working folder
  std::vector<std::string> Samples = {};  // copied from samples/
  std::vector<std::string> Folders = {};  // made in the working folder
  std::vector<std::string> Args = {};
  int Exit = 0;
  std::string Stderr = {};                // exactly
  std::vector<std::string> Written = {};  // new files in the working folder
  std::string LogName = {};               // a run log to read; empty: none
  std::vector<std::wstring> LogWarnings = {};  // its first warnings: description, then " | " and each sub-line
  uint64_t LogFacets = 0;  // the first part's facet count in it; 0: not looked at
};
void PrintTo(const BadInputRow& row, std::ostream* os) { *os << row.Name; }

std::wstring Line(const LogMessage& message) {
  std::wstring line = message.Description;
  for (const std::wstring& sub : message.SubInfo) line += L" | " + sub;
  return line;
}

class BadInput : public ::testing::TestWithParam<BadInputRow> {};

TEST_P(BadInput, NamedRefusalOrWarningAndNoFileChanged) {
  const BadInputRow& row = GetParam();
  ProgramSandbox sandbox;
  for (const auto& [name, bytes] : row.Files) sandbox.Write(name, bytes);
  for (const std::string& name : row.Samples) sandbox.CopySample(name);
  for (const std::string& name : row.Folders) fs::create_directories(sandbox.Work() / name);
  const std::map<std::string, std::string> before = sandbox.WorkSnapshot();

  const ProgramResult result = sandbox.Run(row.Args);
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_EQ(result.Stderr, row.Stderr);

  const std::map<std::string, std::string> after = sandbox.WorkSnapshot();
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " was removed";
    EXPECT_TRUE(found->second == bytes) << name << " was changed";
  }
  std::vector<std::string> added;
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) added.push_back(name);
  }
  EXPECT_EQ(added, row.Written);
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});

  if (row.LogName.empty()) return;
  const auto log = sandbox.ReadLog(row.LogName);
  ASSERT_TRUE(log);
  ASSERT_GE(log->Warnings.size(), row.LogWarnings.size());
  for (size_t i = 0; i < row.LogWarnings.size(); ++i) EXPECT_EQ(Line(log->Warnings[i]), row.LogWarnings[i]);
  if (row.LogFacets == 0) return;
  ASSERT_FALSE(log->Platform.Parts.empty());
  EXPECT_EQ(log->Platform.Parts[0].Properties.NumberOfTriangles, row.LogFacets);
}

const std::string kLimits = ParameterFile(
    "<Grid><DiamondWidth>200</DiamondWidth></Grid>"
    "<Machine><BuildEnvelope><PlatformShape>circular</PlatformShape></BuildEnvelope></Machine>");
const std::string kLimitsWarnings =
    "VorpexCMD: warning: Parameter value outside its range, limited to it\n"
    "  limits.vorpex_par\n"
    "  Grid/DiamondWidth: \"200\" in the file, 100 used\n"
    "VorpexCMD: warning: Unknown parameter choice, ignored\n"
    "  limits.vorpex_par\n"
    "  Machine/BuildEnvelope/PlatformShape: \"circular\" in the file, \"Rectangular\" used\n";

// A 10 mm cube with its lowest corner at (50, 50, z) mm, changed by `change`.
std::string Cube(float z, const std::function<void(std::vector<test::Facet>&)>& change) {
  std::vector<test::Facet> facets = test::Cube(10, {50, 50, z});
  change(facets);
  return test::BinaryStl(facets);
}

const std::string kOldSupports = "supports of an earlier run";

// Two 10 mm cubes side by side, 24 facets: two shells.
std::vector<test::Facet> TwoCubes() {
  std::vector<test::Facet> facets = test::Cube(10, {50, 50, 10});
  const std::vector<test::Facet> second = test::Cube(10, {80, 50, 10});
  facets.insert(facets.end(), second.begin(), second.end());
  return facets;
}

// The first `facets` facets of `all` under a header that counts `count`.
std::string BinaryStlCounting(std::vector<test::Facet> all, size_t facets, uint32_t count) {
  all.resize(facets);
  return test::BinaryStl(all, "", count);
}

// A millimetre SLC zone of squares at the z values (internal units).
std::string SlcZone(const std::vector<int32_t>& zs) {
  Platform::testing::TempFolder dir;
  const fs::path path = dir.Path() / "zone.slc";
  if (!testing::WriteSlcFile(path.wstring(), testing::SquaresAt(zs))) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Zones on the default file's grid of 0.125 mm layers and on one of 0.1 mm.
std::vector<int32_t> ZoneLayers(int32_t step) {
  std::vector<int32_t> zs;
  for (int32_t z = step; z <= 300000; z += step) zs.push_back(z);
  return zs;
}

std::string OldZoneWarning(const std::string& name) {
  return "VorpexCMD: warning: No-support zones in cli, slc and sli files are deprecated\n  " + name + "\n";
}
const std::string kZonesEnabled =
    "VorpexCMD: warning: No support zone(s) enabled. Unsupported surfaces will lead to deformed surfaces and "
    "possible build failures\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, BadInput,
    ::testing::Values(
        BadInputRow{.Name = "TextForANumber",
                    .Files = {{"abc.vorpex_par", ParameterFile("<StlInput><LayerThickness>abc</LayerThickness>"
                                                               "</StlInput>")}},
                    .Samples = {"mushroom.stl"},
                    .Args = {"abc.vorpex_par", "mushroom.stl", "supports.stl"},
                    .Exit = 1,
                    .Stderr = "VorpexCMD: error: Invalid value in the parameter file\n"
                              "  abc.vorpex_par\n"
                              "  StlInput/LayerThickness: \"abc\" is not a finite number\n"},
        BadInputRow{.Name = "NanAndInfinityInAPartsOwnFile",
                    .Files = {{"part.vorpex_par", ParameterFile("<Grid><DiamondWidth>nan</DiamondWidth>"
                                                                "<EdgeWidth>-inf</EdgeWidth></Grid>")}},
                    .Samples = {"default.vorpex_par", "mushroom.stl"},
                    .Args = {"default.vorpex_par", "mushroom.stl", "supports.stl", "-ps:part.vorpex_par"},
                    .Exit = 1,
                    .Stderr = "VorpexCMD: error: Invalid value in the parameter file\n"
                              "  part.vorpex_par\n"
                              "  Grid/DiamondWidth: \"nan\" is not a finite number\n"
                              "  Grid/EdgeWidth: \"-inf\" is not a finite number\n"},
        BadInputRow{.Name = "ValuesLimitedOrIgnoredAreNamed",
                    .Files = {{"limits.vorpex_par", kLimits}},
                    .Samples = {"mushroom.stl"},
                    .Args = {"limits.vorpex_par", "mushroom.stl", "-t", "-l:run.xml"},
                    .Exit = 0,
                    // A 100 mm diamond takes the grid up to the envelope's bounds.
                    .Stderr = kLimitsWarnings +
                              "VorpexCMD: warning: Part is too close to the build envelope's bounds\n"
                              "  Reduce 'Grid parameters diamond width' or shift the part(s) farther away from the "
                              "build envelope's bounds\n"
                              "  Input file: mushroom.stl\n",
                    .Written = {"mushroom.vorpex_pnts", "run.xml"},
                    .LogName = "run.xml",
                    .LogWarnings = {L"Parameter value outside its range, limited to it | limits.vorpex_par | "
                                    L"Grid/DiamondWidth: \"200\" in the file, 100 used",
                                    L"Unknown parameter choice, ignored | limits.vorpex_par | "
                                    L"Machine/BuildEnvelope/PlatformShape: \"circular\" in the file, "
                                    L"\"Rectangular\" used"}},
        // Meshes: the place of the fault under the file's name.
        BadInputRow{.Name = "NanInABinaryFacet",
                    .Files = {{"part.stl", Cube(10, [](auto& f) { f[4].V[2][1] = std::nanf(""); })},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  facet 5: the coordinate nan is not a finite number\n"},
        // A binary STL is as long as its header's facet count says: one cut
        // short at a facet boundary is refused, not supported in part.
        BadInputRow{.Name = "BinaryStlEndingAfterTheFirstOfTwoShells",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 12, 24)}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the file ends after facet 12 of 24\n"},
        BadInputRow{.Name = "BinaryStlHoldingMoreFacetsThanItsCount",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 24, 12)}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the header gives 12 facets, but the file holds 24\n"},
        BadInputRow{.Name = "BinaryStlEndingInsideAFacet",
                    .Files = {{"part.stl", test::BinaryStl(TwoCubes()) + std::string(7, '\0')},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the file ends inside facet 25 (7 of its 50 bytes are present)\n"},
        // Writers that stream their facets leave a count of 0: every facet
        // is read.
        BadInputRow{.Name = "BinaryStlCountingNoFacetsIsReadWhole",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 24, 0)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                    .Written = {"run.xml", "supports.stl"},
                    .LogName = "run.xml",
                    .LogFacets = 24},
        BadInputRow{.Name = "FolderNamedLikeAnStl",
                    .Samples = {"default.vorpex_par"},
                    .Folders = {"part.stl"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  cannot be opened: it is a folder\n"},
        // The front wall's first facet is missing: its three edges are open;
        // the first layer, cut at z 10.125 mm, ends at its free diagonal.
        BadInputRow{.Name = "OpenMesh",
                    .Files = {{"part.stl", Cube(10, [](auto& f) { f.erase(f.begin() + 4); })},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  3 open edges; the first open layer is at z 10.125 mm, where an open contour ends at "
                              "x 50.125, y 50 mm\n"},
        BadInputRow{.Name = "InsideOutMesh",
                    .Files = {{"part.stl", Cube(10,
                                                [](auto& f) {
                                                  for (test::Facet& facet : f) std::swap(facet.V[1], facet.V[2]);
                                                })}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  its facets face inwards: the mesh is inside out\n"},
        // Placement: the default grid foundation needs 2 x 1 mm of edges and
        // 0.2 mm of contact margin; the first layer of a cube on the platform
        // is at 0.125 mm.
        BadInputRow{.Name = "TooCloseToThePlatform",
                    .Files = {{"part.stl", Cube(0, [](auto&) {})}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: There is not enough space between the part and the machine "
                              "platform\n  part.stl: the grid foundation needs more than 2.2 mm between the platform "
                              "and the part's first layer, which is 0.125 mm above it\n"},
        BadInputRow{.Name = "OutsideTheEnvelope",
                    .Files = {{"part.stl", testing::CubeStl(10, 3000, 50, 10)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The part exceeds the build envelope's bounds\n  part.stl\n"
                              "  build envelope x 0 to 2100, y 0 to 710, z 0 to 800 mm; part, as the laser draws "
                              "it, x 3000 to 3010, y 50 to 60, first layer at z 10.125 mm\n"},
        // Zones: the file under the error. Layers 0.125 mm apart, then 0.05
        // mm, then 0.2 mm lie on no grid.
        BadInputRow{.Name = "IrregularZone",
                    .Files = {{"part.stl", Cube(10, [](auto&) {})},
                              {"a.slc", SlcZone({1250, 2500, 3000, 5000})},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-ns:a.slc"},
                    .Exit = 4,
                    .Stderr = OldZoneWarning("a.slc") + kZonesEnabled +
                              "VorpexCMD: error: The input has inconsistent layer thicknesses (or inconsistent "
                              "resolution)\n  a.slc\n"},
        BadInputRow{.Name = "ZoneOnAnotherLayerStep",
                    .Files = {{"part.stl", Cube(10, [](auto&) {})},
                              {"other.stl", test::BinaryStl(test::Cube(10, {80, 50, 10}))},
                              {"a.slc", SlcZone(ZoneLayers(1250))},
                              {"b.slc", SlcZone(ZoneLayers(1000))},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-ns:a.slc", "-a", "other.stl",
                             "-ns:b.slc"},
                    .Exit = 4,
                    .Stderr = OldZoneWarning("a.slc") + OldZoneWarning("b.slc") + kZonesEnabled +
                              "VorpexCMD: error: Inconsistent layer thicknesses (or inconsistent resolution) "
                              "between inputs\n  b.slc\n"},
        // Slice parts: the part itself is named under the error.
        BadInputRow{.Name = "IrregularSlicePart",
                    .Files = {{"part.slc", SlcZone({1250, 2500, 3000, 5000})}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.slc", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The input has inconsistent layer thicknesses (or inconsistent "
                              "resolution)\n  part.slc\n"},
        BadInputRow{.Name = "SlicePartOfOneLayer",
                    .Files = {{"part.slc", SlcZone({1250})}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.slc", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The input is empty\n  part.slc\n"},
        // In inches: the cube spans 100 to 101 inch in x (an STL part's
        // layers are cut half a beam inside, which the laser adds again);
        // its first layer is at 25.5 mm.
        BadInputRow{.Name = "OutsideTheEnvelopeInInches",
                    .Files = {{"part.stl", testing::CubeStl(1, 100, 2, 1)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-i"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The part exceeds the build envelope's bounds\n  part.stl\n"
                              "  build envelope x 0 to 82.6772, y 0 to 27.9528, z 0 to 31.4961 inch; part, as the "
                              "laser draws it, x 100 to 101, y 2 to 3, first layer at z 1.0039 inch\n"}),
    [](const ::testing::TestParamInfo<BadInputRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
