// The library's test program builds, runs under CTest and runs the engine as
// a job does (the shared engine test environment is linked in).

#include <gtest/gtest.h>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/Offsetter.h"
#include "lattice/output/LatticeOutput.h"

namespace Vorpex {
namespace {

TEST(LatticeOutputLibrary, TestProgramRunsInTheEngineEnvironment) {
  EXPECT_EQ(UseGraphBooleanForBorders().load(), 0);
  EXPECT_EQ(UseGraphBooleanForOffsets().load(), 0);
}

}  // namespace
}  // namespace Vorpex
