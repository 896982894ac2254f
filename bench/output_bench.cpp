// Conversion of a finished lattice to STL: a plate of 120 x 120 x 2 mm
// hovering 40 mm over the platform, through the engine driver to a finished
// lattice of 3 mm diamonds on a grid foundation, once with edge thickness 0
// (faces) and once with edges 0.6 mm thick (beams, a closed solid); each
// conversion timed over several runs into a temporary file: triangles per
// second, the peak heap in use during the conversion above what was in use
// before it (malloc's arena, sampled before and after every level flush and
// at the end; the meshes' record slabs and other large blocks that malloc
// maps on its own are not in it), and the growth of the peak resident size
// over the conversion (everything the process touches); and the generator
// alone, into a format that only counts. Each STL conversion also prints the
// FNV-1a digest of the file it wrote (the same in every run), so that a
// change meant to keep the output can be checked byte for byte. Then the
// slice output: the same plate's lattice built at 0.05 mm layers, written
// once as one SLC file and once as a 17-file SLC split, faces (hatch
// vectors) and beams (contours) by the lattice's own conversions, as the
// job's output step runs them: layers per second.
//
// Run from the bench preset: build/bench/bench/output_bench [-stl | -slices]
// [-keep <folder>]. -stl times the STL conversions alone, -slices the slice
// output alone; -keep leaves the slice files in <folder> (faces.slc,
// faces_split/, beams.slc, beams_split/) so that two builds' outputs can be
// compared byte for byte.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/driver/GridRun.h"
#include "lattice/output/GridConversion.h"
#include "mesh/SliceIO.h"
#include "mesh/SliceIOSlc.h"
#include "lattice/output/BeamsGenerator.h"
#include "lattice/output/FacesGenerator.h"
#include "lattice/output/StlOutputFormat.h"
#include "platform/FileReplacement.h"

namespace {

using namespace Vorpex;
using Clock = std::chrono::steady_clock;

size_t HeapInUse() { return mallinfo2().uordblks; }

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), as bytes; 0 when unknown.
size_t StatusBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  size_t kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtoull(line + n + 1, nullptr, 10);
  }
  std::fclose(f);
  return kb * 1024;
}

// Starts the peak resident size afresh from the current one (Linux 4.0 and later).
void ResetPeakResident() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// 64-bit FNV-1a of a file's bytes from its start.
uint64_t Digest(std::FILE* f) {
  std::rewind(f);
  uint64_t h = 0xcbf29ce484222325ull;
  std::vector<unsigned char> chunk(std::size_t{1} << 16);
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) != 0;) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ chunk[i]) * 0x100000001b3ull;
  }
  return h;
}

// The STL format with the heap sampled at every flush.
class SamplingFormat final : public IDiamondGridConvertorOutputFormat {
 public:
  explicit SamplingFormat(MDiamondGridConvertorOutputStlFormat& inner) : inner_(inner) {}
  void BeginGridOutput() override { inner_.BeginGridOutput(); }
  void BeginFoundationOutput() override { inner_.BeginFoundationOutput(); }
  void BeginConnectionOutput(uint8_t c, uint8_t k) override { inner_.BeginConnectionOutput(c, k); }
  void SetVertex(int s, int32_t x, int32_t y, int32_t z) override { inner_.SetVertex(s, x, y, z); }
  void AddTriangle(int a, int b, int c) override { inner_.AddTriangle(a, b, c); }
  void FlushLayersUpTo(int32_t z) override {
    Peak = std::max(Peak, HeapInUse());
    inner_.FlushLayersUpTo(z);
    Peak = std::max(Peak, HeapInUse());
  }
  void Finish(int32_t z) override {
    Peak = std::max(Peak, HeapInUse());
    inner_.Finish(z);
  }
  size_t Peak = 0;

 private:
  MDiamondGridConvertorOutputStlFormat& inner_;
};

// Counts triangles only: the generator's own cost, without the STL format.
class CountingFormat final : public IDiamondGridConvertorOutputFormat {
 public:
  void BeginGridOutput() override {}
  void BeginFoundationOutput() override {}
  void BeginConnectionOutput(uint8_t, uint8_t) override {}
  void SetVertex(int, int32_t x, int32_t y, int32_t z) override { sum_ += uint64_t(x) ^ uint64_t(y) ^ uint64_t(z); }
  void AddTriangle(int, int, int) override { ++Triangles; }
  void FlushLayersUpTo(int32_t) override {}
  void Finish(int32_t) override {}
  uint64_t Triangles = 0;

 private:
  uint64_t sum_ = 0;
};

// Binary STL bytes of an axis-parallel box (mm), counter-clockwise seen from outside.
std::string Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  const float v[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::string bytes(80, ' ');
  const uint32_t count = 12;
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& f : faces) {
    const float normal[3] = {0, 0, 0};
    bytes.append(reinterpret_cast<const char*>(normal), 12);
    for (int k = 0; k < 3; ++k) bytes.append(reinterpret_cast<const char*>(v[f[k]]), 12);
    bytes.append(2, '\0');
  }
  return bytes;
}

// The machine envelope of the plate's runs, internal units.
constexpr int32_t kEnvelopeMaxX = 2000000, kEnvelopeMaxY = 2000000, kEnvelopeMaxZ = 1000000;

// The plate's lattice (powder, no suction) at the given layer thickness and
// edge thickness (internal units); null, with the result printed, when it
// could not be built.
std::unique_ptr<Driver::MGridRun> PlateLattice(const std::string& stl, int32_t layerThickness, int32_t edgeThickness) {
  Driver::MDriverSettings points;
  points.LayerThickness = layerThickness;
  points.EdgeThickness = edgeThickness;
  points.MaterialType = 1;
  points.MaxSuctionPressure = 0;
  Driver::MGridSettings grid;
  grid.MaxX = kEnvelopeMaxX;
  grid.MaxY = kEnvelopeMaxY;
  grid.MaxZ = kEnvelopeMaxZ;
  grid.DiamondWidth = 30000;
  auto run = std::make_unique<Driver::MGridRun>(points, grid);
  const int code = run->Run(std::wstring(stl.begin(), stl.end()));
  if (code != 0) {
    std::printf("the lattice (%.2f mm layers) could not be built: result %d\n", layerThickness / 1e4, code);
    return nullptr;
  }
  return run;
}

// Builds the lattice under the plate and times its conversion; false when
// the lattice could not be built.
bool Measure(const std::string& stl, int32_t edgeThickness) {
  const std::unique_ptr<Driver::MGridRun> run = PlateLattice(stl, 2000, edgeThickness);
  if (!run) return false;
  const MDiamondGrid& g = *run->Grid();
  const bool beams = g.HalfEdgeThickness != 0;
  std::printf("%s lattice: %llu x %llu nodes, %llu levels, %zu regular + %zu vertical + %zu downward connections\n",
              beams ? "beams" : "faces", static_cast<unsigned long long>(g.CellsPerRow),
              static_cast<unsigned long long>(g.RowCount), static_cast<unsigned long long>(g.LevelCount),
              g.RegularConnections.size(), g.VerticalConnections.size(), g.DownwardsConnections.size());

  double best = 1e30;
  uint64_t triangles = 0, facets = 0, digest = 0;
  bool sameBytes = true;
  size_t peak = 0, residentGrowth = 0;
  for (int r = 0; r < 5; ++r) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return false;
    std::vector<char> buffer(std::size_t{1} << 20);
    const size_t before = HeapInUse();
    ResetPeakResident();
    const size_t residentBefore = StatusBytes("VmRSS");
    const Clock::time_point start = Clock::now();
    {
      MStlBinaryWriter writer(f, 1e-4, false);
      writer.SetBuffer(buffer.data(), buffer.size());
      std::optional<MDiamondGridConvertorOutputStlFormat> format(std::in_place, writer, beams);
      format->LastFlushHeight = g.EnvelopeMinZ;
      SamplingFormat sampling(*format);
      if (beams) {
        MDiamondGridConvertorOutputBeams generator(sampling);
        ConvertGridCells(generator, g, nullptr);
      } else {
        MDiamondGridConvertorOutputFaces generator(sampling);
        ConvertGridCells(generator, g, nullptr);
      }
      triangles = format->TriangleCounter;
      format.reset();  // writes the rest and patches the facet count
      facets = writer.FacetTotal();
      peak = std::max(peak, sampling.Peak > before ? sampling.Peak - before : 0);
    }
    const size_t residentPeak = StatusBytes("VmHWM");
    residentGrowth = std::max(residentGrowth, residentPeak > residentBefore ? residentPeak - residentBefore : 0);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    const uint64_t d = Digest(f);
    if (r != 0 && d != digest) sameBytes = false;
    digest = d;
    std::fclose(f);
  }
  double generatorBest = 1e30;
  for (int r = 0; r < 5; ++r) {
    CountingFormat counting;
    const Clock::time_point start = Clock::now();
    if (beams) {
      MDiamondGridConvertorOutputBeams generator(counting);
      ConvertGridCells(generator, g, nullptr);
    } else {
      MDiamondGridConvertorOutputFaces generator(counting);
      ConvertGridCells(generator, g, nullptr);
    }
    generatorBest = std::min(generatorBest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%s generator alone: best %.3f s, %.2f M triangles/s\n", beams ? "beams" : "faces", generatorBest,
              triangles / generatorBest / 1e6);
  std::printf("%s conversion: %llu triangles emitted, %llu facets written, best %.3f s, %.2f M triangles/s, "
              "peak heap above the lattice %.1f MiB, peak resident growth %.1f MiB\n",
              beams ? "beams" : "faces", static_cast<unsigned long long>(triangles),
              static_cast<unsigned long long>(facets), best, triangles / best / 1e6, peak / 1048576.0,
              residentGrowth / 1048576.0);
  std::printf("%s STL digest %016llx%s\n", beams ? "beams" : "faces", static_cast<unsigned long long>(digest),
              sameBytes ? "" : " (the runs wrote different bytes)");
  std::fflush(stdout);
  return sameBytes;
}

// Layers of an SLC file, read back.
uint64_t SlcLayers(const std::filesystem::path& file) {
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) return 0;
  uint64_t layers = 0;
  M2DSlice slice;
  while (!io->AtEnd() && io->DoReadLayer(slice, true)) {
    ++layers;
    slice.Clear();
  }
  return layers;
}

// An SLC writer (type WEB, a 1 MiB buffer) open on path; null when it
// cannot be opened.
std::unique_ptr<I2DSliceIO> OpenSlc(const std::filesystem::path& path) {
  auto slc = std::make_unique<M2DSliceIO_slc>();
  slc->SlcType = M2DSliceIO_slc::TypeWeb;
  if (!slc->Open(path.wstring(), 1) || !slc->File().SetBufferSize(int64_t{1} << 20)) return nullptr;
  return slc;
}

// Closes and finalizes the writer; true when the file is complete.
bool CloseSlc(I2DSliceIO& io) {
  if (!io.File().IsOpen()) return false;
  io.File().Close();
  const bool finalized = io.DoFinalize();
  return finalized && io.File().GetError() == 0;
}

// The lattice into one SLC file with the conversion the job's output step
// runs; true when written.
bool WriteSingleSlc(MDiamondGrid& g, const std::filesystem::path& path) {
  std::unique_ptr<I2DSliceIO> io = OpenSlc(path);
  if (!io) return false;
  const int32_t result = ConvertGridToSingleSliceFile(*io, nullptr, g, &g.Progress, 1);
  return CloseSlc(*io) && result == 0;
}

// The lattice into the 17 component files of a split in folder (made when
// missing), named as the job names them; true when every file is written.
bool WriteSplitSlc(MDiamondGrid& g, const std::filesystem::path& folder) {
  static const char* const kNames[17] = {
      "grid",                      "foundation",                "connection_normal_ugr2p",
      "connection_normal_ugu2p",   "connection_normal_up2p",    "connection_normal_dgu2p",
      "connection_normal_uf2p",    "connection_balancing_ugr2p", "connection_balancing_ugu2p",
      "connection_balancing_up2p", "connection_balancing_dgu2p", "connection_balancing_uf2p",
      "connection_suction_ugr2p",  "connection_suction_ugu2p",  "connection_suction_up2p",
      "connection_suction_dgu2p",  "connection_suction_uf2p"};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::unique_ptr<I2DSliceIO> writers[17];
  for (int k = 0; k < 17; ++k) {
    writers[k] = OpenSlc(folder / (std::string(kNames[k]) + ".slc"));
    if (!writers[k]) return false;
  }
  I2DSliceIO* connections[15];
  for (int k = 0; k < 15; ++k) connections[k] = writers[2 + k].get();
  const int32_t result =
      ConvertGridToMultipleSliceFiles(*writers[0], *writers[1], connections, nullptr, g, &g.Progress, 1);
  bool ok = result == 0;
  for (int k = 0; k < 17; ++k) {
    // A component without geometry leaves no file, as in the job's split.
    const bool empty = writers[k]->MaxY() < writers[k]->MinY();
    ok = CloseSlc(*writers[k]) && ok;
    if (empty) std::filesystem::remove(folder / (std::string(kNames[k]) + ".slc"), ec);
  }
  return ok;
}

// The plate's lattice at 0.05 mm layers into one SLC file and into a
// 17-file SLC split, each timed once; the files are removed unless keep
// names a folder to leave them in.
bool MeasureSlices(const std::string& stl, const std::string& folder, int32_t edgeThickness, const std::string& keep) {
  namespace fs = std::filesystem;
  const std::unique_ptr<Driver::MGridRun> run = PlateLattice(stl, 500, edgeThickness);
  if (!run) return false;
  MDiamondGrid& g = *run->Grid();
  const char* kind = g.HalfEdgeThickness != 0 ? "beams (solid)" : "faces";
  const std::string stem = g.HalfEdgeThickness != 0 ? "beams" : "faces";
  const fs::path target = keep.empty() ? fs::path(folder) : fs::path(keep);
  const fs::path single = target / (stem + ".slc");
  const fs::path split = target / (stem + "_split.slc");
  Clock::time_point start = Clock::now();
  if (!WriteSingleSlc(g, single)) {
    std::printf("cannot write %s\n", single.string().c_str());
    return false;
  }
  const double singleSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  if (!WriteSplitSlc(g, split)) {
    std::printf("cannot write the split %s\n", split.string().c_str());
    return false;
  }
  const double splitSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t layers = SlcLayers(single);
  std::printf("%s slices at 0.05 mm: %llu layers; one SLC file %.3f s, %.0f layers/s; 17-file split %.3f s, "
              "%.0f layers/s\n",
              kind, static_cast<unsigned long long>(layers), singleSeconds, layers / singleSeconds, splitSeconds,
              layers / splitSeconds);
  if (keep.empty()) {
    std::error_code ec;
    fs::remove(single, ec);
    fs::remove_all(split, ec);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool stlOnly = false, slicesOnly = false;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-stl") == 0) {
      stlOnly = true;
    } else if (std::strcmp(argv[i], "-slices") == 0) {
      slicesOnly = true;
    } else if (std::strcmp(argv[i], "-keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: output_bench [-stl | -slices] [-keep <folder>]\n");
      return 2;
    }
  }
  bench::StartAsJob();
  char folder[] = "/tmp/vorpex_output_benchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string stl = std::string(folder) + "/plate.stl";
  if (!Platform::ReplaceFileContents(stl, Box(40, 40, 40, 160, 160, 42))) return 1;
  const bool ok = (slicesOnly || (Measure(stl, 0) && Measure(stl, 6000))) &&
                  (stlOnly || (MeasureSlices(stl, folder, 0, keep) && MeasureSlices(stl, folder, 6000, keep)));
  std::remove(stl.c_str());
  std::remove(folder);
  return ok ? 0 : 1;
}
