// vorpex_parts: the parts of the end-to-end check (tools/road-check.sh), as
// binary STL files.
//
//   vorpex_parts --write-torus torus.stl [facets]
//
// --write-torus: the torus of bench/TorusStl.h (major radius 40 mm, minor
// 15 mm) moved by (100, 100, 20) mm: its lowest point 5 mm over the
// platform, centred at (100, 100) mm; about 20000 facets or the count
// given. Exit status: 0 written, 1 not written, 2 wrong command line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/TorusStl.h"
#include "platform/FileReplacement.h"

namespace {

// The torus of TorusStl with every vertex moved by (100, 100, 20) mm.
std::string LiftedTorus(int64_t facets) {
  std::string bytes = bench::TorusStl(facets);
  for (size_t facet = 84; facet + 50 <= bytes.size(); facet += 50) {
    for (size_t vertex = facet + 12; vertex < facet + 48; vertex += 12) {
      float p[3];
      std::memcpy(p, &bytes[vertex], sizeof p);
      p[0] += 100, p[1] += 100, p[2] += 20;
      std::memcpy(&bytes[vertex], p, sizeof p);
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() != 2 && args.size() != 3) || args[0] != "--write-torus") {
    std::fprintf(stderr, "usage: vorpex_parts --write-torus torus.stl [facets]\n");
    return 2;
  }
  int64_t facets = 20000;
  if (args.size() == 3) {
    char* end = nullptr;
    facets = std::strtoll(args[2].c_str(), &end, 10);
    if (end == args[2].c_str() || *end != '\0' || facets < 100 || facets > 100000000) {
      std::fprintf(stderr, "vorpex_parts: the torus takes 100 to 100000000 facets, not \"%s\"\n", args[2].c_str());
      return 2;
    }
  }
  if (!Vorpex::Platform::ReplaceFileContents(args[1], LiftedTorus(facets))) {
    std::fprintf(stderr, "vorpex_parts: cannot write %s\n", args[1].c_str());
    return 1;
  }
  return 0;
}
