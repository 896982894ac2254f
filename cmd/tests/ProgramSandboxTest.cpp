// The program sandbox's waits: one whose event never comes fails, naming
// what it waited for, instead of passing once its time is up.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cmd/tests/support/ProgramSandbox.h"

namespace Vorpex {
namespace {

using testing::ProgramSandbox;

TEST(ProgramSandboxWaits, AStageThatNeverComesFailsNamingIt) {
  ProgramSandbox sandbox;
  const ::testing::AssertionResult missing =
      sandbox.AwaitStage("run.xml", L"Generate Grid", std::chrono::milliseconds(50));
  EXPECT_FALSE(missing);
  EXPECT_EQ(std::string(missing.message()),
            "the run log run.xml did not show the stage \"Generate Grid\" within 50 ms; it was never read");
}

}  // namespace
}  // namespace Vorpex
