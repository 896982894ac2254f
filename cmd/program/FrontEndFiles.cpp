/*
 * Recognises a command file made by a front end and later deletes it, along with the progress
 * cell. The search records the file's device and inode with its path, and the removal compares
 * them again, since the path may name something else by then.
 */
#include "cmd/program/FrontEndFiles.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/ProgressCell.h"
#include "platform/UserDataFolder.h"

namespace Vorpex {
namespace {

constexpr std::string_view kCommandFilePrefix = "tsgcf";
constexpr size_t kUniqueLetters = 6;  // mkstemp's

// Accepts "tsgcfAb12Z9": five fixed characters and six letters or digits, eleven in all.
bool CommandFileName(std::string_view name) {
  if (name.size() != kCommandFilePrefix.size() + kUniqueLetters || !name.starts_with(kCommandFilePrefix)) return false;
  for (const char c : name.substr(kCommandFilePrefix.size())) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

FrontEndFiles FindFrontEndFiles(int argc, const char* const* argv) {
  if (argc != 3 || std::strcmp(argv[1], "-cmd_file") != 0) return {};
  const std::string path = argv[2];
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !CommandFileName(std::string_view(path).substr(slash + 1))) return {};
  // For "/tsgcfAb12Z9" the part before the slash is empty, which stat would refuse, so the root is
  // named outright.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat file {}, inFolder {}, temporary {};
  // lstat does not follow a symbolic link, so a link fails the regular-file test. The folders go
  // through stat and are compared by identity, so different spellings of one folder still match.
  if (lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != geteuid() || file.st_nlink != 1 ||
      stat(folder.c_str(), &inFolder) != 0 || stat(Platform::TemporaryFolder().c_str(), &temporary) != 0 ||
      !SameFile(inFolder, temporary)) {
    return {};
  }
  return {path, file.st_dev, file.st_ino};
}

void RemoveFrontEndFiles(const FrontEndFiles& files, const std::wstring& cellName) {
  struct stat now {};
  if (!files.CommandFile.empty() && lstat(files.CommandFile.c_str(), &now) == 0 && now.st_dev == files.Device &&
      now.st_ino == files.Inode) {
    unlink(files.CommandFile.c_str());
  }
  if (!cellName.empty()) shm_unlink(Platform::ProgressCellObjectName(cellName).c_str());
}

}  // namespace Vorpex
