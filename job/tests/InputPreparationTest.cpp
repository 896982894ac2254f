// The input stage: STL inputs read and sliced, slice inputs opened, every
// part checked against the platform, the warnings, the point reuse
// decision, and the log record of each part.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "job/ResultCodes.h"
#include "job/RunInputUnit.h"
#include "job/tests/support/JobFixtures.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using testing::PreparedRun;
using testing::QuickParameters;
using testing::TempFolder;
using testing::SliceFormat;

const std::wstring kConnectionWarning =
    L"Connection parameters / Top:\n\tPreferably, 'Horizontal connection height' is greater than or equal to slice "
    L"thickness";
const std::wstring kTooCloseWarning = L"Part is too close to the build envelope's bounds";
const std::wstring kHeightWarning = L"Build envelope's height is smaller then the height of the part";

// Writes a stack of 100..110 mm squares at the given heights.
std::function<std::wstring(const TempFolder&)> Stack(SliceFormat format, std::vector<double> zMm, double lo = 100,
                                                     double hi = 110) {
  return [=](const TempFolder& dir) {
    const char* names[] = {"part.cli", "", "", "part.sli", "part.slc"};
    const std::wstring path = dir.WideFile(names[format]);
    EXPECT_TRUE(testing::WriteSquareStack(path, format, zMm, lo, hi));
    return path;
  };
}

std::function<std::wstring(const TempFolder&)> Stl(std::string bytes, const char* name = "part.stl") {
  return [=](const TempFolder& dir) { return testing::WriteFile(dir, name, bytes); };
}

// A 10 mm cube at z 10 with one facet of a side wall missing: every cut
// through the walls is open.
std::vector<test::Facet> CubeWithOpenWall(float x = 100) {
  std::vector<test::Facet> facets = test::Cube(10, {x, 100, 10});
  for (auto it = facets.begin(); it != facets.end(); ++it) {
    if (it->V[0][2] != it->V[1][2] || it->V[0][2] != it->V[2][2]) {
      facets.erase(it);
      break;
    }
  }
  return facets;
}

// The 10 mm cube at (100, 100, 10) without one of its facets.
std::vector<test::Facet> CubeWithoutFacet(size_t facet) {
  std::vector<test::Facet> facets = test::Cube(10, {100, 100, 10});
  facets.erase(facets.begin() + static_cast<std::ptrdiff_t>(facet));
  return facets;
}

// An SLI stack whose header gives a layer step of 0.
std::wstring SliWithoutStep(const TempFolder& dir) {
  const std::wstring path = Stack(testing::Sli, {10, 10.2})(dir);
  std::string bytes = testing::ReadFile(path);
  const size_t at = bytes.find("-ZS ");
  EXPECT_NE(at, std::string::npos);
  bytes.replace(at + 4, 6, "000000");
  return testing::WriteFile(dir, "part.sli", bytes);
}

// A stack's SLC file cut short inside its last layer.
std::wstring SlcCutInItsLastLayer(const TempFolder& dir) {
  const std::wstring path = Stack(testing::Slc, {10, 10.2, 10.4})(dir);
  const std::string bytes = testing::ReadFile(path);
  return testing::WriteFile(dir, "part.slc", bytes.substr(0, bytes.size() - 20));
}

std::wstring Folder(const TempFolder& dir) {
  std::filesystem::create_directory(dir.Path() / "part.stl");
  return dir.WideFile("part.stl");
}

std::vector<test::Facet> WithCorner(std::vector<test::Facet> facets, size_t facet, float value) {
  facets[facet].V[2][1] = value;
  return facets;
}

std::vector<test::Facet> InsideOut(std::vector<test::Facet> facets) {
  for (test::Facet& f : facets) std::swap(f.V[1], f.V[2]);
  return facets;
}

// The 10 mm cube at (100, 100, 10) with one facet turned round: the first
// of its top (horizontal edges, which no layer crosses) or of its front.
std::vector<test::Facet> CubeWithFacetTurnedRound(size_t facet) {
  std::vector<test::Facet> facets = test::Cube(10, {100, 100, 10});
  std::swap(facets[facet].V[1], facets[facet].V[2]);
  return facets;
}

// The 10 mm cube at (100, 100, 10) with the first facet of its top (no
// layer crosses its edges) or of its front given twice.
std::vector<test::Facet> CubeWithFacetGivenTwice(size_t facet) {
  std::vector<test::Facet> facets = test::Cube(10, {100, 100, 10});
  facets.push_back(facets[facet]);
  return facets;
}

// The 10 mm cube at (100, 100, 10) with a hole in its front that the layer
// at z 15.4 mm crosses, and a cavity from z 12 to 14 mm whose floor lacks a
// facet: a hole in the plane of the layer at z 12 mm, which no layer
// crosses, and whose edges come first.
std::vector<test::Facet> CubeWithHolesInACavityFloorAndInItsFront() {
  std::vector<test::Facet> cavity = InsideOut(test::Box(102, 102, 12, 108, 108, 14));
  cavity.erase(cavity.begin());
  return test::Joined(
      {test::CubeAroundFrontTriangle(10, {100, 100, 10}, 15.375f, 15.5f, true), std::move(cavity)});
}

// The 10 mm cube at (100, 100, 10) with the first facet of its front turned
// round and the first of its right side (x = 110 mm) missing: the first
// layer crosses edges of both kinds.
std::vector<test::Facet> CubeWithAFacetTurnedRoundAndOneMissing() {
  std::vector<test::Facet> facets = CubeWithFacetTurnedRound(4);
  facets.erase(facets.begin() + 10);
  return facets;
}

std::vector<test::Facet> CubeWithCollinearFacet() {
  std::vector<test::Facet> facets = test::Cube(10, {100, 100, 10});
  facets.push_back({{{{100, 100, 10}, {100, 100, 15}, {100, 100, 20}}}});
  return facets;
}

struct InputRow {
  const char* Label;
  std::function<std::wstring(const TempFolder&)> Input;
  std::function<void(VyrVorpexParameters&)> Change;
  int32_t Code;
  int64_t Layers = -1;  // -1: not checked
  std::optional<bool> OnPlatform = std::nullopt;
  std::vector<std::wstring> Warnings = {};
  // Where a failure lies, as its error says under the input's name ("@"
  // stands for the input's path; a line feed between sub-lines); empty:
  // not checked.
  std::wstring Place = {};
  bool Inch = false;  // the run reads and writes inches
  std::wstring Description = {};  // of the error; empty: not checked
};
void PrintTo(const InputRow& row, std::ostream* out) { *out << row.Label; }

void Rectangular(VyrVorpexParameters&) {}
void Circular(VyrVorpexParameters& p) { p.Machine.PlatformShape.Value = 1; }
void NoFoundation(VyrVorpexParameters& p) { p.Grid.FoundationType.Value = 0; }
void Baseplate(VyrVorpexParameters& p) { p.Grid.FoundationType.Value = 1; }

class PrepareInputRows : public ::testing::TestWithParam<InputRow> {};

TEST_P(PrepareInputRows, GivesTheCodeTheLayersTheWarningsAndThePlace) {
  const InputRow& row = GetParam();
  TempFolder dir;
  const std::wstring input = row.Input(dir);
  VyrVorpexParameters parameters = QuickParameters();
  row.Change(parameters);
  PreparedRun run(parameters);
  run.AddPart(input);
  SetRunInputUnit(row.Inch);
  EXPECT_EQ(run.Prepare(true), row.Code == 0);
  SetRunInputUnit(false);
  EXPECT_EQ(run.Run.ResultCode.load(), row.Code);
  if (!row.Place.empty()) {
    std::wstring place = row.Place;
    if (const size_t at = place.find(L'@'); at != std::wstring::npos) place.replace(at, 1, input);
    std::vector<std::wstring> expected;
    for (size_t start = 0, end = 0; end != std::wstring::npos; start = end + 1) {
      end = place.find(L'\n', start);
      expected.push_back(place.substr(start, end - start));
    }
    // Codes 2 and 9 have no input line of their own.
    if (row.Code != 9 && row.Code != 2) expected.insert(expected.begin(), input);
    EXPECT_EQ(ResultCodeError(row.Code, run.Run).SubInfo, expected);
  }
  if (!row.Description.empty()) {
    EXPECT_EQ(ResultCodeError(row.Code, run.Run).Description, row.Description);
  }
  const MInputPart& part = run.Run.Input.Parts[0];
  if (row.Layers >= 0) {
    EXPECT_EQ(part.SharedData->LayerCount(), static_cast<uint64_t>(row.Layers));
  }
  if (row.OnPlatform) {
    EXPECT_EQ(part.OnPlatform, *row.OnPlatform);
  }
  EXPECT_EQ(testing::WarningTexts(run.Logger), row.Warnings);
  switch (row.Code) {
    case 5:
    case 6:
      EXPECT_EQ(run.Run.InputFileText, input);
      break;
    case 16:
      EXPECT_EQ(run.Run.PartText, input);
      break;
    default:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PrepareInputRows,
    ::testing::Values(
        // 10 mm cube from z 10 to 20 in 0.2 mm layers: 50 layers.
        InputRow{"cube_binary", Stl(test::BinaryStl(test::Cube(10, {100, 100, 10}))), Rectangular, 0, 50, false},
        InputRow{"cube_ascii", Stl(test::AsciiStl(test::Cube(10, {100, 100, 10}))), Rectangular, 0, 50, false},
        // The first facet of the front wall (y = 100 mm) is missing: its
        // three edges have one facet each, the lowest along the bottom; the
        // first cut, at z 10.2 mm, crosses the others, the diagonal first.
        InputRow{.Label = "open_stl",
                 .Input = Stl(test::BinaryStl(CubeWithOpenWall())),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 10.2 mm is the first that crosses a faulty edge: an edge with one facet "
                          L"from x 100, y 100, z 10 to x 110, y 100, z 20 mm\n3 edges with one facet, holes in the "
                          L"surface; the first from x 100, y 100, z 10 to x 110, y 100, z 10 mm"},
        // Both at once: open and outside the envelope (the mesh's own box).
        InputRow{.Label = "open_stl_outside_the_envelope",
                 .Input = Stl(test::BinaryStl(CubeWithOpenWall(-5))),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 10.2 mm is the first that crosses a faulty edge: an edge with one facet "
                          L"from x -5, y 100, z 10 to x 5, y 100, z 20 mm\n3 edges with one facet, holes in the "
                          L"surface; the first from x -5, y 100, z 10 to x 5, y 100, z 10 mm\nit does not fit the "
                          L"build envelope either: build envelope x 0 to 2100, y 0 to 710, z 0 to 800 mm; part, as "
                          L"the laser draws it, x -5 to 5, y 100 to 110, first layer at z 10.2 mm"},
        // A facet turned round on the front: the layers through it are open.
        InputRow{.Label = "facet_turned_round_on_a_side",
                 .Input = Stl(test::BinaryStl(CubeWithFacetTurnedRound(4))),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 10.2 mm is the first that crosses a faulty edge: an edge that two facets "
                          L"run the same way from x 100, y 100, z 10 to x 110, y 100, z 20 mm\n3 edges that two "
                          L"facets run the same way, facets facing the wrong way (they are not turned round); the "
                          L"first from x 100, y 100, z 10 to x 110, y 100, z 10 mm"},
        // On the top no layer crosses it: the part runs, warned.
        InputRow{"facet_turned_round_on_the_top", Stl(test::BinaryStl(CubeWithFacetTurnedRound(2))), Rectangular, 0,
                 50, false, {L"The mesh has faults that no layer crosses"}},
        // A hole in the front between the cuts at z 15.2 and 15.4 mm runs,
        // warned; 0.125 mm higher the cut at 15.4 mm crosses it.
        InputRow{"hole_between_two_layers",
                 Stl(test::BinaryStl(test::CubeAroundFrontTriangle(10, {100, 100, 10}, 15.25f, 15.375f, true))),
                 Rectangular, 0, 50, false, {L"The mesh has faults that no layer crosses"}},
        InputRow{.Label = "hole_a_layer_crosses",
                 .Input = Stl(
                     test::BinaryStl(test::CubeAroundFrontTriangle(10, {100, 100, 10}, 15.375f, 15.5f, true))),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 15.4 mm is the first that crosses a faulty edge: an edge with one facet "
                          L"from x 105, y 100, z 15.375 to x 105, y 100, z 15.5 mm\n3 edges with one facet, holes in "
                          L"the surface; the first from x 105, y 100, z 15.375 to x 106, y 100, z 15.375 mm"},
        // Without the front's second facet the first hole's edge is the
        // vertical one at x 100 mm, which the layer crosses: named once.
        InputRow{.Label = "hole_whose_first_edge_a_layer_crosses",
                 .Input = Stl(test::BinaryStl(CubeWithoutFacet(5))),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 10.2 mm is the first that crosses a faulty edge: an edge with one facet "
                          L"from x 100, y 100, z 10 to x 100, y 100, z 20 mm\n3 edges with one facet, holes in the "
                          L"surface"},
        // The hole that the layer is refused for is named first, then the
        // first of all, 3.4 mm lower in a layer plane.
        InputRow{.Label = "hole_in_a_layer_plane_below_a_hole_a_layer_crosses",
                 .Input = Stl(test::BinaryStl(CubeWithHolesInACavityFloorAndInItsFront())),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 15.4 mm is the first that crosses a faulty edge: an edge with one facet "
                          L"from x 105, y 100, z 15.375 to x 105, y 100, z 15.5 mm\n6 edges with one facet, holes in "
                          L"the surface; the first from x 102, y 102, z 12 to x 102, y 108, z 12 mm"},
        // The first crossed edge of all kinds is named, here one of the
        // facet turned round; each kind then names its own first.
        InputRow{.Label = "edges_of_two_kinds_crossed_by_one_layer",
                 .Input = Stl(test::BinaryStl(CubeWithAFacetTurnedRoundAndOneMissing())),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 10.2 mm is the first that crosses a faulty edge: an edge that two facets "
                          L"run the same way from x 100, y 100, z 10 to x 110, y 100, z 20 mm\n3 edges with one "
                          L"facet, holes in the surface; the first from x 110, y 100, z 10 to x 110, y 110, z 10 "
                          L"mm\n3 edges that two facets run the same way, facets facing the wrong way (they are not "
                          L"turned round); the first from x 100, y 100, z 10 to x 110, y 100, z 10 mm"},
        // A facet given twice: three facets on each of its edges, a kind of
        // its own; on the front layers cross them, on the top none does.
        InputRow{.Label = "facet_given_twice_on_a_side",
                 .Input = Stl(test::BinaryStl(CubeWithFacetGivenTwice(4))),
                 .Change = Rectangular,
                 .Code = 6,
                 .Place = L"the layer at z 10.2 mm is the first that crosses a faulty edge: an edge shared by more "
                          L"than two facets from x 100, y 100, z 10 to x 110, y 100, z 20 mm\n3 edges shared by more "
                          L"than two facets, where surfaces branch or a facet lies twice; the first from x 100, y "
                          L"100, z 10 to x 110, y 100, z 10 mm"},
        InputRow{"facet_given_twice_on_the_top", Stl(test::BinaryStl(CubeWithFacetGivenTwice(2))), Rectangular, 0, 50,
                 false, {L"The mesh has faults that no layer crosses"}},
        InputRow{"front_round_a_triangle",
                 Stl(test::BinaryStl(test::CubeAroundFrontTriangle(10, {100, 100, 10}, 15.375f, 15.5f, false))),
                 Rectangular, 0, 50, false},
        // A facet without area on a vertical edge adds no fault.
        InputRow{"collinear_facet", Stl(test::BinaryStl(CubeWithCollinearFacet())), Rectangular, 0, 50, false},
        // Thinner than a layer: no layer is cut through it.
        InputRow{.Label = "stl_thinner_than_a_layer",
                 .Input = Stl(test::BinaryStl(test::Box(100, 100, 10, 110, 110, 10.1f))),
                 .Change = Rectangular,
                 .Code = 2,
                 .Place = L"@: it is 0.1 mm thick and spans 0 layers of 0.2 mm; the supports need at least 2",
                 .Description = L"The part spans fewer than two layers"},
        // 0.3 mm thick: one layer of 0.2 mm, from 10 to 10.2 mm.
        InputRow{.Label = "stl_one_layer_thick",
                 .Input = Stl(test::BinaryStl(test::Box(100, 100, 10, 110, 110, 10.3f))),
                 .Change = Rectangular,
                 .Code = 2,
                 .Place = L"@: it is 0.3 mm thick and spans 1 layer of 0.2 mm; the supports need at least 2",
                 .Description = L"The part spans fewer than two layers"},
        // A needle 0.01 mm across, from z 10 to 30 mm: every layer is cut
        // through it, and each loses its whole area to the beam's half width.
        InputRow{.Label = "stl_needle_narrower_than_the_beam",
                 .Input = Stl(test::BinaryStl(test::Box(100, 100, 10, 100.01f, 100.01f, 30))),
                 .Change = Rectangular,
                 .Code = 2,
                 .Place = L"@: no layer of it keeps any area once half the laser beam, 0.1 mm, comes off its "
                          L"outline: it is nowhere wider than the beam, 0.2 mm",
                 .Description = L"The part is narrower than the laser beam"},
        InputRow{.Label = "stl_wall_narrower_than_the_beam_in_inches",
                 .Input = Stl(test::BinaryStl(test::Box(4, 4, 0.4f, 4.005f, 5, 1))),
                 .Change = Rectangular,
                 .Code = 2,
                 .Place = L"@: no layer of it keeps any area once half the laser beam, 0.0039 inch, comes off its "
                          L"outline: it is nowhere wider than the beam, 0.0079 inch",
                 .Inch = true,
                 .Description = L"The part is narrower than the laser beam"},
        // A little wider than the beam: each layer keeps a sliver.
        InputRow{"stl_needle_wider_than_the_beam", Stl(test::BinaryStl(test::Box(100, 100, 10, 100.25f, 100.25f, 20))),
                 Rectangular, 0, 50, false},
        InputRow{.Label = "inside_out_stl",
                 .Input = Stl(test::BinaryStl(InsideOut(test::Cube(10, {100, 100, 10})))),
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"its facets face inwards: the mesh is inside out"},
        // A header that counts no facets, and none after it.
        InputRow{.Label = "empty_stl",
                 .Input = Stl(test::BinaryStl({})),
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"the file holds no facets"},
        InputRow{.Label = "stl_of_only_a_header_that_counts_facets",
                 .Input = Stl(test::BinaryStl({}, "", 5)),
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"the header gives 5 facets, but the file holds none"},
        InputRow{.Label = "nan_in_binary_stl",
                 .Input = Stl(test::BinaryStl(
                     WithCorner(test::Cube(10, {100, 100, 10}), 4, std::numeric_limits<float>::quiet_NaN()))),
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"facet 5: the coordinate nan is not a finite number"},
        InputRow{.Label = "truncated_stl",
                 .Input = Stl(test::BinaryStl(test::Cube(10, {100, 100, 10})).substr(0, 84 + 50 * 6 + 20)),
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"the file ends inside facet 7 of 12 (20 of its 50 bytes are present)"},
        InputRow{.Label = "folder_named_stl",
                 .Input = Folder,
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"cannot be opened: it is a folder"},
        InputRow{.Label = "cli_without_header",
                 .Input = Stl("no slices here\n", "part.cli"),
                 .Change = Rectangular,
                 .Code = 5,
                 .Place = L"the header cannot be read: no \"$$HEADEREND\""},
        InputRow{.Label = "slc_cut_short",
                 .Input = SlcCutInItsLastLayer,
                 .Change = Rectangular,
                 .Code = 5,
                 // A header of 439 bytes, two layers of 56 (z, count and a
                 // square of 5 vertices), then the third's square, cut 12
                 // bytes before its end.
                 .Place = L"layer 3 cannot be read: the file ends inside boundary 1 of 1 at byte 559 (36 of its 48 "
                          L"bytes are present)"},
        InputRow{"unknown_extension", Stl(test::BinaryStl(test::Cube(10, {100, 100, 10})), "part.obj"), Rectangular,
                 5},
        InputRow{"slc", Stack(testing::Slc, {10, 10.2}), Rectangular, 0, 2, false},
        InputRow{"sli", Stack(testing::Sli, {10, 10.2}), Rectangular, 0, 2, false},
        InputRow{"cli", Stack(testing::Cli, {10, 10.2}), Rectangular, 0, 2, false},
        InputRow{.Label = "one_layer",
                 .Input = Stack(testing::Slc, {10}),
                 .Change = Rectangular,
                 .Code = 2,
                 .Place = L"@: it holds 1 layer; the supports need at least 2",
                 .Description = L"The part spans fewer than two layers"},
        InputRow{.Label = "no_contour",
                 .Input = Stack(testing::Slc, {}),
                 .Change = Rectangular,
                 .Code = 2,
                 .Place = L"@",
                 .Description = L"The input is empty"},
        InputRow{"off_grid", Stack(testing::Slc, {10, 10.2, 10.5}), Rectangular, 3},
        InputRow{"sli_step_0", SliWithoutStep, Rectangular, 11},
        // The same part outside the rectangle, and inside the rectangle but
        // outside the circle.
        // The laser draws half its 0.2 mm beam around a slice input's contours.
        InputRow{.Label = "outside_rectangle",
                 .Input = Stack(testing::Slc, {10, 10.2}, -5, 5),
                 .Change = Rectangular,
                 .Code = 16,
                 .Place = L"build envelope x 0 to 2100, y 0 to 710, z 0 to 800 mm; part, as the laser draws it, x "
                          L"-5.1 to 5.1, y -5.1 to 5.1, first layer at z 10 mm"},
        InputRow{.Label = "outside_rectangle_in_inches",
                 .Input = Stack(testing::Slc, {10, 10.2}, -5, 5),
                 .Change = Rectangular,
                 .Code = 16,
                 .Place = L"build envelope x 0 to 82.6772, y 0 to 27.9528, z 0 to 31.4961 inch; part, as the laser "
                          L"draws it, x -0.2008 to 0.2008, y -0.2008 to 0.2008, first layer at z 0.3937 inch",
                 .Inch = true},
        InputRow{.Label = "outside_circle",
                 .Input = Stack(testing::Slc, {10, 10.2}, 495, 505),
                 .Change = Circular,
                 .Code = 16,
                 .Place = L"build envelope (the round platform's bounding square) x 0 to 500, y 0 to 500, z 0 to 500 "
                          L"mm; part, as the laser draws it, x 494.9 to 505.1, y 494.9 to 505.1, first layer at z "
                          L"10 mm"},
        InputRow{"inside_rectangle", Stack(testing::Slc, {10, 10.2}, 495, 505), Rectangular, 0},
        // Standing on the platform: room below under no foundation and a
        // baseplate; none under a grid foundation, which also lifts the part
        // off the platform.
        InputRow{"platform_none", Stack(testing::Slc, {0, 0.2}), NoFoundation, 0, 2, true},
        InputRow{"platform_baseplate", Stack(testing::Slc, {0, 0.2}), Baseplate, 0, 2, true},
        InputRow{"platform_grid", Stack(testing::Slc, {0, 0.2}), Rectangular, 9, -1, false},
        // 2 x 1 mm edge + 0.2 mm contact margin above the platform.
        InputRow{.Label = "grid_just_too_low",
                 .Input = Stack(testing::Slc, {2.2, 2.4}),
                 .Change = Rectangular,
                 .Code = 9,
                 .Place = L"@: the grid foundation needs more than 2.2 mm between the platform and the part's first "
                          L"layer, which is 2.2 mm above it"},
        InputRow{"grid_just_high_enough", Stack(testing::Slc, {2.4, 2.6}), Rectangular, 0},
        InputRow{"thick_layers", Stack(testing::Slc, {10, 10.5}), Rectangular, 0, 2, false, {kConnectionWarning}},
        InputRow{"near_the_edge", Stack(testing::Slc, {10, 10.2}, 5, 15), Rectangular, 0, 2, false,
                 {kTooCloseWarning}},
        // The circular platform is 500 mm high, the rectangular one 800.
        InputRow{"over_the_circle", Stack(testing::Slc, {499.8, 500, 500.2}), Circular, 0, 2, false,
                 {kHeightWarning}},
        InputRow{"under_the_rectangle", Stack(testing::Slc, {499.8, 500, 500.2}), Rectangular, 0, 3, false}),
    [](const auto& info) { return std::string(info.param.Label); });

// Recorded also without a run log: the run's verdict, telemetry and
// history count them.
TEST(Inputs, ClosenessAndHeightWarningsNameTheInput) {
  TempFolder dir;
  const std::wstring input = Stack(testing::Slc, {799.8, 800, 800.2}, 5, 15)(dir);
  for (const bool logging : {true, false}) {
    PreparedRun run(testing::QuickParameters(), logging);
    run.AddPart(input);
    ASSERT_TRUE(run.Prepare(true));
    ASSERT_EQ(run.Logger.Warnings.size(), 2u) << "logging " << logging;
    EXPECT_EQ(run.Logger.Warnings[0].SubInfo,
              (std::vector<std::wstring>{L"Reduce 'Grid parameters diamond width' or shift the part(s) farther away "
                                         L"from the build envelope's bounds",
                                         L"Input file: " + input}));
    EXPECT_EQ(run.Logger.Warnings[1].SubInfo,
              (std::vector<std::wstring>{L"Everything above the build envelope's height is ignored",
                                         L"Input file: " + input}));
  }
}

// Sets the run's input unit for a scope.
class InputUnitGuard {
 public:
  explicit InputUnitGuard(bool inch) { SetRunInputUnit(inch); }
  ~InputUnitGuard() { SetRunInputUnit(false); }
};

struct MeasureRow {
  const char* Label;
  bool Ascii;
  bool Inch;
};
void PrintTo(const MeasureRow& row, std::ostream* out) { *out << row.Label; }

class StlMeasures : public ::testing::TestWithParam<MeasureRow> {};

// The log record of an STL part: the mesh's volume, surface, facets and box
// in mm, whatever the file's unit.
TEST_P(StlMeasures, TheLogRecordHoldsTheMeshInMillimetres) {
  const MeasureRow& row = GetParam();
  InputUnitGuard unit(row.Inch);
  // 10 mm, or 0.5 inch = 12.7 mm, cubes with their lowest corner at 100, 100, 10 mm.
  const float size = row.Inch ? 0.5f : 10.0f;
  const std::array<float, 3> origin =
      row.Inch ? std::array<float, 3>{100 / 25.4f, 100 / 25.4f, 10 / 25.4f} : std::array<float, 3>{100, 100, 10};
  const std::vector<test::Facet> cube = test::Cube(size, origin);
  TempFolder dir;
  PreparedRun run;
  run.AddPart(testing::WriteFile(dir, "cube.stl", row.Ascii ? test::AsciiStl(cube) : test::BinaryStl(cube)));
  ASSERT_TRUE(run.Prepare(true));
  const LogPartInfo& log = run.Logger.Platform.Parts.at(0);
  const double edge = row.Inch ? 12.7 : 10.0;
  EXPECT_NEAR(log.Properties.Volume, edge * edge * edge, 1e-3);
  EXPECT_NEAR(log.Properties.SurfaceArea, 6 * edge * edge, 1e-3);
  EXPECT_EQ(log.Properties.NumberOfTriangles, 12u);
  EXPECT_NEAR(log.Dimensions.MinX, 100, 1e-3);
  EXPECT_NEAR(log.Dimensions.MaxX, 100 + edge, 1e-3);
  EXPECT_NEAR(log.Dimensions.MinZ, 10, 1e-3);
  EXPECT_NEAR(log.Dimensions.MaxZ, 10 + edge, 1e-3);
  EXPECT_GT(log.Properties.ContourLength, 0);
  EXPECT_FALSE(log.PointCalculationsReused);
}

INSTANTIATE_TEST_SUITE_P(Inputs, StlMeasures,
                         ::testing::Values(MeasureRow{"binary_mm", false, false}, MeasureRow{"ascii_mm", true, false},
                                           MeasureRow{"binary_inch", false, true}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(Inputs, SliAndCliInputsFixTheOutputResolution) {
  TempFolder dir;
  PreparedRun run;
  run.AddPart(Stack(testing::Sli, {10, 10.2})(dir));
  run.AddPart(Stack(testing::Cli, {10, 10.2})(dir));
  EXPECT_EQ(run.Info.InputSliResolution.load(), 0xFFFF);
  EXPECT_EQ(run.Info.InputCliUnit.load(), -1.0f);
  ASSERT_TRUE(run.Prepare(true));
  EXPECT_EQ(run.Info.InputSliResolution.load(), 100);
  EXPECT_FLOAT_EQ(run.Info.InputCliUnit.load(), 1e-4f);
  EXPECT_EQ(run.Info.InputCliForm.load(), 1);
}

// A job without outputs produces point cache files only: a part without a
// destination fails it before any input is read.
TEST(Inputs, WithoutOutputsAPartWithoutACacheDestinationFailsBeforeAnyFileIsRead) {
  TempFolder dir;
  PreparedRun run;
  const std::wstring missing = dir.WideFile("missing.stl");  // reading it would give code 5
  run.AddPart(missing, {}, dir.WideFile("first.vorpex_pnts"));
  run.AddPart(missing);
  EXPECT_FALSE(run.Prepare(false));
  EXPECT_EQ(run.Run.ResultCode.load(), 7);
  EXPECT_TRUE(run.Run.InputFileText.empty());
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
  for (const MInputPart& part : run.Run.Input.Parts) EXPECT_EQ(part.SharedData->File(), nullptr);
  EXPECT_EQ(run.Logger.Platform.Parts.at(0).InputFileName, missing);
}

// With no private temporary folder the STL part fails without writing
// anything beside its input.
TEST(Inputs, AnStlPartWithoutAPrivateTemporaryFileFailsWithTheFolderNamed) {
  TempFolder dir;
  const std::wstring input = testing::WriteFile(dir, "part.stl", test::BinaryStl(test::Cube(10, {100, 100, 10})));
  const std::string notAFolder = (dir.Path() / "plain-file").string();
  testing::WriteFile(dir, "plain-file", "x");
  const std::string previous = std::getenv("TMPDIR");
  ::setenv("TMPDIR", notAFolder.c_str(), 1);
  PreparedRun run;
  run.AddPart(input);
  const bool prepared = run.Prepare(true);
  ::setenv("TMPDIR", previous.c_str(), 1);
  EXPECT_FALSE(prepared);
  EXPECT_EQ(run.Run.ResultCode.load(), 8);
  EXPECT_EQ(run.Run.OutputFileText, std::wstring(notAFolder.begin(), notAFolder.end()));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "part.tmp"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "the input and the file";
}

}  // namespace
}  // namespace Vorpex
