// Every fuzz target over its seeds and the findings kept in tests/data/<target>:
// each input must be taken and read within the fuzzers' limits, so that a
// mended fault stays mended without a fuzzing build.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace Vorpex::Fuzz {

// Names the row of a target in test output.
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.Name; }

namespace {

// The limits libFuzzer runs the targets under (fuzz/run.sh).
constexpr auto kInputTime = std::chrono::seconds(10);
constexpr long kPeakMegabytes = 2048;

std::vector<Seed> SavedFindings(const std::string& target) {
  std::vector<Seed> findings;
  const std::filesystem::path folder = std::filesystem::path(VORPEX_TEST_DATA_DIR) / target;
  if (!std::filesystem::is_directory(folder)) return findings;
  std::set<std::filesystem::path> files;  // a fixed order
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.insert(entry.path());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    findings.push_back({file.filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return findings;
}

long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class Replay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(Replay, TakesEverySeedAndSavedFindingWithinTheLimits) {
  StartFuzzing();
  const FuzzTarget& target = GetParam();
  const std::vector<Seed> seeds = target.Seeds();
  EXPECT_FALSE(seeds.empty());
  std::vector<Seed> inputs = seeds;
  for (Seed& finding : SavedFindings(target.Name)) inputs.push_back(std::move(finding));
  for (const Seed& input : inputs) {
    SCOPED_TRACE(input.Name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(target.Run(reinterpret_cast<const uint8_t*>(input.Bytes.data()), input.Bytes.size()), 0)
        << "the input was not taken";
    EXPECT_LT(std::chrono::steady_clock::now() - started, kInputTime);
  }
  EXPECT_LT(PeakMegabytes(), kPeakMegabytes);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(FuzzTargets()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex::Fuzz
