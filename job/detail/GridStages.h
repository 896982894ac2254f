#pragma once

// The lattice half of the pipeline: the parts gathered into one layer
// wrapper, the lattice set up from the run's settings, the connection
// classification (its own thread), the reinforcement sweep and analysis,
// and the no-support zones the finished lattice is trimmed against.
//
// Lengths are internal units (10000 per mm); angles handed to the lattice
// are radians. Every function reports through the run's ResultCode (job/
// ResultCodes.h) and returns whether it is still 0.

#include <cstdint>
#include <memory>
#include <vector>

#include "job/ProcessingInfo.h"
#include "job/RunRecords.h"
#include "lattice/DiamondGrid.h"
#include "mesh/SharedData.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceFileStack.h"
#include "platform/Progress.h"
#include "points/ReinforcementAnalysis.h"
#include "points/ReinforcementData.h"

namespace Vorpex::detail {

// Adds every part to the wrapper (a part that computes its points is read
// through its own copy of the layer map); a part off the common layer grid
// gives 4. The run's MinimumSelfSupportAngle becomes the largest of the
// parts'. An earlier failure returns false at once; an abort gives 18.
bool CollectPartLayers(MInput& input, MProcessingInfo& info, MMultipleSharedDataWrapper& parts);

// Hands the run's settings to a lattice still in its first state: the
// platform shrunk by (beam + 1) / 2, halves rounded down, every length only
// when 0 <= v <= 2147483646, angles in radians. The lattice's progress item
// goes under gridNode with weight 1. An unknown platform shape gives 14.
bool SetUpGrid(MInput& input, MProcessingInfo& info, MDiamondGrid& grid, const MMultipleSharedDataWrapper& parts,
               QztProgressNode& gridNode);

// The classification thread's body: stage 3, the first classification
// (which waits for the final marks of the layers), State 5 whatever the
// outcome.
void ClassifyConnectionsWorker(MProcessingInfo& info, MDiamondGrid& grid, const MMultipleSharedDataWrapper& parts);

// The reinforcement sweep over its own wrapper copy, then the point lists of
// the first layer of every part on the platform emptied. Abort: 18.
void ReinforcementPassWorker(MInput& input, MProcessingInfo& info, const MMultipleSharedDataWrapper& parts,
                             MReinforcementData& data);

// A part's analysis record: the material and machine values from the run's
// settings, the contact capacities and areas, the border point influence
// region and the query radius (beam + top connection width) from the
// part's.
MReinforcementAnalysisInput MakeReinforcementRecord(const MEngineSettings& settings, const MInputPart& part);

// The analysis of every part on min(parts, hardware threads) workers;
// ends stage 4. Loads are divided as floating-point values.
bool AnalyseReinforcement(MInput& input, MProcessingInfo& info, ReachableBorderQueryOperator& lattice,
                          QztProgressNode& reinforcementNode);

// The opened no-support zones of a run: slice zones as readers, maps and one
// stack; STL zones as one triangle array (nine int32 per triangle) and,
// sliced like STL inputs into private temporary slice files, in the stack
// too. The triangles catch the segments that cross a zone's faces, the
// layers those that stand inside it.
struct NoSupportZoneSet {
  NoSupportZoneSet() = default;
  // Closes the files and removes the temporary slice files of STL zones.
  ~NoSupportZoneSet();
  NoSupportZoneSet(const NoSupportZoneSet&) = delete;
  NoSupportZoneSet& operator=(const NoSupportZoneSet&) = delete;

  std::vector<std::unique_ptr<MSliceFile>> Files;
  std::vector<std::unique_ptr<MSliceLayerMap>> Maps;
  MSliceFileStack Stack;
  std::vector<int32_t> Triangles;
  uint64_t TriangleCount = 0;
  // The sliced STL zones, as the system takes their names: the destructor
  // removes them asking for no memory.
  std::vector<std::string> TemporaryFiles;

  // The lattice's view of the zones (not owned by it).
  void HandTo(MDiamondGrid& grid);
};

// Loads every part's zone by its lower-cased extension: ".stl" read with
// the inputs' scale (5 when it cannot be read), its triangles kept and the
// mesh sliced as STL inputs are (layer thickness, slice position, half beam)
// into a private temporary SLC file that joins the stack like a slice zone
// (6 when a layer crosses a fault of the mesh or holds an open contour, 5
// when it cannot be sliced, 8 with the folder when no temporary file can be
// made; faults that no layer crosses give a warning in logger, recorded
// under RunMutex); ".slc", ".sli", ".cli"
// opened and mapped (5 unreadable, 3 irregular, 4 off the other zones'
// grid); any other extension gives 5. The failing path is the input-file
// text.
bool LoadNoSupportZones(NoSupportZoneSet& zones, MInput& input, MProcessingInfo& info, VorpexLogger& logger);

}  // namespace Vorpex::detail
