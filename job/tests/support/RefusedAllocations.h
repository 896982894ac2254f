#pragma once

namespace Vorpex::testing {

// From this call on, every operator new of the process fails with
// std::bad_alloc: memory that has run out for good, which the blocks a
// failure frees as it unwinds do not bring back (the heap would hand them
// out again). For a death test's child, whose process ends with the row.
// Builds whose sanitizer owns operator new keep theirs: the call then
// refuses nothing.
void RefuseEveryAllocation();

}  // namespace Vorpex::testing
