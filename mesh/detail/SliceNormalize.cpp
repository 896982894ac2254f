#include "mesh/detail/SliceNormalize.h"

#include "geometry/ContourNormalizer.h"
#include "geometry/Border.h"

namespace Vorpex::detail {

void NormalizeSliceContours(M2DSliceContourLayer& layer) {
  if (layer.ContourCount == 0) return;
  // The normaliser works on the engine's region type; the result comes back
  // into the same layer, over the layer's own point pool.
  Border region;
  CopyContoursToBorder(layer, region);
  Boolean2D::MContourNormalizer normalizer;
  normalizer.Normalize(region);
  CopyContoursFromBorder(region, layer);
}

}  // namespace Vorpex::detail
