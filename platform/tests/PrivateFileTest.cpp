#include "platform/PrivateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::TempFolder;

// Two files from one pattern: each new, empty, the user's alone, named as
// the system takes it and as the same path in wide characters.
TEST(PrivateFile, IsANewEmptyFileOfTheUserAlone) {
  const TempFolder folder;
  const std::string pattern = (folder.Path() / "grb\xc3\xa9XXXXXX").string();
  std::string first, second;
  std::wstring firstPath, secondPath;
  ASSERT_EQ(MakePrivateFile(pattern, first, firstPath), 0);
  ASSERT_EQ(MakePrivateFile(pattern, second, secondPath), 0);
  EXPECT_NE(first, second);
  for (const auto& [name, path] : {std::pair{first, firstPath}, std::pair{second, secondPath}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.substr(0, pattern.size() - 6), pattern.substr(0, pattern.size() - 6));
    EXPECT_EQ(path, folder.Path().wstring() + L"/grb\u00e9" + path.substr(path.size() - 6));
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// No file where none can be made: the reason, and nothing set.
TEST(PrivateFile, InAFolderThatIsNotThereGivesItsError) {
  const TempFolder folder;
  std::string name = "kept";
  std::wstring path = L"kept";
  EXPECT_EQ(MakePrivateFile((folder.Path() / "missing" / "grbXXXXXX").string(), name, path), ENOENT);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(path, L"kept");
}

}  // namespace
}  // namespace Vorpex::Platform
