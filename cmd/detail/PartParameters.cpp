/*
 * Hands the default set's records to one part, with one CopyUnlockedFrom call per shared group.
 */
#include "cmd/detail/PartParameters.h"

#include "parameters/Parameters.h"

namespace Vorpex::detail {

void TakeSharedRecords(VyrVorpexParameters& part, const VyrVorpexParameters& defaults) {
  // A group without a line here keeps the part's values, so a new shared group needs its own call.
  part.Machine.CopyUnlockedFrom(defaults.Machine);
  part.Material.CopyUnlockedFrom(defaults.Material);
  part.TopConnection.CopyUnlockedFrom(defaults.TopConnection);
  part.BottomConnection.CopyUnlockedFrom(defaults.BottomConnection);
  part.ConnectionType.CopyUnlockedFrom(defaults.ConnectionType);
  part.Grid.CopyUnlockedFrom(defaults.Grid);
  part.StlInput.CopyUnlockedFrom(defaults.StlInput);
  part.SliceOutput.CopyUnlockedFrom(defaults.SliceOutput);
}

}  // namespace Vorpex::detail
