/*
 * Makes the parts and parameter text for batch runs. WriteBoxes turns boxes, such as those of the
 * two part functions, into binary STL: a header, a triangle count, then one record per triangle.
 */
#include "gui/tests/support/PartFiles.h"

#include <cstdint>
#include <fstream>

#include "parameters/ParameterFile.h"
#include "parameters/tests/support/ParameterTestSupport.h"

namespace VorpexGUI::testing {

void WriteBoxes(const std::filesystem::path& path, const std::vector<Box>& boxes) {
  std::ofstream file(path, std::ios::binary);
  const char header[80] = "boxes";
  file.write(header, sizeof header);
  // Six faces of two triangles make 12 per box, so two boxes give 24; readers take the number of
  // records from this count.
  const uint32_t count = static_cast<uint32_t>(boxes.size() * 12);
  file.write(reinterpret_cast<const char*>(&count), 4);
  for (const Box& b : boxes) {
    const float X[2] = {b.x, b.x + b.dx}, Y[2] = {b.y, b.y + b.dy}, Z[2] = {b.z, b.z + b.dz};
    // The bits of the index pick the low or high side of x, y and z: corner 5 (binary 101) is high
    // x, low y, high z.
    auto corner = [&](int i) { return std::vector<float>{X[i & 1], Y[(i >> 1) & 1], Z[(i >> 2) & 1]}; };
    // Each face as two triangles of corner indexes, counter-clockwise seen
    // from outside, with its normal.
    struct Face {
      float n[3];
      int a, b, c, d;
    };
    const Face faces[] = {{{0, 0, -1}, 0, 2, 3, 1}, {{0, 0, 1}, 4, 5, 7, 6}, {{0, -1, 0}, 0, 1, 5, 4},
                          {{0, 1, 0}, 2, 6, 7, 3},  {{-1, 0, 0}, 0, 4, 6, 2}, {{1, 0, 0}, 1, 3, 7, 5}};
    for (const Face& f : faces) {
      // The quad a, b, c, d is split along a-c, which keeps its winding in both halves.
      const int triangles[2][3] = {{f.a, f.b, f.c}, {f.a, f.c, f.d}};
      for (const auto& t : triangles) {
        file.write(reinterpret_cast<const char*>(f.n), 12);
        for (int k : t) {
          const std::vector<float> p = corner(k);
          file.write(reinterpret_cast<const char*>(p.data()), 12);
        }
        // Two attribute bytes end each record of 12 + 36 + 2 = 50 bytes.
        const uint16_t attribute = 0;
        file.write(reinterpret_cast<const char*>(&attribute), 2);
      }
    }
  }
}

std::vector<Box> PlateOnAPost(float x, float y, float z) {
  // The post is centred, 8 + 4 + 8 = 20, and its top at z + 10 meets the plate's underside.
  return {{x + 8, y + 8, z, 4, 4, 10}, {x, y, z + 10, 20, 20, 2}};
}

std::vector<Box> TallPart() { return {{50, 50, 3000, 20, 20, 20}}; }

std::string TallEnvelopeParameters() {
  return Vorpex::testing::Document(
      "<Version><ParameterFileVersion>" + std::to_string(Vorpex::CurrentParameterFileVersion) +
      " </ParameterFileVersion></Version><Machine><BuildEnvelope><RectangularBuildEnvelope><MaxX>2100</MaxX>"
      "<MaxY>710</MaxY><MaxZ>4000</MaxZ></RectangularBuildEnvelope></BuildEnvelope></Machine>");
}

}  // namespace VorpexGUI::testing
