#pragma once

// Support point analysis: islands, support points, the contact window, the
// point cache and the reinforcement analysis. The library builds on mesh/
// (the part layer data and its ready marks). The reinforcement data type and
// the reachable-border query interface that the lattice implements live here,
// below the lattice.
//
// Rules for every stage of this library:
// - Worker counts are parameters (default: the hardware threads); tests run
//   each parallel stage with 1, 2 and 8 workers and compare the results.
// - Where the order of equal keys is left open, sort stably or by a full key;
//   no comparator falls back to an address.
// - Every loop polls AbortRequested() (platform/Abort.h) between its steps,
//   and every wait for a ready mark ends on it.

namespace Vorpex {}
