#include "job/OutputWriting.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "geometry/UnitScale.h"
#include "job/Makers.h"
#include "job/ResultCodes.h"
#include "job/RunInputUnit.h"
#include "job/RunLocks.h"
#include "job/detail/GridStages.h"
#include "job/detail/JobFiles.h"
#include "lattice/output/BaseplateStl.h"
#include "lattice/output/GridConversion.h"
#include "lattice/output/NesWriter.h"
#include "lattice/output/SliceOutput.h"
#include "lattice/output/StlOutputFormat.h"
#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/StlBinaryWriter.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {

namespace {

constexpr std::size_t kFileBuffer = std::size_t{1} << 20;

bool Aborted() { return AbortRequested().load() != 0; }

int32_t UnitsPerMmWhole() { return static_cast<int32_t>(UnitScale::Instance()->UnitsPerMm); }

// Whether the offset the lattice is given around the parts (MaxOffsetAroundPart
// nodes of HalfDiamondWidth, as its set-up bounds it) reaches past the usable
// platform (shrunk by HalfEdgeWidth), measured around the parts' box on the
// platform: only there can moving the parts away from the envelope's
// boundaries give the lattice room. True when the lattice was not laid out
// over parts (nothing tells).
bool OffsetReachesPastPlatform(const MDiamondGrid& g) {
  if (g.Parts == nullptr || g.State < LatticeStateSetUp) return true;
  const MMultipleSharedDataWrapper& parts = *g.Parts;
  const double d = double(g.HalfDiamondWidth) * double(g.MaxOffsetAroundPart);
  const double minX = parts.MinX() - d, maxX = parts.MaxX() + d;
  const double minY = parts.MinY() - d, maxY = parts.MaxY() + d;
  const double h = g.HalfEdgeWidth;
  if (g.RectangularPlatform) {
    return minX < g.PlatformMinX + h || maxX > g.PlatformMaxX - h || minY < g.PlatformMinY + h ||
           maxY > g.PlatformMaxY - h;
  }
  // The box's corner farthest from the centre leaves the circle first.
  const double dx = std::max(std::abs(minX - g.PlatformCenterX), std::abs(maxX - g.PlatformCenterX));
  const double dy = std::max(std::abs(minY - g.PlatformCenterY), std::abs(maxY - g.PlatformCenterY));
  const double r = g.PlatformRadius - h;
  return dx * dx + dy * dy > r * r;
}

// What every writer of one output step shares.
struct OutputStep {
  MInput& Input;
  MProcessingInfo& Info;
  const MDiamondGrid& Grid;
  int32_t LayerStep;
  LogSupportInfo* Support;  // the log's support block; not owned
  MOutputSet& Written;       // the run's working files
  bool PropertiesLogged = false;
  QztProgressNode* Node = nullptr;
  int32_t ConversionResult = 0;  // of the last lattice conversion; not 0: its output is refused
  // Why the last slice writer refused a value its format cannot hold; such a
  // refusal sets no errno, so it is the only reason the user can be given.
  MSliceWriteFault SliceFault = MSliceWriteFault::None;
};

// A failed output: code 8 with its path, the errno why (0: unknown), and
// whether its previous file stayed.
void FailOutput(MProcessingInfo& info, const std::wstring& path, bool previousKept, int error) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  *info.OutputFileText = path;
  *info.PreviousOutputKept = previousKept;
  *info.OutputError = error;
  info.SetCode(ResultWriteFailed);
}

// A failed output whose reason is words of its own rather than an errno.
void FailOutputSaying(MProcessingInfo& info, const std::wstring& path, bool previousKept,
                      const std::wstring& reason) {
  {
    std::lock_guard<std::mutex> lock(OutputMutex());
    *info.PreviousOutputKept = previousKept;
    *info.OutputError = 0;
  }
  info.SetCode(ResultWriteFailed, info.OutputFileText, path, reason);
}

// A failed output: a slice format's refusal is told in its words, anything
// else by the errno.
void FailOutputOf(OutputStep& step, const std::wstring& path, bool previousKept, int error) {
  if (step.SliceFault == MSliceWriteFault::None) {
    FailOutput(step.Info, path, previousKept, error);
    return;
  }
  FailOutputSaying(step.Info, path, previousKept, Platform::Utf8ToWString(SliceWriteFaultText(step.SliceFault)));
}

// The resolutions of slice outputs; a CLI or SLI input fixes them.
int32_t SliResolution(OutputStep& step) {
  const uint16_t input = step.Info.InputSliResolution.load();
  uint16_t resolution = input != 0xFFFF ? input : step.Input.Settings.SliResolution;
  if (resolution == 0) {
    resolution = AutoSliceResolution(step.Input.Settings.Machine.BuildEnvelope, step.LayerStep);
    step.Info.InputSliResolution.store(resolution);
  }
  return resolution;
}

int32_t CliResolution(OutputStep& step) {
  const float input = step.Info.InputCliUnit.load();
  const float unit = input != -1.0f ? input : step.Input.Settings.CliUnitSize;
  if (unit != 0.0f) return static_cast<int32_t>(1.0f / unit + 0.5f);
  const uint16_t resolution = AutoSliceResolution(step.Input.Settings.Machine.BuildEnvelope, step.LayerStep);
  step.Info.InputCliUnit.store(1.0f / resolution);
  return resolution;
}

// A slice writer of the extension's format with its resolution; null for
// any other extension.
std::unique_ptr<I2DSliceIO> MakeSliceWriter(OutputStep& step, const std::wstring& extension, int32_t slcType,
                                            int32_t& resolution) {
  if (extension == L".slc") {
    auto writer = MakeSlcWriter();
    static_cast<M2DSliceIO_slc&>(*writer).SlcType = slcType;
    resolution = 1;
    return writer;
  }
  if (extension == L".sli") {
    resolution = SliResolution(step);
    return MakeSliWriter();
  }
  if (extension == L".cli") {
    auto writer = MakeCliWriter();
    static_cast<M2DSliceIO_cli&>(*writer).LongFormFlag = step.Info.InputCliForm.load();
    resolution = CliResolution(step);
    return writer;
  }
  return nullptr;
}

int32_t SupportSlcType(const MInput& input) {
  return input.Settings.SlcForceSUPPORTType || input.Settings.Grid.EdgeThickness != 0 ? M2DSliceIO_slc::TypeSupport
                                                                                      : M2DSliceIO_slc::TypeWeb;
}

// Closes and finishes a slice writer; true when it recorded no file error.
bool CloseSliceWriter(I2DSliceIO& writer) {
  writer.File().Close();
  const bool finalized = writer.DoFinalize();
  return finalized && writer.File().GetError() == 0;
}

// An STL output's figures replace those recorded before; a slice output's
// stand only when none were. Each output gives what it holds: the contour
// length comes from the first slice output, whenever it comes, as an STL
// measures none.
void RecordProperties(OutputStep& step, const MGeometryProperties& properties, bool stl) {
  LogSupportInfo& support = *step.Support;
  const double contourLength = support.Properties.ContourLength;
  if (stl || !step.PropertiesLogged) CopyGeometryToLog(support, properties);
  support.Properties.ContourLength =
      stl || contourLength != 0 ? contourLength : properties.Length / UnitsPerMmWhole();
  step.PropertiesLogged = true;
}

// A stdio stream on a duplicate of the working file's descriptor.
std::FILE* OpenStream(Platform::MFileReplacement& file, const char* mode) {
  const int fd = ::dup(file.Descriptor());
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) ::close(fd);
  return stream;
}

bool CloseStream(std::FILE* stream) {
  const bool good = std::ferror(stream) == 0;
  return std::fclose(stream) == 0 && good;
}

bool WriteStl(OutputStep& step, Platform::MFileReplacement& file) {
  std::FILE* stream = OpenStream(file, "wb+");
  if (stream == nullptr) return false;
  std::vector<char> buffer(kFileBuffer);
  MGeometryProperties properties;
  {
    MStlBinaryWriter writer(stream, 1.0 / (UnitScale::Instance()->UnitsPerMm * InputUnitFactor()),
                            step.Input.ColoredStl);
    writer.SetBuffer(buffer.data(), buffer.size());
    step.ConversionResult = ConvertGridToStl(writer, &properties, step.Grid, step.Node);
  }
  if (!CloseStream(stream) || step.ConversionResult != 0) return false;
  RecordProperties(step, properties, true);
  return true;
}

bool WriteNesOutput(std::FILE* stream, const MDiamondGrid& grid, QztProgressNode* node) {
  MProgressNodeBase leaf;
  if (node != nullptr && node->ChildCount() != 0) {
    QztProgressNode::AttachChild(node, &leaf, 1.0 / double(node->ChildCount()));
  }
  const bool written = WriteNesFile(stream, grid);
  leaf.Complete();
  return written;
}

bool WriteNes(OutputStep& step, Platform::MFileReplacement& file) {
  std::FILE* stream = OpenStream(file, "wb");
  if (stream == nullptr) return false;
  const bool written = WriteNesOutput(stream, step.Grid, step.Node);
  return CloseStream(stream) && written;
}

bool WriteSingleSlice(OutputStep& step, Platform::MFileReplacement& file, const std::wstring& extension) {
  int32_t resolution = 1;
  std::unique_ptr<I2DSliceIO> writer = MakeSliceWriter(step, extension, SupportSlcType(step.Input), resolution);
  if (!file.CloseDescriptor() || !writer->Open(Platform::FromFileSystemPath(file.WorkingPath()), 1)) return false;
  writer->File().SetBufferSize(kFileBuffer);
  MGeometryProperties properties;
  step.ConversionResult = ConvertGridToSingleSliceFile(*writer, &properties, step.Grid, step.Node,
                                                       static_cast<uint16_t>(std::clamp(resolution, 1, 65535)));
  const bool closed = CloseSliceWriter(*writer);
  step.SliceFault = writer->WriteFault();
  if (!closed || step.ConversionResult != 0) return false;
  RecordProperties(step, properties, false);
  return true;
}

// One single-file output into a working file of the run's set. Returns
// false on a failure (the code is then set, the working file gone) and on
// an abort; an unknown extension returns true without writing or listing
// anything.
bool WriteSupportFile(OutputStep& step, const std::wstring& path) {
  const std::wstring extension = detail::LowerExtension(path);
  const bool known = extension == L".stl" || extension == L".nes" || extension == L".slc" ||
                     extension == L".sli" || extension == L".cli";
  if (!known) return true;
  step.ConversionResult = 0;
  step.SliceFault = MSliceWriteFault::None;
  step.Info.ShowOutput(path);
  step.Support->OutputFileName.push_back(path);
  const bool existed = detail::FileExistsAt(path);
  int error = 0;
  Platform::MFileReplacement* file = step.Written.Add(path, &error);
  bool written = file != nullptr;
  if (written) {
    // The writers report a failed call through errno only.
    errno = 0;
    if (extension == L".stl") {
      written = WriteStl(step, *file);
    } else if (extension == L".nes") {
      written = WriteNes(step, *file);
    } else {
      written = WriteSingleSlice(step, *file, extension);
    }
    if (!written) error = errno;
  }
  if (Aborted()) {
    step.Info.SetCode(ResultAborted);
    return false;
  }
  if (step.ConversionResult != 0) {
    if (file != nullptr) step.Written.DropLast();
    step.Info.SetCode(step.ConversionResult);
    return false;
  }
  if (!written) {
    if (file != nullptr) step.Written.DropLast();
    FailOutputOf(step, path, existed && detail::FileExistsAt(path), error);
    return false;
  }
  return true;
}

// The component files of a split output, in writing order.
constexpr const wchar_t* kComponentNames[kSliceOutputCount] = {
    L"/grid",
    L"/foundation",
    L"/connection_normal_ugr2p",
    L"/connection_normal_ugu2p",
    L"/connection_normal_up2p",
    L"/connection_normal_dgu2p",
    L"/connection_normal_uf2p",
    L"/connection_balancing_ugr2p",
    L"/connection_balancing_ugu2p",
    L"/connection_balancing_up2p",
    L"/connection_balancing_dgu2p",
    L"/connection_balancing_uf2p",
    L"/connection_suction_ugr2p",
    L"/connection_suction_ugu2p",
    L"/connection_suction_up2p",
    L"/connection_suction_dgu2p",
    L"/connection_suction_uf2p",
};

bool WriteComponentSlices(OutputStep& step, const std::wstring& folder) {
  const std::wstring extension = detail::LowerExtension(folder);
  if (extension != L".slc" && extension != L".sli" && extension != L".cli") return true;
  step.Info.ShowOutput(folder);
  step.Support->OutputFileName.push_back(folder);
  std::unique_ptr<I2DSliceIO> writers[kSliceOutputCount];
  I2DSliceIO* raw[kSliceOutputCount] = {};
  std::wstring paths[kSliceOutputCount];
  int32_t resolution = 1;
  bool opened = true;
  bool cancelled = false;
  int count = 0;
  for (; count < kSliceOutputCount && opened; ++count) {
    // Each of the files takes a buffer of its own, made and cleared before
    // the conversion looks at the abort: together a tenth of a second and
    // more of a loaded machine, which a cancel meanwhile is not kept for.
    if (Aborted()) {
      cancelled = true;
      break;
    }
    writers[count] = MakeSliceWriter(step, extension, SupportSlcType(step.Input), resolution);
    paths[count] = folder + kComponentNames[count] + extension;
    opened = writers[count]->Open(paths[count], 1);
    if (opened) writers[count]->File().SetBufferSize(kFileBuffer);
    raw[count] = writers[count].get();
  }
  bool ok = opened && !cancelled;
  int error = opened ? 0 : errno;
  errno = 0;
  if (ok) {
    MGeometryProperties properties;
    step.ConversionResult = ConvertGridToMultipleSliceFiles(*raw[0], *raw[1], raw + 2, &properties, step.Grid,
                                                            step.Node, static_cast<uint16_t>(std::clamp(resolution, 1, 65535)));
    RecordProperties(step, properties, false);
  }
  // The first file that failed says why: the writers closed after it
  // clear errno as they succeed.
  step.SliceFault = MSliceWriteFault::None;
  for (int i = 0; i < count; ++i) {
    if (writers[i]->File().IsOpen() && !CloseSliceWriter(*writers[i])) {
      if (error == 0) error = writers[i]->File().SystemError();
      if (step.SliceFault == MSliceWriteFault::None) step.SliceFault = writers[i]->WriteFault();
      ok = false;
    }
  }
  if (!ok && error == 0) error = errno;
  // Components that received no geometry leave no file.
  for (int i = 0; i < count; ++i) {
    const bool empty = writers[i]->MinY() > writers[i]->MaxY();
    if (empty && (i < kSliceOutputConnections || ok)) detail::RemoveFileAt(paths[i]);
  }
  if (step.ConversionResult != 0 || cancelled) {
    for (int i = 0; i < count; ++i) detail::RemoveFileAt(paths[i]);
    step.Info.SetCode(cancelled ? ResultAborted : step.ConversionResult);
    return false;
  }
  if (!ok) FailOutputOf(step, folder, false, error);
  return ok;
}

// The baseplate as a closed STL solid into the working file.
bool WriteBaseplateStl(OutputStep& step, Platform::MFileReplacement& file) {
  std::FILE* stream = OpenStream(file, "w+b");
  if (stream == nullptr) return false;
  std::vector<char> buffer(kFileBuffer);
  bool written = false;
  {
    MStlBinaryWriter writer(stream, 1.0 / (UnitScale::Instance()->UnitsPerMm * InputUnitFactor()),
                            step.Input.ColoredStl);
    written = writer.SetBuffer(buffer.data(), buffer.size()) && WriteBaseplate(writer, step.Grid.LevelBorders);
    written = std::fflush(stream) == 0 && written;
  }
  return CloseStream(stream) && written;
}

// The baseplate's layers as slices into the working file.
bool WriteBaseplateSlices(OutputStep& step, Platform::MFileReplacement& file, const std::wstring& extension) {
  int32_t resolution = 1;
  std::unique_ptr<I2DSliceIO> writer = MakeSliceWriter(step, extension, M2DSliceIO_slc::TypeSupport, resolution);
  if (!file.CloseDescriptor() || !writer->Open(Platform::FromFileSystemPath(file.WorkingPath()), 1)) return false;
  writer->File().SetBufferSize(kFileBuffer);
  const bool written =
      writer->WriteBorderLayers(step.Grid.LevelBorders, static_cast<uint16_t>(std::clamp(resolution, 1, 65535)));
  const bool closed = CloseSliceWriter(*writer);
  step.SliceFault = writer->WriteFault();
  return closed && written;
}

}  // namespace

bool WriteOutputs(MInput& input, MProcessingInfo& info, VorpexLogger& logger, const MDiamondGrid& grid,
                  const std::vector<JobOutput>& outputs, int32_t layerStep, QztProgressNode& outputNode,
                  MOutputSet& written) {
  OutputStep step{input, info, grid, layerStep, &logger.Platform.Support, written};
  step.Node = &outputNode;
  for (const JobOutput& output : outputs) {
    info.CheckAbort();
    // Outputs after a failure are not written: their previous files stay.
    if (!info.Ok()) break;
    if (output.SplitByComponent == 0) {
      WriteSupportFile(step, output.Path);
    } else {
      WriteComponentSlices(step, output.Path);
    }
  }
  return info.Ok();
}

bool WriteBaseplateOutputs(MInput& input, MProcessingInfo& info, const MDiamondGrid& grid,
                           const std::vector<std::wstring>& paths, int32_t layerStep, MOutputSet& written) {
  LogSupportInfo unused;  // baseplates are not logged
  OutputStep step{input, info, grid, layerStep, &unused, written};
  for (const std::wstring& path : paths) {
    if (!info.Ok()) break;
    const std::wstring extension = detail::LowerExtension(path);
    const bool stl = extension == L".stl";
    if (!stl && extension != L".slc" && extension != L".sli" && extension != L".cli") continue;
    const bool existed = detail::FileExistsAt(path);
    info.ShowOutput(path);
    int error = 0;
    Platform::MFileReplacement* file = written.Add(path, &error);
    step.SliceFault = MSliceWriteFault::None;
    errno = 0;
    const bool done =
        file != nullptr && (stl ? WriteBaseplateStl(step, *file) : WriteBaseplateSlices(step, *file, extension));
    if (file != nullptr && !done) error = errno;
    if (!done && !Aborted()) {
      if (file != nullptr) written.DropLast();
      FailOutputOf(step, path, existed && detail::FileExistsAt(path), error);
    }
    info.CheckAbort();
  }
  return info.Ok();
}

bool PlaceOutputs(MProcessingInfo& info, MOutputSet& written, bool hold) {
  info.CheckAbort();
  if (!info.Ok()) {
    written.Abandon();
    return false;
  }
  if (hold) return true;
  MOutputSetFailure failure;
  if (written.Commit(failure)) return true;
  // The previous files kept are named with the run's others (VorpexJob).
  if (failure.FailedPath.empty()) {
    info.SetCode(ResultAborted);
  } else if (!failure.Reason.empty()) {
    FailOutputSaying(info, failure.FailedPath, detail::FileExistsAt(failure.FailedPath), failure.Reason);
  } else {
    FailOutput(info, failure.FailedPath, detail::FileExistsAt(failure.FailedPath), failure.Error);
  }
  return false;
}

uint16_t AutoSliceResolution(const MBuildEnvelopeSettings& envelope, int32_t layerStep) {
  int64_t c = INT32_MAX;
  if (envelope.PlatformShape == 0) {
    const MRectangularEnvelopeSettings& r = envelope.Rectangular;
    c = std::max({int64_t{r.MaxX}, int64_t{r.MaxY}, int64_t{r.MaxZ}});
  } else if (envelope.PlatformShape == 1) {
    const MCircularEnvelopeSettings& r = envelope.Circular;
    c = std::max({int64_t{r.CenterX} + 2 * int64_t{r.Radius}, int64_t{r.CenterY} + 2 * int64_t{r.Radius},
                  int64_t{r.MaxZ}});
  }
  const int64_t units = UnitsPerMmWhole();
  // Euclid's greatest common divisor; g = units when the step is 0.
  int64_t a = units;
  int64_t b = std::abs(int64_t{layerStep});
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  const int64_t g = a != 0 ? a : 1;
  const int64_t h = std::max<int64_t>(1, units / g);
  int64_t r = 0;
  if (c <= 0) {
    // Every coordinate fits: the largest multiple of h within 16 bits.
    r = 65535 / h * h;
  } else {
    r = static_cast<int64_t>(std::floor(65535.0 * double(units) / double(c) / double(h))) * h;
    r = std::min<int64_t>(r, 65535);
  }
  return static_cast<uint16_t>(r == 0 ? 1 : r);
}

void CopyGeometryToLog(LogSupportInfo& support, const MGeometryProperties& p) {
  const double u = UnitsPerMmWhole();
  support.Properties.Volume = p.Volume / (u * u * u);
  support.Properties.SurfaceArea = p.Area / (u * u);
  support.Properties.ContourLength = p.Length / u;
  support.Properties.NumberOfTriangles = static_cast<uint64_t>(std::max<int64_t>(0, p.Count));
  support.Dimensions.MinX = p.MinX / u;
  support.Dimensions.MaxX = p.MaxX / u;
  support.Dimensions.MinY = p.MinY / u;
  support.Dimensions.MaxY = p.MaxY / u;
  support.Dimensions.MinZ = p.MinZ / u;
  support.Dimensions.MaxZ = p.MaxZ / u;
}

void ReportGridWarnings(VorpexLogger& logger, const MDiamondGrid& grid) {
  MConnectionCounts counts;
  grid.CountConnections(counts);
  LogConnectionCounts& log = logger.Platform.Support.Connections;
  log = LogConnectionCounts{};
  const MConnectionCountGroup& normal = counts.Groups[0];
  log.NormalConnections = {normal.NUGr2P, normal.NUF2P, normal.NUGu2P, normal.NDGu2P, normal.NP2P};
  const MConnectionCountGroup& balancing = counts.Groups[1];
  log.BalancingReinforcementConnections = {balancing.NUGr2P, balancing.NUF2P, balancing.NUGu2P, balancing.NP2P};
  const MConnectionCountGroup& suction = counts.Groups[2];
  log.SuctionReinforcementConnections = {suction.NUGr2P, suction.NUF2P, suction.NUGu2P, suction.NP2P};
  if (grid.ColumnRatioNotEnforced != 0) {
    logger.Warnings.push_back(
        {L"'Column width to height ratio' could not be enforced (in some regions)",
         {OffsetReachesPastPlatform(grid) ? L"Increase 'Maximum offset around part' (and/or shift parts further away "
                                            L"from build envelope boundaries)"
                                          : L"Increase 'Maximum offset around part'"}});
  }
  if (grid.IgnoredConnectionCount != 0) {
    logger.Warnings.push_back({L"High risk on build failures",
                               {L"Number of connections ignored due to no support volume: " +
                                std::to_wstring(grid.IgnoredConnectionCount)}});
  }
}

}  // namespace Vorpex
