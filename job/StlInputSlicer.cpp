#include "job/StlInputSlicer.h"

#include <array>
#include <iterator>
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
  layerCounts_ = {};
  result_ = SliceMeshToSliceFile(mesh_, layerThickness_, slicePosition_, halfBeam_, zMin, zMax, path_, &manifold_,
                                 &openAt_, &layerCounts_, &fileError_);
  return result_ == SliceMeshOk && manifold_;
}

namespace {

// The kinds of faulty edges in the order their lines are shown.
struct FaultKind {
  std::vector<MMeshEdge> MSurfaceFaults::*List;
  const wchar_t* One;    // "an edge ..." as the layer's line names it
  const wchar_t* Count;  // after the count, singular and plural
  const wchar_t* Counts;
  const wchar_t* Meaning;
};

constexpr FaultKind kFaultKinds[] = {
    {&MSurfaceFaults::Holes, L"an edge with one facet", L" edge with one facet", L" edges with one facet",
     L", holes in the surface"},
    {&MSurfaceFaults::Reversed, L"an edge that two facets run the same way", L" edge that two facets run the same way",
     L" edges that two facets run the same way", L", facets facing the wrong way (they are not turned round)"},
    {&MSurfaceFaults::Branching, L"an edge shared by more than two facets", L" edge shared by more than two facets",
     L" edges shared by more than two facets", L", where surfaces branch or a facet lies twice"},
};

// (z, x, y) of the lower end, then of the upper end: the order of the
// fault lists.
bool EdgeBefore(const MMeshEdge& a, const MMeshEdge& b) {
  const auto key = [](const MMeshEdge& e) {
    return std::array<int32_t, 6>{e.Low[2], e.Low[0], e.Low[1], e.High[2], e.High[0], e.High[1]};
  };
  return key(a) < key(b);
}

// The kinds' lines; a kind whose first edge is `named` (already shown) is
// counted without it.
std::vector<std::wstring> KindLines(const MSurfaceFaults& faults, const MMeshEdge* named) {
  std::vector<std::wstring> lines;
  for (const FaultKind& kind : kFaultKinds) {
    const std::vector<MMeshEdge>& list = faults.*kind.List;
    if (list.empty()) continue;
    std::wstring line = std::to_wstring(list.size()) + (list.size() == 1 ? kind.Count : kind.Counts) + kind.Meaning;
    if (named == nullptr || !(list.front() == *named)) line += L"; the first " + detail::MeshEdgeText(list.front());
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

void StlInputSlicer::CheckSurface(int32_t zMin, int32_t zMax) {
  if (!mesh_.Adjacency()) mesh_.SetAdjacency(true);
  faults_ = FindSurfaceFaults(mesh_);
  crossed_ = false;
  const MMeshLayerGrid grid = MeshLayerGrid(layerThickness_, slicePosition_, zMin, zMax);
  firstLayerZ_ = grid.CutHeight(0);
  // No layer crosses an edge before its own first: the edges the lowest
  // crossing layer crosses are those whose first layer it is.
  int64_t first = -1;
  for (int kind = 0; kind < static_cast<int>(std::size(kFaultKinds)); ++kind) {
    for (const MMeshEdge& edge : faults_.*kFaultKinds[kind].List) {
      const int64_t layer = grid.FirstCutIn(edge.Low[2], edge.High[2]);
      if (layer < 0 || (first >= 0 && layer > first)) continue;
      if (layer < first || first < 0 || EdgeBefore(edge, crossedEdge_)) {
        crossedEdge_ = edge;
        crossedKind_ = kind;
      }
      first = layer;
    }
  }
  if (first < 0) return;
  crossed_ = true;
  crossingZ_ = grid.CutHeight(first);
}

std::vector<std::wstring> StlInputSlicer::FaultLines() const { return KindLines(faults_, nullptr); }

std::wstring StlInputSlicer::OpenPlace() const {
  using detail::RunLength;
  using detail::RunUnit;
  if (!crossed_) {
    return L"the layer at z " + RunLength(openAt_.Z) + L" " + RunUnit() + L" holds an open contour ending at x " +
           RunLength(openAt_.X) + L", y " + RunLength(openAt_.Y) + L" " + RunUnit();
  }
  // The edge the layer fails at comes first: the first edge of the whole
  // part may lie where no layer crosses it.
  std::wstring place = L"the layer at z " + RunLength(crossingZ_) + L" " + RunUnit() +
                       L" is the first that crosses a faulty edge: " + kFaultKinds[crossedKind_].One + L" " +
                       detail::MeshEdgeText(crossedEdge_);
  for (const std::wstring& line : KindLines(faults_, &crossedEdge_)) place += L"\n" + line;
  return place;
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
