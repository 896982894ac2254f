#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/detail/BulkLoader.h"

#include <string>
#include <typeinfo>

namespace Vorpex {

namespace {

// Above this many facets the records come block by block as the read goes,
// so a header that claims a huge count reserves nothing up front.
constexpr uint64_t kReserveLimit = 1000000;

}  // namespace

MStlRawTriangleTargetStandard::MStlRawTriangleTargetStandard(MStlBase& mesh) : Mesh(mesh) {}

MStlRawTriangleTargetStandard::~MStlRawTriangleTargetStandard() = default;

void MStlRawTriangleTargetStandard::Begin(const StlHeaderInfo& info) {
  UseColours = info.UseColours;
  Loader.reset();
  if (info.FacetCount < kReserveLimit) Mesh.ReserveTriangles(info.FacetCount);
  Mesh.SetAdjacency(false);
  // A derived mesh may merge in its own AddPoint, which the loader would bypass.
  if (typeid(Mesh) == typeid(MStlBase)) Loader = std::make_unique<detail::BulkLoader>(Mesh, info.FacetCount);
}

bool MStlRawTriangleTargetStandard::AddTriangle(const StlRawTriangle& triangle) {
  const int32_t tag = UseColours != 0 ? triangle.Colour : kStlNoColour;
  if (Loader != nullptr && !Loader->Finished()) {
    return Loader->AddFacet(triangle.Vertex, tag) == detail::BulkLoader::Outcome::Taken;
  }
  MStlPoint* corners[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t* v = triangle.Vertex[i];
    corners[i] = Mesh.AddPoint(v[0], v[1], v[2]);
  }
  MStlTriangleRecord* t = Mesh.AddTriangle(corners[0], corners[1], corners[2]);
  if (t == nullptr) return false;
  t->Data.Tag = tag;
  return true;
}

void MStlRawTriangleTargetStandard::Prefetch(const StlRawTriangle& triangle) {
  if (Loader != nullptr && !Loader->Finished()) Loader->Prefetch(triangle.Vertex);
}

bool MStlRawTriangleTargetStandard::BeginSolid(const std::string&) { return true; }

void MStlRawTriangleTargetStandard::End() {
  if (Loader != nullptr) {
    Loader->Finish();
    Loader.reset();
  }
  Mesh.SetAdjacency(true);
  Mesh.ShrinkAdjacency();
}

std::wstring MStlRawTriangleTargetStandard::FailureText() const {
  // While the loader collects, the mesh's error is from before the read; a
  // refusal finishes the loader.
  if (Loader != nullptr && !Loader->Finished()) return {};
  if (Mesh.Error() != MStlMeshError::VertexTriangleLimit) return {};
  const MStlPoint& p = Mesh.ErrorVertex();
  return L"the vertex at (" + std::to_wstring(p.X) + L", " + std::to_wstring(p.Y) + L", " +
         std::to_wstring(p.Z) + L") internal units is shared by more than " +
         std::to_wstring(kStlMaxTrianglesPerVertex) + L" triangles, more than the mesh can hold";
}

void MStlReader::SetTarget(MStlBase& mesh) { Target = std::make_shared<MStlRawTriangleTargetStandard>(mesh); }

}  // namespace Vorpex
