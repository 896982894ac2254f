/*
 * Checks which folders are chosen for user data and for temporary files under given environment
 * variables. Each test sets the variables through ScopedEnvironment, which puts the former values
 * back when the test ends. The temporary folder is asked for twice, before and after
 * IgnoreUnusableTemporaryFolders edits the environment, and the answers must agree with each other
 * and with the C++ library. The environment belongs to the whole process, so these tests must not
 * run beside threads that read or change it.
 */
#include "platform/UserDataFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

// Sets or clears an environment variable for the scope.
class ScopedEnvironment {
 public:
  // The old value is copied before the change, since setenv and unsetenv may invalidate the
  // pointer getenv returned. A null value clears the variable, while "" sets it to empty text.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Restores what was there before, also when the code under test has removed the variable
  // meanwhile. Two scopes for one name must end in reverse order, as locals do.
  ~ScopedEnvironment() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Without a value the variable was unset, which differs from set but empty.
  std::optional<std::string> previous_;
};

struct DataFolderRow {
  const char* Name;
  const char* XdgDataHome;  // null: unset
  const char* Expected;
};

class UserDataFolderTest : public ::testing::TestWithParam<DataFolderRow> {};

// HOME is fixed too, so that the fallback does not depend on who runs the test.
TEST_P(UserDataFolderTest, FollowsTheEnvironment) {
  const DataFolderRow& row = GetParam();
  ScopedEnvironment home("HOME", "/home/tester");
  ScopedEnvironment xdg("XDG_DATA_HOME", row.XdgDataHome);
  EXPECT_EQ(UserDataFolder(), std::filesystem::path(row.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UserDataFolderTest,
    ::testing::Values(DataFolderRow{"Unset", nullptr, "/home/tester/.local/share"},
                      DataFolderRow{"Empty", "", "/home/tester/.local/share"},
                      DataFolderRow{"Absolute", "/srv/data", "/srv/data"},
                      DataFolderRow{"RelativeIgnored", "data", "/home/tester/.local/share"}),
    [](const ::testing::TestParamInfo<DataFolderRow>& info) { return info.param.Name; });

// The end of the inner scope must bring back the outer folder, not the environment's;
// XDG_DATA_HOME counts again only when both are gone.
TEST(UserDataFolder, ScopedFolderWinsAndNests) {
  ScopedEnvironment xdg("XDG_DATA_HOME", "/srv/data");
  {
    ScopedUserDataFolder outer("/tmp/outer");
    EXPECT_EQ(UserDataFolder(), std::filesystem::path("/tmp/outer"));
    {
      ScopedUserDataFolder inner("/tmp/inner");
      EXPECT_EQ(UserDataFolder(), std::filesystem::path("/tmp/inner"));
    }
    EXPECT_EQ(UserDataFolder(), std::filesystem::path("/tmp/outer"));
  }
  EXPECT_EQ(UserDataFolder(), std::filesystem::path("/srv/data"));
}

// The temporary folder both programs choose. "@" stands for a folder of the
// test, "@/file" for a file in it, "@/link" for a link to the folder, and
// "@/missing" for a path that names nothing; null: unset.
struct TemporaryRow {
  const char* Name;
  const char* Tmpdir;
  const char* Tmp;
  const char* Temp;
  // Must not be null: the test dereferences its expansion.
  const char* Expected;
  // The variables IgnoreUnusableTemporaryFolders takes out: those passed
  // over before the one chosen.
  std::vector<const char*> TakenOut;
};

// GoogleTest finds this by the row's namespace and prints the name instead of raw bytes.
void PrintTo(const TemporaryRow& row, std::ostream* os) { *os << row.Name; }

class TemporaryFolderTest : public ::testing::TestWithParam<TemporaryRow> {};

TEST_P(TemporaryFolderTest, IsTheFirstVariableThatNamesAFolder) {
  const TemporaryRow& row = GetParam();
  testing::TempFolder folder;
  testing::WriteFileBytes(folder.File("file"), "not a folder");
  std::filesystem::create_directory_symlink(folder.Path(), folder.File("link"));
  // Keeps null and "" apart, and replaces only the leading "@": "@/link" becomes the folder's path
  // followed by "/link".
  const auto expand = [&](const char* value) -> std::optional<std::string> {
    if (value == nullptr) return std::nullopt;
    std::string text = value;
    if (text.starts_with("@")) text.replace(0, 1, folder.Path().string());
    return text;
  };
  const std::optional<std::string> tmpdir = expand(row.Tmpdir), tmp = expand(row.Tmp), temp = expand(row.Temp);
  ScopedEnvironment a("TMPDIR", tmpdir ? tmpdir->c_str() : nullptr);
  ScopedEnvironment b("TMP", tmp ? tmp->c_str() : nullptr);
  ScopedEnvironment c("TEMP", temp ? temp->c_str() : nullptr);
  // Some C++ libraries read this variable as well, so a value from outside could upset the last
  // check once the other three are gone.
  ScopedEnvironment d("TEMPDIR", nullptr);
  const std::string expected = *expand(row.Expected);
  EXPECT_EQ(TemporaryFolder(), expected);

  IgnoreUnusableTemporaryFolders();
  EXPECT_EQ(TemporaryFolder(), expected);
  // What the libraries read now names the same folder.
  EXPECT_EQ(EnvironmentTemporaryFolder(), expected);
  // Variables behind the chosen one keep their values even if unusable: with TMPDIR a folder, TMP
  // still names the missing path afterwards.
  for (const auto& [name, value] : {std::pair{"TMPDIR", tmpdir}, std::pair{"TMP", tmp}, std::pair{"TEMP", temp}}) {
    const std::string variable = name;
    // Compares text, as equal literals need not share an address.
    const bool takenOut = std::find_if(row.TakenOut.begin(), row.TakenOut.end(), [&](const char* n) {
                            return variable == n;
                          }) != row.TakenOut.end();
    const char* now = getenv(name);
    if (takenOut || !value) EXPECT_EQ(now, nullptr) << name;
    else EXPECT_STREQ(now, value->c_str()) << name;
  }
  // The C++ library, which takes the first variable set, now agrees.
  EXPECT_EQ(std::filesystem::temp_directory_path().string(), expected);
}

// A link to a folder is accepted and returned as written, not resolved. When no variable names a
// folder, all three are taken out and "/tmp" remains.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemporaryFolderTest,
    ::testing::Values(TemporaryRow{"NoneSet", nullptr, nullptr, nullptr, "/tmp", {}},
                      TemporaryRow{"TmpdirAFolder", "@", "@/missing", nullptr, "@", {}},
                      TemporaryRow{"TmpdirALinkToAFolder", "@/link", nullptr, nullptr, "@/link", {}},
                      TemporaryRow{"TmpdirEmpty", "", "@", nullptr, "@", {"TMPDIR"}},
                      TemporaryRow{"TmpdirMissing", "@/missing", "@", "", "@", {"TMPDIR"}},
                      TemporaryRow{"TmpdirAFileTmpEmpty", "@/file", "", "@", "@", {"TMPDIR", "TMP"}},
                      TemporaryRow{"NoneNamesAFolder", "@/missing", "", "@/file", "/tmp", {"TMPDIR", "TMP", "TEMP"}}),
    [](const ::testing::TestParamInfo<TemporaryRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex::Platform
