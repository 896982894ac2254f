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
using testing::ParameterFile;
using testing::ProgramSandbox;
using testing::WideEnvelope;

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
  std::vector<std::wstring> LogErrors = {};  // its errors, as LogWarnings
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
  std::vector<std::wstring> errors;
  for (const LogMessage& error : log->Errors) errors.push_back(Line(error));
  EXPECT_EQ(errors, row.LogErrors);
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

// The same cube as a hand-written ASCII STL ("solid cube" on line 1, seven
// lines a facet: facet 5, the front's first, on lines 30 to 36, its
// vertices on lines 32 to 34), with the first `from` in facet 5 changed to `to`.
std::string AsciiCubeWithFacetFiveChanged(const std::string& from, const std::string& to) {
  std::string text = test::AsciiStl(test::Cube(10, {50, 50, 5}), "cube");
  size_t at = 0;
  for (int k = 0; k < 5; ++k) at = text.find("facet normal", at) + 1;
  return text.replace(text.find(from, at), from.size(), to);
}

const std::string kOldSupports = "supports of an earlier run";
// A failed run says that the file at its destination is still the earlier one.
const std::string kKeptSupports =
    "VorpexCMD: warning: Previous output kept: the run failed before replacing it\n  supports.stl\n";

// A 20 mm cube with its lowest corner at (50, 50, 5) mm, one of its facets
// turned round: the front's first (y = 50) or the top's first (z = 25).
std::string CubeWithFacetTurnedRound(size_t facet) {
  std::vector<test::Facet> facets = test::Cube(20, {50, 50, 5});
  std::swap(facets[facet].V[1], facets[facet].V[2]);
  return test::BinaryStl(facets);
}

// The 20 mm cube at z `bottom` with a 3-edge hole in its front, from x 60
// to 61 mm and from z `low` to `high`.
std::string CubeWithSmallHole(float bottom, float low, float high) {
  return test::BinaryStl(test::CubeAroundFrontTriangle(20, {50, 50, bottom}, low, high, true));
}

// The 20 mm cube at (50, 50, 5) with a facet given twice: the front's
// first (y = 50) or the top's first (z = 25).
std::string CubeWithFacetGivenTwice(size_t facet) {
  std::vector<test::Facet> facets = test::Cube(20, {50, 50, 5});
  facets.push_back(facets[facet]);
  return test::BinaryStl(facets);
}

// The 20 mm cube at (50, 50, 5) with a 3-edge hole in its front from z
// 15.25 to 15.3 mm, and a cavity from z 10 to 20 mm whose floor lacks its
// first facet.
std::string CubeWithHolesInACavityFloorAndInItsFront() {
  std::vector<test::Facet> cavity = test::Box(55, 55, 10, 65, 65, 20);
  for (test::Facet& f : cavity) std::swap(f.V[1], f.V[2]);  // facing into the cavity
  cavity.erase(cavity.begin());
  return test::BinaryStl(
      test::Joined({test::CubeAroundFrontTriangle(20, {50, 50, 5}, 15.25f, 15.3f, true), std::move(cavity)}));
}

const std::string kNoLayerCrosses =
    "VorpexCMD: warning: The mesh has faults that no layer crosses\n  Input file: part.stl\n";
const std::string kRefusedWhereCrossed =
    "  The part is sliced as it is; placed where a layer crosses them, it would be refused\n";
const std::string kTurnedRound =
    "3 edges that two facets run the same way, facets facing the wrong way (they are not turned round); the first "
    "from ";
const std::string kGivenTwice =
    "3 edges shared by more than two facets, where surfaces branch or a facet lies twice; the first from ";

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
        // Words a record does not know: the locked machine type, a bool.
        BadInputRow{.Name = "UnknownWords",
                    .Files = {{"words.vorpex_par",
                               ParameterFile("<Machine><Type>Banana</Type></Machine>"
                                             "<Grid><MinimizePerforations>ture</MinimizePerforations></Grid>")}},
                    .Samples = {"mushroom.stl"},
                    .Args = {"words.vorpex_par", "mushroom.stl", "-t"},
                    .Exit = 0,
                    .Stderr = "VorpexCMD: warning: Unknown parameter choice, ignored\n  words.vorpex_par\n"
                              "  Machine/Type: \"Banana\" in the file, \"SLA\" used\n"
                              "VorpexCMD: warning: Unknown parameter choice, ignored\n  words.vorpex_par\n"
                              "  Grid/MinimizePerforations: \"ture\" in the file, false used\n",
                    .Written = {"mushroom.vorpex_pnts"}},
        // One tag beyond the document limit of 16 MiB: the reader's reason.
        BadInputRow{.Name = "ParameterFileBeyondTheDocumentLimit",
                    .Files = {{"big.vorpex_par",
                               ParameterFile("<Grid a=\"" + std::string(std::size_t{17} << 20, 'x') + "\"></Grid>")}},
                    .Samples = {"mushroom.stl"},
                    .Args = {"big.vorpex_par", "mushroom.stl", "supports.stl"},
                    .Exit = 1,
                    .Stderr = "VorpexCMD: error: File does not exist or is not valid\n  big.vorpex_par\n"
                              "  Document too large to read: a single tag, comment, processing instruction or "
                              "declaration exceeds the limit of 16777216\n"},
        // Meshes: the place of the fault under the file's name.
        BadInputRow{.Name = "NanInABinaryFacet",
                    .Files = {{"part.stl", Cube(10, [](auto& f) { f[4].V[2][1] = std::nanf(""); })},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  facet 5: the coordinate nan is not a finite number\n"},
        // A damaged ASCII facet: a number or a corner too many, a word lost
        // or misspelt is refused with the line, not read past.
        BadInputRow{.Name = "AsciiStlVertexWithFourNumbers",
                    .Files = {{"part.stl", AsciiCubeWithFacetFiveChanged("vertex 50 50 5", "vertex 50 50 5 7")},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  facet 5: vertex 1 has 4 coordinates, not 3 (line 32)\n",
                    .Written = {"run.xml"},
                    .LogName = "run.xml",
                    .LogErrors = {L"Invalid or corrupt input file | part.stl | facet 5: vertex 1 has 4 coordinates, "
                                  L"not 3 (line 32)"}},
        BadInputRow{.Name = "AsciiStlMisspeltVertex",
                    .Files = {{"part.stl", AsciiCubeWithFacetFiveChanged("vertex 60 50 5", "vertx 60 50 5")},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  facet 5: \"vertx\" where \"vertex\" is expected (line 33)\n",
                    .Written = {"run.xml"},
                    .LogName = "run.xml",
                    .LogErrors = {L"Invalid or corrupt input file | part.stl | facet 5: \"vertx\" where \"vertex\" is "
                                  L"expected (line 33)"}},
        // A binary STL is as long as its header's facet count says: one cut
        // short at a facet boundary is refused, not supported in part.
        BadInputRow{.Name = "BinaryStlEndingAfterTheFirstOfTwoShells",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 12, 24)}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the file ends after facet 12 of 24\n"},
        BadInputRow{.Name = "BinaryStlHoldingMoreFacetsThanItsCount",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 24, 12)}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the header gives 12 facets, but the file holds 24\n"},
        BadInputRow{.Name = "BinaryStlWithBytesAfterItsLastFacet",
                    .Files = {{"part.stl", test::BinaryStl(TwoCubes()) + std::string(7, '\0')},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the header gives 24 facets, but the file holds 24 facets and 7 bytes more\n"},
        BadInputRow{.Name = "BinaryStlEndingInsideAFacet",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 12, 24) + std::string(7, '\0')},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the file ends inside facet 13 of 24 (7 of its 50 bytes are present)\n"},
        BadInputRow{.Name = "BinaryStlOfOnlyAHeaderThatCountsFacets",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 0, 5)}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the header gives 5 facets, but the file holds none\n"},
        // Writers that stream their facets leave a count of 0: every facet
        // is read, without a warning.
        BadInputRow{.Name = "BinaryStlCountingNoFacetsIsReadWhole",
                    .Files = {{"part.stl", BinaryStlCounting(TwoCubes(), 24, 0)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                    .Written = {"run.xml", "supports.stl"},
                    .LogName = "run.xml",
                    .LogFacets = 24},
        // A folder is refused unread (as a pipe or a device), with its
        // reason also when its name gives no input type.
        BadInputRow{.Name = "FolderNamedLikeAnStl",
                    .Samples = {"default.vorpex_par"},
                    .Folders = {"part.stl"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 1,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  cannot be opened: it is a folder\n"},
        BadInputRow{.Name = "CurrentFolderAsInput",
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", ".", "supports.stl"},
                    .Exit = 1,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  .\n"
                              "  cannot be opened: it is a folder\n"},
        // The front wall's first facet is missing: its three edges have one
        // facet each, the lowest along the bottom; the first layer, cut at
        // z 10.125 mm, crosses the other two, the diagonal first.
        BadInputRow{.Name = "OpenMesh",
                    .Files = {{"part.stl", Cube(10, [](auto& f) { f.erase(f.begin() + 4); })},
                              {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  the layer at z 10.125 mm is the first that crosses a faulty edge: an edge with one "
                              "facet from x 50, y 50, z 10 to x 60, y 50, z 20 mm\n"
                              "  3 edges with one facet, holes in the surface; the first from x 50, y 50, z 10 to x "
                              "60, y 50, z 10 mm\n"},
        // A facet turned round on a side: every layer up the side crosses
        // its edges. On the top no layer does: the part runs, warned.
        BadInputRow{.Name = "FacetTurnedRoundOnASide",
                    .Files = {{"part.stl", CubeWithFacetTurnedRound(4)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  the layer at z 5.125 mm is the first that crosses a faulty edge: an edge that two "
                              "facets run the same way from x 50, y 50, z 5 to x 70, y 50, z 25 mm\n  " +
                              kTurnedRound + "x 50, y 50, z 5 to x 70, y 50, z 5 mm\n"},
        BadInputRow{.Name = "FacetTurnedRoundOnTheTop",
                    .Files = {{"part.stl", CubeWithFacetTurnedRound(2)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "-t"},
                    .Exit = 0,
                    .Stderr = kNoLayerCrosses + "  " + kTurnedRound + "x 50, y 50, z 25 to x 70, y 50, z 25 mm\n" +
                              kRefusedWhereCrossed,
                    .Written = {"part.vorpex_pnts"}},
        // A facet given twice: three facets on each of its edges, counted as
        // their own kind. On a side layers cross them; on the top none does.
        BadInputRow{.Name = "FacetGivenTwiceOnASide",
                    .Files = {{"part.stl", CubeWithFacetGivenTwice(4)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  the layer at z 5.125 mm is the first that crosses a faulty edge: an edge shared by "
                              "more than two facets from x 50, y 50, z 5 to x 70, y 50, z 25 mm\n  " +
                              kGivenTwice + "x 50, y 50, z 5 to x 70, y 50, z 5 mm\n"},
        BadInputRow{.Name = "FacetGivenTwiceOnTheTop",
                    .Files = {{"part.stl", CubeWithFacetGivenTwice(2)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "-t", "-l:run.xml"},
                    .Exit = 0,
                    .Stderr = kNoLayerCrosses + "  " + kGivenTwice + "x 50, y 50, z 25 to x 70, y 50, z 25 mm\n" +
                              kRefusedWhereCrossed,
                    .Written = {"part.vorpex_pnts", "run.xml"},
                    .LogName = "run.xml",
                    .LogWarnings = {L"The mesh has faults that no layer crosses | Input file: part.stl | 3 edges "
                                    L"shared by more than two facets, where surfaces branch or a facet lies twice; "
                                    L"the first from x 50, y 50, z 25 to x 70, y 50, z 25 mm | The part is sliced as "
                                    L"it is; placed where a layer crosses them, it would be refused"}},
        // A hole in the plane of the layer at z 10 mm, in the floor of a
        // cavity, comes first of all; the refusal names first the hole in the
        // front that the layer at z 15.25 mm crosses.
        BadInputRow{.Name = "HoleInALayerPlaneBelowAHoleALayerCrosses",
                    .Files = {{"part.stl", CubeWithHolesInACavityFloorAndInItsFront()}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  the layer at z 15.25 mm is the first that crosses a faulty edge: an edge with one "
                              "facet from x 60, y 50, z 15.25 to x 60, y 50, z 15.3 mm\n"
                              "  6 edges with one facet, holes in the surface; the first from x 55, y 55, z 10 to x "
                              "55, y 65, z 10 mm\n"},
        // Layers are cut at 15.125 and 15.25 mm: a hole from 15.15 to 15.2
        // mm lies between them; 0.1 mm higher the layer at 15.25 mm crosses
        // it.
        BadInputRow{.Name = "HoleBetweenTwoLayers",
                    .Files = {{"part.stl", CubeWithSmallHole(5, 15.15f, 15.2f)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "-t"},
                    .Exit = 0,
                    .Stderr = kNoLayerCrosses +
                              "  3 edges with one facet, holes in the surface; the first from x 60, y 50, z 15.15 to "
                              "x 61, y 50, z 15.15 mm\n" +
                              kRefusedWhereCrossed,
                    .Written = {"part.vorpex_pnts"}},
        BadInputRow{.Name = "HoleALayerCrosses",
                    .Files = {{"part.stl", CubeWithSmallHole(5.1f, 15.25f, 15.3f)}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "-t"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  the layer at z 15.25 mm is the first that crosses a faulty edge: an edge with one "
                              "facet from x 60, y 50, z 15.25 to x 60, y 50, z 15.3 mm\n"
                              "  3 edges with one facet, holes in the surface; the first from x 60, y 50, z 15.25 to "
                              "x 61, y 50, z 15.25 mm\n"},
        // Three distinct corners on the cube's vertical edge at (50, 50):
        // no area, no fault.
        BadInputRow{.Name = "CollinearFacet",
                    .Files = {{"part.stl", test::BinaryStl(test::Joined(
                                               {test::Cube(20, {50, 50, 5}),
                                                {{{{{50, 50, 5}, {50, 50, 17.5f}, {50, 50, 25}}}}}}))}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "-t"},
                    .Exit = 0,
                    .Written = {"part.vorpex_pnts"}},
        // Open, and outside the envelope as well: both are said at once.
        BadInputRow{.Name = "OpenMeshOutsideTheEnvelope",
                    .Files = {{"part.stl", test::BinaryStl([] {
                                 std::vector<test::Facet> f = test::Cube(10, {3000, 50, 10});
                                 f.erase(f.begin() + 4);
                                 return f;
                               }())}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Non manifold input\n  part.stl\n"
                              "  the layer at z 10.125 mm is the first that crosses a faulty edge: an edge with one "
                              "facet from x 3000, y 50, z 10 to x 3010, y 50, z 20 mm\n"
                              "  3 edges with one facet, holes in the surface; the first from x 3000, y 50, z 10 to "
                              "x 3010, y 50, z 10 mm\n"
                              "  it does not fit the build envelope either: build envelope x 0 to 2100, y 0 to 710, z "
                              "0 to 800 mm; part, as the laser draws it, x 3000 to 3010, y 50 to 60, first layer at z "
                              "10.125 mm\n"},
        // 0.2 mm thick: one layer of 0.125 mm, from 5 to 5.125 mm.
        BadInputRow{.Name = "PartOneLayerThick",
                    .Files = {{"part.stl", test::BinaryStl(test::Box(50, 50, 5, 70, 70, 5.2f))}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The part spans fewer than two layers\n"
                              "  part.stl: it is 0.2 mm thick and spans 1 layer of 0.125 mm; the supports need at "
                              "least 2\n"},
        // 0.03 mm thick: no layer of 0.125 mm is cut through it.
        BadInputRow{.Name = "PartThinnerThanALayer",
                    .Files = {{"part.stl", test::BinaryStl(test::Box(50, 50, 5, 70, 70, 5.03f))}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The part spans fewer than two layers\n"
                              "  part.stl: it is 0.03 mm thick and spans 0 layers of 0.125 mm; the supports need at "
                              "least 2\n"},
        // Near the coordinate limit (+-107374.1808 mm) in an envelope
        // widened to 214748 mm: 1.18 mm inside it the point regions pass it;
        // at 0.0008 mm the first layer, its x cut to float, does.
        BadInputRow{.Name = "NearTheCoordinateLimit",
                    .Files = {{"wide.vorpex_par", ParameterFile(WideEnvelope("214748", "710", "800"))},
                              {"part.stl", test::BinaryStl(test::Cube(10, {107363, 50, 10}))}},
                    .Args = {"wide.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The part exceeds the build envelope's bounds\n  part.stl\n"
                              "  the regions that the point distribution grows around its layers would pass the "
                              "coordinate limit of +-107374.1808 mm\n"},
        BadInputRow{.Name = "AtTheCoordinateLimit",
                    .Files = {{"wide.vorpex_par", ParameterFile(WideEnvelope("214748", "710", "800"))},
                              {"part.stl", test::BinaryStl(test::Cube(10, {107364.18f, 50, 10}))}},
                    .Args = {"wide.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n"
                              "  the layer at z 10.125 mm would reach beyond the coordinate limit of +-107374.1808 "
                              "mm\n"},
        // 25 mm inside the limit the supports fit; a baseplate 100 mm
        // around them does not.
        BadInputRow{.Name = "BaseplateBeyondTheCoordinateLimit",
                    .Files = {{"wide.vorpex_par",
                               ParameterFile(WideEnvelope("214748", "710", "800") +
                                             "<Grid><FoundationType>Baseplate</FoundationType>"
                                             "<BaseplateOffset>100</BaseplateOffset></Grid>")},
                              {"part.stl", test::BinaryStl(test::Cube(10, {107339.18f, 50, 10}))}},
                    .Args = {"wide.vorpex_par", "part.stl", "supports.stl", "-ob:plate.stl"},
                    .Exit = 4,
                    .Stderr = "VorpexCMD: error: The part exceeds the build envelope's bounds\n  part.stl\n"
                              "  the baseplate's border, 100 mm around the lattice, would pass the coordinate limit "
                              "of +-107374.1808 mm\n"},
        // A plate of 100 x 100 x 1 mm under 100 kPa of suction with 100 mm
        // diamonds: the analysis runs out of places for points.
        BadInputRow{.Name = "InsufficientReinforcementPoints",
                    .Files = {{"suction.vorpex_par",
                               ParameterFile("<Machine><MaxSuctionPressure>100</MaxSuctionPressure></Machine>"
                                             "<PointDistribution><PointInfluenceRegion>100</PointInfluenceRegion>"
                                             "</PointDistribution><Grid><DiamondWidth>100</DiamondWidth></Grid>")},
                              {"part.stl", test::BinaryStl(test::Box(500, 300, 10, 600, 400, 11))}},
                    .Args = {"suction.vorpex_par", "part.stl", "supports.stl"},
                    .Exit = 0,
                    .Stderr = "VorpexCMD: warning: Insufficient number of reinforcement points added\n"
                              "  Decrease 'Diamond width' and/or increase contact widths and/or decrease point "
                              "influence regions\n",
                    .Written = {"supports.stl"}},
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
                    .Stderr = kKeptSupports +
                              "VorpexCMD: error: There is not enough space between the part and the machine "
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
                    .Stderr = OldZoneWarning("a.slc") + kZonesEnabled + kKeptSupports +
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
                    .Stderr = OldZoneWarning("a.slc") + OldZoneWarning("b.slc") + kZonesEnabled + kKeptSupports +
                              "VorpexCMD: error: Inconsistent layer thicknesses (or inconsistent resolution) "
                              "between inputs\n  b.slc\n"},
        // Slice parts: the part itself is named under the error.
        BadInputRow{.Name = "IrregularSlicePart",
                    .Files = {{"part.slc", SlcZone({1250, 2500, 3000, 5000})}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.slc", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports +
                              "VorpexCMD: error: The input has inconsistent layer thicknesses (or inconsistent "
                              "resolution)\n  part.slc\n"},
        BadInputRow{.Name = "SlicePartOfOneLayer",
                    .Files = {{"part.slc", SlcZone({1250})}, {"supports.stl", kOldSupports}},
                    .Samples = {"default.vorpex_par"},
                    .Args = {"default.vorpex_par", "part.slc", "supports.stl"},
                    .Exit = 4,
                    .Stderr = kKeptSupports + "VorpexCMD: error: The part spans fewer than two layers\n"
                              "  part.slc: it holds 1 layer; the supports need at least 2\n"},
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
