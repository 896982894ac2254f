// vorpex_parts: the parts of the end-to-end check (tools/road-check.sh) and
// of runs by hand, as binary STL files.
//
//   vorpex_parts --write-torus torus.stl [facets]
//   vorpex_parts --write-mushroom mushroom.stl [detail]
//
// --write-torus: the torus of mesh/tests/support/TorusStl.h (major radius
// 40 mm, minor 15 mm) moved by (100, 100, 20) mm: its lowest point 5 mm
// over the platform, centred at (100, 100) mm; about 20000 facets or the
// count given.
// --write-mushroom: the benchmarks' mushroom (bench/MushroomStl.h: stem,
// dome and a floating sphere) moved by (300, 300, 5) mm as the job
// benchmark places it, of about 77000 facets times detail squared (detail
// 1 to 8; 2 when not given).
// Exit status: 0 written, 1 not written, 2 wrong command line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/MushroomStl.h"
#include "mesh/tests/support/TorusStl.h"
#include "platform/FileReplacement.h"

namespace {

constexpr int kNotWritten = 1;
constexpr int kUsage = 2;

std::string LiftedTorus(int64_t facets) { return bench::MovedStl(Vorpex::testing::TorusStl(facets), 100, 100, 20); }

std::string BenchMushroom(int64_t detail) {
  return bench::MovedStl(bench::MushroomStl(static_cast<int>(detail)), 300, 300, 5);
}

// The part that make gives for the count args[2] (low to high; fallback
// without it) written to args[1]. The exit status.
int WriteMadePart(const std::vector<std::string>& args, const char* part, const char* unit, int64_t fallback,
                  int64_t low, int64_t high, std::string (*make)(int64_t)) {
  int64_t count = fallback;
  if (args.size() == 3) {
    char* end = nullptr;
    count = std::strtoll(args[2].c_str(), &end, 10);
    if (end == args[2].c_str() || *end != '\0' || count < low || count > high) {
      std::fprintf(stderr, "vorpex_parts: the %s takes %lld to %lld %s, not \"%s\"\n", part,
                   static_cast<long long>(low), static_cast<long long>(high), unit, args[2].c_str());
      return kUsage;
    }
  }
  if (!Vorpex::Platform::ReplaceFileContents(args[1], make(count))) {
    std::fprintf(stderr, "vorpex_parts: cannot write %s\n", args[1].c_str());
    return kNotWritten;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "--write-torus") {
    return WriteMadePart(args, "torus", "facets", 20000, 100, 100000000, LiftedTorus);
  }
  if ((args.size() == 2 || args.size() == 3) && args[0] == "--write-mushroom") {
    return WriteMadePart(args, "mushroom", "as its detail", 2, 1, 8, BenchMushroom);
  }
  std::fprintf(stderr,
               "usage: vorpex_parts --write-torus torus.stl [facets]\n"
               "       vorpex_parts --write-mushroom mushroom.stl [detail]\n");
  return kUsage;
}
