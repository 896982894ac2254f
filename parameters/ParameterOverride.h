#pragma once

// One parameter of a set changed by a text "Name=value", as the variant
// tool (bench/param_set.cpp) writes parameter files for the end-to-end
// checks: the parameter file's element names, the values as a file would
// hold them, refused rather than limited.

#include <string>

#include "parameters/Parameters.h"

namespace Vorpex {

// Sets one parameter from "Name=value" or "Parent/Name=value" (the file's
// element names, e.g. "EdgeThickness=0", "Material/Type=Powder"; a name
// that several records share needs its parent, or its whole section).
// Numbers are read without the locale, in the parameter table's units;
// choices take their names in the file or their numbers; bools 0, 1, true
// or false. The change wins over a lock. False, with the set unchanged and
// a message naming the parameter and the text, for a text not of that
// form, an unknown or ambiguous name, a text that is no finite number, a
// fraction for a whole-number parameter, or a value outside the
// parameter's range. With OverrideRange::AsGiven a number outside the range
// is set as given, as a hand-edited file may hold it (the readers then
// limit it with a warning), unless it does not fit the record's type.
enum class OverrideRange { Refused, AsGiven };
bool ApplyParameterOverride(VyrVorpexParameters& set, const std::string& nameValue, std::string& error,
                            OverrideRange outside = OverrideRange::Refused);

}  // namespace Vorpex
