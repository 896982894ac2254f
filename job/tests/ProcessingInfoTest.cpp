// The run's shared result code: an abort never hides the failure that
// stopped the run, and a code once set stays set.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "job/ProcessingInfo.h"
#include "job/tests/support/JobTestSupport.h"

namespace Vorpex {
namespace {

struct CodeRow {
  const char* Label;
  std::vector<int32_t> Stored;  // in order, by SetCode
  int32_t Final;
};
void PrintTo(const CodeRow& row, std::ostream* out) { *out << row.Label; }

class ResultCodeOrder : public ::testing::TestWithParam<CodeRow> {};

TEST_P(ResultCodeOrder, AbortOnlyFillsAnEmptyCode) {
  const CodeRow& row = GetParam();
  testing::RecordingLogger logger;
  MGenerationRun run;
  run.ResultCode.store(21);  // left over: the pipeline starts from 0
  InternalProgress progress(logger, nullptr, nullptr);
  MProcessingInfo info(run, progress);
  for (int32_t code : row.Stored) info.SetCode(code);
  EXPECT_EQ(run.ResultCode.load(), row.Final);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, ResultCodeOrder,
                         ::testing::Values(CodeRow{"nothing", {}, 0},
                                           CodeRow{"abort_alone", {18}, 18},
                                           // A non-manifold input that raised the abort flag stays non-manifold.
                                           CodeRow{"failure_then_abort", {6, 18}, 6},
                                           CodeRow{"abort_then_failure", {18, 6}, 6},
                                           CodeRow{"last_failure_wins", {5, 16}, 16},
                                           CodeRow{"zero_never_resets", {6, 0}, 6}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(Pipeline, ACodeWithATextIsStoredWithIt) {
  testing::RecordingLogger logger;
  MGenerationRun run;
  InternalProgress progress(logger, nullptr, nullptr);
  MProcessingInfo info(run, progress);
  info.SetCode(15, info.PointFileText, L"points.vorpex_pnts");
  EXPECT_EQ(run.ResultCode.load(), 15);
  EXPECT_EQ(run.PointFileText, L"points.vorpex_pnts");
}

}  // namespace
}  // namespace Vorpex
