#pragma once

#include <string>

#include "parameters/ParameterTable.h"
#include "parameters/Parameters.h"

namespace Vorpex::testing {

// A parameter document: the root and document elements around `content`.
std::string Document(const std::string& content);

// A set whose every record holds a value other than its default within its
// limits (the next double or float, so that every digit counts; another number;
// the other bool or enumeration value), and every other record in table order
// carries the ForceConversion mark. Machine/Type stays locked.
VyrVorpexParameters DistinctSet();

// True when the versions and all eight fields of every record are the same.
bool Identical(const VyrVorpexParameters& a, const VyrVorpexParameters& b);

// "Section/Name" of a record, for test traces.
std::string RecordName(const ParameterDescriptor& d);

}  // namespace Vorpex::testing
