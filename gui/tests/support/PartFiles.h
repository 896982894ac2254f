#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Parts and parameter files for the batches of the front-end tests, built in
// code.
namespace VorpexGUI::testing {

// An axis-aligned box in millimetres: lower corner and size.
struct Box {
  float x, y, z, dx, dy, dz;
};

// A binary STL of closed boxes, facets facing outwards.
void WriteBoxes(const std::filesystem::path& path, const std::vector<Box>& boxes);

// A plate 20 x 20 x 2 mm on a 4 x 4 x 10 mm post: the plate's underside
// needs supports.
std::vector<Box> PlateOnAPost(float x = 0, float y = 0, float z = 0);

// A part whose run takes the generator many seconds but reads in no time: a
// 20 mm cube 3 m above the platform, for the envelope of TallEnvelopeParameters
// (4 m high): a lattice of 750 levels, whose set-up, classification and cells
// each take seconds.
std::vector<Box> TallPart();
// A plain-XML parameter file of the current version, of defaults but for
// that envelope.
std::string TallEnvelopeParameters();

}  // namespace VorpexGUI::testing
