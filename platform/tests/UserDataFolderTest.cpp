#include "platform/UserDataFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace Vorpex::Platform {
namespace {

// Sets or clears an environment variable for the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnvironment() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

struct DataFolderRow {
  const char* Name;
  const char* XdgDataHome;  // null: unset
  const char* Expected;
};

class UserDataFolderTest : public ::testing::TestWithParam<DataFolderRow> {};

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

}  // namespace
}  // namespace Vorpex::Platform
