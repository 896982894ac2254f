/*
 * Makes the inputs of the pipeline tests, sets up the runs that read them, and reads back what
 * those runs leave. File makers build their bytes or slices in memory and write them out in one
 * go. QuickParameters supplies the default set for NewJob, which yields a whole job, and for
 * PreparedRun, which exposes the input stage alone. A PreparedRun needs its parts added before
 * Prepare, and its destructor removes the slice files of STL parts.
 */
#include "job/tests/support/JobFixtures.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "documents/TemporaryDirectory.h"
#include "job/EngineSettings.h"
#include "job/InputPreparation.h"
#include "job/detail/JobFiles.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "platform/TextConversion.h"

namespace Vorpex::testing {

std::wstring WriteFile(const TempFolder& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir.Path() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return dir.WideFile(name);
}

// A file that can't be opened reads as an empty string, just like an empty one.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MovedStl(std::string bytes, float dx, float dy, float dz) {
  // Facets start after the 80-byte header and 4-byte count. Each takes 50 bytes: a 12-byte normal,
  // three 12-byte vertices and 2 attribute bytes. The first facet's vertices thus lie at 96, 108
  // and 120. Normals stay as they are, since a shift doesn't turn them.
  for (size_t facet = 84; facet + 50 <= bytes.size(); facet += 50) {
    for (size_t vertex = facet + 12; vertex < facet + 48; vertex += 12) {
      float p[3];
      std::memcpy(p, &bytes[vertex], sizeof p);
      p[0] += dx, p[1] += dy, p[2] += dz;
      std::memcpy(&bytes[vertex], p, sizeof p);
    }
  }
  return bytes;
}

bool WriteSquareStack(const std::wstring& path, SliceFormat format, const std::vector<double>& zMm, double lo,
                      double hi) {
  // Rounds instead of truncating, so a product just under a whole unit isn't one unit short; 0.2
  // mm gives 2000.
  const auto units = [](double mm) { return static_cast<int32_t>(std::lround(mm * 10000.0)); };
  const int32_t a = units(lo);
  const int32_t b = units(hi);
  // Owns the slices that layers only points to, so it must outlive the write. Growth moves the
  // owners, not the slices, and the pointers stay valid.
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> layers;
  for (double z : zMm) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    SetSliceZ(*slice, units(z));
    AddRing(slice->Contours, {{a, a}, {a, b}, {b, b}, {b, a}});  // clockwise, y up
    layers.push_back({slice.get()});
  }
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(format);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 1000;  // the SLI header needs spacings
  const int32_t resolution = format == Sli ? 100 : (format == Cli ? 10000 : 1);
  return io && WriteSliceFile(*io, path, layers, {&kind}, resolution);
}

VyrVorpexParameters QuickParameters() {
  VyrVorpexParameters p;
  p.SetDefaults(kSystemTechnologyMask);
  p.StlInput.LayerThickness.Value = 0.2;
  return p;
}

JobPtr NewJob(const VyrVorpexParameters& parameters) {
  JobPtr job(CreateVorpexJob(kSystemTechnologyMask));
  job->Reset();
  job->Parameters.CopyUnlockedFrom(parameters);
  return job;
}

PreparedRun::PreparedRun(const VyrVorpexParameters& parameters, bool logging)
    : Logger(logging), parameters_(parameters) {
  ConvertParametersToEngineSettings(Run.Settings, parameters_);
}

PreparedRun::~PreparedRun() {
  for (MInputPart& part : Run.Input.Parts) {
    // Parts that weren't STL keep their files.
    if (!part.IsStl || part.SlicePath.empty()) continue;
    // Lets go of the slice file before it is deleted.
    part.SharedData->ReleaseFiles();
    detail::RemoveFileAt(part.SlicePath);
  }
}

void PreparedRun::AddPart(const std::wstring& input, const std::wstring& reuse, const std::wstring& write) {
  MEngineSettings settings;
  ConvertParametersToEngineSettings(settings, parameters_);
  Run.AddPart(MInputPart(input, detail::FileSizeAt(input), settings, reuse, write, {}));
}

bool PreparedRun::Prepare(bool hasOutputs) { return PrepareInputs(Run.Input, Info, Logger, hasOutputs); }

std::string PointsOnlyCache(const std::vector<std::array<int32_t, 3>>& points) {
  std::string bytes = "vorpex_pnts";
  const auto u64 = [&bytes](uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  u64(1);
  // The section's length covers the 8-byte count and 12 bytes per point: two points give 32, and a
  // file of 11 + 24 + 24 = 59 bytes.
  u64(8 + 12 * points.size());
  u64(points.size());
  for (const auto& p : points) {
    for (int32_t v : p) {
      // The unsigned cast keeps the bit pattern of negative coordinates, so -1 becomes four 0xFF
      // bytes.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
    }
  }
  return bytes;
}

std::vector<std::string> TemporarySliceFilesLeft() {
  std::vector<std::string> left;
  const std::string root = Platform::WStringToUtf8(VyrSDK::FileIO::FileSystem::GetTemporaryRoot());
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // Searching back from position 0 matches only a prefix.
    if (name.rfind("tsgsf", 0) == 0) left.push_back(name);
  }
  return left;
}

std::vector<std::wstring> WarningTexts(const VyrVorpexLoggerInfo& log) {
  std::vector<std::wstring> texts;
  for (const LogMessage& w : log.Warnings) texts.push_back(w.Description);
  return texts;
}

// Gives one line per error, its sub-lines joined by " / ", and an empty text without errors.
std::string ErrorText(const VyrVorpexLoggerInfo& log) {
  std::string text;
  for (const LogMessage& error : log.Errors) {
    text += Platform::WStringToUtf8(error.Description);
    for (const std::wstring& line : error.SubInfo) text += " / " + Platform::WStringToUtf8(line);
    text += "\n";
  }
  return text;
}

}  // namespace Vorpex::testing
