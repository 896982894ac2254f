#pragma once

#include <sys/types.h>

#include <string>

// The files a front end made for one run of the generator, which a generator
// that outlived its killed front end removes in its place: the command file
// and the progress cell. Only the front end's own command file of this run
// qualifies: the program's arguments are exactly {program, "-cmd_file",
// file}, and the file is a regular file of this user with one name, called
// "tsgcf" and six more letters or digits, in the temporary folder the front
// end uses (platform/UserDataFolder.h: the first of $TMPDIR, $TMP, $TEMP and
// $TEMPDIR that names a folder, else /tmp). A file a user named is never
// one.
namespace Vorpex {

struct FrontEndFiles {
  std::string CommandFile;  // empty: none of the front end's
  dev_t Device = 0;
  ino_t Inode = 0;
};

// The front end's command file among the program's arguments, as it is now;
// call it at the start, before the environment's temporary folders change.
FrontEndFiles FindFrontEndFiles(int argc, const char* const* argv);

// Removes the command file when it is still the one found, and the progress
// cell `cellName` (none when empty). Call it only for a linked generator
// whose front end is gone.
void RemoveFrontEndFiles(const FrontEndFiles& files, const std::wstring& cellName);

}  // namespace Vorpex
