// Registers itself: the file is linked as an object library into every
// engine test program (see vorpex_library), so nothing needs to reference it.

#include "geometry/tests/support/EngineTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/EngineSwitches.h"
#include "geometry/Offsetter.h"
#include "platform/Registry.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::testing {

uint8_t BorderSwitchAtProgramStart = 0;
uint8_t OffsetSwitchAtProgramStart = 0;

namespace {

std::filesystem::path& RegistryFolder() {
  static std::filesystem::path folder;
  return folder;
}

class EngineTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    BorderSwitchAtProgramStart = UseGraphBooleanForBorders().load();
    OffsetSwitchAtProgramStart = UseGraphBooleanForOffsets().load();
    SetEngineSwitchesForRun();
    EnableNestedParallelism();

    // Tests never read the user's settings, and the meshes' memory settings
    // come from an empty store.
    folder_ = std::make_unique<Platform::testing::TempFolder>();
    RegistryFolder() = folder_->Path();
    roots_ = std::make_unique<Platform::ScopedRegistryRoots>(folder_->Path() / "machine", folder_->Path() / "user");
  }

  void TearDown() override {
    roots_.reset();
    folder_.reset();
    RegistryFolder().clear();
  }

 private:
  std::unique_ptr<Platform::testing::TempFolder> folder_;
  std::unique_ptr<Platform::ScopedRegistryRoots> roots_;
};

[[maybe_unused]] ::testing::Environment* const kEngineTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineTestEnvironment);

}  // namespace

const std::filesystem::path& EnvironmentRegistryFolder() { return RegistryFolder(); }

}  // namespace Vorpex::testing
