// A working folder's holder count under a file-size limit smaller than the
// count (8 bytes): the count's write is cut short, and the refusal names
// the system's reason for the rest, "File too large", never a failure
// without one (which the programs would tell as "Input/output error").

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "documents/TemporaryDirectory.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace {

using VyrSAX::testing::TempDir;
using VyrSDK::FileIO::FileSystem::FolderUsageCounter;
using VyrSDK::FileIO::FileSystem::TemporaryFolderError;

class UsageCountUnderAFileSizeLimit : public ::testing::TestWithParam<uint64_t> {};

TEST_P(UsageCountUnderAFileSizeLimit, IsRefusedAsFileTooLarge) {
  TempDir dir;
  const std::filesystem::path folder = dir.File("run");
  std::filesystem::create_directory(folder);
  int error = 0;
  {
    VyrSAX::testing::FileSizeLimit limit(GetParam());
    try {
      FolderUsageCounter counter(folder.wstring());
    } catch (const TemporaryFolderError& refusal) {
      error = refusal.Error();
    }
  }
  EXPECT_EQ(error, EFBIG);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the first holder's folder stayed";
}

INSTANTIATE_TEST_SUITE_P(CountBytesWritten, UsageCountUnderAFileSizeLimit, ::testing::Values(1u, 4u, 7u),
                         [](const auto& info) { return "Limit" + std::to_string(info.param); });

}  // namespace
