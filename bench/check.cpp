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
//   ";SOLID" STL must have no open edge and a positive volume;
// - a NES file starts with "NES";
// - every slice file reads back with its header's layer count;
// - the part, sliced as the job slices it, with the points of the point
//   file: every down-facing cell of the part (beyond the self-supporting
//   overhang over the layer below) lies within 1.1 x the influence radius
//   of a support point from that far below to three layers above (fails
//   beyond 1.2 x; not judged with --zones, a run with no-support zones);
// - the first ";SOLID" STL output, re-sliced, holds no more than 1 mm2 of
//   support in any layer inside the part shrunk by MarginToPart, outside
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
#include "job/tests/support/SupportGeometry.h"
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
  return ok;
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

// Little-endian values of a NES file, read in order; Ok() false once one
// would run past the end.
class NesBytes {
 public:
  explicit NesBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  // An unsigned value of sizeof(T) bytes.
  template <class T>
  T Next() {
    if (!ok_ || at_ + sizeof(T) > bytes_.size()) {
      ok_ = false;
      return 0;
    }
    T value = 0;
    for (size_t k = 0; k < sizeof(T); ++k) value |= T(uint8_t(bytes_[at_ + k])) << (8 * k);
    at_ += sizeof(T);
    return value;
  }
  void Skip(uint64_t count) {
    ok_ = ok_ && count <= bytes_.size() - at_;
    at_ = ok_ ? at_ + count : bytes_.size();
  }
  bool Ok() const { return ok_; }

 private:
  std::string bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The contact tips of the connections a NES file lists (lattice/output/
// NesWriter.h; a lattice rotated about z is not turned back): the upper end
// of every upward connection, the lower end of every part-to-part and
// downward one. False when the file does not read to its end.
bool ReadNesTips(const fs::path& file, MContactTips& tips) {
  NesBytes in(ReadBytes(file));
  in.Skip(3);
  const uint64_t columns = in.Next<uint64_t>(), rows = in.Next<uint64_t>(), levels = in.Next<uint64_t>();
  in.Skip(9 * 4 + 1 + 8 + 3 * 4);
  const uint64_t cells = columns * rows;
  in.Skip((cells + 1) / 2);
  for (uint64_t level = 0; level < levels && in.Ok(); ++level) {
    for (uint64_t covered = 0; covered < cells && in.Ok();) {
      const uint16_t word = in.Next<uint16_t>();
      covered += (word & 0x8000) != 0 ? 3 : word;
    }
  }
  // Grid-, gusset- and foundation-to-part, part-to-part, downward.
  for (int list = 0; list < 5 && in.Ok(); ++list) {
    const uint64_t count = in.Next<uint64_t>();
    for (uint64_t k = 0; k < count && in.Ok(); ++k) {
      const uint8_t points = in.Next<uint8_t>();
      std::vector<MPointAt> path;
      for (uint8_t p = 0; p < points && in.Ok(); ++p) {
        const auto x = int32_t(in.Next<uint32_t>()), y = int32_t(in.Next<uint32_t>()), z = int32_t(in.Next<uint32_t>());
        path.push_back({x, y, z});
      }
      in.Skip(1 + (list == 4 ? 2 : 3 + (list == 2 ? 5 : list == 3 ? 1 : 0)) * 4);
      if (path.empty()) continue;
      if (list < 4) tips.Top.push_back(path.front());
      if (list >= 3) tips.Bottom.push_back(path.back());
    }
  }
  return in.Ok();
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
  MStlBase mesh;
  std::string error;
  if (!LoadStlMesh(part, mesh, error) || slice.Path.empty()) {
    std::printf("check: the part does NOT load: %s\n", error.empty() ? "no temporary file" : error.c_str());
    return false;
  }
  const MMeshBounds box = GetMeshBounds(mesh);
  StlInputSlicer slicer(mesh, Platform::Utf8ToWString(slice.Path), settings.StlInput.LayerThickness,
                        settings.StlInput.SlicePosition, settings.HalfBeamDiameter);
  if (!slicer.SliceToFile(box.MinZ, box.MaxZ)) {
    std::printf("check: the part %s does NOT slice\n", part.string().c_str());
    return false;
  }
  layers = slice.Path;
  return true;
}

// The support points of the point file, read onto the part's layers, by
// ascending z; false with a line saying why.
bool ReadSupportPoints(const fs::path& points, const fs::path& layers, std::vector<MPointAt>& out) {
  MSharedData part;
  const MSliceFile* file = part.OpenSliceFile(layers.wstring(), 4, INT32_MAX);
  MPointCacheParameters stored;
  const bool read = file != nullptr && file->IsValid() && ReadPointCache(points.wstring(), part, stored);
  if (read) {
    for (const MSharedDataLayer& layer : part.Layers())
      for (const MIslandRecord& island : layer.Islands)
        for (const auto* e = island.Points.First; e != nullptr; e = e->Next)
          out.push_back({e->Data.X, e->Data.Y, e->Data.Z});
  }
  part.ReleaseFiles();
  if (!read) {
    std::printf("check: the point file %s does NOT load onto the part's layers\n", points.string().c_str());
    return false;
  }
  std::stable_sort(out.begin(), out.end(), [](const MPointAt& a, const MPointAt& b) { return a.Z < b.Z; });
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

bool CheckSupportsOutsidePart(const fs::path& supports, const std::vector<MSlicedLayer>& part,
                              const MContactTips& tips, const MGeometrySettings& s) {
  const MIntrusion in = MeasureSupportsInsidePart(supports, part, tips, s);
  if (in.SupportLayers == 0 && !in.Sliced) {
    std::printf("check: supports inside the part: %s does NOT load\n", supports.filename().string().c_str());
    return false;
  }
  const bool ok = in.Sliced && in.LayersCompared > 0 && in.Worst <= 1.0;
  std::printf("check: supports inside the part (shrunk by MarginToPart %.2f mm, %.2f mm cells): %s re-sliced into "
              "%zu layers, %llu compared; largest intruding area %.3f mm2 (z %.3f mm), all layers %.3f mm2%s\n",
              s.MarginToPart / 1e4, in.Step / 1e4, supports.filename().string().c_str(), in.SupportLayers,
              static_cast<unsigned long long>(in.LayersCompared), in.Worst, in.WorstZ / 1e4, in.Total,
              ok ? "" : !in.Sliced ? " (re-slicing FAILED)" : " FAILED");
  return ok;
}

MGeometrySettings GeometrySettingsFrom(const MEngineSettings& settings) {
  MGeometrySettings s;
  s.LayerThickness = settings.StlInput.LayerThickness;
  s.MarginToPart = settings.Grid.MarginToPart;
  s.Penetration = settings.TopConnection.Penetration;
  s.TopConnectionWidth = settings.TopConnection.Width;
  s.BottomPenetration = settings.BottomConnection.Penetration;
  s.BottomContactWidth = settings.BottomConnection.ContactWidth;
  s.InteriorRadius = settings.PointDistribution.PointInfluenceRegion;
  s.BorderRadius = settings.PointDistribution.BorderPointInfluenceRegion;
  s.SelfSupportAngle = settings.PointDistribution.MinimumSelfSupportAngle;
  return s;
}

// Both geometry checks; false when one fails.
bool CheckSupportGeometry(const Options& o, const MEngineSettings& settings) {
  TemporaryFile slice;
  fs::path layersFile;
  std::vector<MPointAt> points;
  if (!SlicePart(o.Part, settings, slice, layersFile) ||
      !ReadSupportPoints(o.Points, layersFile, points))
    return false;
  if (!o.SaveSlices.empty()) {
    const bool saved = Platform::ReplaceFileContents(o.SaveSlices, ReadBytes(layersFile));
    std::printf("  part's layers %s %s\n", saved ? "saved as" : "NOT saved as", o.SaveSlices.string().c_str());
  }
  const std::vector<MSlicedLayer> part = ReadSlicedLayers(layersFile);
  if (part.empty()) {
    std::printf("check: the part's layers do NOT read back\n");
    return false;
  }
  const MGeometrySettings s = GeometrySettingsFrom(settings);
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
  return CheckSupportsOutsidePart(*solid, part, tips, s) && ok;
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
