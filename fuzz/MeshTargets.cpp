// Targets over the mesh and slice readers: STL (stream and path, with format
// detection), the SLC, CLI and SLI formats, and slice files read by layer
// index through a layer map.
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/Targets.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceIO.h"
#include "mesh/SliceIOCli.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"

namespace Vorpex::Fuzz::detail {
namespace {

constexpr double kUnitsPerMm = 10000.0;

struct StlOutcome {
  bool Read = false;
  uint64_t Triangles = 0;
  uint64_t Vertices = 0;
};

StlOutcome ReadStl(MStlReader& reader) {
  MStlBase mesh;
  reader.SetTarget(mesh);
  reader.Scale = kUnitsPerMm;
  StlOutcome outcome;
  outcome.Read = reader.Read();
  outcome.Triangles = mesh.Triangles().Count;
  outcome.Vertices = mesh.Points().Count;
  return outcome;
}

// A layer as numbers, to compare two reads of it.
struct LayerPrint {
  int32_t Z = 0;
  uint64_t Contours = 0, Points = 0, Vectors = 0;
  int64_t Sum = 0;

  bool operator==(const LayerPrint&) const = default;
};

LayerPrint PrintOf(const M2DSlice& slice) {
  LayerPrint print;
  print.Z = slice.Height.Z;
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    ++print.Contours;
    const M2DSliceContourPoint* p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
      ++print.Points;
      print.Sum += int64_t{p->X} * 3 + p->Y;
    }
  }
  for (const auto* b = slice.Vectors.First; b; b = b->Next) {
    for (const M2DSliceVector& v : b->Items) {
      ++print.Vectors;
      print.Sum += int64_t{v.X1} - v.X2 + v.Y1 - v.Y2;
    }
  }
  return print;
}

bool OpenForReading(I2DSliceIO& io, const std::wstring& path) {
  Check(io.Open(path, 0), "a slice input file does not open");
  io.PresetHeader(I2DSliceIO::MetricUnitScale(), 1);
  return io.DoReadHeader(I2DSliceIO::MetricUnitScale());
}

void CloseReader(I2DSliceIO& io) {
  io.File().Close();
  io.DoFinalize();
}

}  // namespace

// The same bytes read from memory and from a file give the same mesh.
int RunStl(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  MStlReader fromStream;
  fromStream.SetStream(&in);
  const StlOutcome streamed = ReadStl(fromStream);

  MStlReader fromFile;
  fromFile.Path = InputFile(data, size, "input.stl");
  const StlOutcome filed = ReadStl(fromFile);
  Check(streamed.Read == filed.Read, "STL read from a stream and from a file disagree on success");
  Check(streamed.Triangles == filed.Triangles && streamed.Vertices == filed.Vertices,
        "STL read from a stream and from a file give different meshes");
  return 0;
}

// Every layer, hatches read; then the layers once scanned and once read
// without hatches, as a slice file indexes and reads them: both passes must
// agree on the layers there are and their z.
int RunSliceFormat(uint16_t formatId, const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.slice");
  {
    std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formatId);
    if (!OpenForReading(*io, path)) {
      CloseReader(*io);
      return 0;
    }
    for (;;) {
      M2DSlice slice;
      if (!io->ReadLayer(slice, true)) break;
    }
    io->AtEnd();
    CloseReader(*io);
  }
  std::unique_ptr<I2DSliceIO> scanner = CreateSliceIO(formatId);
  std::unique_ptr<I2DSliceIO> reader = CreateSliceIO(formatId);
  const bool scanned = OpenForReading(*scanner, path);
  Check(scanned == OpenForReading(*reader, path), "a slice header parses once and not again");
  while (scanned) {
    MSliceLayerScanRecord record;
    M2DSlice slice;
    const bool layerScanned = scanner->DoScanLayer(record, false);
    const bool layerRead = reader->ReadLayer(slice, false);
    Check(layerScanned == layerRead, "a slice layer scans but does not read, or reads but does not scan");
    if (!layerScanned) break;
    Check(record.Z == slice.Height.Z, "a slice layer scans and reads at different z");
  }
  CloseReader(*scanner);
  CloseReader(*reader);
  return 0;
}

// Input: format (byte 0: SLC, CLI long, CLI short, SLI), read window and
// read-hatches flag (byte 1), maxZ (bytes 2 to 5, little-endian), then the
// file. The file is scanned, mapped and read through the map forwards and
// through a copy backwards; both must give the same layers.
int RunSliceFile(const uint8_t* data, size_t size) {
  if (size < kSliceFilePrefix) return -1;
  const uint16_t formatId = SliceFileFormats()[data[0] % SliceFileFormats().size()];
  static constexpr std::array<int64_t, 4> kWindows = {0, 1, 300, 4096};
  const int64_t window = kWindows[(data[1] >> 1) % kWindows.size()];
  int32_t maxZ = 0;
  std::memcpy(&maxZ, data + 2, 4);
  const std::wstring path = InputFile(data + kSliceFilePrefix, size - kSliceFilePrefix, "input.layers");

  MSliceFile file(path, formatId, (data[1] & 1) != 0, window, true);
  MSliceLayerMap map(&file, maxZ);
  std::vector<LayerPrint> forward;
  M2DSlice slice;
  for (uint64_t k = 0; k < map.EntryCount(); ++k) {
    map.ReadLayer(slice, k);
    forward.push_back(PrintOf(slice));
  }
  MSliceLayerMap copy(map);
  for (uint64_t k = map.EntryCount(); k-- > 0;) {
    copy.ReadLayer(slice, k);
    Check(PrintOf(slice) == forward[k], "a layer read backwards differs from the same layer read forwards");
  }
  // The file's own index: forwards through a copy, backwards through the
  // file after a forward run, as the stages read it.
  MSliceFile second(file);
  forward.clear();
  for (uint64_t i = 0; i < file.LayerCount(); ++i) {
    second.ReadLayer(slice, i);
    forward.push_back(PrintOf(slice));
  }
  for (uint64_t i = file.LayerCount(); i-- > 0;) {
    file.ReadLayer(slice, i);
    Check(PrintOf(slice) == forward[i], "a file layer read backwards differs from the same layer read forwards");
  }
  return 0;
}

}  // namespace Vorpex::Fuzz::detail
