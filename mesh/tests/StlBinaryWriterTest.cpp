/*
 * Checks the bytes MStlBinaryWriter produces, then reads them back with MStlReader and, where
 * admesh is installed, loads them there too. Write runs the full sequence for a list of facets:
 * set a buffer, write the header, add triangles, finish, close, and only then fetch the file's
 * bytes. Three tests drive the writer by hand, because they need their own buffer or a device that
 * fails. Corners go in as integers and come out as scaled floats, and the offsets used follow from
 * an 80-byte header, a 4-byte count and 50 bytes per facet.
 */
#include "mesh/StlBinaryWriter.h"
#include "mesh/StlReader.h"
#include "mesh/detail/WideFile.h"
#include "mesh/tests/support/StlFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <charconv>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace Vorpex {
namespace {

using test::RecordingTarget;
using test::TempFile;

// Ten thousand internal units make one file unit, so a coordinate of 20000 is written as 2.0; the
// reading test undoes this with a Scale of 10000.
constexpr double kFileUnitsPerUnit = 1.0 / 10000.0;

// Copies the bytes instead of casting the pointer, because offsets such as 134 are not multiples
// of four. The four bytes must exist, so confirm the size first.
float FloatAt(const std::string& bytes, std::size_t at) {
  float f;
  std::memcpy(&f, bytes.data() + at, sizeof f);
  return f;
}

uint32_t U32At(const std::string& bytes, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Writes the given facets (corners in internal units) and returns the file bytes.
struct Tri {
  int32_t P[3][3];
  int32_t Colour = kStlNoColour;
};

// Uses EXPECT throughout, as gtest's ASSERT needs a function returning void. The contents are
// fetched after fclose, since until then bytes may still sit in the stream's buffer.
std::string Write(const std::vector<Tri>& tris, bool colours, bool solid) {
  TempFile file;
  std::FILE* f = detail::OpenFile(file.WidePath(), "wb+");
  EXPECT_NE(f, nullptr);
  MStlBinaryWriter writer(f, kFileUnitsPerUnit, colours);
  EXPECT_TRUE(writer.SetBuffer(nullptr, 0));
  EXPECT_TRUE(writer.WriteHeader(solid));
  for (const Tri& t : tris) EXPECT_TRUE(writer.AddTriangle(t.P[0], t.P[1], t.P[2], t.Colour));
  EXPECT_TRUE(writer.Finish());
  std::fclose(f);
  return file.Contents();
}

std::string Expected(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(StlBinaryWriter, HeaderBytes) {
  // The coloured text is 6 + 4 + 10 + 16 + 12 + 1 = 49 bytes, so 31 spaces fill it to 80; the
  // plain one has 13 and takes 67. The zero byte is added as a counted string because a literal
  // would lose it.
  std::string coloured = "COLOR=" + Expected({0xC0, 0xC0, 0xC0, 0xFF}) + ",MATERIAL=" +
                         Expected({0x80, 0x80, 0x80, 0xFF, 0x80, 0x80, 0x80, 0xFF, 0, 0, 0, 0xFF,
                                   0x00, 0x00, 0xA0, 0x41}) +
                         ";ISSUP;SOLID" + std::string(1, '\0');
  coloured.resize(80, ' ');
  std::string plain = ";ISSUP;FACES" + std::string(1, '\0');
  plain.resize(80, ' ');
  const std::string zero(4, '\0');
  EXPECT_EQ(Write({}, true, true), coloured + zero);
  EXPECT_EQ(Write({}, false, false), plain + zero);
}

TEST(StlBinaryWriter, FacetRecord) {
  // The first facet has edges (2, 0, 0) and (0, 1, 0) in file units, whose cross product (0, 0, 2)
  // normalises to (0, 0, 1). The second has its corners on one line, so its cross product is zero
  // and gives no direction.
  const Tri right{{{0, 0, 0}, {20000, 0, 0}, {0, 10000, 0}}, static_cast<int32_t>(0x00F8F8F8)};
  const Tri collinear{{{0, 0, 0}, {10000, 10000, 10000}, {20000, 20000, 20000}}, static_cast<int32_t>(0x80000000)};
  const std::string bytes = Write({right, collinear}, true, true);
  // Fatal on a mismatch, because the reads below go up to the last byte, 183.
  ASSERT_EQ(bytes.size(), 84u + 2 * 50u);
  EXPECT_EQ(U32At(bytes, 80), 2u);
  // The normal comes first, then the three corners. These 48 bytes run from 84 to 131, which puts
  // the attribute at 132 and the second facet at 134.
  const float first[12] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(FloatAt(bytes, 84 + 4 * k), first[k]) << k;
  EXPECT_EQ(static_cast<unsigned char>(bytes[132]), 0xFF);  // attribute 0x7FFF
  EXPECT_EQ(static_cast<unsigned char>(bytes[133]), 0x7F);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(FloatAt(bytes, 134 + 4 * k), 0.0f) << "degenerate normal";
  // Skips the normal and six floats to reach the third corner's x at byte 170: 20000 / 10000 = 2.
  EXPECT_EQ(FloatAt(bytes, 134 + 12 + 4 * 6), 2.0f);
  EXPECT_EQ(static_cast<unsigned char>(bytes[182]), 0x00);  // attribute 0x8000
  EXPECT_EQ(static_cast<unsigned char>(bytes[183]), 0x80);
}

TEST(StlBinaryWriter, AttributeFromColourTable) {
  struct Row {
    uint32_t Word;
    uint16_t Attribute;
  };
  // Each channel loses its low three bits, and bit 31 moves to bit 15. 0x00102030 leaves 2, 4 and
  // 6, packed as 2 << 10 | 4 << 5 | 6 = 0x0886.
  const Row rows[] = {{0x00F8F8F8, 0x7FFF}, {0x80000000, 0x8000}, {0x00070707, 0x0000},
                      {0x80FFFFFF, 0xFFFF}, {0x00102030, 0x0886}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Word);
    EXPECT_EQ(StlAttributeFromColour(static_cast<int32_t>(row.Word)), row.Attribute);
    // The reader's mapping gives back the upper five bits of every channel.
    EXPECT_EQ(static_cast<uint32_t>(StlColourFromAttribute(row.Attribute)), row.Word & 0x80F8F8F8u);
  }
  // Without colours every attribute is 0.
  const std::string bytes = Write({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, static_cast<int32_t>(0x00F8F8F8)}}, false, true);
  // This facet's colour would give 0x7FFF, so zeros at 84 + 48 = 132 show that the writer's flag
  // overrides it.
  EXPECT_EQ(bytes.substr(132, 2), std::string(2, '\0'));
}

TEST(StlBinaryWriter, FullBufferIsWrittenBeforeTheNextFacet) {
  TempFile file;
  std::FILE* f = detail::OpenFile(file.WidePath(), "wb+");
  ASSERT_NE(f, nullptr);
  // Room for 1048576 / 50 = 20971 whole facets, with 26 bytes left over that cannot take another.
  std::vector<unsigned char> buffer(1048576);
  MStlBinaryWriter writer(f, kFileUnitsPerUnit, false);
  ASSERT_TRUE(writer.SetBuffer(buffer.data(), buffer.size()));
  ASSERT_TRUE(writer.WriteHeader(false));
  const int32_t a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  for (int i = 0; i < 20971; ++i) ASSERT_TRUE(writer.AddTriangle(a, b, c, 0));
  EXPECT_EQ(ftello(f), 84);  // all 20,971 facets still in the buffer
  ASSERT_TRUE(writer.AddTriangle(a, b, c, 0));
  // Facet 20972 finds no room, so the 1048550 buffered bytes go out first and the new facet waits
  // in the buffer until Finish.
  EXPECT_EQ(ftello(f), 84 + 20971 * 50);
  ASSERT_TRUE(writer.Finish());
  std::fclose(f);
  const std::string bytes = file.Contents();
  EXPECT_EQ(bytes.size(), 84u + 20972u * 50u);
  // The header went out before any facet was added, so its count has to be filled in afterwards.
  EXPECT_EQ(U32At(bytes, 80), 20972u);
}

TEST(StlBinaryWriter, TooSmallBufferFallsBackToOneFacet) {
  TempFile file;
  std::FILE* f = detail::OpenFile(file.WidePath(), "wb+");
  ASSERT_NE(f, nullptr);
  // One byte short of a facet record. SetBuffer still succeeds, and the three facets must come out
  // whole.
  unsigned char tiny[49];
  MStlBinaryWriter writer(f, kFileUnitsPerUnit, false);
  ASSERT_TRUE(writer.SetBuffer(tiny, sizeof tiny));
  ASSERT_TRUE(writer.WriteHeader(true));
  const int32_t a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.AddTriangle(a, b, c, 0));
  ASSERT_TRUE(writer.Finish());
  std::fclose(f);
  EXPECT_EQ(file.Contents().size(), 84u + 3u * 50u);
}

TEST(StlBinaryWriter, FailedWritesAreReported) {
  // /dev/full accepts the open and fails every write that reaches it.
  std::FILE* f = std::fopen("/dev/full", "wb+");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  MStlBinaryWriter writer(f, kFileUnitsPerUnit, true);
  // Without stdio buffering a write reaches the device at once, so the failure shows in the call
  // that caused it and not at a later flush. This has to precede the first write.
  std::setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_FALSE(writer.WriteHeader(true));
  const int32_t a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  EXPECT_TRUE(writer.AddTriangle(a, b, c, 0));   // stored in the one-facet buffer
  EXPECT_FALSE(writer.AddTriangle(a, b, c, 0));  // needs a write that fails
  // The facet that was turned away is not counted. Finish fails as well, because the stored one
  // still cannot be written.
  EXPECT_EQ(writer.FacetTotal(), 1u);
  EXPECT_FALSE(writer.Finish());
  std::fclose(f);
}

std::vector<Tri> CubeTriangles(float size) {
  std::vector<Tri> tris;
  const std::vector<test::Facet> cube = test::Cube(size);
  for (std::size_t i = 0; i < cube.size(); ++i) {
    Tri t;
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) t.P[c][k] = static_cast<int32_t>(cube[i].V[c][k] * 10000);
    }
    // At i = 11 the low channel overflows, 0x18 * 11 = 0x108, and the carry makes the next one
    // 0xB1. The reading test therefore masks off the low three bits before it compares.
    t.Colour = i % 3 == 0 ? kStlNoColour : static_cast<int32_t>(0x00081018u * static_cast<uint32_t>(i));
    tris.push_back(t);
  }
  return tris;
}

TEST(StlBinaryWriter, WrittenFileReadsBackWithColours) {
  const std::vector<Tri> tris = CubeTriangles(10);
  const std::string bytes = Write(tris, true, true);
  std::istringstream in(bytes);
  auto target = std::make_shared<RecordingTarget>();
  MStlReader reader;
  reader.Scale = 10000.0;
  reader.SetStream(&in);
  reader.SetTarget(target);
  ASSERT_TRUE(reader.Read());
  EXPECT_EQ(reader.Description().Support, 1);
  EXPECT_EQ(reader.Description().Solid, 1);
  EXPECT_EQ(reader.Description().ColourPresent, 1);
  ASSERT_EQ(target->Triangles.size(), tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) {
    SCOPED_TRACE(i);
    // Compared without tolerance: scaling down and up again must land on the same integers.
    EXPECT_EQ(std::memcmp(target->Triangles[i].Vertex, tris[i].P, sizeof tris[i].P), 0);
    const uint32_t expected = i % 3 == 0 ? 0x80F8F8F8u : static_cast<uint32_t>(tris[i].Colour) & 0x80F8F8F8u;
    EXPECT_EQ(static_cast<uint32_t>(target->Triangles[i].Colour), expected);
  }
}

bool HasProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The statistic `label` of admesh's report: its "original" column.
long AdmeshFigure(const std::string& report, const std::string& label) {
  // Gives -1 when the label, colon or number is missing, so a changed report cannot pass for an
  // expected 0. Spaces are skipped first because from_chars accepts none; it stops at the first
  // non-digit, which leaves later columns out.
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return -1;
  const std::size_t colon = report.find(':', at + label.size());
  if (colon == std::string::npos) return -1;
  const std::size_t digits = report.find_first_not_of(' ', colon + 1);
  if (digits == std::string::npos) return -1;
  long value = -1;
  std::from_chars(report.data() + digits, report.data() + report.size(), value);
  return value;
}

TEST(StlBinaryWriter, WrittenFileLoadsInAdmesh) {
  if (!HasProgram("admesh") || !HasProgram("timeout")) GTEST_SKIP() << "admesh is not installed";
  const std::vector<Tri> tris = CubeTriangles(10);
  TempFile file(Write(tris, true, true));
  // timeout: admesh loops for ever on some inputs it takes for ASCII.
  const std::string command = "timeout 30 admesh '" + file.Path() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, n);
  // The pipe is drained before this, so admesh cannot block on a full one. A nonzero status also
  // covers a run that timeout ended.
  const int status = pclose(pipe);
  ASSERT_EQ(status, 0) << report;
  EXPECT_NE(report.find("Binary STL file"), std::string::npos) << report;
  EXPECT_EQ(AdmeshFigure(report, "Number of facets"), static_cast<long>(tris.size())) << report;
  for (const char* label : {"Total disconnected facets", "Degenerate facets", "Backwards edges",
                            "Normals fixed", "Facets reversed", "Facets removed", "Edges fixed"}) {
    EXPECT_EQ(AdmeshFigure(report, label), 0) << label << "\n" << report;
  }
}

}  // namespace
}  // namespace Vorpex
