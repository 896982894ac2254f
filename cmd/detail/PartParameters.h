#pragma once

namespace Vorpex {

struct VyrVorpexParameters;

namespace detail {

// A part's set takes every record of the default set except those of the
// point-distribution group: a record is copied whole (all eight fields)
// unless it is locked in the part's set. The part's Version stays.
void TakeSharedRecords(VyrVorpexParameters& part, const VyrVorpexParameters& defaults);

}  // namespace detail
}  // namespace Vorpex
