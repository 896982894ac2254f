#pragma once

// A generated mushroom as binary STL bytes, for benchmarks: a stem of radius
// 4 mm from z 0 to 22 mm under a dome of radius 15 mm centred at z 20 (its
// flat underside overhangs), and a sphere of radius 5 mm at (30, 0, 15)
// floating beside it. Standard library only.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace bench {

// Binary STL bytes built facet by facet (mm), normals from the corners.
class StlBytes {
 public:
  StlBytes() : bytes_(84, '\0') {}
  using P = std::array<double, 3>;
  void Facet(const P& a, const P& b, const P& c) {
    const P u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    P n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0) return;  // a pole's degenerate corner
    for (double& x : n) x /= length;
    for (const P* v : std::initializer_list<const P*>{&n, &a, &b, &c}) {
      for (double x : *v) {
        const float f = static_cast<float>(x);
        bytes_.append(reinterpret_cast<const char*>(&f), 4);
      }
    }
    bytes_.append(2, '\0');
    ++count_;
  }
  std::string Finish() {
    std::memcpy(bytes_.data() + 80, &count_, 4);
    return bytes_;
  }

 private:
  std::string bytes_;
  uint32_t count_ = 0;
};

// Sphere of radius r about c; rows from the top pole (0) to the bottom (n),
// or only to the equator (n / 2) closed by a flat disk when half is set.
inline void Sphere(StlBytes& out, StlBytes::P c, double r, int n, int m, bool half) {
  auto at = [&](int i, int j) {
    const double t = M_PI * i / n, f = 2 * M_PI * (j % m) / m;
    return StlBytes::P{c[0] + r * std::sin(t) * std::cos(f), c[1] + r * std::sin(t) * std::sin(f),
                       c[2] + r * std::cos(t)};
  };
  const int rows = half ? n / 2 : n;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < m; ++j) {
      out.Facet(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      out.Facet(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  if (half) {
    for (int j = 0; j < m; ++j) out.Facet(c, at(rows, j + 1), at(rows, j));
  }
}

// Upright cylinder of radius r about the z axis from z0 to z1.
inline void Cylinder(StlBytes& out, double r, double z0, double z1, int m) {
  auto at = [&](int j, double z) {
    const double f = 2 * M_PI * (j % m) / m;
    return StlBytes::P{r * std::cos(f), r * std::sin(f), z};
  };
  for (int j = 0; j < m; ++j) {
    out.Facet(at(j, z0), at(j + 1, z0), at(j + 1, z1));
    out.Facet(at(j, z0), at(j + 1, z1), at(j, z1));
    out.Facet({0, 0, z1}, at(j, z1), at(j + 1, z1));
    out.Facet({0, 0, z0}, at(j + 1, z0), at(j, z0));
  }
}

// The mushroom with about 77000 facets times detail squared (detail 1:
// dome of 160 x 320, sphere of 80 x 160 facet rows and columns).
inline std::string MushroomStl(int detail = 1) {
  StlBytes out;
  Cylinder(out, 4, 0, 22, 96 * detail);  // reaches into the dome
  Sphere(out, {0, 0, 20}, 15, 160 * detail, 320 * detail, true);
  Sphere(out, {30, 0, 15}, 5, 80 * detail, 160 * detail, false);
  return out.Finish();
}

// The same STL bytes moved by (dx, dy, dz) mm.
inline std::string MovedStl(std::string bytes, float dx, float dy, float dz) {
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  for (uint64_t k = 0; k < count; ++k) {
    char* vertices = bytes.data() + 84 + 50 * k + 12;
    for (int v = 0; v < 3; ++v) {
      const float shift[3] = {dx, dy, dz};
      for (int a = 0; a < 3; ++a) {
        float x = 0;
        std::memcpy(&x, vertices + 12 * v + 4 * a, 4);
        x += shift[a];
        std::memcpy(vertices + 12 * v + 4 * a, &x, 4);
      }
    }
  }
  return bytes;
}

}  // namespace bench
