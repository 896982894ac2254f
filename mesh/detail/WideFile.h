#pragma once

// The mesh folder's own readers and writers name these as detail::; the
// declarations live in the public header.

#include "mesh/WideFile.h"

namespace Vorpex::detail {

using ::Vorpex::NarrowPath;
using ::Vorpex::OpenFile;

}  // namespace Vorpex::detail
