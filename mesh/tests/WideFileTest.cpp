/*
 * Checks how wide path names become the narrow names that files are opened with. The conversion is
 * first tested alone on a table of names. Names it refuses are then followed through the file
 * opener and the STL reader, which must both fail. Last, a cube is written and read back under a
 * non-ASCII path.
 */
#include "mesh/StlReader.h"
#include "mesh/detail/WideFile.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace Vorpex {
namespace {

TEST(WideFile, NarrowPathIsUtf8) {
  struct Row {
    std::wstring Wide;
    std::string Narrow;
  };
  // The last two rows expect the same four bytes: the pair D83D, DE00 stands for 0x10000 + 0x3D *
  // 0x400 + 0x200 = 0x1F600.
  const Row rows[] = {
      {L"/tmp/part.stl", "/tmp/part.stl"},
      {L"M\u00FCller", "M\xC3\xBCller"},
      {L"\u90E8\u54C1", "\xE9\x83\xA8\xE5\x93\x81"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00), "a\xF0\x9F\x98\x80"},  // a UTF-16 pair
  };
  for (const Row& row : rows) {
    std::string narrow;
    EXPECT_TRUE(detail::NarrowPath(row.Wide, narrow));
    EXPECT_EQ(narrow, row.Narrow);
  }
}

TEST(WideFile, NamesWithoutUtf8FormDoNotOpen) {
  // The explicit length keeps the characters after the embedded null; built from the literal
  // alone, the third string would end at "part".
  const std::wstring bad[] = {std::wstring(L"a") + wchar_t(0xD800) + L"b",  // lone surrogate
                              std::wstring(L"a") + wchar_t(0x110000),
                              std::wstring(L"part\0.stl", 10)};  // would open "part"
  for (const std::wstring& path : bad) {
    std::string narrow;
    EXPECT_FALSE(detail::NarrowPath(path, narrow));
    EXPECT_EQ(detail::OpenFile(path, "wb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    MStlReader reader;
    reader.Path = path;
    reader.Scale = 10000.0;
    reader.SetTarget(std::make_shared<test::RecordingTarget>());
    EXPECT_FALSE(reader.Read());
  }
}

TEST(WideFile, ReaderOpensANonAsciiPath) {
  const Platform::testing::TempFolder dir;
  const std::wstring path = dir.Path().wstring() + L"/M\u00FCller \u90E8\u54C1.stl";
  std::FILE* f = detail::OpenFile(path, "wb");
  ASSERT_NE(f, nullptr);
  const std::string bytes = test::BinaryStl(test::Cube(1));
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  // Closing flushes the buffered bytes, so the reader finds the whole file.
  std::fclose(f);

  auto target = std::make_shared<test::RecordingTarget>();
  MStlReader reader;
  reader.Path = path;
  reader.Scale = 10000.0;
  reader.SetTarget(target);
  EXPECT_TRUE(reader.Read());
  EXPECT_EQ(target->Triangles.size(), 12u);
}

}  // namespace
}  // namespace Vorpex
