#include "job/InputMeasures.h"

#include <algorithm>
#include <cmath>

#include "mesh/StlMesh.h"

namespace Vorpex {

namespace {

// The unit scale as the divisor of every conversion to millimetres here.
constexpr double kUnitsPerMm = 10000.0;

}  // namespace

MContactLoadLimits ComputeContactLoadLimits(int32_t contactWidth, const MEngineSettings& settings) {
  const double x = contactWidth / kUnitsPerMm;
  const double e = settings.YoungModulusSolidPhaseNonUVFinished * 0.7 * settings.TensileStrain;
  const int32_t edge =
      settings.Grid.EdgeThickness != 0 ? settings.Grid.EdgeThickness : settings.Machine.LaserBeamDiameter;
  const double c = edge / kUnitsPerMm;
  const double m = std::min(x, c);
  MContactLoadLimits limits;
  limits.MomentCapacity =
      std::min((m * x + x * x - m * m) * m * e * 0.25, (3 * x * x - m * m) * m * e / 6 / std::sqrt(2.0)) *
      kUnitsPerMm;
  limits.Area = (2 * x * m - m * m) * kUnitsPerMm * kUnitsPerMm * 0.8;
  return limits;
}

MMeshBounds GetMeshBounds(const MStlBase& mesh) {
  MMeshBounds box;
  for (const auto* e = mesh.Points().First; e != nullptr; e = e->Next) {
    const MStlPoint& p = e->Data;
    box.MinX = std::min(box.MinX, p.X);
    box.MaxX = std::max(box.MaxX, p.X);
    box.MinY = std::min(box.MinY, p.Y);
    box.MaxY = std::max(box.MaxY, p.Y);
    box.MinZ = std::min(box.MinZ, p.Z);
    box.MaxZ = std::max(box.MaxZ, p.Z);
  }
  return box;
}

void AddTriangleArea(double& area, const int32_t a[3], const int32_t b[3], const int32_t c[3]) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

void AddTetrahedronVolume(double& volume, const int32_t a[3], const int32_t b[3], const int32_t c[3]) {
  const double ax = a[0], ay = a[1], az = a[2];
  const double bx = b[0], by = b[1], bz = b[2];
  const double cx = c[0], cy = c[1], cz = c[2];
  const double det = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
  volume += det / 6.0;
}

MMeshMeasures MeasureMesh(const MStlBase& mesh) {
  MMeshMeasures measures;
  for (const auto* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    int32_t corner[3][3];
    for (int k = 0; k < 3; ++k) {
      const MStlPoint& p = *t->Data.Corner[k];
      corner[k][0] = p.X;
      corner[k][1] = p.Y;
      corner[k][2] = p.Z;
    }
    AddTriangleArea(measures.Area, corner[0], corner[1], corner[2]);
    AddTetrahedronVolume(measures.Volume, corner[0], corner[1], corner[2]);
    ++measures.Triangles;
  }
  return measures;
}

}  // namespace Vorpex
