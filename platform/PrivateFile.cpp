/*
 * Makes a uniquely named file through mkstemp and hands back only its name, closing the descriptor
 * at once.
 */
#include "platform/PrivateFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/TextConversion.h"

namespace Vorpex::Platform {

int MakePrivateFile(std::string pattern, std::string& name, std::wstring& path) {
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return errno != 0 ? errno : EIO;
  ::close(fd);
  try {
    path = PathBytesToWString(pattern);
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
  // Comes last because the move cannot throw.
  name = std::move(pattern);
  return 0;
}

}  // namespace Vorpex::Platform
