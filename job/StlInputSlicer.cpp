#include "job/StlInputSlicer.h"

#include <utility>

#include "mesh/SliceMeshToSliceFile.h"

namespace Vorpex {

StlInputSlicer::StlInputSlicer(MStlBase& mesh, std::wstring path, int32_t layerThickness, int32_t slicePosition,
                               int32_t halfBeam)
    : mesh_(mesh),
      path_(std::move(path)),
      layerThickness_(layerThickness),
      slicePosition_(slicePosition),
      halfBeam_(halfBeam) {}

bool StlInputSlicer::SliceToFile(int32_t zMin, int32_t zMax) {
  manifold_ = true;
  if (layerThickness_ <= 0) return false;
  const int result = SliceMeshToSliceFile(mesh_, layerThickness_, slicePosition_, halfBeam_, zMin, zMax, path_,
                                          &manifold_);
  return result == SliceMeshOk && manifold_;
}

}  // namespace Vorpex
