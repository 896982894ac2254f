#pragma once

#include <cstdint>
#include <string>

#include "cmd/CommandLineText.h"
#include "cmd/Periphery.h"

// Job replicas: a zip archive "JobReplica.vjr" holding a job's command line
// ("cmd_line.txt") with every job file it names under its role name, and the
// run log ("log.xml"), so that the same job can be run again elsewhere.
// Every entry is encrypted with the password of the setting
// "ReplicaPassword" (the program's key in the settings store; a built-in
// value when missing). "cmd_line.txt" is UTF-8 with CR LF line ends; its
// references into the archive read "./<role name><extension>", which a
// command file resolves against its own folder.
//
// LoadConfigurationFile, ReplayJobReplica and WriteJobReplica are declared
// in cmd/Periphery.h.
namespace Vorpex {

inline constexpr wchar_t kReplicaCommandFile[] = L"cmd_line.txt";
// The change marker in the extraction folder: the CRC-32 of the archive
// last extracted there, in decimal, without a line end.
inline constexpr wchar_t kReplicaMarkerFile[] = L"crc";

// The standard CRC-32 (zlib's) of a file's bytes; 0, the CRC of no bytes,
// when it cannot be read.
uint32_t ReplicaArchiveCrc32(const std::wstring& path);

// True when an entry name stays inside the folder it is extracted to: not
// empty, valid UTF-8, not absolute ("/" or "\" first) and without a ".."
// component ("/" and "\" both separate components).
bool IsSafeEntryName(const std::string& name);

}  // namespace Vorpex
