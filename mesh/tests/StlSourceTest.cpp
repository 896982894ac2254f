#include "mesh/StlReader.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace Vorpex {
namespace {

using test::AsciiStl;
using test::BinaryStl;
using test::Cube;
using test::Facet;
using test::RecordingTarget;
using test::TempFile;

constexpr double kScale = 10000.0;  // internal units per mm

struct Read {
  bool Ok = false;
  std::shared_ptr<RecordingTarget> Target = std::make_shared<RecordingTarget>();
  StlHeaderDescription Header;
  std::wstring Error;
};

Read ReadBytes(const std::string& bytes, double scale = kScale) {
  Read r;
  std::istringstream in(bytes);
  MStlReader reader;
  reader.Scale = scale;
  reader.SetStream(&in);
  reader.SetTarget(r.Target);
  r.Ok = reader.Read();
  r.Header = reader.Description();
  r.Error = reader.ErrorText();
  return r;
}

Read ReadFile(const TempFile& file, double scale = kScale) {
  Read r;
  MStlReader reader;
  reader.Scale = scale;
  reader.Path = file.WidePath();
  reader.SetTarget(r.Target);
  r.Ok = reader.Read();
  r.Header = reader.Description();
  r.Error = reader.ErrorText();
  return r;
}

std::string Header80(const std::string& text) {
  std::string h = text;
  h.resize(80, '\0');
  return h;
}

// ---- ASCII or binary ----

struct DetectRow {
  const char* Name;
  std::string Bytes;
  bool Ascii;
};

// A binary file is told by its length, which agrees with its count; any
// other file whose first 84 bytes are text is ASCII, however its words are
// spaced or named, and a binary file cut short or counting no facets is
// told by a byte of its count that no text has.
TEST(StlDetection, LengthThatAgreesWithTheCountOrTextDecides) {
  const std::vector<Facet> cube = Cube(10);
  const std::vector<DetectRow> rows = {
      {"binary whose header starts with solid", BinaryStl(cube, "solid part made by X"), false},
      {"binary of exact size whose header holds the format's words",
       BinaryStl(cube, "solid part facet normal outer loop vertex"), false},
      {"binary cut inside a facet whose header starts with solid",
       BinaryStl(cube, "solid part facet normal outer loop").substr(0, 84 + 50 * 5 + 20), false},
      {"binary counting no facets whose header starts with solid", BinaryStl(cube, "solid part", 0), false},
      {"ascii in capitals", AsciiStl(cube, "part", true), true},
      {"ascii in lower case", AsciiStl(cube), true},
      {"two blanks between facet and normal", "solid x\nfacet  normal 0 0 1\n" + std::string(300, ' '), true},
      {"outer loop alone", "solid x\n  outer loop\n", true},
      {"keywords only after 300 bytes", std::string(300, ' ') + "facet normal", true},
      {"solid without facets", "solid empty\nendsolid empty\n", true},
      {"binary without facets whose header reads like one", BinaryStl({}, "solid x endsolid x", 0), false},
      {"text starting with solid without endsolid", "solid x\n", true},
      {"a name of 300 characters", AsciiStl(cube, std::string(300, 'n')), true},
      {"a byte order mark and UTF-8 letters", "\xEF\xBB\xBFsolid w\xC3\xBCrfel\n", true},
      {"text with a NUL byte on its first line", "solid x" + std::string(1, '\0') + "\nfacet normal 0 0 1\n", false},
      {"text with a NUL byte after its first 84 bytes",
       AsciiStl(cube).substr(0, 90) + std::string(1, '\0') + AsciiStl(cube).substr(90), true},
      {"binary cut short counting 16,777,215 facets, its header all text",
       std::string(80, 's') + "\xFF\xFF\xFF" + std::string(1, '\0') + std::string(120, 'A'), false},
      {"nothing", "", false},
  };
  for (const DetectRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::istringstream in(row.Bytes);
    in.seekg(0);
    EXPECT_EQ(IsAsciiStlText(in), row.Ascii);
    EXPECT_EQ(in.tellg(), std::istream::pos_type(0));  // position restored
  }
}

// A stream of `size` bytes that begins with `prefix` (zeros after it), as
// a file of many gigabytes would be, without the bytes.
class LongStreamBuffer : public std::streambuf {
 public:
  LongStreamBuffer(std::string prefix, int64_t size) : prefix_(std::move(prefix)), size_(size) {
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const int64_t here = (gptr() - eback()) + beyond_;
    const int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::end ? size_ : here;
    return Seek(base + off);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return Seek(pos); }

 private:
  pos_type Seek(int64_t at) {
    if (at < 0 || at > size_) return pos_type(off_type(-1));
    const int64_t inside = std::min<int64_t>(at, static_cast<int64_t>(prefix_.size()));
    beyond_ = at - inside;
    setg(prefix_.data(), prefix_.data() + inside, prefix_.data() + prefix_.size());
    return pos_type(at);
  }

  std::string prefix_;
  int64_t size_;
  int64_t beyond_ = 0;  // how far past the prefix the position lies
};

// A binary file whose length agrees with its count is binary also when its
// first bytes are all text: a header of words, a count whose bytes are
// blanks and letters (0x0A0D2020: 168,632,352 facets, 8.4 GB) and facets
// whose values' bytes are letters.
TEST(StlDetection, LengthThatAgreesWithTheCountWinsOverText) {
  const std::string header = "solid part facet normal outer loop vertex" + std::string(39, ' ');
  const std::string count = "\x20\x20\x0D\x0A";
  const std::string facets(512, 'A');
  for (const int64_t extra : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(extra == 0 ? "length agrees" : "a byte more");
    LongStreamBuffer buffer(header + count + facets, 84 + int64_t{50} * 0x0A0D2020 + extra);
    std::istream in(&buffer);
    EXPECT_EQ(IsAsciiStlText(in), extra != 0);
    EXPECT_EQ(in.tellg(), std::istream::pos_type(0));
  }
}

TEST(StlDetection, MissingFileCountsAsBinaryAndFailsWithItsName) {
  EXPECT_FALSE(IsAsciiStlText(std::wstring(L"/nonexistent/dir/part.stl")));
  MStlReader reader;
  reader.Path = L"/nonexistent/dir/part.stl";
  reader.SetTarget(std::make_shared<RecordingTarget>());
  EXPECT_FALSE(reader.Read());
  EXPECT_NE(reader.ErrorText().find(L"/nonexistent/dir/part.stl"), std::wstring::npos);
}

// ---- binary header conventions ----

struct HeaderRow {
  const char* Name;
  std::string Header;
  uint8_t ColourPresent, MaterialPresent, Support, Solid;
  uint32_t ObjectColour, Material1, Material2, Material3;
  float MaterialValue;
};

std::string Bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

TEST(StlBinaryHeader, ConventionsTable) {
  const std::string material = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x00, 0x80, 0x3F});
  std::string late = Header80("");
  std::memcpy(late.data() + 74, "COLOR=", 6);  // value bytes past the header read as 0
  const std::vector<HeaderRow> rows = {
      {"plain", "made by a CAD system", 0, 0, 0, 1, 0xFFC0C0C0, 0xFF808080, 0xFF808080, 0xFF000000, 20.0f},
      {"colour only", "COLOR=" + Bytes({0x10, 0x20, 0x30, 0x40}), 1, 1, 0, 1, 0x40302010, 0xFF808080,
       0xFF808080, 0xFF000000, 20.0f},
      {"colour, material, support, faces",
       "COLOR=" + Bytes({1, 1, 1, 1}) + ",MATERIAL=" + material + ";ISSUP;FACES", 1, 1, 1, 0, 0x01010101,
       0x04030201, 0x08070605, 0x0C0B0A09, 1.0f},
      {"solid and faces: faces wins", ";SOLID;FACES", 0, 0, 0, 0, 0xFFC0C0C0, 0xFF808080, 0xFF808080,
       0xFF000000, 20.0f},
      {"searches are case-sensitive", ";issup;faces", 0, 0, 0, 1, 0xFFC0C0C0, 0xFF808080, 0xFF808080,
       0xFF000000, 20.0f},
      {"text after the first NUL is ignored", std::string(";SOLID") + '\0' + ";ISSUP;FACES", 0, 0, 0, 1,
       0xFFC0C0C0, 0xFF808080, 0xFF808080, 0xFF000000, 20.0f},
      {"material before colour is not seen", ",MATERIAL=" + material + "COLOR=" + Bytes({9, 9, 9, 9}), 1, 1,
       0, 1, 0x09090909, 0xFF808080, 0xFF808080, 0xFF000000, 20.0f},
      {"colour at the header's end", late, 1, 1, 0, 1, 0, 0xFF808080, 0xFF808080, 0xFF000000, 20.0f},
  };
  for (const HeaderRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const Read r = ReadBytes(BinaryStl(Cube(1), row.Header));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Header.ColourPresent, row.ColourPresent);
    EXPECT_EQ(r.Header.MaterialPresent, row.MaterialPresent);
    EXPECT_EQ(r.Header.Support, row.Support);
    EXPECT_EQ(r.Header.Solid, row.Solid);
    EXPECT_EQ(r.Header.ObjectColour, row.ObjectColour);
    EXPECT_EQ(r.Header.MaterialColour1, row.Material1);
    EXPECT_EQ(r.Header.MaterialColour2, row.Material2);
    EXPECT_EQ(r.Header.MaterialColour3, row.Material3);
    EXPECT_EQ(r.Header.MaterialValue, row.MaterialValue);
    EXPECT_EQ(r.Target->Info.UseColours, row.ColourPresent);
    EXPECT_EQ(r.Target->Info.CountKnown, 1);
  }
}

// ---- binary facet counts and short files ----

// Binary files as other programs leave them. A header count that disagrees
// with the whole facets present is an error naming both (a file cut short at
// a facet boundary reads as a smaller part otherwise), as is a file that
// ends inside a facet or holds bytes after its last facet, each naming the
// header's count; a count of 0 (writers that stream their facets leave it)
// reads every whole facet.
struct SizeRow {
  const char* Name;
  std::string Bytes;
  std::size_t Facets;    // facets read (when the read succeeds)
  const wchar_t* Error;  // the cause the read fails with; null for a successful read
};

// The first `facets` facets of `all` under a header that counts `count`,
// and `extra` bytes after them.
std::string Counting(std::vector<Facet> all, std::size_t facets, int64_t count, std::size_t extra = 0) {
  all.resize(facets);
  return BinaryStl(all, "", count) + std::string(extra, 'x');
}

TEST(StlBinaryFile, CountsAndShortFiles) {
  const std::vector<Facet> cube = Cube(10);
  const std::vector<SizeRow> rows = {
      {"empty file", "", 0, L"is too short for a binary STL (fewer than 84 bytes)"},
      {"83 bytes", Counting(cube, 0, 12).substr(0, 83), 0, L"is too short for a binary STL (fewer than 84 bytes)"},
      {"84 bytes counting 5", Counting(cube, 0, 5), 0, L"the header gives 5 facets, but the file holds none"},
      {"84 bytes counting 0", Counting(cube, 0, 0), 0, nullptr},
      {"less than one facet after the preamble", Counting(cube, 0, 12, 49), 0,
       L"the file ends inside facet 1 of 12 (49 of its 50 bytes are present)"},
      {"cut inside a facet", Counting(cube, 5, 12, 20), 0,
       L"the file ends inside facet 6 of 12 (20 of its 50 bytes are present)"},
      {"cut inside a facet, count 0", Counting(cube, 12, 0, 7), 0,
       L"the file ends inside facet 13 (7 of its 50 bytes are present); the header gives no facet count (0)"},
      {"bytes after the counted facets", Counting(cube, 12, 12, 10), 0,
       L"the header gives 12 facets, but the file holds 12 facets and 10 bytes more"},
      {"a byte after more facets than counted", Counting(cube, 12, 3, 1), 0,
       L"the header gives 3 facets, but the file holds 12 facets and 1 byte more"},
      {"count larger than the file", Counting(cube, 5, 12), 0, L"the file ends after facet 5 of 12"},
      {"count smaller than the file", Counting(cube, 12, 3), 0, L"the header gives 3 facets, but the file holds 12"},
      {"count of one, two facets", Counting(cube, 2, 1), 0, L"the header gives 1 facet, but the file holds 2"},
      {"count 0", Counting(cube, 12, 0), 12, nullptr},
      {"exact", BinaryStl(cube), 12, nullptr},
  };
  for (const SizeRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TempFile file(row.Bytes);
    MStlReader reader;
    reader.Scale = kScale;
    reader.Path = file.WidePath();
    auto target = std::make_shared<RecordingTarget>();
    reader.SetTarget(target);
    const bool ok = reader.Read();
    const std::wstring& error = reader.ErrorText();
    EXPECT_EQ(ok, row.Error == nullptr) << std::string(error.begin(), error.end());
    if (row.Error != nullptr) {
      EXPECT_EQ(target->Begins, 0);  // nothing reached the target
      EXPECT_EQ(reader.CauseText(), row.Error);
      EXPECT_EQ(error, L"STL file \"" + file.WidePath() + L"\": " + row.Error);
      continue;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(target->Triangles.size(), row.Facets);
    EXPECT_EQ(target->Info.FacetCount, row.Facets);
    EXPECT_EQ(target->Ends, 1);
  }
}

TEST(StlBinaryFile, CoordinatesRoundHalfAwayFromZero) {
  const std::vector<Facet> facets = {{{{{2.5f, -2.5f, 0.49f}, {1.5f, -1.5f, 7.0f}, {0, 0, 0}}}, 0}};
  const Read r = ReadBytes(BinaryStl(facets), 1.0);
  ASSERT_EQ(r.Target->Triangles.size(), 1u);
  const StlRawTriangle& t = r.Target->Triangles[0];
  EXPECT_EQ(t.Vertex[0][0], 3);
  EXPECT_EQ(t.Vertex[0][1], -3);
  EXPECT_EQ(t.Vertex[0][2], 0);
  EXPECT_EQ(t.Vertex[1][0], 2);
  EXPECT_EQ(t.Vertex[1][1], -2);
  EXPECT_EQ(t.Vertex[1][2], 7);
  EXPECT_EQ(t.FileVertex[0][0], 2.5);
}

struct ColourRow {
  uint16_t Attribute;
  uint32_t Word;
};

TEST(StlBinaryFile, AttributeColoursOnlyWithColourHeader) {
  const std::vector<ColourRow> rows = {
      {0x7FFF, 0x00F8F8F8}, {0x8000, 0x80000000}, {0x0000, 0x00000000}, {0x001F | (1 << 5), 0x000008F8},
      {0xFFFF, 0x80F8F8F8}};
  std::vector<Facet> facets = Cube(1);
  for (std::size_t i = 0; i < rows.size(); ++i) facets[i].Attribute = rows[i].Attribute;
  for (const bool header : {true, false}) {
    SCOPED_TRACE(header ? "COLOR= header" : "no colour header");
    const Read r = ReadBytes(BinaryStl(facets, header ? "COLOR=abcd" : "plain"));
    ASSERT_EQ(r.Target->Triangles.size(), facets.size());
    EXPECT_EQ(r.Target->Info.UseColours, header ? 1 : 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(static_cast<uint32_t>(StlColourFromAttribute(rows[i].Attribute)), rows[i].Word);
      EXPECT_EQ(static_cast<uint32_t>(r.Target->Triangles[i].Colour), rows[i].Word);
      EXPECT_EQ(r.Target->Triangles[i].Attribute, rows[i].Attribute);
    }
  }
}

// Binary files as other programs leave them, and paths that are no file to
// read: the read fails with the file's name and the place (the facet from 1,
// or why it cannot be opened); the facets before the place reach the target.
TEST(StlBinaryFile, DamagedFacetsAndUnreadablePathsFailNamingThePlace) {
  const auto withCorner = [](std::size_t facet, int corner, int axis, float value) {
    std::vector<Facet> facets = Cube(1);
    facets[facet].V[corner][axis] = value;
    return facets;
  };
  std::vector<Facet> nanAndInfinity = withCorner(3, 1, 2, std::numeric_limits<float>::quiet_NaN());
  nanAndInfinity[7].V[0][0] = std::numeric_limits<float>::infinity();
  const Platform::testing::TempFolder folder;
  struct Row {
    const char* Name;
    std::string Bytes;   // written to the path, unless Path is given
    std::string Path;    // an existing path instead
    std::size_t Facets;  // handed to the target
    const wchar_t* Error;
  };
  const std::vector<Row> rows = {
      {"NaN, then infinity", BinaryStl(nanAndInfinity), "", 3, L"facet 4: the coordinate nan is not a finite number"},
      {"negative infinity in the last facet", BinaryStl(withCorner(11, 2, 0, -std::numeric_limits<float>::infinity())),
       "", 11, L"facet 12: the coordinate -inf is not a finite number"},
      {"cut inside a facet", BinaryStl(Cube(1)).substr(0, 84 + 50 * 5 + 20), "", 0,
       L"the file ends inside facet 6 of 12 (20 of its 50 bytes are present)"},
      {"a folder", "", folder.Path().string(), 0, L"cannot be opened: it is a folder"},
      {"no file", "", (folder.Path() / "missing.stl").string(), 0, L"cannot be opened or read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TempFile file(row.Bytes);
    const std::string path = row.Path.empty() ? file.Path() : row.Path;
    Read r;
    MStlReader reader;
    reader.Scale = kScale;
    reader.Path = std::wstring(path.begin(), path.end());
    reader.SetTarget(r.Target);
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(r.Target->Triangles.size(), row.Facets);
    EXPECT_EQ(reader.CauseText(), row.Error);
    EXPECT_EQ(reader.ErrorText(), L"STL file \"" + reader.Path + L"\": " + row.Error);
  }
}

// ---- coordinates beyond the internal range ----

TEST(StlRangeError, FailsTheReadAndNamesTheFile) {
  std::vector<Facet> facets = Cube(1);
  facets[4].V[2][1] = 300000.0f;  // 3e9 internal units
  for (const bool ascii : {false, true}) {
    SCOPED_TRACE(ascii ? "ascii" : "binary");
    const TempFile file(ascii ? AsciiStl(facets) : BinaryStl(facets));
    const Read r = ReadFile(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Header.VertexRangeError);
    EXPECT_NE(r.Error.find(file.WidePath()), std::wstring::npos) << std::string(r.Error.begin(), r.Error.end());
    EXPECT_NE(r.Error.find(L"facet 5 has the coordinate 300000, beyond the limit of +-107374.1808 file units"),
              std::wstring::npos)
        << std::string(r.Error.begin(), r.Error.end());
    EXPECT_EQ(r.Target->Triangles.size(), 4u);  // the offending facet never reaches the target
    EXPECT_EQ(r.Target->Ends, 1);
  }
  // 1073741808 internal units (2^30 - 16) is the limit: a value less than
  // half a unit above it still rounds onto it, the halfway point is beyond it.
  struct Row {
    double Scale;
    float Coordinate;
    bool Ok;
  } rows[] = {{1.0, 1073741760.0f, true},  {1.0, -1073741760.0f, true},  {1.0, 1073741824.0f, false},
              {1073741808.49, 1.0f, true}, {1073741808.5, 1.0f, false}, {1073741808.49, -1.0f, true},
              {1073741808.5, -1.0f, false}, {4.0, 268435440.0f, true}, {4.0, 268435456.0f, false},
              {10000.0, -107374.2f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Coordinate);
    facets[4].V[2][1] = row.Coordinate;
    EXPECT_EQ(ReadBytes(BinaryStl(facets), row.Scale).Ok, row.Ok);
  }
}

// ---- ASCII ----

TEST(StlAsciiFile, GivesTheSameFacetsAsBinary) {
  const std::vector<Facet> facets = test::TwoTouchingCubes(12.5f);
  const Read a = ReadBytes(AsciiStl(facets, "cubes", true));
  const Read b = ReadBytes(BinaryStl(facets));
  ASSERT_TRUE(a.Ok);
  ASSERT_TRUE(b.Ok);
  EXPECT_EQ(a.Target->Info.CountKnown, 0);
  ASSERT_EQ(a.Target->Triangles.size(), b.Target->Triangles.size());
  for (std::size_t i = 0; i < facets.size(); ++i) {
    EXPECT_EQ(std::memcmp(a.Target->Triangles[i].Vertex, b.Target->Triangles[i].Vertex,
                          sizeof(StlRawTriangle::Vertex)), 0) << "facet " << i;
    EXPECT_EQ(a.Target->Triangles[i].Colour, kStlNoColour);
  }
  EXPECT_EQ(a.Target->Solids, std::vector<std::string>{"cubes"});
}

TEST(StlAsciiFile, SolidsNamesAndEndsolid) {
  const std::string first = AsciiStl(Cube(1), "first");
  const std::string second = AsciiStl(Cube(2), "second");
  // "endsolid other" inside the first solid does not end it.
  std::string tricky = first;
  tricky.insert(tricky.find("  facet", 100), "endsolid other\n");
  // A solid without a name keeps the name of the solid before it.
  const std::string unnamed = "solid\n" + AsciiStl(Cube(3), "x").substr(AsciiStl(Cube(3), "x").find("  facet"));
  struct Row {
    const char* Name;
    std::string Text;
    std::size_t Facets;
    std::vector<std::string> Solids;
  };
  const std::vector<Row> rows = {
      {"two named solids", first + second, 24, {"first", "second"}},
      {"foreign endsolid", tricky + second, 24, {"first", "second"}},
      {"unnamed solid after a named one", first + unnamed, 24, {"first", "first"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const Read r = ReadBytes(row.Text);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Target->Triangles.size(), row.Facets);
    EXPECT_EQ(r.Target->Solids, row.Solids);
  }
}

// ASCII files as other programs leave them: a coordinate that is no finite
// number, or a file that ends inside a facet, fails the read with the facet
// number and the text; a solid without facets is an empty mesh.
TEST(StlAsciiFile, DamagedFacetsFailAndEmptySolidsRead) {
  const std::string first = AsciiStl(Cube(1), "a");
  // The text of the third facet of solid "b" with its first x replaced.
  auto withCoordinate = [&first](const std::string& text) {
    std::string b = AsciiStl(Cube(2), "b");
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) at = b.find("outer", at) + 1;
    at = b.find("vertex", at) + 7;
    b.replace(at, b.find(' ', at) - at, text);
    return first + b;
  };
  std::string cut = AsciiStl(Cube(1), "a");
  std::size_t third = 0;
  for (int k = 0; k < 3; ++k) third = cut.find("outer loop", third) + 1;
  cut.resize(third + 10);  // the third facet stops after "outer loop"
  struct Row {
    const char* Name;
    std::string Text;
    std::size_t Facets;    // facets handed to the target
    const wchar_t* Error;  // expected in the error text; null for a successful read
  };
  const std::vector<Row> rows = {
      {"nan", withCoordinate("nan"), 14, L"facet 15: the coordinate \"nan\" is not a finite number"},
      {"inf", withCoordinate("-inf"), 14, L"facet 15: the coordinate \"-inf\" is not a finite number"},
      {"text", withCoordinate("abc"), 14, L"facet 15: the coordinate \"abc\" is not a finite number"},
      {"number followed by text", withCoordinate("1.5mm"), 14,
       L"facet 15: the coordinate \"1.5mm\" is not a finite number"},
      {"beyond the coordinate limit", withCoordinate("1e40"), 14, L"facet 15 has the coordinate 1e+40, beyond"},
      {"cut inside a facet", cut, 2, L"facet 3: the file ends inside the facet"},
      {"normal that is no number", "solid n\nfacet normal nan abc 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                   "vertex 0 1 0\nendloop\nendfacet\nendsolid n\n", 1, nullptr},
      {"first facet misspelt in a solid without a name",
       "solid\nfacit normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n", 0,
       L"facet 1: \"facit\" where \"facet\" is expected (line 2)"},
      {"empty solid", "solid x\nendsolid x\n", 0, nullptr},
      {"empty solid in capitals without names", "SOLID\r\nENDSOLID\r\n", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TempFile file(row.Text);
    const Read r = ReadFile(file);
    EXPECT_EQ(r.Ok, row.Error == nullptr) << std::string(r.Error.begin(), r.Error.end());
    EXPECT_EQ(r.Target->Triangles.size(), row.Facets);
    EXPECT_EQ(r.Target->Info.CountKnown, 0) << "read as ASCII";
    if (row.Error != nullptr) {
      EXPECT_NE(r.Error.find(file.WidePath()), std::wstring::npos);
      EXPECT_NE(r.Error.find(row.Error), std::wstring::npos) << std::string(r.Error.begin(), r.Error.end());
    }
  }
}

// A vertex with fewer than three coordinates, where the next word of the
// file follows: the read fails naming the facet, the vertex, how many
// coordinates it has and its line, whether the file ends after that facet
// or goes on, also in a solid without a name and with lines ending CR LF.
struct ShortVertexRow {
  const char* Name;
  std::string Text;      // the cube's ASCII file
  int Facet, Vertex;     // from 1; the vertex keeps `Coordinates` of its three
  int Coordinates;
  const wchar_t* Error;  // the text after the facet's number, without the line
};
void PrintTo(const ShortVertexRow& row, std::ostream* os) { *os << row.Name; }

class StlAsciiShortVertex : public ::testing::TestWithParam<ShortVertexRow> {};

TEST_P(StlAsciiShortVertex, NamesTheFacetTheVertexAndItsLine) {
  const ShortVertexRow& row = GetParam();
  std::string text = row.Text;
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = 0;
  for (int k = 0; k < row.Facet; ++k) at = lower.find("outer", at) + 1;
  for (int k = 0; k < row.Vertex; ++k) at = lower.find("vertex", at) + 1;
  at += 5;  // after "vertex"
  const size_t end = text.find_first_of("\r\n", at);
  std::istringstream coordinates(text.substr(at, end - at));
  std::string kept;
  std::string number;
  for (int k = 0; k < row.Coordinates && coordinates >> number; ++k) kept += " " + number;
  text.replace(at, end - at, kept);
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));

  const TempFile file(text);
  const Read r = ReadFile(file);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Target->Triangles.size(), static_cast<size_t>(row.Facet - 1));
  const std::wstring expected = L"facet " + std::to_wstring(row.Facet) + L": " + row.Error + L" (line " +
                                std::to_wstring(line) + L")";
  EXPECT_NE(r.Error.find(expected), std::wstring::npos)
      << std::string(r.Error.begin(), r.Error.end()) << "\nexpected: " << std::string(expected.begin(), expected.end());
  EXPECT_NE(r.Error.find(file.WidePath()), std::wstring::npos);
}

std::string WithCrLf(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StlAsciiShortVertex,
    ::testing::Values(
        ShortVertexRow{"TwoInTheLastFacet", AsciiStl(Cube(1), "a"), 12, 1, 2, L"vertex 1 has 2 coordinates, not 3"},
        ShortVertexRow{"OneInAFacetTheFileGoesOnAfter", AsciiStl(Cube(1), "a"), 3, 2, 1,
                       L"vertex 2 has 1 coordinate, not 3"},
        ShortVertexRow{"NoneBeforeTheEndOfTheLoop", AsciiStl(Cube(1), "a"), 5, 3, 0,
                       L"vertex 3 has no coordinates, not 3"},
        ShortVertexRow{"InASolidWithoutANameWithCrLf", WithCrLf(AsciiStl(Cube(1), "", true)), 2, 1, 2,
                       L"vertex 1 has 2 coordinates, not 3"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A hand-written cube with one facet damaged, as a new user makes one: the
// 10 mm cube at (50, 50, 5) mm as AsciiStl writes it, "solid cube" on line 1
// and seven lines a facet, so that facet 5 (the front's first) stands on
// lines 30 to 36:
//   30 "  facet normal 0 0 0"   31 "    outer loop"
//   32 "      vertex 50 50 5"   33 "      vertex 60 50 5"   34 "      vertex 60 50 15"
//   35 "    endloop"            36 "  endfacet"
// One line is changed, put in before the line given or taken out. Every
// such file is refused with the facet, what is wrong and the line, and the
// facets before it are all the target was given; none is read on past the
// fault, which would drop a number or a corner without a word or lose the
// facet and leave a hole in the mesh.
struct MalformedFacetRow {
  enum Change { kReplace, kInsertBefore, kRemove };
  const char* Name;
  int Line;  // from 1
  Change How;
  std::string Text;      // the line's new text, or the line put in
  size_t Facets;         // facets handed to the target before the refusal
  const wchar_t* Cause;  // the reader's cause, exactly
};
void PrintTo(const MalformedFacetRow& row, std::ostream* os) { *os << row.Name; }

std::string WithLineChanged(const std::string& text, const MalformedFacetRow& row) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto at = lines.begin() + (row.Line - 1);
  if (row.How == MalformedFacetRow::kReplace) *at = row.Text;
  if (row.How == MalformedFacetRow::kInsertBefore) lines.insert(at, row.Text);
  if (row.How == MalformedFacetRow::kRemove) lines.erase(at);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class StlAsciiMalformedFacet : public ::testing::TestWithParam<MalformedFacetRow> {};

TEST_P(StlAsciiMalformedFacet, IsRefusedNamingTheFacetTheFaultAndTheLine) {
  const MalformedFacetRow& row = GetParam();
  const std::string intact = AsciiStl(Cube(10, {50, 50, 5}), "cube");
  const MalformedFacetRow facetFive{"", 30, MalformedFacetRow::kReplace, "  facet normal 0 0 0", 0, L""};
  ASSERT_EQ(WithLineChanged(intact, facetFive), intact) << "the fixture's lines as the table has them";
  const TempFile file(WithLineChanged(intact, row));
  Read r;
  MStlReader reader;
  reader.Scale = kScale;
  reader.Path = file.WidePath();
  reader.SetTarget(r.Target);
  EXPECT_FALSE(reader.Read());
  EXPECT_EQ(reader.CauseText(), row.Cause);
  EXPECT_EQ(reader.ErrorText(), L"STL file \"" + file.WidePath() + L"\": " + row.Cause);
  EXPECT_EQ(r.Target->Triangles.size(), row.Facets);
}

using M = MalformedFacetRow;
INSTANTIATE_TEST_SUITE_P(
    Table, StlAsciiMalformedFacet,
    ::testing::Values(
        // Too many or too few numbers.
        M{"VertexWithFourNumbers", 32, M::kReplace, "      vertex 50 50 5 7", 4,
          L"facet 5: vertex 1 has 4 coordinates, not 3 (line 32)"},
        M{"VertexWithFiveNumbers", 34, M::kReplace, "      vertex 60 50 15 7 8", 4,
          L"facet 5: vertex 3 has 5 coordinates, not 3 (line 34)"},
        M{"VertexWithTwoNumbers", 32, M::kReplace, "      vertex 50 50", 4,
          L"facet 5: vertex 1 has 2 coordinates, not 3 (line 32)"},
        M{"VertexWithoutNumbers", 33, M::kReplace, "      vertex", 4,
          L"facet 5: vertex 2 has no coordinates, not 3 (line 33)"},
        M{"NormalWithTwoNumbers", 30, M::kReplace, "  facet normal 0 0", 4,
          L"facet 5: the normal has 2 coordinates, not 3 (line 30)"},
        M{"NormalWithFourNumbers", 30, M::kReplace, "  facet normal 0 0 0 1", 4,
          L"facet 5: the normal has 4 coordinates, not 3 (line 30)"},
        // Too many or too few vertices.
        M{"FourVertices", 35, M::kInsertBefore, "      vertex 55 55 5", 4,
          L"facet 5: the loop has 4 vertices, not 3 (line 35)"},
        M{"TwoVertices", 34, M::kRemove, "", 4, L"facet 5: the loop has 2 vertices, not 3 (line 34)"},
        // Each keyword missing or misspelt.
        M{"FacetMissing", 30, M::kReplace, "  normal 0 0 0", 4,
          L"facet 5: \"normal\" where \"facet\" is expected (line 30)"},
        M{"FacetMisspelt", 30, M::kReplace, "  facit normal 0 0 0", 4,
          L"facet 5: \"facit\" where \"facet\" is expected (line 30)"},
        M{"FirstFacetMisspelt", 2, M::kReplace, "  facit normal 0 0 0", 0,
          L"facet 1: \"facit\" where \"facet\" is expected (line 2)"},
        M{"NormalMisspelt", 30, M::kReplace, "  facet nromal 0 0 0", 4,
          L"facet 5: \"nromal\" where \"normal\" is expected (line 30)"},
        M{"OuterLoopMissing", 31, M::kRemove, "", 4, L"facet 5: \"vertex\" where \"outer\" is expected (line 31)"},
        M{"OuterMisspelt", 31, M::kReplace, "    outr loop", 4,
          L"facet 5: \"outr\" where \"outer\" is expected (line 31)"},
        M{"LoopMissing", 31, M::kReplace, "    outer", 4, L"facet 5: \"vertex\" where \"loop\" is expected (line 32)"},
        M{"LoopMisspelt", 31, M::kReplace, "    outer lop", 4,
          L"facet 5: \"lop\" where \"loop\" is expected (line 31)"},
        M{"VertexMissing", 33, M::kReplace, "      60 50 5", 4,
          L"facet 5: \"60\" where \"vertex\" is expected (line 33)"},
        M{"VertexMisspelt", 33, M::kReplace, "      vertx 60 50 5", 4,
          L"facet 5: \"vertx\" where \"vertex\" is expected (line 33)"},
        M{"EndloopMissing", 35, M::kRemove, "", 4, L"facet 5: \"endfacet\" where \"endloop\" is expected (line 35)"},
        M{"EndloopMisspelt", 35, M::kReplace, "    endlop", 4,
          L"facet 5: \"endlop\" where \"endloop\" is expected (line 35)"},
        M{"EndfacetMissing", 36, M::kRemove, "", 4, L"facet 5: \"facet\" where \"endfacet\" is expected (line 36)"},
        M{"EndfacetMisspelt", 36, M::kReplace, "  endfact", 4,
          L"facet 5: \"endfact\" where \"endfacet\" is expected (line 36)"},
        // A stray word.
        M{"WordAfterAVertex", 32, M::kReplace, "      vertex 50 50 5 hello", 4,
          L"facet 5: \"hello\" where \"vertex\" is expected (line 32)"},
        M{"WordBetweenVertices", 33, M::kInsertBefore, "      hello", 4,
          L"facet 5: \"hello\" where \"vertex\" is expected (line 33)"},
        M{"WordAfterTheLoop", 36, M::kInsertBefore, "    hello", 4,
          L"facet 5: \"hello\" where \"endfacet\" is expected (line 36)"},
        M{"WordBetweenFacets", 37, M::kInsertBefore, "  hello", 5,
          L"facet 6: \"hello\" where \"facet\" is expected (line 37)"},
        // Coordinates that are no finite number.
        M{"NaN", 33, M::kReplace, "      vertex nan 50 5", 4,
          L"facet 5: the coordinate \"nan\" is not a finite number (line 33)"},
        M{"Infinity", 34, M::kReplace, "      vertex 60 50 -inf", 4,
          L"facet 5: the coordinate \"-inf\" is not a finite number (line 34)"},
        M{"TextForANumber", 32, M::kReplace, "      vertex 50 abc 5", 4,
          L"facet 5: the coordinate \"abc\" is not a finite number (line 32)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The forms real writers give their files all read as the intact cube: its
// twelve facets, as from the binary file.
struct WriterFormRow {
  const char* Name;
  std::string Text;
};
void PrintTo(const WriterFormRow& row, std::ostream* os) { *os << row.Name; }

class StlAsciiWriterForms : public ::testing::TestWithParam<WriterFormRow> {};

TEST_P(StlAsciiWriterForms, ReadAsTheCube) {
  const WriterFormRow& row = GetParam();
  const Read a = ReadBytes(row.Text);
  const Read b = ReadBytes(BinaryStl(Cube(10, {50, 50, 5})));
  EXPECT_TRUE(a.Ok) << std::string(a.Error.begin(), a.Error.end());
  ASSERT_TRUE(b.Ok);
  ASSERT_EQ(a.Target->Triangles.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(std::memcmp(a.Target->Triangles[i].Vertex, b.Target->Triangles[i].Vertex,
                          sizeof(StlRawTriangle::Vertex)), 0) << "facet " << i;
  }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const std::vector<Facet> kCubeFacets = Cube(10, {50, 50, 5});
const std::string kCube = AsciiStl(kCubeFacets, "cube");

INSTANTIATE_TEST_SUITE_P(
    Table, StlAsciiWriterForms,
    ::testing::Values(
        WriterFormRow{"CapitalsAndCrLf", WithCrLf(AsciiStl(Cube(10, {50, 50, 5}), "CUBE", true))},
        WriterFormRow{"FacetsWithoutNormals", Replaced(kCube, "facet normal 0 0 0", "facet")},
        WriterFormRow{"NormalsInExponentsAndNegativeZero",
                      Replaced(kCube, "normal 0 0 0", "normal -0.000000e+000 -1.000000e+000  0.000000e+000")},
        WriterFormRow{"CoordinatesWithThreeDigitExponents", Replaced(kCube, "vertex 50 ", "vertex  5.000000e+001 ")},
        WriterFormRow{"AllOnOneLine", Replaced(Replaced(kCube, "\n", " "), "  ", " ")},
        WriterFormRow{"TabsAndBlankLines", Replaced(Replaced(kCube, "\n", "\n\n"), "      ", "\t")},
        WriterFormRow{"NameOfSeveralWordsEndedByAnother",
                      Replaced(Replaced(kCube, "endsolid cube", "endsolid vcg"), "solid cube",
                               "solid STL generated by MeshLab")},
        WriterFormRow{"NoNamesAndNoLastLineEnd",
                      Replaced(Replaced(kCube, "solid cube\n", "solid\n"), "endsolid\n", "endsolid")},
        WriterFormRow{"TextAfterTheEnd", kCube + "\x1a"},
        WriterFormRow{"TwoSolids", AsciiStl({kCubeFacets.begin(), kCubeFacets.begin() + 6}, "bottom") +
                                       AsciiStl({kCubeFacets.begin() + 6, kCubeFacets.end()}, "top")}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StlAsciiFile, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  // A locale with a decimal comma, when the system has one.
  const bool changed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const Read r = ReadBytes(AsciiStl({{{{{1.25f, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0}}));
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(r.Target->Triangles.size(), 1u);
  EXPECT_EQ(r.Target->Triangles[0].Vertex[0][0], 12500);
  if (!changed) GTEST_SKIP() << "no decimal-comma locale installed; read checked in the C locale";
}

}  // namespace
}  // namespace Vorpex
