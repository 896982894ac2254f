#pragma once

#include <dirent.h>

#include <cstring>
#include <filesystem>

namespace Vorpex::Platform {

// Calls visit(name) with the name of each entry of `folder` but "." and
// "..", as readdir reads them. Unlike std::filesystem's directory
// iterators, which end the process when memory runs out as they make an
// entry, the listing asks for no memory but the folder's own stream; what
// `visit` throws passes on. False when the folder cannot be opened.
template <class Visit>
bool VisitFolderEntries(const std::filesystem::path& folder, Visit&& visit) {
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return false;
  try {
    while (const dirent* entry = ::readdir(stream)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      visit(static_cast<const char*>(entry->d_name));
    }
  } catch (...) {
    ::closedir(stream);
    throw;
  }
  ::closedir(stream);
  return true;
}

}  // namespace Vorpex::Platform
