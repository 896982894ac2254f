// Files as users and scripts write them by hand: several solids, text
// between and after them, a solid's line or end left out, other separators
// and line ends, a byte order mark, names holding keywords, a binary file
// whose header reads like text, words in UTF-8 and numbers in notations the
// format does not have. Each is read to every facet it holds, or refused
// naming the facet, what stands there and its line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mesh/StlReader.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

using test::Facet;

constexpr double kScale = 10000.0;  // internal units per mm

// The 10 mm cube at (50, 50, 5) mm as a hand-written file, as a list of
// lines: "solid <name>" is line 1, each facet seven lines (facet 5 on lines
// 30 to 36, its vertices on 32 to 34), "endsolid <name>" line 86.
std::vector<std::string> CubeLines(const std::string& name = "cube", float x = 50) {
  std::vector<std::string> lines;
  std::istringstream in(test::AsciiStl(test::Cube(10, {x, 50, 5}), name));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The facet lines alone (without "solid" and "endsolid").
std::vector<std::string> FacetLines(float x) {
  std::vector<std::string> lines = CubeLines("", x);
  return {lines.begin() + 1, lines.end() - 1};
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::string> WithLine(std::vector<std::string> lines, int number, const char* text) {
  if (text == nullptr) {
    lines.erase(lines.begin() + (number - 1));
  } else {
    lines[number - 1] = text;
  }
  return lines;
}

// Lines joined by `end` after each, or split into one word a line.
std::string Text(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

std::string WordsJoined(const std::vector<std::string>& lines, const std::string& separator) {
  std::string out;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string text;
    for (std::string word; words >> word;) text += (text.empty() ? "" : separator) + word;
    out += text + "\n";
  }
  return out;
}

// The first 20 line ends CR LF, the others CR alone.
std::string CrLfThenCr(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i < 20 ? "\r\n" : "\r");
  return out;
}

struct KindRow {
  const char* Name;
  std::string Bytes;
  std::vector<Facet> Facets;  // read, in file order, when the file is read
  const wchar_t* Cause;       // the reader's cause when it is refused (null: read)
  std::size_t Handed = 0;     // facets handed to the target before the refusal
};
void PrintTo(const KindRow& row, std::ostream* os) { *os << row.Name; }

class StlAsciiFileKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(StlAsciiFileKinds, ReadWholeOrRefusedNamingTheLine) {
  const KindRow& row = GetParam();
  const test::TempFile file(row.Bytes);
  auto target = std::make_shared<test::RecordingTarget>();
  MStlReader reader;
  reader.Scale = kScale;
  reader.Path = file.WidePath();
  reader.SetTarget(target);
  const bool ok = reader.Read();
  if (row.Cause != nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(reader.CauseText(), row.Cause);
    EXPECT_EQ(target->Triangles.size(), row.Handed);
    return;
  }
  ASSERT_TRUE(ok) << Platform::WStringToUtf8(reader.CauseText());
  ASSERT_EQ(target->Triangles.size(), row.Facets.size());
  for (std::size_t f = 0; f < row.Facets.size(); ++f) {
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(target->Triangles[f].Vertex[i][k], static_cast<int32_t>(row.Facets[f].V[i][k] * kScale))
            << "facet " << f + 1 << " corner " << i + 1;
      }
    }
  }
}

const std::vector<Facet> kCube = test::Cube(10, {50, 50, 5});
const std::vector<Facet> kTwoCubes = test::Joined({test::Cube(10, {50, 50, 5}), test::Cube(10, {80, 50, 5})});
// Facets 1 to 4 of the cube, an end of the solid on line 30, and facets 5
// to 12 on lines 31 to 86 (facet 5's first line: 31).
std::vector<std::string> EndAfterFacetFour(const char* end, const char* facetFiveFirstLine) {
  const std::vector<std::string> cube = CubeLines();
  std::vector<std::string> rest(cube.begin() + 29, cube.end());
  if (facetFiveFirstLine != nullptr) rest[0] = facetFiveFirstLine;
  return Joined({{cube.begin(), cube.begin() + 29}, {end}, rest});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StlAsciiFileKinds,
    ::testing::Values(
        // Several solids: every facet is read, or text where none may stand
        // is refused; text after a solid's end is a solid, a facet or the end.
        KindRow{"SecondSolidWithoutItsSolidLine", Text(Joined({CubeLines("a"), FacetLines(80), {"endsolid b"}})),
                kTwoCubes, nullptr},
        KindRow{"SecondSolidWithoutItsSolidLineOrEnd", Text(Joined({CubeLines("a"), FacetLines(80)})), kTwoCubes,
                nullptr},
        KindRow{"WordsBeforeASecondSolidWithoutItsSolidLine",
                Text(Joined({CubeLines("a"), {"exported by a script"}, FacetLines(80), {"endsolid b"}})), {},
                L"facet 13: \"exported\" where \"solid\", \"facet\" or the end of the file is expected (line 87)", 12},
        KindRow{"WordsBetweenTwoSolids",
                Text(Joined({CubeLines("a"), {"exported by a script"}, CubeLines("b", 80)})), {},
                L"facet 13: \"exported\" where \"solid\", \"facet\" or the end of the file is expected (line 87)", 12},
        KindRow{"MisspeltFacetAfterAnEndWithoutAName", Text(EndAfterFacetFour("endsolid", "  facit normal 0 0 0")), {},
                L"facet 5: \"facit\" where \"solid\", \"facet\" or the end of the file is expected (line 31)", 4},
        KindRow{"MisspeltFacetAfterAnotherSolidsEnd", Text(EndAfterFacetFour("endsolid other", "  facit normal 0 0 0")),
                {}, L"facet 5: \"facit\" where \"solid\", \"facet\" or the end of the file is expected (line 31)", 4},
        KindRow{"FacetLeftOutAfterAnEndWithoutAName", Text(EndAfterFacetFour("endsolid", "  normal 0 0 0")), {},
                L"facet 5: \"normal\" where \"solid\", \"facet\" or the end of the file is expected (line 31)", 4},
        KindRow{"FacetLeftOutAfterAnotherSolidsEnd", Text(EndAfterFacetFour("endsolid other", "  normal 0 0 0")), {},
                L"facet 5: \"normal\" where \"solid\", \"facet\" or the end of the file is expected (line 31)", 4},
        KindRow{"FacetsAfterAnotherSolidsEnd", Text(EndAfterFacetFour("endsolid other", nullptr)), kCube, nullptr},
        KindRow{"TwoEndsInARow", Text(Joined({CubeLines(), {"endsolid cube"}})), {},
                L"facet 13: \"endsolid\" where \"solid\", \"facet\" or the end of the file is expected (line 87)",
                12},
        // Sound files that are no binary file: words split by tabs or two
        // spaces, one word a line, a long name, keywords in the name, a byte
        // order mark.
        KindRow{"WordsSplitByTabs", WordsJoined(CubeLines(), "\t"), kCube, nullptr},
        KindRow{"WordsSplitByTwoSpaces", WordsJoined(CubeLines(), "  "), kCube, nullptr},
        KindRow{"OneWordALine", WordsJoined(CubeLines(), "\n"), kCube, nullptr},
        KindRow{"NameOf300Characters", Text(CubeLines(std::string(300, 'n'))), kCube, nullptr},
        KindRow{"NameHoldingFacet", Text(WithLine(CubeLines(), 1, "solid cube facet export")), kCube, nullptr},
        KindRow{"ByteOrderMark", "\xEF\xBB\xBF" + Text(CubeLines()), kCube, nullptr},
        KindRow{"BinaryOfExactSizeWhoseHeaderReadsLikeText",
                test::BinaryStl(kCube, "solid part facet normal outer loop vertex"), kCube, nullptr},
        // The place of a fault: the first word not "solid", lines ended by
        // CR alone, a coordinate beyond the limit.
        KindRow{"NoSolidLine", Text(WithLine(CubeLines(), 1, nullptr)), {},
                L"\"facet\" where \"solid\" is expected (line 1)"},
        KindRow{"VertexLeftOutInAFileOfCrLineEnds", Text(WithLine(CubeLines(), 33, "      60 50 5"), "\r"), {},
                L"facet 5: \"60\" where \"vertex\" is expected (line 33)", 4},
        KindRow{"VertexLeftOutAfterCrLfThenCrLineEnds", CrLfThenCr(WithLine(CubeLines(), 33, "      60 50 5")), {},
                L"facet 5: \"60\" where \"vertex\" is expected (line 33)", 4},
        KindRow{"CoordinateBeyondTheLimit", Text(WithLine(CubeLines(), 32, "      vertex 50 1e40 5")), {},
                L"facet 5 has the coordinate 1e+40, beyond the limit of +-107374.1808 file units at this unit scale "
                L"(line 32)",
                4},
        // A word as the file has it: UTF-8 as its characters, other bytes
        // by their value.
        KindRow{"WordInUtf8", Text(WithLine(CubeLines(), 33, "      vertex \xEF\xBC\x95" "0 50 5")), {},
                L"facet 5: the coordinate \"\xFF15" L"0\" is not a finite number (line 33)", 4},
        KindRow{"WordInLatin1", Text(WithLine(CubeLines(), 33, "      v\xE9rtex 60 50 5")), {},
                L"facet 5: \"v\\xE9rtex\" where \"vertex\" is expected (line 33)", 4},
        // An STL number is decimal.
        KindRow{"HexadecimalNumber", Text(WithLine(CubeLines(), 32, "      vertex 50 50 0x5")), {},
                L"facet 5: the coordinate \"0x5\" is not a finite number (line 32)", 4},
        KindRow{"HexadecimalFloat", Text(WithLine(CubeLines(), 32, "      vertex 50 50 0x1.4p+2")), {},
                L"facet 5: the coordinate \"0x1.4p+2\" is not a finite number (line 32)", 4},
        KindRow{"Infinity", Text(WithLine(CubeLines(), 32, "      vertex 50 50 infinity")), {},
                L"facet 5: the coordinate \"infinity\" is not a finite number (line 32)", 4},
        KindRow{"TwoSigns", Text(WithLine(CubeLines(), 32, "      vertex 50 50 +-5")), {},
                L"facet 5: the coordinate \"+-5\" is not a finite number (line 32)", 4},
        KindRow{"SignsAndExponentsAsWritersGiveThem",
                Text(WithLine(WithLine(CubeLines(), 32, "      vertex +5.0E+001 .5e2 +5."), 33,
                              "      vertex 6.000000e+001 50.000000 5e-0")),
                kCube, nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
