#include "documents/detail/TemporaryFolder.h"

#include "documents/TemporaryDirectory.h"

namespace VyrSAX::detail {

namespace FS = VyrSDK::FileIO::FileSystem;

const std::wstring& ProcessWorkingFolder() {
  return FS::GetProcessTemporaryDirectory(FS::GetTemporaryRoot())->Path();
}

std::wstring MakeTemporaryPath() { return FS::MakeTemporaryPath(FS::GetTemporaryRoot()); }

}  // namespace VyrSAX::detail
