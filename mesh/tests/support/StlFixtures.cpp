/*
 * Builds small meshes as facet lists, turns such lists into binary or ASCII STL bytes, and keeps
 * bytes in temporary files. Boxes and tubes are put together from Quad, the round and wavy shapes
 * facet by facet from Tri. Facet order matters between these functions: Box appends its faces in a
 * fixed order, and the shapes that open or recut a cube erase facets by index. Both encoders keep
 * the list's order and write zero normals, so a facet's orientation is carried by its corner order
 * alone.
 */
#include "mesh/tests/support/StlFixtures.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace Vorpex::test {

namespace {

using P = std::array<float, 3>;

Facet Tri(P a, P b, P c, uint16_t attribute = 0) { return Facet{{a, b, c}, attribute}; }

// Two facets of the quad a b c d (counter-clockwise seen from outside).
void Quad(std::vector<Facet>& out, P a, P b, P c, P d) {
  // Both halves run along the diagonal a-c in opposite directions, so they keep the quad's
  // orientation and close against each other.
  out.push_back(Tri(a, b, c));
  out.push_back(Tri(a, c, d));
}

void PutU32(std::string& out, uint32_t v) {
  // Shifting puts the lowest byte first whatever the host's byte order: 12 becomes 0C 00 00 00.
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

void PutFloat(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  PutU32(out, bits);
}

// Shortest decimal text that reads back to the same float, whatever the locale.
std::string FloatText(float f) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  // to_chars writes no terminating NUL, so the text's end comes from r.ptr.
  return std::string(buf, r.ptr);
}

}  // namespace

std::vector<Facet> Cube(float s, P o) { return Box(o[0], o[1], o[2], o[0] + s, o[1] + s, o[2] + s); }

// Each Quad adds two facets, so bottom is 0-1, top 2-3, front 4-5, back 6-7, left 8-9 and right
// 10-11. CubeWithHole and CubeAroundFrontTriangle rely on these indices; reordering the faces
// would make them remove the wrong ones.
std::vector<Facet> Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  std::vector<Facet> f;
  Quad(f, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0});  // bottom, -z
  Quad(f, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});  // top, +z
  Quad(f, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});  // front, -y
  Quad(f, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0});  // back, +y
  Quad(f, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0});  // left, -x
  Quad(f, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1});  // right, +x
  return f;
}

std::vector<Facet> SquareTube(float x0, float y0, float x1, float y1, float bx0, float by0, float bx1, float by1,
                              float z0, float z1) {
  // Both squares counter-clockwise seen from above.
  const std::array<std::array<float, 2>, 4> outer{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  // Corner i of the bore must lie opposite corner i of the outer square, since the top and bottom
  // quads join them by index. The bore's side faces are turned round by their corner order in
  // Quad, not by listing this square clockwise.
  const std::array<std::array<float, 2>, 4> bore{{{bx0, by0}, {bx1, by0}, {bx1, by1}, {bx0, by1}}};
  std::vector<Facet> f;
  // Each side adds four quads, 8 facets, so four sides give 32; the modulo joins the last side to
  // the first.
  for (size_t i = 0; i < 4; ++i) {
    const auto& [ax, ay] = outer[i];
    const auto& [bx, by] = outer[(i + 1) % 4];
    const auto& [cx, cy] = bore[i];
    const auto& [dx, dy] = bore[(i + 1) % 4];
    Quad(f, {ax, ay, z0}, {bx, by, z0}, {bx, by, z1}, {ax, ay, z1});  // outer side, facing out
    Quad(f, {cx, cy, z0}, {cx, cy, z1}, {dx, dy, z1}, {dx, dy, z0});  // bore side, facing the axis
    Quad(f, {ax, ay, z1}, {bx, by, z1}, {dx, dy, z1}, {cx, cy, z1});  // top, +z
    Quad(f, {ax, ay, z0}, {cx, cy, z0}, {dx, dy, z0}, {bx, by, z0});  // bottom, -z
  }
  return f;
}

std::vector<Facet> Joined(std::vector<std::vector<Facet>> parts) {
  std::vector<Facet> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<Facet> CubeAroundFrontTriangle(float s, P o, float zLow, float zHigh, bool holed) {
  std::vector<Facet> f = Cube(s, o);
  // Ten facets stay. The seven fillers below make 17, and the triangle itself is an 18th when not
  // holed.
  f.erase(f.begin() + 4, f.begin() + 6);  // the front face
  const float y = o[1], x0 = o[0], x1 = o[0] + s, z0 = o[2], z1 = o[2] + s, xm = o[0] + s / 2;
  const P a{x0, y, z0}, b{x1, y, z0}, c{x1, y, z1}, d{x0, y, z1};
  // The triangle must lie inside the face for the fillers to keep their orientation: s above 2, so
  // that q stays left of the right edge, and zLow below zHigh, both between z0 and z1.
  const P p{xm, y, zLow}, q{xm + 1, y, zLow}, r{xm, y, zHigh};
  // Each side of the face to one corner of the triangle, and three fillers;
  // all counter-clockwise seen from the front (x right, z up).
  for (const Facet& t : {Tri(a, b, q), Tri(a, q, p), Tri(b, c, q), Tri(c, r, q), Tri(c, d, r), Tri(d, a, p),
                         Tri(d, p, r)}) {
    f.push_back(t);
  }
  if (!holed) f.push_back(Tri(p, q, r));
  return f;
}

std::vector<Facet> CubeWithHole(float s) {
  std::vector<Facet> f = Cube(s);
  // Facets 2 and 3 are the top, the second face Box appends.
  f.erase(f.begin() + 2, f.begin() + 4);
  return f;
}

std::vector<Facet> TwoTouchingCubes(float s) {
  std::vector<Facet> f = Cube(s);
  // The offset s equals the first cube's far x exactly, so the touching corners are identical
  // floats.
  const std::vector<Facet> second = Cube(s, {s, 0, 0});
  f.insert(f.end(), second.begin(), second.end());
  return f;
}

std::vector<Facet> Fan(uint32_t count, float radius) {
  std::vector<Facet> f;
  f.reserve(count);
  // Ring points on a grid of whole units (scaled by the reader), so that no
  // two ring points merge; count + 1 distinct ring points.
  auto ring = [&](uint32_t i) {
    // Dividing by count + 1 leaves one step open between the last facet and the first: count 3
    // puts points at 0, 90, 180 and 270 degrees and leaves the last quarter empty. Points stay
    // distinct only while the step is well above the 0.001 rounding; radius 100 with 10000 facets
    // steps about 0.063.
    const double a = 2.0 * M_PI * i / (count + 1.0);
    return P{static_cast<float>(std::round(radius * std::cos(a) * 1000.0) / 1000.0),
             static_cast<float>(std::round(radius * std::sin(a) * 1000.0) / 1000.0), 0.0f};
  };
  P previous = ring(0);
  for (uint32_t i = 0; i < count; ++i) {
    const P next = ring(i + 1);
    f.push_back(Tri({0, 0, 0}, previous, next));
    previous = next;
  }
  return f;
}

std::vector<Facet> SphericalShell(float cx, float cy, float outer, float inner, float depth, float foot, int steps,
                                  int sectors) {
  // Angle from the top at which the outer face has dropped by depth: outer 10 and depth 5 give
  // acos(0.5), 60 degrees. Both faces end at this angle, so with inner 8 the inner rim is at foot
  // and the outer rim 1 mm higher.
  const double rim = std::acos((double(outer) - depth) / outer);
  // The sphere's centre: the inner rim, lower than the outer, stands on foot.
  const double centre = foot - inner * std::cos(rim);
  // (radius, z) from the inner top down its face to the rim, then up the
  // outer face to its top: counter-clockwise round the section.
  std::vector<std::array<double, 2>> profile;
  for (int i = 0; i <= steps; ++i) {
    const double a = rim * i / steps;
    profile.push_back({i == 0 ? 0.0 : inner * std::sin(a), centre + inner * std::cos(a)});
  }
  // Starting again at the rim makes the step from the inner to the outer profile the ring that
  // closes the shell's lower edge.
  for (int i = steps; i >= 0; --i) {
    const double a = rim * i / steps;
    profile.push_back({i == 0 ? 0.0 : outer * std::sin(a), centre + outer * std::cos(a)});
  }
  auto at = [&](const std::array<double, 2>& p, int sector) {
    // The modulo gives the last sector the very same floats as the first, so the seam closes
    // without a gap.
    const double a = 2.0 * M_PI * (sector % sectors) / sectors;
    return P{static_cast<float>(cx + p[0] * std::cos(a)), static_cast<float>(cy + p[0] * std::sin(a)),
             static_cast<float>(p[1])};
  };
  std::vector<Facet> f;
  for (size_t k = 0; k + 1 < profile.size(); ++k) {
    for (int j = 0; j < sectors; ++j) {
      const P a0 = at(profile[k], j), a1 = at(profile[k], j + 1);
      const P b0 = at(profile[k + 1], j), b1 = at(profile[k + 1], j + 1);
      // At a pole, radius 0, one of the two facets would have two equal corners and is left out.
      // That leaves 4 * steps * sectors facets in all.
      if (profile[k + 1][0] > 0) f.push_back(Tri(a0, b1, b0));
      if (profile[k][0] > 0) f.push_back(Tri(a0, a1, b1));
    }
  }
  return f;
}

std::vector<Facet> Sheet(int n) {
  // The remainder less 2 runs from -2 to 2, so z runs from -0.5 to 0.5: i 1, j 2 gives 13 % 5 - 2
  // = 1, z 0.25.
  auto at = [n](int i, int j) {
    return P{0.5f * static_cast<float>(i - n / 2), 0.5f * static_cast<float>(j - n / 2),
             0.25f * static_cast<float>((i * 7 + j * 3) % 5 - 2)};
  };
  std::vector<Facet> f;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const uint16_t attribute = static_cast<uint16_t>((i * 131 + j * 17) & 0xFFFF);
      f.push_back(Tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), attribute));
      // Flipping the top bit makes a cell's two attributes differ: 165 and 32933 for i 1, j 2.
      f.push_back(Tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), static_cast<uint16_t>(attribute ^ 0x8000)));
    }
  }
  return f;
}

std::vector<Facet> Shuffled(std::vector<Facet> facets, uint32_t seed) {
  // Fisher-Yates over a 64-bit LCG: std::shuffle's use of the engine is not
  // fixed by the standard.
  uint64_t state = seed;
  for (std::size_t i = facets.size(); i > 1; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    std::swap(facets[i - 1], facets[(state >> 33) % i]);
  }
  return facets;
}

std::vector<Facet> DegenerateFacets() {
  return {Tri({0, 0, 0}, {0, 0, 0}, {1, 0, 0}),   // two equal corners
          Tri({2, 2, 2}, {2, 2, 2}, {2, 2, 2}),   // all equal
          Tri({0, 0, 0}, {1, 1, 1}, {2, 2, 2})};  // collinear, three distinct vertices
}

std::string BinaryStl(const std::vector<Facet>& facets, const std::string& header, int64_t count) {
  std::string out = header.substr(0, 80);
  out.resize(80, '\0');
  // A count that is not negative is stored as given, even if it disagrees with the facets: count 5
  // with one facet still yields 84 + 50 = 134 bytes.
  PutU32(out, count < 0 ? static_cast<uint32_t>(facets.size()) : static_cast<uint32_t>(count));
  for (const Facet& f : facets) {
    for (int k = 0; k < 3; ++k) PutFloat(out, 0.0f);
    for (const auto& corner : f.V) {
      for (float c : corner) PutFloat(out, c);
    }
    // Low byte first, like the other numbers: 0x8001 is written as 01 80.
    out += static_cast<char>(f.Attribute & 0xFF);
    out += static_cast<char>(f.Attribute >> 8);
  }
  return out;
}

std::string AsciiStl(const std::vector<Facet>& facets, const std::string& name, bool upper) {
  // Only keywords pass through here; the name and the numbers keep their case.
  auto kw = [upper](std::string word) {
    if (upper) {
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return word;
  };
  std::string out = kw("solid") + " " + name + "\n";
  for (const Facet& f : facets) {
    out += "  " + kw("facet") + " " + kw("normal") + " 0 0 0\n    " + kw("outer") + " " + kw("loop") + "\n";
    for (const auto& c : f.V) {
      out += "      " + kw("vertex") + " " + FloatText(c[0]) + " " + FloatText(c[1]) + " " +
             FloatText(c[2]) + "\n";
    }
    out += "    " + kw("endloop") + "\n  " + kw("endfacet") + "\n";
  }
  out += kw("endsolid") + " " + name + "\n";
  return out;
}

TempFile::TempFile(const std::string& bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vorpex-mesh-XXXXXX";
  // mkstemp replaces the X's in place, so pattern holds the real path afterwards.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  NarrowPath = pattern;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again until all are stored or a
  // call fails.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) throw std::runtime_error("temporary file write failed");
}

TempFile::~TempFile() { std::remove(NarrowPath.c_str()); }

std::string TempFile::Contents() const {
  // Reads the file from disk on each call, so changes made since construction show; a file that
  // cannot be opened gives an empty string.
  std::ifstream in(NarrowPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Vorpex::test
