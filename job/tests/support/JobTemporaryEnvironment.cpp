// Registers itself (linked whole into the job test program): every job test
// process works in a temporary folder of its own, so that the private
// temporary root the pipeline makes its slice files in belongs to this
// process alone and a test can see every file a run leaves there.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace Vorpex::testing {

namespace {

class JobTemporaryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) previous_ = value;
    std::string pattern = (std::filesystem::temp_directory_path() / "vorpex-job-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }

  void TearDown() override {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::optional<std::string> previous_;
  std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const kJobTemporaryEnvironment =
    ::testing::AddGlobalTestEnvironment(new JobTemporaryEnvironment);

}  // namespace

}  // namespace Vorpex::testing
