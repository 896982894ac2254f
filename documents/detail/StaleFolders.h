#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "documents/detail/ProcessInfo.h"

namespace VyrSDK::FileIO::FileSystem::detail {

// The folder name of a process that runs at `place`:
// "<image>_<pid>_<stamp>_pidns<namespace>_boot<boot id>", for example
// "VorpexCMD_4711_5080910_pidns4026531836_boot8c1e9a3e-5c6d-4e7f-8a9b-0c1d2e3f4a5b".
// Where the place is not known, "<image>_<pid>_<stamp>" (as earlier
// versions name their folders), which no clean-up of this version removes.
// Earlier versions read the last two pieces of a name as its id and stamp:
// they leave a name with a place alone.
std::wstring WorkingFolderName(const ProcessRecord& record, const ProcessPlace& place);

// The clean-up beside `ownPath` for the process `own` running at `place`,
// with the process query given (tests stand in for /proc with it). Only a
// folder whose name says that its process ran at `place` (this boot, this
// process-id namespace) can be told to belong to an ended process; every
// other folder stays: one of another namespace or machine sharing the root,
// one whose name says nothing of where its process ran (an earlier
// version's), one whose name this version does not read.
void RemoveStaleFolders(const std::wstring& ownPath, const ProcessRecord& own, const ProcessPlace& place,
                        const std::function<ProcessQuery(uint32_t)>& query);

}  // namespace VyrSDK::FileIO::FileSystem::detail
