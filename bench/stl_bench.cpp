// Reading a binary STL of a finely tessellated torus: MStlReader into an
// MStlBase (vertex merging and adjacency included) against admesh's loader,
// both in the same run. admesh is timed twice: stl_open alone (reads the
// facets into an array, no shared vertices) and stl_open followed by
// stl_check_facets_exact (exact vertex matching and facet neighbours, the
// work closest to what the mesh does). The ratios are printed at the end,
// with the memory each read takes per facet: measured in a child process
// (so that neither the other reads nor the allocator's cache count), as the
// growth of its peak resident size during the read and the growth of its
// resident size that the finished mesh keeps.

#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"

#include <admesh/stl.h>
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "mesh/tests/support/TorusStl.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string WriteTorus(int64_t triangles) {
  const std::string bytes = Vorpex::testing::TorusStl(triangles);
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vorpex-torus-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) std::abort();
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return path;
}

struct TorusFile {
  std::string Path;
  ~TorusFile() {
    if (!Path.empty()) std::remove(Path.c_str());
  }
};

const std::string& TorusPath(int64_t triangles) {
  static std::map<int64_t, TorusFile> files;
  TorusFile& file = files[triangles];
  if (file.Path.empty()) file.Path = WriteTorus(triangles);
  return file.Path;
}

int64_t FacetCount(int64_t triangles) {
  const Vorpex::testing::TorusSize size = Vorpex::testing::SizeFor(triangles);
  return 2LL * size.Rings * size.Segments;
}

// Seconds per read of each benchmark and size, for the ratios printed by main.
std::map<std::string, std::map<int64_t, double>>& Timings() {
  static std::map<std::string, std::map<int64_t, double>> timings;
  return timings;
}

template <class Body>
void Timed(benchmark::State& state, const char* name, Body body) {
  const int64_t triangles = state.range(0);
  const std::string& path = TorusPath(triangles);
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body(path, state);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  Timings()[name][triangles] = best;
  state.SetItemsProcessed(state.iterations() * FacetCount(triangles));
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(FacetCount(triangles)) / best);
}

// Reads the torus into mesh through MStlReader; marks the run failed when
// the mesh does not end up with every facet.
void ReadTorus(Vorpex::MStlBase& mesh, const std::string& path, benchmark::State& st) {
  Vorpex::MStlReader reader;
  reader.Path = std::wstring(path.begin(), path.end());
  reader.Scale = 10000.0;
  reader.SetTarget(mesh);
  if (!reader.Read() || mesh.Triangles().Count != static_cast<uint64_t>(FacetCount(st.range(0)))) {
    st.SkipWithError("read failed");
  }
}

void BM_VorpexRead(benchmark::State& state) {
  Timed(state, "vorpex", [](const std::string& path, benchmark::State& st) {
    Vorpex::MStlBase mesh;
    ReadTorus(mesh, path, st);
    st.counters["vertices"] = static_cast<double>(mesh.Points().Count);
  });
}

// The job's way: one mesh per worker, cleared between parts, so its blocks
// are reused instead of allocated again.
void BM_VorpexReadReusedMesh(benchmark::State& state) {
  static Vorpex::MStlBase mesh;
  Timed(state, "vorpex, reused mesh", [](const std::string& path, benchmark::State& st) {
    mesh.Clear();
    ReadTorus(mesh, path, st);
  });
}

void BM_AdmeshOpen(benchmark::State& state) {
  Timed(state, "admesh open", [](const std::string& path, benchmark::State& st) {
    stl_file stl;
    stl_open(&stl, const_cast<char*>(path.c_str()));
    if (stl_get_error(&stl) || stl.stats.number_of_facets != FacetCount(st.range(0))) st.SkipWithError("admesh failed");
    stl_close(&stl);
  });
}

void BM_AdmeshOpenCheckExact(benchmark::State& state) {
  Timed(state, "admesh open + check exact", [](const std::string& path, benchmark::State& st) {
    stl_file stl;
    stl_open(&stl, const_cast<char*>(path.c_str()));
    if (!stl_get_error(&stl)) stl_check_facets_exact(&stl);
    if (stl_get_error(&stl) || stl.stats.number_of_facets != FacetCount(st.range(0))) st.SkipWithError("admesh failed");
    stl_close(&stl);
  });
}

// ---- memory per facet ----

// A value of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
long StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n)) * 1024;
  }
  return -1;
}

struct Memory {
  double Peak = -1, Kept = -1;  // bytes per facet
};

// Runs body (which reads and returns the facets read, the result still held) in a
// child process and measures it there; -1 when it could not be measured.
template <class Read>
Memory MeasureInChild(Read body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Memory m;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    const long before = StatusBytes("VmRSS:");
    const double facets = static_cast<double>(body());
    const long peak = StatusBytes("VmHWM:"), kept = StatusBytes("VmRSS:");
    if (before >= 0 && peak >= 0 && facets > 0) {
      m.Peak = static_cast<double>(peak - before) / facets;
      m.Kept = static_cast<double>(kept - before) / facets;
    }
    const ssize_t written = write(fds[1], &m, sizeof m);
    _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
  }
  close(fds[1]);
  Memory m;
  if (child < 0 || read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = Memory{};
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return m;
}

// Measured before any read has run in this process, so that the child's
// heap holds no memory freed by earlier reads.
std::string MemoryLine(int64_t triangles) {
  const std::string& path = TorusPath(triangles);
  const Memory ours = MeasureInChild([&path] {
    static Vorpex::MStlBase mesh;  // kept until the child ends
    Vorpex::MStlReader reader;
    reader.Path = std::wstring(path.begin(), path.end());
    reader.Scale = 10000.0;
    reader.SetTarget(mesh);
    return reader.Read() ? mesh.Triangles().Count : 0;
  });
  const Memory theirs = MeasureInChild([&path] {
    static stl_file stl;
    stl_open(&stl, const_cast<char*>(path.c_str()));
    if (!stl_get_error(&stl)) stl_check_facets_exact(&stl);
    return stl_get_error(&stl) ? 0 : static_cast<uint64_t>(stl.stats.number_of_facets);
  });
  char line[256];
  std::snprintf(line, sizeof line,
                "%lld triangles: bytes per facet (peak during the read / kept after it): vorpex %.1f / %.1f; "
                "admesh open + check exact %.1f / %.1f; ratio of peaks (admesh / ours) %.2f\n",
                static_cast<long long>(FacetCount(triangles)), ours.Peak, ours.Kept, theirs.Peak, theirs.Kept,
                theirs.Peak / ours.Peak);
  return line;
}

// Best of three reads per size; the first read of the reused mesh adds its blocks.
#define TORUS_SIZES Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Iterations(3)
BENCHMARK(BM_VorpexRead)->TORUS_SIZES;
BENCHMARK(BM_VorpexReadReusedMesh)->TORUS_SIZES;
BENCHMARK(BM_AdmeshOpen)->TORUS_SIZES;
BENCHMARK(BM_AdmeshOpenCheckExact)->TORUS_SIZES;

}  // namespace

int main(int argc, char** argv) {
  bench::StartAsJob();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::string> memory;
  for (const int64_t triangles : {1000000, 4000000}) memory.push_back(MemoryLine(triangles));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& line : memory) std::fputs(line.c_str(), stdout);
  const auto& t = Timings();
  for (const char* ours : {"vorpex", "vorpex, reused mesh"}) {
    const auto vorpex = t.find(ours);
    if (vorpex == t.end()) continue;
    for (const auto& [triangles, seconds] : vorpex->second) {
      std::printf("%lld triangles: %s %.3f s (%.2f M triangles/s)", static_cast<long long>(FacetCount(triangles)),
                  ours, seconds, FacetCount(triangles) / seconds / 1e6);
      for (const char* other : {"admesh open", "admesh open + check exact"}) {
        const auto found = t.find(other);
        if (found == t.end() || found->second.count(triangles) == 0) continue;
        const double theirs = found->second.at(triangles);
        std::printf("; %s %.3f s, speed ratio (admesh time / ours) %.2f", other, theirs, theirs / seconds);
      }
      std::printf("\n");
    }
  }
  return 0;
}
