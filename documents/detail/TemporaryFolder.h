#pragma once

#include <string>

// Working files of the container writers and readers. They live in this
// process's working folder under the user's temporary root (mode 0700),
// created on first use and shared with the rest of the library.
namespace VyrSAX::detail {

// The folder's path without a trailing "/". std::runtime_error "Could not
// create temporary directory" when it cannot be made.
const std::wstring& ProcessWorkingFolder();
// A new file name in that folder (not created): the folder, "/", and a random
// version-4 UUID text.
std::wstring MakeTemporaryPath();
// MakeTemporaryPath for a save, or a read that stages a blob: a folder that
// cannot be made fails it as a write the system refused, MSAXError::MFileWrite (535) naming that folder
// (the system temporary folder where even that is none) with the system's
// reason. A shortage stays std::bad_alloc.
std::wstring MakeSaveTemporaryPath();

}  // namespace VyrSAX::detail
