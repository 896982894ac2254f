#pragma once

// The engine driver's whole road: a support parameter file (with
// overrides) and one STL part in, the supports out, the way the job will
// run it:
//
//   parameter file -> overrides "Name=value" -> engine settings (internal
//   units) -> no-support zones (MGridRun::SetNoSupportZones) -> point stage
//   with the lattice beside it (MGridRun) -> GenerateGrid -> the baseplate
//   STL (MGridRun::SetBaseplateOutput) -> every output in order, by its
//   extension (bench/driver/SupportOutputs.h: ".stl", ".slc", ".sli",
//   ".cli", ".nes", or a folder of 17 slice files), each written into a
//   working file beside its target and renamed over it on success.
//
// Resin jobs and suction run the reinforcement stages (MGridRun); a
// lattice with an edge thickness is drawn as closed beams, one without as
// faces (lattice/output/GridConversion.h). A circular platform is refused
// with a message naming the setting.
//
// Lengths are internal units (10000 per mm) unless a name says otherwise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/driver/GridRun.h"
#include "bench/driver/SupportOutputs.h"
#include "job/EngineSettings.h"
#include "lattice/output/GridConversion.h"
#include "parameters/Parameters.h"

namespace Vorpex::Driver {

// Loads the parameter file (LoadParameterFile) and applies the overrides in
// order (ApplyParameterOverride, parameters/ParameterOverride.h). False with a message naming the file or the override.
bool LoadRoadParameters(const std::filesystem::path& file, const std::vector<std::string>& overrides,
                        VyrVorpexParameters& set, std::string& error);

// The set in internal units (ConvertParametersToEngineSettings: lengths
// rounded half up with MmToUnits, negatives kept, angles in degrees). False
// with a message naming the first length, angle or value that is NaN or
// infinite.
bool ConvertRoadParameters(const VyrVorpexParameters& set, MEngineSettings& settings, std::string& error);

// Refuses what the road cannot run yet: a circular platform. False with a
// message naming the setting.
bool CheckFirstRoad(const MEngineSettings& settings, std::string& error);

// The driver's settings from the engine settings.
void DriverSettingsFrom(const MEngineSettings& settings, MDriverSettings& points, MGridSettings& grid);

// The road's timed steps, in run order.
enum class RoadStage : uint8_t {
  Slicing,
  Islands,
  Points,
  ContactWindow,
  LatticeSetUp,
  Classification,
  ReachableBorderFile,
  ReinforcementSweep,
  ReinforcementAnalysis,
  FinalPasses,
  Conversion,
  Count
};
const char* RoadStageName(RoadStage stage);

// Result codes beyond the driver's: the output could not be written.
inline constexpr int kRoadOutputError = 8;

// One destination of the road: a file by its extension, or (Split) a
// folder of 17 slice files named with ".slc", ".sli" or ".cli".
struct MRoadOutput {
  std::filesystem::path Path;
  bool Split = false;
};

// One part's road. Call Run once.
class MRoadRun {
 public:
  MRoadRun(const MDriverSettings& points, const MGridSettings& grid, bool colours);
  ~MRoadRun();
  MRoadRun(const MRoadRun&) = delete;
  MRoadRun& operator=(const MRoadRun&) = delete;

  // Runs the part through the engine and writes the supports to every
  // output in order, each replaced whole or not at all. Returns 0, the
  // engine's result code (3 to 6 for a bad no-support zone, named by
  // Grid().Zones().FailedPath()), 18 when an abort was requested (the
  // outputs not yet written are left as they were), or 8 when the
  // baseplate or an output could not be written (message in
  // OutputError(); the outputs after it are not written). cache: the
  // point cache (empty: none), read when valid for these settings and this
  // part, else written after the points are computed. Properties(): the
  // first output's.
  int Run(const std::filesystem::path& part, const std::vector<MRoadOutput>& outputs,
          const std::filesystem::path& cache = {});
  // One file output.
  int Run(const std::filesystem::path& part, const std::filesystem::path& output,
          const std::filesystem::path& cache = {});

  // The outputs' settings (slice resolutions, SLC type, STL colours);
  // defaults: millimetre files, colours as constructed, the envelope's
  // automatic slice resolutions. Call before Run.
  void SetOutputSettings(const MSupportOutputSettings& settings);

  double StageSeconds(RoadStage stage) const { return seconds_[static_cast<int>(stage)]; }
  const MGeometryProperties& Properties() const { return properties_; }
  const std::string& OutputError() const { return outputError_; }
  MGridRun& Grid() { return *run_; }

 private:
  int WriteOutputs(const std::vector<MRoadOutput>& outputs);

  std::unique_ptr<MGridRun> run_;
  MSupportOutputSettings outputSettings_;
  MGeometryProperties properties_;
  std::string outputError_;
  double seconds_[static_cast<int>(RoadStage::Count)] = {};
};

}  // namespace Vorpex::Driver
