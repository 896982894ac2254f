#pragma once

// The diamond lattice of a run: set-up, cells and part marking, connections
// and their classification, the final passes, the reinforcement data it fills
// and the reachable-border query it answers. The library builds on points/.

namespace Vorpex {}
