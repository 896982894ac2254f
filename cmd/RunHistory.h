#pragma once

#include <cstdint>
#include <string>

// The run history: every run that ends with a readable default parameter
// file appends one entry to the zip archive "log.vhl" in the user's data
// folder (cmd/StartUp.h, PrepareHistoryPath). Its one entry "history.xml"
// is encrypted with the password of the setting "HistoryPassword" (the
// program's key in the settings store; a built-in value when missing) and
// holds, in UTF-8:
//
//   <?xml version="1.0" encoding="UTF-8" ?><VorpexHistory>
//     <VorpexBuild><BuildCounter>n</BuildCounter>
//       <VorpexLogInfo>...</VorpexLogInfo>            copied from the run log
//       <VorpexParameterFile>...</VorpexParameterFile> copied from the parameter file
//     </VorpexBuild> ...
//   </VorpexHistory>
//
// without line breaks of its own. An archive larger than 8128 bytes is
// left as it is; the runs go on in log1.vhl, log2.vhl and so on.
namespace Vorpex {

inline constexpr uint64_t kHistoryArchiveLimit = 8128;  // bytes

// The archive of the next entry: archivePath, else "<stem>1<ext>",
// "<stem>2<ext>" ... (split at the last "."): the first that cannot be
// opened or whose size is at most kHistoryArchiveLimit.
std::wstring ChooseHistoryArchive(const std::wstring& archivePath);

// Appends one entry for the run whose log file is logFilePath and whose
// default parameter file is parameterFilePath. Processes append one at a
// time: they lock "log.lock" beside the archive (flock; the kernel releases
// the lock of a process that dies). The archive is replaced whole through a
// working file beside it. Nothing is reported and nothing raised:
// - a parameter file whose XML cannot be had (not a project document,
//   unreadable): no entry, the archive unchanged;
// - a run log or parameter text that cannot be read: its element is left out;
// - an archive that cannot be read as a history (damaged, no "history.xml",
//   wrong password, no end tag): renamed aside as
//   "<archive name>.damaged-<YYYYMMDDThhmmss>", and a new archive is started
//   that holds this run.
void AppendRunHistory(const std::wstring& logFilePath, const std::wstring& parameterFilePath,
                      const std::wstring& archivePath, uint32_t buildCounter);

// The XML text of a project document (a parameter file), decrypted and
// uncompressed, byte for byte as the document holds it (UTF-16 little-endian
// with byte-order mark for parameter files of this system). False when the
// document is no zip container, its level cannot be decrypted or its text
// cannot be read.
bool ExtractProjectDocumentXml(const std::wstring& documentPath, std::string& xml);
// The same into a file (created or truncated); false also when the file
// cannot be written.
bool ExtractProjectDocumentXml(const std::wstring& documentPath, const std::wstring& outputPath);

}  // namespace Vorpex
