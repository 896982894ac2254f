// Tests run as the engine runs inside a job: the job sets the engine switches
// to Boolean2D at the start of every run, so tests start from there too. A test
// that wants the graph path selects it with the scoped guard.

#include <gtest/gtest.h>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/tests/RunSwitches.h"

namespace Vorpex::testing {

uint8_t BorderSwitchAtProgramStart = 0;

namespace {

class RunSwitches : public ::testing::Environment {
 public:
  void SetUp() override {
    BorderSwitchAtProgramStart = UseGraphBooleanForBorders().load();
    UseGraphBooleanForBorders().store(0);
  }
};

[[maybe_unused]] ::testing::Environment* const kRunSwitches =
    ::testing::AddGlobalTestEnvironment(new RunSwitches);

}  // namespace
}  // namespace Vorpex::testing
