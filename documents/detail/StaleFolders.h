#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "documents/detail/ProcessInfo.h"

namespace VyrSDK::FileIO::FileSystem::detail {

// The folder name of a process that runs at `place`:
// "<image>_<pid>_start<ticks>_pidns<namespace>_boot<boot id>", for example
// "VorpexCMD_4711_start35019423_pidns4026531836_boot8c1e9a3e-5c6d-4e7f-8a9b-0c1d2e3f4a5b",
// ticks the process's start (ProcessRecord::Stamp). Where the place is not
// known, "<image>_<pid>_start<ticks>", which no clean-up of this version
// removes. Earlier versions read the piece before the place (the last
// version) or the last two pieces (those before it) as a number, the
// process's start in local time: they leave these names alone.
std::wstring WorkingFolderName(const ProcessRecord& record, const ProcessPlace& place);

// The clean-up beside `ownPath` for the process `own` running at `place`,
// with the process query given (tests stand in for /proc with it). Only a
// folder whose name says that its process ran at `place` (this boot, this
// process-id namespace) can be told to belong to an ended process: the
// lock of its ".live" file is free, whichever namespaces its process ran
// in; a held lock keeps it. A folder without ".live" (the version before
// this one held none) is told by the query: no process has its id, or the
// one that has it started at another tick than its name says, read
// through this process's clock (ProcessQuery::SameStartClock). The last
// version named its folders by their process's start in local time
// ("<image>_<pid>_<stamp>_pidns..."), which another time zone or a clock
// set since shifts: such a folder goes only once no process has its id. Every other folder stays: one of another namespace or machine
// sharing the root, one whose name says nothing of where its process ran
// (an earlier version's), one whose name this version does not read.
void RemoveStaleFolders(const std::wstring& ownPath, const ProcessRecord& own, const ProcessPlace& place,
                        const std::function<ProcessQuery(uint32_t)>& query);

}  // namespace VyrSDK::FileIO::FileSystem::detail
