#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/detail/VertexCache.h"

#include <string>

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
  Cache = std::make_unique<detail::VertexCache>(Mesh);
  if (info.FacetCount < kReserveLimit) Mesh.ReserveTriangles(info.FacetCount);
  Mesh.SetAdjacency(false);
}

bool MStlRawTriangleTargetStandard::AddTriangle(const StlRawTriangle& triangle) {
  MStlPoint* corners[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t* v = triangle.Vertex[i];
    corners[i] = Cache != nullptr ? Cache->AddPoint(v[0], v[1], v[2]) : Mesh.AddPoint(v[0], v[1], v[2]);
  }
  MStlTriangleRecord* t = Mesh.AddTriangle(corners[0], corners[1], corners[2]);
  if (t == nullptr) return false;
  t->Data.Tag = UseColours != 0 ? triangle.Colour : kStlNoColour;
  return true;
}

bool MStlRawTriangleTargetStandard::BeginSolid(const std::string&) { return true; }

void MStlRawTriangleTargetStandard::End() {
  Cache.reset();
  Mesh.SetAdjacency(true);
  Mesh.ShrinkAdjacency();
}

std::wstring MStlRawTriangleTargetStandard::FailureText() const {
  if (Mesh.Error() != MStlMeshError::VertexTriangleLimit) return {};
  const MStlPoint& p = Mesh.ErrorVertex();
  return L"the vertex at (" + std::to_wstring(p.X) + L", " + std::to_wstring(p.Y) + L", " +
         std::to_wstring(p.Z) + L") internal units is shared by more than " +
         std::to_wstring(kStlMaxTrianglesPerVertex) + L" triangles, more than the mesh can hold";
}

void MStlRawTriangleTargetStlBase::Begin(const StlHeaderInfo& info) {
  Standard = std::make_shared<MStlRawTriangleTargetStandard>(Mesh);
  Standard->Begin(info);
}

bool MStlRawTriangleTargetStlBase::AddTriangle(const StlRawTriangle& triangle) {
  return Standard != nullptr && Standard->AddTriangle(triangle);
}

bool MStlRawTriangleTargetStlBase::BeginSolid(const std::string& name) {
  return Standard != nullptr && Standard->BeginSolid(name);
}

void MStlRawTriangleTargetStlBase::End() {
  if (Standard != nullptr) Standard->End();
}

std::wstring MStlRawTriangleTargetStlBase::FailureText() const {
  return Standard != nullptr ? Standard->FailureText() : std::wstring();
}

void MStlReader::SetTarget(MStlBase& mesh) { Target = std::make_shared<MStlRawTriangleTargetStlBase>(mesh); }

}  // namespace Vorpex
