#pragma once

// A generated torus as binary STL bytes, for tests that slice a real part and
// for the benchmarks. Standard library only.

#include <cmath>
#include <cstdint>
#include <string>

namespace Vorpex::testing {

// Triangles per torus: 2 * rings * segments.
struct TorusSize {
  int Rings, Segments;
};

inline TorusSize SizeFor(int64_t triangles) {
  const int segments = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 4.0));
  return {static_cast<int>(triangles / (2 * segments)), segments};
}

// Binary STL bytes of a torus of major radius 40 mm and minor radius 15 mm,
// about `triangles` facets, counter-clockwise seen from outside, with normals.
inline std::string TorusStl(int64_t triangles) {
  const TorusSize size = SizeFor(triangles);
  auto point = [&](int i, int j, float* p) {
    const double u = 2.0 * M_PI * (i % size.Rings) / size.Rings;
    const double v = 2.0 * M_PI * (j % size.Segments) / size.Segments;
    p[0] = static_cast<float>((40.0 + 15.0 * std::cos(v)) * std::cos(u));
    p[1] = static_cast<float>((40.0 + 15.0 * std::cos(v)) * std::sin(u));
    p[2] = static_cast<float>(15.0 * std::sin(v));
  };
  const uint32_t count = static_cast<uint32_t>(2LL * size.Rings * size.Segments);
  std::string bytes(80, ' ');
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  bytes.reserve(84 + 50ull * count);
  auto put = [&bytes](const float* v) { bytes.append(reinterpret_cast<const char*>(v), 12); };
  auto facet = [&](const float* a, const float* b, const float* c) {
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& x : n) x /= length;
    put(n);
    put(a);
    put(b);
    put(c);
    bytes.append(2, '\0');
  };
  for (int i = 0; i < size.Rings; ++i) {
    for (int j = 0; j < size.Segments; ++j) {
      float p00[3], p10[3], p11[3], p01[3];
      point(i, j, p00);
      point(i + 1, j, p10);
      point(i + 1, j + 1, p11);
      point(i, j + 1, p01);
      facet(p00, p10, p11);
      facet(p00, p11, p01);
    }
  }
  return bytes;
}

}  // namespace Vorpex::testing
