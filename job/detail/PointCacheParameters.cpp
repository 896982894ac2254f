/*
 * Gathers the settings that a part's cached points depend on into one block of plain numbers,
 * taking some from the run and some from the part. The part's shared data must be there already,
 * since the layer step comes from it.
 */
#include "job/detail/PointCacheParameters.h"

namespace Vorpex::detail {

uint32_t WindowLength(int32_t penetration, int32_t layerStep) {
  if (penetration <= 0 || layerStep <= 0) return 0;
  // Rounds up: 1200 over a step of 500 gives 1699 / 500 = 3, and 1000 gives 1499 / 500 = 2. The
  // 64-bit sum cannot overflow.
  return static_cast<uint32_t>((int64_t{penetration} + layerStep - 1) / layerStep);
}

MPointCacheParameters PartCacheParameters(const MInput& input, const MInputPart& part, bool withCrc) {
  const MPointDistributionSettings& pd = part.PointDistribution;
  const MTopConnectionSettings& top = part.TopConnection;
  MPointCacheParameters block;
  block.LaserBeamDiameter = static_cast<uint32_t>(input.Settings.Machine.LaserBeamDiameter);
  block.MinimumSelfSupportAngle = pd.MinimumSelfSupportAngle;
  block.PointInfluenceRegion = static_cast<uint32_t>(pd.PointInfluenceRegion);
  block.BorderPointInfluenceRegion = static_cast<uint32_t>(pd.BorderPointInfluenceRegion);
  block.NoSupportOffset = static_cast<uint32_t>(pd.NoSupportOffset);
  block.XYOffset = static_cast<uint32_t>(pd.XYOffset);
  block.WindowLength = WindowLength(top.Penetration, part.SharedData->LayerStep());
  block.BorderPointContactWidth = static_cast<uint32_t>(top.BorderPointContactWidth);
  block.InteriorPointContactWidth = static_cast<uint32_t>(top.InteriorPointContactWidth);
  block.AnchorContactWidth = static_cast<uint32_t>(top.AnchorContactWidth);
  block.LayerThickness = static_cast<uint32_t>(input.Settings.StlInput.LayerThickness);
  block.SlicePosition = static_cast<uint32_t>(input.Settings.StlInput.SlicePosition);
  // Without the CRC the input file is not read here, and the 0 says nothing about its content.
  block.InputCrc = withCrc ? FileCrc32(part.InputPath) : 0;
  return block;
}

}  // namespace Vorpex::detail
