/*
 * Takes a slice format object through a complete write and offers small helpers for slice heights
 * and dates.
 */
#include "mesh/tests/support/SliceFileWriting.h"

#include <cstdio>
#include <ctime>

namespace Vorpex::testing {

bool WriteSliceFile(I2DSliceIO& io, const std::wstring& path, const std::vector<std::vector<M2DSlice*>>& layers,
                    const MSliceLayerKinds& kinds, int32_t resolution, int32_t unitScale) {
  if (!io.Open(path, 1) || !io.WriteHeader(kinds, unitScale, resolution)) return false;
  bool ok = true;
  // WriteLayer stands before the && so that later layers are still written after one has failed.
  for (const auto& slices : layers) ok = io.WriteLayer(kinds, slices) && ok;
  ok = io.DoWriteEnd() && ok;
  io.File().Close();
  return io.DoFinalize() && ok && io.File().GetError() == 0;
}

void SetSliceZ(M2DSlice& slice, int32_t z) {
  slice.Height.Z = z;
  slice.Height.Update();
}

std::string LocalDateDdMmYy() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 gives 050324.
  std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_mday, local.tm_mon + 1, local.tm_year % 100);
  return text;
}

}  // namespace Vorpex::testing
