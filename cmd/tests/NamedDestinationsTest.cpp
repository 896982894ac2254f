// A destination the user names is written, or the run is refused before it
// computes, naming the parameter that would leave it unwritten; a run never
// ends well with a named file left as it was. Each row runs the generator
// in a sandbox on a 10 mm cube lifted 10 mm above the platform, with every
// destination there already.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using testing::ParameterFile;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kEarlier[] = "an earlier run's file";

// Writes the part, the parameter file with `grid` as its Grid records, and
// an earlier file at every destination.
void PrepareSandbox(ProgramSandbox& sandbox, const std::string& grid, const std::vector<std::string>& destinations) {
  sandbox.Write("part.stl", test::BinaryStl(test::Cube(10, {50, 50, 10})));
  sandbox.Write("plate.vorpex_par", ParameterFile("<Grid>" + grid + "</Grid>"));
  for (const std::string& name : destinations) sandbox.Write(name, kEarlier);
}

std::vector<std::string> Arguments(const std::vector<std::string>& outputs, const std::vector<std::string>& baseplates,
                                   const std::vector<std::string>& more) {
  std::vector<std::string> args{"plate.vorpex_par", "part.stl"};
  args.insert(args.end(), outputs.begin(), outputs.end());
  for (const std::string& name : baseplates) args.push_back("-ob:" + name);
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("-l:run.xml");
  return args;
}

// ---- A baseplate of no height under a Baseplate foundation.

constexpr char kRefusal[] =
    "VorpexCMD: error: Parameters incorrect and/or uninitialized\n"
    "  Check the parameter file\n"
    "  Grid/BaseplateHeight is 0 mm; it must be above 0 mm\n"
    "  A baseplate of no height is no foundation: the baseplate destinations (-ob:) would not be written\n";

struct NoHeightRow {
  const char* Name = "";
  const char* Height = "";               // BaseplateHeight as the file gives it
  std::vector<std::string> Plates = {};  // the baseplate destinations
  std::string Warnings = {};             // told before the refusal
};
void PrintTo(const NoHeightRow& row, std::ostream* os) { *os << row.Name; }

class BaseplateOfNoHeight : public ::testing::TestWithParam<NoHeightRow> {};

TEST_P(BaseplateOfNoHeight, IsRefusedBeforeTheRunNamingTheHeight) {
  const NoHeightRow& row = GetParam();
  ProgramSandbox sandbox;
  std::vector<std::string> destinations{"supports.stl"};
  destinations.insert(destinations.end(), row.Plates.begin(), row.Plates.end());
  PrepareSandbox(sandbox,
                 std::string("<FoundationType>Baseplate</FoundationType><BaseplateHeight>") + row.Height +
                     "</BaseplateHeight>",
                 destinations);
  const std::map<std::string, std::string> before = sandbox.WorkSnapshot();

  const ProgramResult result = sandbox.Run(Arguments({"supports.stl"}, row.Plates, {}));

  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 4);
  std::string kept;
  for (const std::string& name : destinations) {
    kept += "VorpexCMD: warning: Previous output kept: the run failed before replacing it\n  " + name + "\n";
  }
  EXPECT_EQ(result.Stderr, row.Warnings + kept + kRefusal);
  std::map<std::string, std::string> after = sandbox.WorkSnapshot();
  after.erase("run.xml");
  EXPECT_EQ(after, before) << "every earlier destination stays byte for byte, and nothing is added";
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Status.Finished);
  ASSERT_EQ(log->Errors.size(), 1u);
  EXPECT_EQ(log->Errors[0].Description, L"Parameters incorrect and/or uninitialized");
}

INSTANTIATE_TEST_SUITE_P(
    NamedDestinations, BaseplateOfNoHeight,
    ::testing::Values(NoHeightRow{.Name = "HeightZero", .Height = "0", .Plates = {"plate.stl"}},
                      NoHeightRow{.Name = "HeightLimitedToZeroWithTwoPlates",
                                  .Height = "-1e30",
                                  .Plates = {"plate.stl", "plate.cli"},
                                  .Warnings = "VorpexCMD: warning: Parameter value outside its range, limited to it\n"
                                              "  plate.vorpex_par\n"
                                              "  Grid/BaseplateHeight: \"-1e30\" in the file, 0 used\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Every kind of destination at once, under Grid records that could
// leave one unwritten: each is written, or the run is refused and each
// stays as it was. A short form of bench/cancel-combined-sweep.py's
// destinations sweep, which runs every numeric parameter at its extremes.

struct EveryKindRow {
  const char* Name = "";
  const char* Grid = "";
  bool Refused = false;
};
void PrintTo(const EveryKindRow& row, std::ostream* os) { *os << row.Name; }

class EveryDestinationKind : public ::testing::TestWithParam<EveryKindRow> {};

TEST_P(EveryDestinationKind, IsWrittenOrTheRunRefused) {
  const EveryKindRow& row = GetParam();
  const std::vector<std::string> outputs{"s.stl", "s.slc", "s.sli", "s.cli", "s.nes", "s.slc.zip", "s.sli.zip",
                                         "s.cli.zip"};
  const std::vector<std::string> plates{"b.stl", "b.slc", "b.sli", "b.cli"};
  std::vector<std::string> destinations = outputs;
  destinations.insert(destinations.end(), plates.begin(), plates.end());
  destinations.push_back("p.vorpex_pnts");
  ProgramSandbox sandbox;
  PrepareSandbox(sandbox, row.Grid, destinations);

  const ProgramResult result = sandbox.Run(Arguments(outputs, plates, {"-t:p.vorpex_pnts"}));

  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Refused ? 4 : 0) << result.Stderr;
  const std::map<std::string, std::string> after = sandbox.WorkSnapshot();
  for (const std::string& name : destinations) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name;
    EXPECT_EQ(found->second == kEarlier, row.Refused) << name << (row.Refused ? " was changed" : " was not written");
  }
}

INSTANTIATE_TEST_SUITE_P(
    NamedDestinations, EveryDestinationKind,
    ::testing::Values(EveryKindRow{.Name = "NoHeight",
                                   .Grid = "<FoundationType>Baseplate</FoundationType><BaseplateHeight>0"
                                           "</BaseplateHeight>",
                                   .Refused = true},
                      EveryKindRow{.Name = "HeightOfAHair",
                                   .Grid = "<FoundationType>Baseplate</FoundationType><BaseplateHeight>1e-30"
                                           "</BaseplateHeight>"},
                      EveryKindRow{.Name = "WidestMargin",
                                   .Grid = "<FoundationType>Baseplate</FoundationType><BaseplateMargin>1e30"
                                           "</BaseplateMargin>"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
