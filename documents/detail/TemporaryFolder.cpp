#include "documents/detail/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>

#include "documents/SAXErrors.h"
#include "documents/TemporaryDirectory.h"
#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"

namespace VyrSAX::detail {
namespace {

namespace FS = VyrSDK::FileIO::FileSystem;

// The system temporary folder the root is looked for in: the first of these
// variables that is set, even to nothing, else /tmp. An empty one is named
// by its variable.
std::wstring SystemTemporaryFolder() {
  for (const char* name : Vorpex::Platform::kTemporaryFolderVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    if (*value == '\0') return L"$" + Vorpex::Platform::PathBytesToWString(name);
    return Vorpex::Platform::PathBytesToWString(value);
  }
  return L"/tmp";
}

}  // namespace

const std::wstring& ProcessWorkingFolder() {
  return FS::GetProcessTemporaryDirectory(FS::GetTemporaryRoot())->Path();
}

std::wstring MakeTemporaryPath() { return FS::MakeTemporaryPath(FS::GetTemporaryRoot()); }

std::wstring MakeSaveTemporaryPath() {
  try {
    return MakeTemporaryPath();
  } catch (const FS::TemporaryFolderError& error) {
    const std::wstring folder = error.Folder().empty() ? SystemTemporaryFolder() : error.Folder();
    throw VyrSDK::FileIO::MSAXError::MFileWrite(folder, error.Error() != 0 ? error.Error() : EIO);
  }
}

}  // namespace VyrSAX::detail
