#pragma once

// Support point analysis: islands, support points, the contact window, the
// point cache and the reinforcement analysis. The library builds on mesh/
// (the part layer data and its ready marks). The reinforcement data type and
// the reachable-border query interface that the lattice implements live here,
// below the lattice.

namespace Vorpex {}
