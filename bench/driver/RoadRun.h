#pragma once

// The engine driver's first whole road: a support parameter file (with
// overrides) and one STL part in, the supports as a binary STL out, the way
// the job will run it:
//
//   parameter file -> overrides "Name=value" -> engine settings (internal
//   units) -> point stage with the lattice beside it (MGridRun) ->
//   GenerateGrid -> ConvertGridToStl into a working file beside the target
//   ("wb+", 1 MiB buffer, scale 1 / UnitsPerMm, colours as the settings
//   say) -> renamed over the target once the stream and the close are good.
//
// The first road covers a powder job without suction: no reinforcement, no
// beams (edge thickness 0, the Faces generator), no baseplate; sets that ask
// for them are refused with a message naming the setting. There are no
// no-support zones on this road.
//
// Lengths are internal units (10000 per mm) unless a name says otherwise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/driver/GridRun.h"
#include "job/EngineSettings.h"
#include "lattice/output/GridConversion.h"
#include "parameters/Parameters.h"

namespace Vorpex::Driver {

// Sets one parameter from "Name=value" or "Parent/Name=value" (the file's
// element names, e.g. "EdgeThickness=0", "Material/Type=Powder"; a name
// that several records share needs its parent). Numbers are read without
// the locale; enumerations take their file names or their numbers; bools
// 0, 1, true or false. A NaN or infinite number is refused. The value is
// limited to the record's range as a file's would be. False with a message
// naming the parameter or the text.
bool ApplyParameterOverride(VyrVorpexParameters& set, const std::string& nameValue, std::string& error);

// Loads the parameter file (LoadParameterFile) and applies the overrides in
// order. False with a message naming the file or the override.
bool LoadRoadParameters(const std::filesystem::path& file, const std::vector<std::string>& overrides,
                        VyrVorpexParameters& set, std::string& error);

// The set in internal units (ConvertParametersToEngineSettings: lengths
// rounded half up with MmToUnits, negatives kept, angles in degrees). False
// with a message naming the first length, angle or value that is NaN or
// infinite.
bool ConvertRoadParameters(const VyrVorpexParameters& set, MEngineSettings& settings, std::string& error);

// Refuses what the first road cannot run yet: reinforcement (resin, or a
// suction pressure), beams (an edge thickness), a baseplate, a circular
// platform. False with a message naming the setting.
bool CheckFirstRoad(const MEngineSettings& settings, std::string& error);

// The driver's settings from the engine settings.
void DriverSettingsFrom(const MEngineSettings& settings, MDriverSettings& points, MGridSettings& grid);

// The road's timed steps, in run order.
enum class RoadStage : uint8_t {
  Slicing, Islands, Points, ContactWindow, LatticeSetUp, Classification, FinalPasses, Conversion, Count
};
const char* RoadStageName(RoadStage stage);

// Result codes beyond the driver's: the output could not be written.
inline constexpr int kRoadOutputError = 8;

// One part's road. Call Run once.
class MRoadRun {
 public:
  MRoadRun(const MDriverSettings& points, const MGridSettings& grid, bool colours);
  ~MRoadRun();
  MRoadRun(const MRoadRun&) = delete;
  MRoadRun& operator=(const MRoadRun&) = delete;

  // Runs the part through the engine and writes the supports to output,
  // replaced whole or not at all. Returns 0, the engine's result code, 18
  // when an abort was requested (the target is then left as it was), or 8
  // when the output could not be written (message in OutputError()).
  // cache: the point cache (empty: none), read when valid for these
  // settings and this part, else written after the points are computed.
  int Run(const std::filesystem::path& part, const std::filesystem::path& output,
          const std::filesystem::path& cache = {});

  double StageSeconds(RoadStage stage) const { return seconds_[static_cast<int>(stage)]; }
  const MGeometryProperties& Properties() const { return properties_; }
  const std::string& OutputError() const { return outputError_; }
  MGridRun& Grid() { return *run_; }

 private:
  int WriteSupports(const std::filesystem::path& output);

  std::unique_ptr<MGridRun> run_;
  bool colours_;
  MGeometryProperties properties_;
  std::string outputError_;
  double seconds_[static_cast<int>(RoadStage::Count)] = {};
};

}  // namespace Vorpex::Driver
