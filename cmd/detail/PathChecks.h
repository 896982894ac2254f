#pragma once

#include <string>

// File-system checks of the job set-up. Paths are wide; the file system sees
// their bytes (platform/TextConversion.h). A path that names no bytes fails
// every check.
namespace Vorpex::detail {

// The part of a path before its last "/": "/" for a name right under the
// root, "." for a bare name.
std::wstring FolderOfPath(const std::wstring& path);
// The last path component (after the last "/").
std::wstring FileNameOfPath(const std::wstring& path);
// From the last "." of the last path component to the end, case kept; empty
// when that component has no ".".
std::wstring ExtensionOf(const std::wstring& path);
// ASCII letters lower-cased; every other character kept.
std::wstring LowerAscii(std::wstring text);

// True when the path names a file or a folder (links followed).
bool PathExists(const std::wstring& path);
// 0 when the path names a file or a folder (links followed); else why not:
// ENOENT for a path that names nothing (no UTF-8 form included), ENOTDIR
// for one that runs through a file, another errno for one that cannot be
// followed (a loop of links: ELOOP; a folder without search access: EACCES).
int PathError(const std::wstring& path);
// True when the path names a folder (links followed).
bool IsFolder(const std::wstring& path);
// True when the path names something that is neither a regular file nor a
// folder (links followed): a pipe, a device or a socket. Reading one would
// wait for a writer, or read something that is no file of the job.
bool IsSpecialFile(const std::wstring& path);
// True when a file can be written at the path without touching it now: the
// folder it is replaced in (through a working file beside it) lets this
// process create and rename files and takes the working file's longer name,
// lets this process replace the file (a sticky folder, as /tmp, lets only
// the file's owner, the folder's owner and root), and an existing path is a
// regular file and grants write access; a character device or a pipe,
// written into where it is, needs write access only. A link counts as the
// file it names, also one that does not exist yet. Whether the folder takes
// new files is tried: a working file is made there and removed at once;
// nothing else is created.
bool FileWritable(const std::wstring& path);
// Why FileWritable is false, in words for the user (the errno's text, or
// what the sticky folder allows); empty when it is true.
std::wstring WhyNotWritable(const std::wstring& path);
// Makes the folder of the file the path writes (for a link, of the file it
// names) with all its parents where missing, then FileWritable. False with the reason in `reason`
// (when given).
bool PrepareWritableFile(const std::wstring& path, std::wstring* reason = nullptr);

}  // namespace Vorpex::detail
