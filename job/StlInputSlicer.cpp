#include "job/StlInputSlicer.h"

#include <utility>

#include "job/InputMeasures.h"
#include "job/detail/FailurePlaces.h"
#include "mesh/MeshSlicer.h"
#include "mesh/SliceMeshToSliceFile.h"
#include "mesh/StlReader.h"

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
  aborted_ = false;
  if (layerThickness_ <= 0) return false;
  const int result = SliceMeshToSliceFile(mesh_, layerThickness_, slicePosition_, halfBeam_, zMin, zMax, path_,
                                          &manifold_, &openAt_);
  aborted_ = result == SliceMeshAborted;
  return result == SliceMeshOk && manifold_;
}

std::wstring StlInputSlicer::OpenPlace() const {
  using detail::RunLength;
  const uint64_t edges = CountOpenEdges(mesh_);
  return std::to_wstring(edges) + (edges == 1 ? L" open edge" : L" open edges") + L"; the first open layer is at z " +
         RunLength(openAt_.Z) + L" " + detail::RunUnit() + L", where an open contour ends at x " +
         RunLength(openAt_.X) + L", y " + RunLength(openAt_.Y) + L" " + detail::RunUnit();
}

std::wstring StlReadPlace(const MStlReader& reader) {
  return reader.CauseText().empty() ? std::wstring(L"the file holds no facets") : reader.CauseText();
}

bool FacesInwards(const MStlBase& mesh) { return MeasureMesh(mesh).Volume < 0; }

}  // namespace Vorpex
