// Conversion of a finished lattice to STL: a plate of 120 x 120 x 2 mm
// hovering 40 mm over the platform, run as a job (the default parameter
// file with powder, no suction, 3 mm diamonds and a 200 x 200 x 100 mm
// envelope; one small NES output) to a finished lattice of 3 mm diamonds
// on a grid foundation, once with edge thickness 0 (faces) and once with
// edges 0.6 mm thick (beams, a closed solid). The job hands the finished
// lattice to the bench before it writes its own output; each conversion is
// timed over several runs into a temporary file: triangles per second, the
// peak heap in use during the conversion above what was in use before it
// (malloc's arena, sampled before and after every level flush and at the
// end; the meshes' record slabs and other large blocks that malloc maps on
// its own are not in it), and the growth of the peak resident size over
// the conversion (everything the process touches); and the generator
// alone, into a format that only counts. Each STL conversion also prints
// the FNV-1a digest of the file it wrote (the same in every run), so that a
// change meant to keep the output can be checked byte for byte. Then the
// slice output: the same plate's lattice built at 0.05 mm layers, written
// once as one SLC file and once as a 17-file SLC split, faces (hatch
// vectors) and beams (contours) by the lattice's own conversions, as the
// job's output step runs them: layers per second.
//
// Run from the bench preset: build/bench/bench/output_bench [-stl | -slices]
// [-keep <folder>]. -stl times the STL conversions alone, -slices the slice
// output alone; -keep leaves the slice files in <folder> (faces.slc,
// faces_split.slc/, beams.slc, beams_split.slc/) so that two builds' outputs
// can be compared byte for byte.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "bench/BenchSupport.h"
#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "lattice/output/GridConversion.h"
#include "mesh/SliceIO.h"
#include "mesh/SliceIOSlc.h"
#include "lattice/output/BeamsGenerator.h"
#include "lattice/output/FacesGenerator.h"
#include "lattice/output/StlOutputFormat.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterOverride.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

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

// Hands the finished lattice to a timing; the job writes its own output
// after it.
class LatticeTiming final : public MRunObserver {
 public:
  explicit LatticeTiming(std::function<bool(const MDiamondGrid&)> time) : time_(std::move(time)) {}
  void GridGenerated(MInput&, MDiamondGrid& grid) override {
    Called = true;
    Ok = time_(grid);
  }
  bool Called = false;  // the lattice was finished
  bool Ok = false;      // and the timing held

 private:
  std::function<bool(const MDiamondGrid&)> time_;
};

// The first error of a failed job, with its detail lines.
std::string FailureText(const VyrVorpexLoggerInfo& log) {
  if (log.Errors.empty()) return "no error recorded";
  std::string text = Platform::WStringToUtf8(log.Errors.front().Description);
  for (const std::wstring& line : log.Errors.front().SubInfo) text += " / " + Platform::WStringToUtf8(line);
  return text;
}

// Runs the plate's job (powder, no suction, 3 mm diamonds, a 200 x 200 x
// 100 mm envelope; layers and edges in mm texts), which hands its finished
// lattice to time and then writes one NES file into folder, the smallest
// output. False, with the failure printed, when the lattice could not be
// built or the job failed after it; false when time failed.
bool RunPlate(const std::string& stl, const std::string& folder, const std::string& layers, const std::string& edges,
              std::function<bool(const MDiamondGrid&)> time) {
  LatticeTiming timing(std::move(time));
  VorpexJob job(kSystemTechnologyMask);
  ParameterFileReport report;
  if (!LoadParameterFile(Platform::Utf8ToWString(VORPEX_DEFAULT_PARAMETERS), job.Parameters, &report)) {
    std::printf("cannot read %s: %s\n", VORPEX_DEFAULT_PARAMETERS, Platform::WStringToUtf8(report.Error).c_str());
    return false;
  }
  const std::string changes[] = {"Material/Type=Powder",
                                 "MaxSuctionPressure=0",
                                 "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxX=200",
                                 "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxY=200",
                                 "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxZ=100",
                                 "DiamondWidth=3",
                                 "LayerThickness=" + layers,
                                 "EdgeThickness=" + edges};
  for (const std::string& change : changes) {
    std::string error;
    if (!ApplyParameterOverride(job.Parameters, change, error)) {
      std::printf("%s\n", error.c_str());
      return false;
    }
  }
  const std::wstring part = Platform::Utf8ToWString(stl);
  job.AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
  job.AddOutput(Platform::Utf8ToWString(folder + "/supports.nes"), 0);
  job.Observer = &timing;
  VorpexLoggerStub log;
  const bool built = job.Run(&log);
  std::remove((folder + "/supports.nes").c_str());
  if (!built) {
    std::printf(timing.Called ? "the job (%s mm layers) failed after its lattice: %s\n"
                              : "the lattice (%s mm layers) could not be built: %s\n",
                layers.c_str(), FailureText(log).c_str());
    return false;
  }
  return timing.Ok;
}

// Times the conversion of the lattice under the plate; false when a run
// wrote other bytes or no temporary file could be made.
bool Measure(const MDiamondGrid& g) {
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
bool WriteSingleSlc(const MDiamondGrid& g, const std::filesystem::path& path) {
  std::unique_ptr<I2DSliceIO> io = OpenSlc(path);
  if (!io) return false;
  const int32_t result = ConvertGridToSingleSliceFile(*io, nullptr, g, nullptr, 1);
  return CloseSlc(*io) && result == 0;
}

// The lattice into the 17 component files of a split in folder (made when
// missing), named as the job names them; true when every file is written.
bool WriteSplitSlc(const MDiamondGrid& g, const std::filesystem::path& folder) {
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
      ConvertGridToMultipleSliceFiles(*writers[0], *writers[1], connections, nullptr, g, nullptr, 1);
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
bool MeasureSlices(const MDiamondGrid& g, const std::string& folder, const std::string& keep) {
  namespace fs = std::filesystem;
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
  const auto slices = [&](const MDiamondGrid& g) { return MeasureSlices(g, folder, keep); };
  const bool ok =
      (slicesOnly || (RunPlate(stl, folder, "0.2", "0", Measure) && RunPlate(stl, folder, "0.2", "0.6", Measure))) &&
      (stlOnly || (RunPlate(stl, folder, "0.05", "0", slices) && RunPlate(stl, folder, "0.05", "0.6", slices)));
  std::remove(stl.c_str());
  std::remove(folder);
  return ok ? 0 : 1;
}
