#pragma once

#include <string>

namespace Vorpex::Platform {

// Makes a new, empty file private to the user (mkstemp: mode 0600) from
// `pattern`, a path whose last six characters are "XXXXXX": on success its
// name as the system takes it goes to `name` and as a wide path to `path`,
// and 0 is returned; otherwise the errno of mkstemp, both left as they are.
// Memory that runs out as the wide path is made throws, the file removed
// first, so that a caller that keeps only `name` for the removal never
// loses a file.
int MakePrivateFile(std::string pattern, std::string& name, std::wstring& path);

}  // namespace Vorpex::Platform
