// vorpex_check: the end-to-end checks of a finished VorpexCMD run, on the
// files it wrote.
//
//   vorpex_check part.stl|part.slc params.vorpex_par points.vorpex_pnts
//                [--zones] [--baseplate plate.stl] [--save-slices part.slc] output...
//
// part: the run's input; params: its parameter file; points: the point file
// it wrote (-t). Every output is a file by its extension (".stl", ".slc",
// ".sli", ".cli", ".nes") or a folder holding the slice files of a split
// destination (a ".slc.zip", ".sli.zip" or ".cli.zip" unpacked).
//
// Checks, one line each (and their figures):
// - every STL's size is 84 + 50 x its facet count and admesh loads it with
//   that count (its open edges and volume printed); the baseplate and every
//   ";SOLID" STL must have no open edge and a positive volume; no facet of
//   any of them is without area and none on its lowest plane faces up (both
//   counts printed);
// - a NES file starts with "NES";
// - every closed piece (facets joined by shared corners) of the baseplate
//   and of every ";SOLID" STL faces outward (a positive signed volume);
// - every slice file reads back with its header's layer count, and every
//   slice output (a split's files together) holds at each layer the first
//   ";SOLID" STL's section at that height (the largest difference printed);
// - the part, sliced as the job slices it, with the points of the point
//   file: every down-facing cell of the part (beyond the self-supporting
//   overhang over the layer below) lies within 1.1 x the influence radius
//   of a support point from that far below to three layers above (fails
//   beyond 1.2 x; not judged with --zones, a run with no-support zones);
// - the first ";SOLID" STL output, cut at the part's layer heights, holds
//   no more than 1 mm2 of support in any layer inside the part (for an STL
//   input, every closed shell of the input) shrunk by MarginToPart, outside
//   the contact tips: the point file's points and, when a NES output is
//   given, the upper ends of its connections (the reinforcement's points
//   too) and the lower ends of those that land on a part.
// --save-slices: the part's layers as the job slices them, as an SLC file
// (for runs of the same part as a slice input).
// The last line is "check: passed" or "check: FAILED". Exit status: 0 when
// every check holds, 1 when one fails, 2 for a wrong command line.

#include <admesh/stl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "job/EngineSettings.h"
#include "job/InputMeasures.h"
#include "job/StlInputSlicer.h"
#include "job/tests/support/FinishedRun.h"
#include "job/tests/support/SupportGeometry.h"
#include "lattice/output/tests/support/SliceSectionChecks.h"
#include "lattice/output/tests/support/SolidSections.h"
#include "lattice/output/tests/support/StlFacetChecks.h"
#include "mesh/SharedData.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "parameters/ParameterFile.h"
#include "points/PointCache.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace {

using namespace Vorpex;
using namespace Vorpex::testing;
namespace fs = std::filesystem;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Options {
  fs::path Part, Parameters, Points, Baseplate, SaveSlices;
  std::vector<fs::path> Outputs;
  bool Zones = false;
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Extension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

bool IsSolidStl(const fs::path& file) { return ReadBytes(file).compare(0, 12, ";ISSUP;SOLID") == 0; }

bool CheckStl(const fs::path& output, bool closed) {
  const std::string bytes = ReadBytes(output);
  if (bytes.size() < 84) {
    std::printf("check: %s is shorter than an STL header\n", output.string().c_str());
    return false;
  }
  uint32_t facets = 0;
  std::memcpy(&facets, bytes.data() + 80, 4);
  const bool sized = bytes.size() == 84 + 50ull * facets;
  std::printf("check: %s: %u facets, %zu bytes, size 84 + 50 x facets: %s\n", output.filename().string().c_str(),
              facets, bytes.size(), sized ? "yes" : "NO");
  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  std::string path = output.string();
  stl_open(&stl, path.data());
  bool loaded = stl_get_error(&stl) == 0;
  if (loaded) stl_check_facets_exact(&stl);
  loaded = loaded && stl_get_error(&stl) == 0 && stl.stats.number_of_facets == static_cast<int>(facets);
  bool ok = sized && loaded;
  if (loaded) {
    const long long open = 3LL * stl.stats.number_of_facets - stl.stats.connected_edges;
    stl_calculate_volume(&stl);
    std::printf("check: admesh loads %d facets; open edges %lld; volume %.3f\n", stl.stats.number_of_facets, open,
                stl.stats.volume);
    if (closed) ok = ok && open == 0 && stl.stats.volume > 0;
  } else {
    std::printf("check: admesh does NOT load the file with %u facets\n", facets);
  }
  stl_close(&stl);
  const StlFacetFigures figures = StlFacetFiguresOfBytes(bytes);
  std::printf("check: facets without area %u; facing up on the lowest plane %u (%.1f mm2)%s\n", figures.ZeroArea,
              figures.UpOnLowestPlane, figures.UpOnLowestPlaneArea, figures.Clean() ? "" : " FAULTY");
  if (!closed) return ok && figures.Clean();
  // A closed piece facing inward is a hole to a build processor.
  const StlPieceFigures pieces = StlPieceFiguresOfBytes(bytes);
  std::printf("check: pieces %zu; facing inward %zu (volume %.3f mm3)%s\n", pieces.Pieces, pieces.Inward,
              pieces.InwardVolume, pieces.Clean() ? "" : " FAULTY");
  if (pieces.Inward != 0) std::printf("  %s\n", pieces.Text().c_str());
  return ok && figures.Clean() && pieces.Clean();
}

// A slice output (a file or a split folder) against the solid STL of the
// same run: every layer holds the STL's section at its height.
bool CheckSlicesHoldTheStl(const fs::path& output, const std::vector<fs::path>& files, const fs::path& stl) {
  const SectionComparison c = CompareSlicesWithStl(ReadBytes(stl), files);
  std::printf("check: %s against %s: %s%s\n", output.filename().string().c_str(), stl.filename().string().c_str(),
              c.Text().c_str(), c.Matches() ? "" : " DIFFER");
  return c.Matches();
}

// Reads every layer back with the format's reader.
bool CheckSlice(const fs::path& file) {
  const std::string ext = Extension(file);
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(ext == ".slc" ? 4 : ext == ".sli" ? 3 : 0);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) {
    std::printf("check: %s does NOT open as a slice file\n", file.string().c_str());
    return false;
  }
  uint64_t layers = 0;
  M2DSlice slice;
  while (!io->AtEnd() && io->ReadLayer(slice, true)) ++layers;
  const int64_t declared = io->DeclaredLayerCount();
  const bool ok = layers > 0 && (declared < 0 || uint64_t(declared) == layers);
  std::printf("check: %s: %llu layers read back (header: %lld)%s\n", file.filename().string().c_str(),
              static_cast<unsigned long long>(layers), static_cast<long long>(declared), ok ? "" : " MISMATCH");
  return ok;
}

bool CheckNes(const fs::path& file) {
  const std::string bytes = ReadBytes(file);
  const bool nes = bytes.size() > 84 && bytes.compare(0, 3, "NES") == 0;
  std::printf("check: %s: %zu bytes%s\n", file.filename().string().c_str(), bytes.size(),
              nes ? "" : ", NOT a NES file");
  return nes;
}

// The files of an output: the file, or the files of a split folder by name.
std::vector<fs::path> FilesOf(const fs::path& output) {
  if (!fs::is_directory(output)) return {output};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(output))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool CheckOutputs(const Options& o) {
  bool ok = true;
  // The STL the slice outputs are held against: the first ";SOLID" one
  // (walls without thickness have no sections to hold).
  const auto solid = std::find_if(o.Outputs.begin(), o.Outputs.end(), [](const fs::path& output) {
    return Extension(output) == ".stl" && fs::is_regular_file(output) && IsSolidStl(output);
  });
  for (const fs::path& output : o.Outputs) {
    const std::vector<fs::path> files = FilesOf(output);
    if (files.empty()) {
      std::printf("check: %s holds no file\n", output.string().c_str());
      ok = false;
    }
    for (const fs::path& file : files) {
      const std::string ext = Extension(file);
      if (ext == ".stl") {
        ok = CheckStl(file, IsSolidStl(file)) && ok;
      } else if (ext == ".nes") {
        ok = CheckNes(file) && ok;
      } else if (ext == ".slc" || ext == ".sli" || ext == ".cli") {
        ok = CheckSlice(file) && ok;
      } else {
        std::printf("check: %s is no output of a known kind\n", file.string().c_str());
        ok = false;
      }
    }
    const std::string ext = Extension(files.empty() ? output : files.front());
    if (solid != o.Outputs.end() && !files.empty() && (ext == ".slc" || ext == ".sli" || ext == ".cli")) {
      ok = CheckSlicesHoldTheStl(output, files, *solid) && ok;
    }
  }
  if (!o.Baseplate.empty()) ok = CheckStl(o.Baseplate, true) && ok;
  return ok;
}

// A private temporary file, removed with the object.
struct TemporaryFile {
  std::string Path;
  TemporaryFile() {
    std::string name = (fs::temp_directory_path() / "vorpex-check-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd), Path = name;
  }
  ~TemporaryFile() {
    if (!Path.empty()) ::unlink(Path.c_str());
  }
};

// The part's layers as the job slices an STL input into slice (an SLC input
// is used as it stands); false with a line saying why.
bool SlicePart(const fs::path& part, const MEngineSettings& settings, TemporaryFile& slice, fs::path& layers) {
  if (Extension(part) == ".slc") {
    layers = part;
    return true;
  }
  std::string error = "no temporary file";
  if (slice.Path.empty() || !SliceAsTheJob(part, settings, slice.Path, error)) {
    std::printf("check: the part does NOT slice: %s\n", error.c_str());
    return false;
  }
  layers = slice.Path;
  return true;
}

bool CheckDownFacingCovered(const std::vector<MSlicedLayer>& part, const std::vector<MPointAt>& points,
                            const MGeometrySettings& s, bool zones) {
  const MDownFacingCover c = MeasureDownFacingCover(part, points, s);
  // "About 1.1 x": the rasters and the contact window's moves leave a little
  // over it; no cell may lie beyond 1.2 x.
  const bool ok = zones || c.WorstRatio <= 1.2;
  std::printf("check: down-facing cover (influence radius %.2f mm, overhang %.3f mm, %.2f mm cells): down-facing "
              "%.2f mm2, held by the layer below %.3f mm2, farther than 1.1 x radius from every point and the layer "
              "below %.3f mm2, worst distance %.2f x radius (at %.2f, %.2f, %.3f mm)%s\n",
              c.Radius / 1e4, c.Overhang / 1e4, c.Step / 1e4, c.DownArea, c.HeldArea, c.UncoveredArea, c.WorstRatio,
              c.WorstX / 1e4, c.WorstY / 1e4, c.WorstZ / 1e4,
              zones ? " (no-support zones: not judged)" : ok ? "" : " FAILED");
  return ok;
}

// The support area inside the part of the first ";SOLID" STL output, the
// input's own shells and the supports cut at the part's layer heights
// (MeasureSupportsInsideInput). Fails above 1 mm2 in a layer.
bool CheckSupportsOutsidePart(const fs::path& supports, const fs::path& input, const std::vector<MSlicedLayer>& part,
                              const MContactTips& tips, const MGeometrySettings& s) {
  MIntrusion in;
  std::string error;
  if (!MeasureSupportsInsideInput(input, supports, part, tips, s, in, error)) {
    std::printf("check: supports inside the part: %s\n", error.c_str());
    return false;
  }
  const bool ok = in.LayersCompared > 0 && in.Worst <= 1.0;
  std::printf("check: supports inside the part (shrunk by MarginToPart %.2f mm, %.2f mm cells): %s cut at %zu part "
              "layers, %llu compared; largest intruding area %.3f mm2 (z %.3f mm, about x %.2f, y %.2f mm), all "
              "layers %.3f mm2%s\n",
              s.MarginToPart / 1e4, in.Step / 1e4, supports.filename().string().c_str(), part.size(),
              static_cast<unsigned long long>(in.LayersCompared), in.Worst, in.WorstZ / 1e4, in.WorstX / 1e4,
              in.WorstY / 1e4, in.Total, ok ? "" : " FAILED");
  return ok;
}

// Both geometry checks; false when one fails.
bool CheckSupportGeometry(const Options& o, const MEngineSettings& settings) {
  TemporaryFile slice;
  fs::path layersFile;
  std::vector<MPointAt> points;
  if (!SlicePart(o.Part, settings, slice, layersFile)) return false;
  if (!ReadSupportPoints(o.Points, layersFile, points)) {
    std::printf("check: the point file %s does NOT load onto the part's layers\n", o.Points.string().c_str());
    return false;
  }
  if (!o.SaveSlices.empty()) {
    const bool saved = Platform::ReplaceFileContents(o.SaveSlices, ReadBytes(layersFile));
    std::printf("  part's layers %s %s\n", saved ? "saved as" : "NOT saved as", o.SaveSlices.string().c_str());
  }
  const std::vector<MSlicedLayer> part = ReadSlicedLayers(layersFile);
  if (part.empty()) {
    std::printf("check: the part's layers do NOT read back\n");
    return false;
  }
  const MGeometrySettings s = GeometrySettingsOf(settings);
  std::printf("check: %zu part layers, %zu support points\n", part.size(), points.size());
  bool ok = CheckDownFacingCovered(part, points, s, o.Zones);
  const auto solid = std::find_if(o.Outputs.begin(), o.Outputs.end(), [](const fs::path& output) {
    return Extension(output) == ".stl" && fs::is_regular_file(output) && IsSolidStl(output);
  });
  if (solid == o.Outputs.end()) {
    std::printf("check: supports inside the part: no \";SOLID\" STL output (faces have no area); not measured\n");
    return ok;
  }
  // The point file holds the computed points; the points the reinforcement
  // adds and the lower ends of connections between parts come from the
  // lattice's NES file, when the run wrote one.
  MContactTips tips;
  tips.Top = points;
  const auto nes = std::find_if(o.Outputs.begin(), o.Outputs.end(),
                                [](const fs::path& output) { return Extension(output) == ".nes"; });
  if (nes != o.Outputs.end()) {
    if (!ReadNesTips(*nes, tips)) {
      std::printf("check: the contact tips of %s do NOT read\n", nes->filename().string().c_str());
      return false;
    }
    const auto byZ = [](const MPointAt& a, const MPointAt& b) { return a.Z < b.Z; };
    std::stable_sort(tips.Top.begin(), tips.Top.end(), byZ);
    std::stable_sort(tips.Bottom.begin(), tips.Bottom.end(), byZ);
  }
  std::printf("check: contact tips: %zu top, %zu bottom%s\n", tips.Top.size(), tips.Bottom.size(),
              nes != o.Outputs.end() ? "" : " (no NES output: the point file's points only)");
  return CheckSupportsOutsidePart(*solid, o.Part, part, tips, s) && ok;
}

bool LoadSettings(const fs::path& file, MEngineSettings& settings) {
  VyrVorpexParameters set;
  ParameterFileReport report;
  if (!LoadParameterFile(file.wstring(), set, &report)) {
    std::fprintf(stderr, "vorpex_check: %s: %s\n", file.string().c_str(),
                 report.Error.empty() ? "cannot be read" : Platform::WStringToUtf8(report.Error).c_str());
    return false;
  }
  if (!ConvertParametersToEngineSettings(settings, set)) {
    std::fprintf(stderr, "vorpex_check: %s: a value cannot be converted\n", file.string().c_str());
    return false;
  }
  return true;
}

void PrintUsage() {
  std::fprintf(stderr,
               "usage: vorpex_check part.stl|part.slc params.vorpex_par points.vorpex_pnts [--zones]\n"
               "                    [--baseplate plate.stl] [--save-slices part.slc] output...\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<fs::path> positional;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--zones") {
      o.Zones = true;
    } else if (a == "--baseplate" && k + 1 < argc) {
      o.Baseplate = argv[++k];
    } else if (a == "--save-slices" && k + 1 < argc) {
      o.SaveSlices = argv[++k];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vorpex_check: unknown option \"%s\"\n", a.c_str());
      PrintUsage();
      return kUsage;
    } else {
      positional.emplace_back(a);
    }
  }
  if (positional.size() < 4) {
    PrintUsage();
    return kUsage;
  }
  o.Part = positional[0];
  o.Parameters = positional[1];
  o.Points = positional[2];
  o.Outputs.assign(positional.begin() + 3, positional.end());
  MEngineSettings settings;
  if (!LoadSettings(o.Parameters, settings)) return kUsage;
  bool ok = CheckOutputs(o);
  ok = CheckSupportGeometry(o, settings) && ok;
  std::printf("check: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : kFailed;
}
