// The baseplate STL (lattice/output/BaseplateStl.h).

#include "lattice/output/BaseplateStl.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "geometry/Triangulation.h"
#include "lattice/output/StlOutputFormat.h"
#include "mesh/StlTriangleTarget.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"

namespace Vorpex {

namespace {

// Every point of the border stands for the mesh vertex at its x, y and z.
void StandAt(MStlBase& mesh, Border& border, int32_t z) {
  for (BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    BorderPoint* p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) p->User = mesh.AddPoint(p->X, p->Y, z);
  }
}

MStlPoint* VertexOf(const BorderPoint* p) { return static_cast<MStlPoint*>(p->User); }

// The wall band of every contour, from its vertices up by height (the
// height taken from each contour's first vertex); every point then stands
// for its top vertex. Clockwise outer contours give outward facets.
void RaiseWalls(MStlBase& mesh, Border& border, int32_t height) {
  for (BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    if (c->FirstPoint == nullptr) continue;
    const int32_t z = VertexOf(c->FirstPoint)->Z + height;
    std::vector<MStlPoint*> bottom;
    std::vector<MStlPoint*> top;
    BorderPoint* p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
      bottom.push_back(VertexOf(p));
      top.push_back(mesh.AddPoint(p->X, p->Y, z));
    }
    const size_t n = bottom.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t next = (k + 1) % n;
      mesh.AddTriangle(bottom[k], top[k], bottom[next]);
      mesh.AddTriangle(bottom[next], top[k], top[next]);
    }
    p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) p->User = top[k];
  }
}

}  // namespace

bool BuildBaseplateMesh(MStlBase& mesh, const MBorderLayerStack& layers) {
  mesh.Clear();
  const size_t m = layers.Layers.size();
  if (m == 0) return true;
  const int32_t z0 = layers.FirstZ;
  const int32_t t = layers.LayerStep;
  MStlTriangleTarget target(mesh);
  auto work = std::make_unique<Border>();
  auto next = std::make_unique<Border>();
  work->CopyFrom(layers.Layers[0]);
  StandAt(mesh, *work, z0);
  TriangulateBorders(target, AddCapTriangleReversed, work.get(), nullptr);
  RaiseWalls(mesh, *work, t);
  for (size_t k = 1; k < m; ++k) {
    if (AbortRequested().load() != 0) {
      mesh.Clear();
      return false;
    }
    next->CopyFrom(layers.Layers[k]);
    StandAt(mesh, *next, static_cast<int32_t>(int64_t{z0} + static_cast<int64_t>(k + 1) * t));
    TriangulateBorders(target, AddCapTriangle, work.get(), next.get());
    std::swap(work, next);
  }
  TriangulateBorders(target, AddCapTriangle, work.get(), nullptr);
  // Layers of one outline leave vertices in the middle of flat walls, and
  // a top or bottom cap keeps every outline point: collapse them all.
  SimplifyFlatVertexFans(mesh, z0, INT32_MAX);
  return true;
}

bool WriteBaseplate(MStlBinaryWriter& writer, const MBorderLayerStack& layers) {
  if (layers.Layers.empty()) return true;
  MStlBase mesh;
  if (!BuildBaseplateMesh(mesh, layers)) return false;
  if (!writer.WriteHeader(true)) return false;
  for (const auto* e = mesh.Triangles().First; e != nullptr; e = e->Next) {
    const MStlTriangle& tri = e->Data;
    int32_t corners[3][3];
    for (int k = 0; k < 3; ++k) {
      corners[k][0] = tri.Corner[k]->X;
      corners[k][1] = tri.Corner[k]->Y;
      corners[k][2] = tri.Corner[k]->Z;
    }
    if (!writer.AddTriangle(corners[0], corners[1], corners[2], tri.Tag)) return false;
  }
  return writer.Finish();
}

bool WriteBaseplateFile(const std::filesystem::path& path, const MBorderLayerStack& layers, double scale,
                        bool colours) {
  Platform::MFileReplacement replacement(path);
  if (!replacement.Open()) return false;
  const int fd = ::dup(replacement.Descriptor());
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  {
    std::vector<unsigned char> buffer(1u << 20);
    MStlBinaryWriter writer(file, scale, colours);
    ok = writer.SetBuffer(buffer.data(), buffer.size()) && WriteBaseplate(writer, layers);
    ok = std::fflush(file) == 0 && std::ferror(file) == 0 && ok;
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    replacement.Abandon();
    return false;
  }
  return replacement.Commit();
}

}  // namespace Vorpex
