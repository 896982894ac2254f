/*
 * Builds the records of one run and fills its lists before the stages use them. A part takes over
 * its paths and its own settings and starts with an empty layer store. The run keeps its parts
 * sorted by input size as they are added.
 */
#include "job/RunRecords.h"

#include <algorithm>
#include <utility>

#include "geometry/EngineSwitches.h"

namespace Vorpex {

// Members initialise in declaration order, so each flag tests its path before the next line moves
// that string away; declaring a path ahead of its flag would break this.
MInputPart::MInputPart(std::wstring inputPath, uint64_t inputSize, const MEngineSettings& partSettings,
                       std::wstring reusePointsPath, std::wstring writePointsPath, std::wstring noSupportZonePath)
    : InputPath(std::move(inputPath)),
      InputSize(inputSize),
      HasReusePoints(!reusePointsPath.empty()),
      ReusePointsPath(std::move(reusePointsPath)),
      HasWritePoints(!writePointsPath.empty()),
      WritePointsPath(std::move(writePointsPath)),
      HasNoSupportZone(!noSupportZonePath.empty()),
      NoSupportZonePath(std::move(noSupportZonePath)),
      PointDistribution(partSettings.PointDistribution),
      TopConnection(partSettings.TopConnection),
      BottomConnection(partSettings.BottomConnection),
      SharedData(std::make_unique<MSharedData>()) {}

MGenerationRun::MGenerationRun() : Settings(Input.Settings), ColoredStl(Input.ColoredStl) {
  SetEngineSwitchesForRun();
}

void MGenerationRun::AddPart(MInputPart part) {
  const uint64_t size = part.InputSize;
  std::vector<MInputPart>& parts = Input.Parts;
  // With sizes 50 and 30 present, 40 goes between them and another 30 goes last.
  const auto before =
      std::find_if(parts.begin(), parts.end(), [size](const MInputPart& p) { return p.InputSize < size; });
  parts.insert(before, std::move(part));
  Input.TotalInputSize += size;
}

void MGenerationRun::AddOutput(const std::wstring& path, int32_t splitByComponent) {
  Outputs.push_back(JobOutput{path, splitByComponent});
}

}  // namespace Vorpex
