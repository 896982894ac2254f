#pragma once

// The diamond lattice of a run: set-up, cells and part marking, connections
// and their classification, the final passes, the reinforcement data it fills
// and the reachable-border query it answers. The library builds on points/.
//
// Public headers:
// - lattice/DiamondGrid.h: MDiamondGrid, the lattice record and its steps
//   (among them the column growth, the path choice along group B, the
//   connection classification with its cell passes and gusset loop, the
//   bottom-connection pass, and the final passes: connection attachment,
//   join repairs, hull reduction and the foundation grid);
// - lattice/FinalPassSequence.h: the final passes in their fixed order, by
//   name;
// - lattice/LatticeRecords.h: fault points, connection counts, result codes
//   and states, as the job reads them;
// - lattice/CellBits.h: the cell and column records with every bit named;
// - lattice/Connections.h: the connection records, the operations that
//   drive the upward ones down through the layers, and the sweep's row sets;
// - lattice/GridRotation.h, lattice/LatticeGlobals.h: the lattice frame's
//   rotation and the process-wide lattice values;
// - lattice/SweepSets.h: the pooled sets of the layer sweeps;
// - lattice/SupportPointFields.h: the lattice's view of a support point.
//
// Rules for every stage of this library:
// - Worker counts are parameters (default: the hardware threads); tests run
//   each parallel stage with 1, 2 and 8 workers and compare the results.
// - Where the order of equal keys is left open, sort stably or by a full key;
//   no comparator falls back to an address.
// - Every loop polls AbortRequested() (platform/Abort.h) between its steps,
//   and every wait for a ready mark ends on it.

namespace Vorpex {}
