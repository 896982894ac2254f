#include "mesh/StlReader.h"
#include "mesh/detail/WideFile.h"
#include "mesh/tests/support/StlFixtures.h"

#include <gtest/gtest.h>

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
  const Row rows[] = {
      {L"/tmp/part.stl", "/tmp/part.stl"},
      {L"M\u00FCller", "M\xC3\xBCller"},
      {L"\u90E8\u54C1", "\xE9\x83\xA8\xE5\x93\x81"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00), "a\xF0\x9F\x98\x80"},  // a UTF-16 pair
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\xEF\xBF\xBD" "b"},             // lone surrogate
  };
  for (const Row& row : rows) EXPECT_EQ(detail::NarrowPath(row.Wide), row.Narrow);
}

TEST(WideFile, ReaderOpensANonAsciiPath) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorpex-wide-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);  // mode 0700
  const std::wstring wideDir(dir.begin(), dir.end());
  const std::wstring path = wideDir + L"/M\u00FCller \u90E8\u54C1.stl";
  std::FILE* f = detail::OpenFile(path, "wb");
  ASSERT_NE(f, nullptr);
  const std::string bytes = test::BinaryStl(test::Cube(1));
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);

  auto target = std::make_shared<test::RecordingTarget>();
  MStlReader reader;
  reader.Path = path;
  reader.Scale = 10000.0;
  reader.SetTarget(target);
  EXPECT_TRUE(reader.Read());
  EXPECT_EQ(target->Triangles.size(), 12u);
  std::remove(detail::NarrowPath(path).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace Vorpex
