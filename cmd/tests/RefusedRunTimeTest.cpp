// A run refused before its job's progress began (a part that cannot be
// read, one beyond the envelope) took time all the same: its run log tells
// how long, some milliseconds and no more than the run took as seen from
// outside, never none.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

struct RefusedRow {
  const char* Name;
  std::string Part;  // the bytes of part.stl
};
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.Name; }

// 4096 cubes of 1 mm from (x, 50, 10) mm on, 49152 facets: a part whose
// reading alone takes the run milliseconds on any machine.
std::string ManyCubes(float x) {
  std::vector<test::Facet> facets;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) {
      const std::vector<test::Facet> cube =
          test::Cube(1, {x + 2.0f * static_cast<float>(i), 50 + 2.0f * static_cast<float>(j), 10});
      facets.insert(facets.end(), cube.begin(), cube.end());
    }
  return test::BinaryStl(facets);
}

class RefusedRunTime : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedRunTime, RunLogTellsTheTimeTheRunTook) {
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", GetParam().Part);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = sandbox.Run({"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.ExitCode, 4) << result.Stderr;
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Status.OperationInfo, L"Operation failed");
  EXPECT_GT(log->Status.ElapsedTime, 0u);
  EXPECT_LE(log->Status.ElapsedTime, static_cast<uint64_t>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRunTime,
    ::testing::Values(RefusedRow{"part_beyond_the_envelope", ManyCubes(5000)},
                      RefusedRow{"part_cut_short", ManyCubes(50).substr(0, 84 + 50 * 49000 + 7)}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
