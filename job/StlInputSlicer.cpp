#include "job/StlInputSlicer.h"

#include <utility>

#include "job/InputMeasures.h"
#include "job/ResultCodes.h"
#include "job/detail/FailurePlaces.h"
#include "mesh/SliceMeshToSliceFile.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "runlog/Logger.h"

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
  result_ = SliceMeshFileError;
  if (layerThickness_ <= 0) return false;
  result_ = SliceMeshToSliceFile(mesh_, layerThickness_, slicePosition_, halfBeam_, zMin, zMax, path_, &manifold_,
                                 &openAt_);
  return result_ == SliceMeshOk && manifold_;
}

void StlInputSlicer::CheckSurface(int32_t zMin, int32_t zMax) {
  if (!mesh_.Adjacency()) mesh_.SetAdjacency(true);
  faults_ = FindSurfaceFaults(mesh_);
  crossed_ = false;
  const MMeshLayerGrid grid = MeshLayerGrid(layerThickness_, slicePosition_, zMin, zMax);
  firstLayerZ_ = grid.CutHeight(0);
  int64_t first = -1;
  for (const std::vector<MMeshEdge>* list : {&faults_.Holes, &faults_.Reversed}) {
    for (const MMeshEdge& edge : *list) {
      const int64_t layer = grid.FirstCutIn(edge.Low[2], edge.High[2]);
      if (layer >= 0 && (first < 0 || layer < first)) first = layer;
    }
  }
  if (first < 0) return;
  crossed_ = true;
  crossingZ_ = grid.CutHeight(first);
}

std::vector<std::wstring> StlInputSlicer::FaultLines() const {
  using detail::MeshEdgeText;
  std::vector<std::wstring> lines;
  const size_t holes = faults_.Holes.size();
  const size_t reversed = faults_.Reversed.size();
  if (holes != 0) {
    lines.push_back(std::to_wstring(holes) + (holes == 1 ? L" edge with one facet" : L" edges with one facet") +
                    L", holes in the surface; the first " + MeshEdgeText(faults_.Holes.front()));
  }
  if (reversed != 0) {
    lines.push_back(std::to_wstring(reversed) +
                    (reversed == 1 ? L" edge that two facets run" : L" edges that two facets run") +
                    L" the same way, facets facing the wrong way (they are not turned round); the first " +
                    MeshEdgeText(faults_.Reversed.front()));
  }
  return lines;
}

std::wstring StlInputSlicer::OpenPlace() const {
  using detail::RunLength;
  using detail::RunUnit;
  if (!crossed_) {
    return L"the layer at z " + RunLength(openAt_.Z) + L" " + RunUnit() + L" holds an open contour ending at x " +
           RunLength(openAt_.X) + L", y " + RunLength(openAt_.Y) + L" " + RunUnit();
  }
  std::wstring place;
  for (const std::wstring& line : FaultLines()) place += line + L"\n";
  return place + L"the layer at z " + RunLength(crossingZ_) + L" " + RunUnit() + L" is the first that crosses them";
}

std::wstring StlInputSlicer::BeyondLimitPlace() const {
  return L"the layer at z " + detail::RunLength(openAt_.Z) + L" " + detail::RunUnit() +
         L" would reach beyond the coordinate limit of " + detail::CoordinateLimitText();
}

void RecordUncrossedFaults(VorpexLogger& logger, const StlInputSlicer& slicer, const std::wstring& fileLine) {
  std::vector<std::wstring> lines = slicer.FaultLines();
  lines.insert(lines.begin(), fileLine);
  lines.push_back(L"The part is sliced as it is; placed where a layer crosses them, it would be refused");
  RecordRunWarning(logger, L"The mesh has faults that no layer crosses", std::move(lines));
}

std::wstring StlReadPlace(const MStlReader& reader) {
  return reader.CauseText().empty() ? std::wstring(L"the file holds no facets") : reader.CauseText();
}

bool FacesInwards(const MStlBase& mesh) { return MeasureMesh(mesh).Volume < 0; }

}  // namespace Vorpex
