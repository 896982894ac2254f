#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "documents/detail/ProcessInfo.h"

namespace VyrSDK::FileIO::FileSystem::detail {

// The folder name "<image>_<pid>_<stamp>" of a process.
std::wstring WorkingFolderName(const ProcessRecord& record);

// The clean-up beside `ownPath` for the process `own`, with the process
// query given (tests stand in for /proc with it).
void RemoveStaleFolders(const std::wstring& ownPath, const ProcessRecord& own,
                        const std::function<ProcessQuery(uint32_t)>& query);

}  // namespace VyrSDK::FileIO::FileSystem::detail
