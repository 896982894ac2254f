#pragma once

// The records that carry one run through the engine: the run (MGenerationRun)
// with its input (MInput), its parts (MInputPart), destinations, result code,
// detail texts and fault lists. The job fills them before the pipeline
// starts; the stages read and extend them; the run operation reads the
// result code, the texts and the fault lists at the end. Every record owns
// its strings, lists and the parts' layer stores; destroying the run
// destroys the whole run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/EngineSettings.h"
#include "job/OutputSet.h"
#include "lattice/LatticeRecords.h"
#include "mesh/SharedData.h"
#include "points/ContactWindow.h"
#include "points/SupportPointGenerator.h"
#include "runlog/LoggerInfo.h"

namespace Vorpex {

// One destination of a job.
class MRunObserver;

struct JobOutput {
  std::wstring Path;
  // 0: one file whose format follows the extension of Path; 1: Path is a
  // folder that receives one slice file per support component.
  int32_t SplitByComponent = 0;
};

// The two load limits of one contact width (from the material and the
// contact and edge geometry): moment capacity and loaded area.
struct MContactLoadLimits {
  double MomentCapacity = 0.0;
  double Area = 0.0;
};

// Where a computed part's point stage spent its time (seconds, wall time of
// each of its three threads) and its passes' own figures; read by the
// benchmarks.
struct MPointStageFigures {
  double IslandsSeconds = 0;
  double PointsSeconds = 0;
  double ContactWindowSeconds = 0;
  MSupportPointGeneratorStatistics Generator;
  MContactWindowStatistics ContactWindow;
};

// One part of a run. Movable, not copyable (it owns its layer store).
// An STL part's undersides (the facets that face down) by height, seen
// from above: from z BottomZ + k x BinHeight up to one bin higher, Area[k]
// is their projected area (internal units squared) and Edge[k] the length
// of the edges where they end (internal units); a facet or an edge that
// spans several bins is shared among them. Empty for a part read from
// slices.
struct MUndersideProfile {
  int32_t BottomZ = 0;
  int32_t BinHeight = 0;
  std::vector<double> Area;
  std::vector<double> Edge;
  uint64_t Islands = 0;  // the undersides apart: those whose facets meet are one
  // The undersides that stand over an upward face of the part (a shelf over
  // the shelf below it): their projected area (internal units squared) by
  // the height of the gap between them, in bins of BinHeight.
  std::vector<double> StackedGap;
};

struct MInputPart {
  // Paths as given; each flag is set when its path is not empty. The part
  // keeps the point-distribution and connection settings of its own
  // parameter set.
  MInputPart(std::wstring inputPath, uint64_t inputSize, const MEngineSettings& partSettings,
             std::wstring reusePointsPath, std::wstring writePointsPath, std::wstring noSupportZonePath);
  MInputPart(MInputPart&&) noexcept = default;
  MInputPart& operator=(MInputPart&&) noexcept = default;

  std::wstring InputPath;
  uint64_t InputSize = 0;  // bytes
  bool HasReusePoints = false;
  std::wstring ReusePointsPath;  // point cache to read instead of computing points
  bool HasWritePoints = false;
  std::wstring WritePointsPath;  // point cache to write after computing points
  bool HasNoSupportZone = false;
  std::wstring NoSupportZonePath;
  MPointDistributionSettings PointDistribution;
  MTopConnectionSettings TopConnection;
  MBottomConnectionSettings BottomConnection;

  // Filled by the pipeline.
  LogPartInfo* Log = nullptr;  // the part's entry of the run log's Parts; not owned
  std::wstring SlicePath;      // the input, or the temporary slice file of an STL input
  // The temporary slice file's name as the system takes it, made with the
  // file: its removal on a failure path asks for no memory. Empty when none.
  std::string SliceFileName;
  std::wstring SliceExtension;  // of SlicePath, lower-cased, with the dot
  std::unique_ptr<MSharedData> SharedData;  // the part's layers; built empty with the record
  bool ComputePoints = true;  // false: the points come from the reuse file
  bool OnPlatform = false;    // the first layer stands on the platform (never under a grid foundation)
  int32_t LargestContactWidth = 0;  // internal units
  MContactLoadLimits AnchorLoadLimits;
  MContactLoadLimits InteriorLoadLimits;
  MContactLoadLimits BorderLoadLimits;
  bool IsStl = false;
  int64_t MeshHeight = 0;  // an STL part's: from its lowest vertex to its highest, internal units
  MUndersideProfile Undersides;  // an STL part's, for the memory check (job/MemoryEstimate.h)
  uint32_t ComputedCount = 0;  // 1 when the points are computed, else 0
  // The part's point cache file, written and held until it goes in place
  // with the run's outputs (job/OutputSet.h); empty when none was written.
  MOutputSet PointCache;
  bool PointCacheFailed = false;   // the part's point cache file could not be written
  int PointCacheError = 0;         // and the errno why, 0 when unknown
  MPointStageFigures PointFigures;  // a computed part's, once its point stage has ended
};

// The parts of a run and its settings.
struct MInput {
  std::vector<MInputPart> Parts;  // largest input file first
  MEngineSettings Settings;       // of the job's parameter set
  // Cleared by the pipeline (from any input worker) when no reinforcement
  // analysis runs.
  std::atomic<bool> ReinforcementOn{true};
  bool ColoredStl = false;          // STL outputs with per-kind colours
  uint64_t TotalInputSize = 0;      // bytes, all parts
  uint64_t ComputedTotalSize = 0;   // bytes, the parts whose points are computed; set by the pipeline
};

// Everything of one run. Not copied.
struct MGenerationRun {
  // Empty lists and texts, fresh settings, no parts, result 0. Sets both
  // boolean-engine switches to 0 (geometry/EngineSwitches.h), so every run
  // unites borders and offsets on the default polygon boolean engine.
  MGenerationRun();
  MGenerationRun(const MGenerationRun&) = delete;
  MGenerationRun& operator=(const MGenerationRun&) = delete;

  // Inserts the part before the first part whose input is strictly smaller:
  // largest first, equal sizes in the order added. Adds its size to the
  // total input size.
  void AddPart(MInputPart part);
  // Appends a destination.
  void AddOutput(const std::wstring& path, int32_t splitByComponent);

  // Filled after the grid stage, machine frame, internal units.
  std::vector<MFaultPoint> GridUpwardsToPartFaults;
  std::vector<MFaultPoint> GussetUpwardsToPartFaults;
  std::vector<MFaultPoint> GussetDownwardsToPartFaults;
  MEngineSettings& Settings;  // Input.Settings
  MInput Input;
  std::vector<JobOutput> Outputs;               // in the order added
  std::vector<std::wstring> BaseplateOutputs;   // in the order added
  // The outputs written so far, held until they go in place together at
  // the end of the output step (job/OutputSet.h). With HoldOutputs a
  // successful run leaves them held instead, for its caller to put in place
  // together with files of its own.
  MOutputSet WrittenOutputs;
  bool HoldOutputs = false;
  // Tests and benchmarks only (job/RunObserver.h); not owned.
  MRunObserver* Observer = nullptr;
  // Every output was written (and, unless held, put in place); a run may
  // still fail after that (a point file that cannot be written).
  bool OutputsWritten = false;
  bool& ColoredStl;  // Input.ColoredStl

  // The run's result code (job/ResultCodes.h). Written by any stage thread;
  // a code that comes with a detail text is written together with the text
  // under OutputMutex (job/RunLocks.h). Read by the run operation after all
  // stage threads have ended.
  std::atomic<int32_t> ResultCode{0};

  // Detail texts shown under the error of their codes; empty at start.
  std::wstring InputFileText;    // codes 5 and 6
  std::wstring PointFileText;    // code 15
  std::wstring PartText;         // codes 16 and 17
  std::wstring TrimmedPartText;  // code 20
  std::wstring OutputFileText;   // code 8
  // Code 8 of an output: a file stood at the path before and was kept as it
  // was; the error then says so under the path.
  bool PreviousOutputKept = false;
  // Code 8: the errno of the failure, whose text the error gives under the
  // path; 0 when none is known.
  int OutputError = 0;
  // Where the failure lies (the facet, layer or byte of a file, the faulty
  // edges of a mesh, the room a part needs): lines (separated by line
  // feeds) shown under the error after the code's own sub-line, when the
  // run ends with the code it was written with. Written with its code under
  // OutputMutex.
  std::wstring FailurePlaceText;
  int32_t FailurePlaceCode = 0;
  // What the failure is, where the code's own description says too little
  // (a part thinner than two layers is not empty): shown instead of it on
  // the same terms as the place; empty: the code's description.
  std::wstring FailureDescription;
};

}  // namespace Vorpex
