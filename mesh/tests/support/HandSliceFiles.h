#pragma once

// Slice files made byte by byte in each format, with the offset of every
// part, so that a test knows where each layer and each of its items starts
// without asking the reader under test. Header values are given as text, as
// a file would spell them.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Vorpex::testing {

// One item of a layer: an SLC layer head or boundary, a CLI command, an SLI
// layer start or block.
struct HandItem {
  int64_t Start = 0;      // offset of its first byte
  int64_t HeadBytes = 0;  // its code and counts
  int64_t Bytes = 0;      // all of it
  std::string What;       // as the reader names it: "boundary 1 of 2", "polyline", "block of code 1"
};

struct HandLayer {
  std::vector<HandItem> Items;  // the first starts the layer
};

struct HandFile {
  std::vector<uint8_t> Bytes;
  int64_t HeaderEnd = 0;   // just after the header's end mark (SLC: its terminator)
  int64_t FirstLayer = 0;  // offset of the first layer
  std::vector<HandLayer> Layers;
  int64_t EndRecord = -1;  // SLC: offset of the end record
};

// Header fields by keyword ("-RES", "$$UNITS", "-UNIT"): a value replaces
// the one the file would have (a field it would not have comes after its
// own); a keyword in `omitted` is left out.
using HandValues = std::map<std::string, std::string>;
using HandOmitted = std::set<std::string>;

// SLI at "-RES 1000" (10 internal units a step): layer 1 at z 100 steps with
// a border triangle and a hatch block, layer 2 at z 200 with a border
// square. The header as this system writes it.
HandFile HandSli(const HandValues& values = {}, const HandOmitted& omitted = {});
// Binary CLI at "$$UNITS/0.001", "$$LAYERS/2": layer 1 long form (a closed
// polyline of 4 points and 2 hatches), layer 2 short form (a closed polyline
// of 5 points).
HandFile HandCli(const HandValues& values = {}, const HandOmitted& omitted = {});
// SLC in millimetres with one sampling table entry: layer 1 at z 0.1 with a
// closed triangle and a 2-vertex boundary, layer 2 at z 0.2 with a closed
// square, then the end record.
HandFile HandSlc(const HandValues& values = {}, const HandOmitted& omitted = {});

}  // namespace Vorpex::testing
