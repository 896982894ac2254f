// ASCII STL inputs as users write them, through the generator: a sound
// file in any writer's form gives the supports of the same cube read from
// a binary file, byte for byte; a file that holds more than one solid gives
// those of all its solids; a damaged one is refused naming the facet and
// the line; a path that cannot be followed is not told as a missing file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

// The 10 mm cube at (x, 50, 5) mm as a hand-written file: "solid <name>" on
// line 1, seven lines a facet (facet 5 on lines 30 to 36), "endsolid" last.
std::vector<std::string> CubeLines(const std::string& name = "cube", float x = 50) {
  std::vector<std::string> lines;
  std::istringstream in(test::AsciiStl(test::Cube(10, {x, 50, 5}), name));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Text(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// Each line's words joined by `separator`.
std::string Separated(const std::vector<std::string>& lines, const std::string& separator) {
  std::string out;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string joined;
    for (std::string word; words >> word;) joined += (joined.empty() ? "" : separator) + word;
    out += joined + "\n";
  }
  return out;
}

std::vector<std::string> WithLine(std::vector<std::string> lines, size_t number, const std::string& text) {
  lines[number - 1] = text;
  return lines;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The supports of a run on `part`, with its exit code and standard error.
struct Supports {
  ProgramResult Result;
  std::string Bytes;
};

Supports RunOn(const std::string& part) {
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", part);
  Supports out;
  out.Result = sandbox.Run({"default.vorpex_par", "part.stl", "supports.stl"});
  out.Bytes = ReadBytes(sandbox.Work() / "supports.stl");
  return out;
}

struct SoundFormRow {
  const char* Name;
  std::string Part;
};
void PrintTo(const SoundFormRow& row, std::ostream* os) { *os << row.Name; }

class AsciiStlSoundForms : public ::testing::TestWithParam<SoundFormRow> {};

TEST_P(AsciiStlSoundForms, GiveTheSupportsOfTheBinaryCube) {
  const Supports binary = RunOn(test::BinaryStl(test::Cube(10, {50, 50, 5})));
  ASSERT_EQ(binary.Result.ExitCode, 0) << binary.Result.Stderr;
  ASSERT_FALSE(binary.Bytes.empty());
  const Supports form = RunOn(GetParam().Part);
  ASSERT_FALSE(form.Result.TimedOut);
  EXPECT_EQ(form.Result.ExitCode, 0) << form.Result.Stderr;
  EXPECT_EQ(form.Result.Stderr, "");
  EXPECT_TRUE(form.Bytes == binary.Bytes) << form.Bytes.size() << " bytes of supports, not " << binary.Bytes.size();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiStlSoundForms,
    ::testing::Values(SoundFormRow{"WordsSplitByTabs", Separated(CubeLines(), "\t")},
                      SoundFormRow{"OneWordALine", Separated(CubeLines(), "\n")},
                      SoundFormRow{"ByteOrderMarkAndCrLineEnds", "\xEF\xBB\xBF" + Text(CubeLines(), "\r")},
                      SoundFormRow{"NameOf300CharactersHoldingFacet",
                                   Text(CubeLines("cube facet export " + std::string(300, 'n')))},
                      SoundFormRow{"BinaryOfExactSizeWhoseHeaderReadsLikeText",
                                   test::BinaryStl(test::Cube(10, {50, 50, 5}),
                                                   "solid part facet normal outer loop vertex")}),
    [](const auto& info) { return std::string(info.param.Name); });

struct InputRow {
  const char* Name;
  std::string Part;  // written as part.stl; empty: part.stl is a loop of links
  int Exit;
  std::string Stderr;      // exactly; empty: not looked at
  uint64_t LogFacets = 0;  // the part's facets in the run log; 0: not looked at
  bool ZoneLoop = false;   // a no-support zone zone.stl that is a loop of links
};
void PrintTo(const InputRow& row, std::ostream* os) { *os << row.Name; }

class AsciiStlInputs : public ::testing::TestWithParam<InputRow> {};

TEST_P(AsciiStlInputs, ReadWholeOrRefusedNamingThePlace) {
  const InputRow& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  const std::string looped = row.ZoneLoop ? "zone.stl" : "part.stl";
  if (row.Part.empty() || row.ZoneLoop) {
    fs::create_symlink("loop.stl", sandbox.Work() / looped);
    fs::create_symlink(looped, sandbox.Work() / "loop.stl");
  }
  if (!row.Part.empty()) sandbox.Write("part.stl", row.Part);
  std::vector<std::string> args = {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"};
  if (row.ZoneLoop) args.push_back("-ns:zone.stl");
  const ProgramResult result = sandbox.Run(args);
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  if (!row.Stderr.empty()) {
    EXPECT_EQ(result.Stderr, row.Stderr);
  }
  if (row.LogFacets == 0) return;
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  ASSERT_FALSE(log->Platform.Parts.empty());
  EXPECT_EQ(log->Platform.Parts[0].Properties.NumberOfTriangles, row.LogFacets);
}

const std::string kRefused = "VorpexCMD: error: Invalid or corrupt input file\n  part.stl\n";
// The cube at x 50, then the facets of a second at x 80 with no "solid"
// line of their own, after `between`.
std::string TwoCubes(const std::vector<std::string>& between) {
  std::vector<std::string> lines = CubeLines("a");
  lines.insert(lines.end(), between.begin(), between.end());
  const std::vector<std::string> second = CubeLines("", 80);
  lines.insert(lines.end(), second.begin() + 1, second.end() - 1);
  lines.push_back("endsolid b");
  return Text(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiStlInputs,
    ::testing::Values(
        InputRow{"SecondSolidWithoutItsSolidLine", TwoCubes({}), 0, "", 24},
        InputRow{"WordsBeforeASecondSolidWithoutItsSolidLine", TwoCubes({"exported by a script"}), 4,
                 kRefused + "  facet 13: \"exported\" where \"solid\", \"facet\" or the end of the file is expected "
                            "(line 87)\n"},
        InputRow{"NoSolidLine", Text(CubeLines()).substr(Text(CubeLines()).find('\n') + 1), 4,
                 kRefused + "  \"facet\" where \"solid\" is expected (line 1)\n"},
        InputRow{"VertexLeftOutInAFileOfCrLineEnds", Text(WithLine(CubeLines(), 33, "      60 50 5"), "\r"), 4,
                 kRefused + "  facet 5: \"60\" where \"vertex\" is expected (line 33)\n"},
        InputRow{"HexadecimalCoordinate", Text(WithLine(CubeLines(), 32, "      vertex 50 50 0x5")), 4,
                 kRefused + "  facet 5: the coordinate \"0x5\" is not a finite number (line 32)\n"},
        InputRow{"LoopOfLinks", "", 1,
                 kRefused + "  cannot be opened: Too many levels of symbolic links\n"},
        InputRow{.Name = "ZoneThatIsALoopOfLinks",
                 .Part = test::BinaryStl(test::Cube(10, {50, 50, 5})),
                 .Exit = 1,
                 .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  zone.stl\n"
                           "  cannot be opened: Too many levels of symbolic links\n",
                 .ZoneLoop = true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
