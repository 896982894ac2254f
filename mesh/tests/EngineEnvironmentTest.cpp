// The test programs of the engine run it as a job does.

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/Offsetter.h"
#include "geometry/tests/support/EngineTestEnvironment.h"
#include "platform/Registry.h"

namespace Vorpex {
namespace {

// Each switch must have been 1 when the program started and 0 by now, which shows that the test
// environment turned it off and not that it was off by default. More than one active OpenMP level
// lets parallel regions nest.
TEST(EngineEnvironment, BothBooleanSwitchesAreOffAsInARun) {
  EXPECT_EQ(testing::BorderSwitchAtProgramStart, 1);
  EXPECT_EQ(testing::OffsetSwitchAtProgramStart, 1);
  EXPECT_EQ(UseGraphBooleanForBorders().load(), 0);
  EXPECT_EQ(UseGraphBooleanForOffsets().load(), 0);
  EXPECT_GT(omp_get_max_active_levels(), 1);
}

TEST(EngineEnvironment, RegistryLivesInAPrivateTemporaryFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = testing::EnvironmentRegistryFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
  // The mask drops the set-id and sticky bits; what remains must be owner-only access, 0700.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  for (Platform::RegistryHive hive : {Platform::RegistryHive::LocalMachine, Platform::RegistryHive::CurrentUser}) {
    // Both hives must lie directly inside the private folder.
    const fs::path root = Platform::RegistryRoot(hive);
    EXPECT_EQ(root.parent_path(), folder) << root;
  }
}

}  // namespace
}  // namespace Vorpex
