#pragma once

#include <functional>
#include <string>

#include "documents/SAXPersist.h"
#include "parameters/ParameterFile.h"

namespace Vorpex::detail {

// The load around a document read: `read` hands the document to the root
// handler it is given and raises the library's errors. `source` names the file
// in the report's error text. See LoadParameterFile.
bool LoadParameters(const std::function<void(VyrSAX::ISAXPersistBase& root)>& read,
                    const std::wstring& source, VyrVorpexParameters& target,
                    ParameterFileReport* report);

}  // namespace Vorpex::detail
