/*
 * Writes a finished lattice as one STL, NES or slice file, or as a folder of 17 slice files.
 * WriteFile chooses the route by extension; each route converts into a working file, closes it,
 * checks for errors and only then commits it over the target, because buffered bytes may reach the
 * disk as late as the close. WriteComponents wraps the same steps around WriteComponentFiles,
 * which writes straight to the paths it is given. Failure texts gather in error_, which both
 * public entry points, WriteFile and WriteComponents, clear at their start.
 */
#include "bench/driver/SupportOutputs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <system_error>
#include <vector>

#include "geometry/UnitScale.h"
#include "lattice/output/NesWriter.h"
#include "lattice/output/StlOutputFormat.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/StlBinaryWriter.h"
#include "platform/FileReplacement.h"

namespace Vorpex::Driver {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// The format ids of the slice writers.
constexpr uint16_t kCliLongForm = 0;
constexpr uint16_t kSli = 3;

// SLC is built directly because its type has to be set on the concrete class before the writer is
// handed on as an interface. Formats that are not slice formats give null, which the callers test.
std::unique_ptr<I2DSliceIO> MakeSliceWriter(SupportFormat format, bool slcSupportType) {
  switch (format) {
    case SupportFormat::Slc: {
      auto slc = std::make_unique<M2DSliceIO_slc>();
      slc->SlcType = slcSupportType ? M2DSliceIO_slc::TypeSupport : M2DSliceIO_slc::TypeWeb;
      return slc;
    }
    case SupportFormat::Sli: return CreateSliceIO(kSli);
    case SupportFormat::Cli: return CreateSliceIO(kCliLongForm);
    default: return nullptr;
  }
}

bool IsSliceFormat(SupportFormat f) {
  return f == SupportFormat::Slc || f == SupportFormat::Sli || f == SupportFormat::Cli;
}

// Opens the writer on path with a 1 MiB buffer.
bool OpenSliceWriter(I2DSliceIO& io, const fs::path& path) {
  // A failed buffer setting also returns false, and the file may then already be open, so a caller
  // that keeps the writer must still close it.
  return io.Open(path.wstring(), 1) && io.File().SetBufferSize(static_cast<int64_t>(kBufferSize));
}

// Closes the file, patches its header; true when no error was recorded.
bool CloseSliceWriter(I2DSliceIO& io) {
  if (!io.File().IsOpen()) return false;
  // The close comes before the header patch, and the error state is read last, so that it also
  // covers what happened during both.
  io.File().Close();
  const bool finalized = io.DoFinalize();
  return finalized && io.File().GetError() == 0;
}

// A working file beside target whose descriptor is closed: for writers
// that open files by name.
bool OpenByName(Platform::MFileReplacement& file, const fs::path& target, std::string& error) {
  if (!file.Open() || !file.CloseDescriptor()) {
    error = "cannot create a working file beside " + target.string();
    return false;
  }
  return true;
}

// A working file beside target opened as a stream in mode, on a descriptor
// of its own (the replacement keeps its one); null, with error set, when
// either fails. The caller closes the stream before the commit.
std::FILE* OpenWorkingStream(Platform::MFileReplacement& file, const fs::path& target, const char* mode,
                             std::string& error) {
  if (!file.Open()) {
    error = "cannot create a working file beside " + target.string();
    return nullptr;
  }
  // fclose will close the stream's descriptor, so the stream gets a duplicate and the
  // replacement's own stays open for the commit.
  const int fd = ::dup(file.Descriptor());
  std::FILE* stream = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
  if (stream == nullptr) {
    // A failed fdopen does not take over the descriptor, so it is closed here by hand.
    if (fd >= 0) ::close(fd);
    error = "cannot open a working file beside " + target.string();
  }
  return stream;
}

std::string RefusalText(int32_t result) {
  return "the conversion refused the lattice (code " + std::to_string(result) + ": a strut leads off its level arrays)";
}

// A conversion that returned result (not 0): its working file is abandoned.
bool Refused(Platform::MFileReplacement& file, const fs::path& target, int32_t result, std::string& error) {
  file.Abandon();
  error = RefusalText(result) + "; " + target.string() + " is not written";
  return false;
}

}  // namespace

// Only the last path element counts, so "run.v2/lattice.STL" is Stl and a dot in a parent folder
// does no harm. A path ending in a slash has an empty file name and gives Other.
SupportFormat SupportFormatOf(const fs::path& path) {
  std::string ext = path.filename().extension().string();
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".stl") return SupportFormat::Stl;
  if (ext == ".slc") return SupportFormat::Slc;
  if (ext == ".sli") return SupportFormat::Sli;
  if (ext == ".cli") return SupportFormat::Cli;
  if (ext == ".nes") return SupportFormat::Nes;
  return SupportFormat::Other;
}

MSupportOutputSettings SupportOutputSettingsFrom(const MEngineSettings& s) {
  // ColouredStl is not taken from the engine settings and keeps its default, false.
  MSupportOutputSettings o;
  o.StlScale = 1.0 / UnitScale::Instance()->UnitsPerMm;
  o.SlcSupportType = s.SlcForceSUPPORTType || s.Grid.EdgeThickness != 0;
  o.SliResolution = s.SliResolution;
  o.CliUnitSize = s.CliUnitSize;
  o.EnvelopeMaxX = s.Machine.BuildEnvelope.Rectangular.MaxX;
  o.EnvelopeMaxY = s.Machine.BuildEnvelope.Rectangular.MaxY;
  o.EnvelopeMaxZ = s.Machine.BuildEnvelope.Rectangular.MaxZ;
  return o;
}

// The result r makes a layer step a whole number of file steps. With 10000 units per mm, a largest
// coordinate of 2500000 and layerStep 400, g is 400 and h is 25; 262.14 / 25 is floored to 10, so
// r is 250. A layer is then 10 steps, and 250 mm take 62500, which fits 16 bits.
uint16_t AutoSliceResolution(int32_t maxX, int32_t maxY, int32_t maxZ, int32_t layerStep) {
  const int64_t units = static_cast<int64_t>(UnitScale::Instance()->UnitsPerMm);
  const int64_t c = std::max({int64_t{maxX}, int64_t{maxY}, int64_t{maxZ}});
  // A layer step of 0 sets no condition: h becomes 1 and any whole resolution will do.
  const int64_t g = layerStep == 0 ? units : std::gcd(units, int64_t{layerStep});
  const int64_t h = std::max<int64_t>(units / std::max<int64_t>(g, 1), 1);
  // Without a positive envelope coordinate there is nothing to fit, and the division below must
  // not be reached.
  if (c <= 0) return 65535;
  const double steps = std::floor(65535.0 * double(units) / double(c) / double(h));
  // The limit of 1e9 keeps the conversion to an integer in range. When not even one multiple of h
  // fits, steps is 0 and the return raises the result to 1.
  const int64_t r = std::min<int64_t>(static_cast<int64_t>(std::min(steps, 1e9)) * h, 65535);
  return static_cast<uint16_t>(std::max<int64_t>(r, 1));
}

const std::array<std::string, kComponentCount>& ComponentNames() {
  // Built once, on the first call, and shared from then on. The order must match the writers in
  // WriteComponentFiles: connection_suction_up2p has c 2 and k 2, hence index 14.
  static const std::array<std::string, kComponentCount> names = [] {
    std::array<std::string, kComponentCount> n;
    n[0] = "grid";
    n[1] = "foundation";
    const char* categories[3] = {"normal", "balancing", "suction"};
    const char* kinds[5] = {"ugr2p", "ugu2p", "up2p", "dgu2p", "uf2p"};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 5; ++k) n[2 + c * 5 + k] = std::string("connection_") + categories[c] + "_" + kinds[k];
    return n;
  }();
  return names;
}

// The settings are copied, so later changes to the caller's object have no effect, while the grid
// is held by reference.
MSupportOutputs::MSupportOutputs(const MSupportOutputSettings& settings, MDiamondGrid& grid)
    : settings_(settings), grid_(grid) {}

uint16_t MSupportOutputs::ResolutionFor(SupportFormat format) const {
  const auto automatic = [&] {
    return AutoSliceResolution(settings_.EnvelopeMaxX, settings_.EnvelopeMaxY, settings_.EnvelopeMaxZ,
                               grid_.LayerStep);
  };
  switch (format) {
    case SupportFormat::Sli: return settings_.SliResolution != 0 ? settings_.SliResolution : automatic();
    case SupportFormat::Cli: {
      const float u = settings_.CliUnitSize;
      // Written as a negation so that a NaN unit size takes the automatic resolution as well.
      if (!(u > 0.0f)) return automatic();
      // The added half makes the later truncation round to nearest: 0.005 gives 200.5 and so 200.
      // Clamping before the cast keeps tiny unit sizes within 16 bits: 0.00001 gives 65535.
      const float steps = 1.0f / u + 0.5f;
      return static_cast<uint16_t>(std::clamp(steps, 1.0f, 65535.0f));
    }
    default: return 1;
  }
}

bool MSupportOutputs::WriteFile(const fs::path& target, MGeometryProperties* out) {
  error_.clear();
  const SupportFormat format = SupportFormatOf(target);
  switch (format) {
    case SupportFormat::Stl: return WriteStl(target, out);
    case SupportFormat::Nes: return WriteNes(target);
    case SupportFormat::Other:
      error_ = "no output format for the extension of " + target.string() +
               " (.stl, .slc, .sli, .cli, .nes)";
      return false;
    // Slc, Sli and Cli arrive here.
    default: return WriteSlice(target, format, out);
  }
}

// The job's STL output step: the working file opened "wb+" with a 1 MiB
// buffer, the conversion, then the stream's error state and the close
// decide whether it replaces the target.
bool MSupportOutputs::WriteStl(const fs::path& target, MGeometryProperties* out) {
  Platform::MFileReplacement file(target);
  std::FILE* stream = OpenWorkingStream(file, target, "wb+", error_);
  if (stream == nullptr) return false;
  // Declared outside the block below so that it outlives the writer that uses it.
  std::vector<char> buffer(kBufferSize);
  int32_t result = 0;
  {
    // The block ends the writer's life before the stream is checked and closed, so its destructor
    // never meets a closed stream.
    MStlBinaryWriter writer(stream, settings_.StlScale, settings_.ColouredStl);
    writer.SetBuffer(buffer.data(), buffer.size());
    result = ConvertGridToStl(writer, out, grid_, &grid_.Progress);
  }
  // The error flag must be read before fclose, after which the stream is no longer valid. Both
  // steps precede the refusal test so that a refused lattice does not leave the stream open.
  const bool streamGood = std::ferror(stream) == 0;
  const bool closed = std::fclose(stream) == 0;
  if (result != 0) return Refused(file, target, result, error_);
  // The short circuit keeps Commit from running after any earlier failure.
  if (!streamGood || !closed || !file.Commit()) {
    file.Abandon();
    error_ = "cannot write " + target.string();
    return false;
  }
  return true;
}

bool MSupportOutputs::WriteNes(const fs::path& target) {
  Platform::MFileReplacement file(target);
  std::FILE* stream = OpenWorkingStream(file, target, "wb", error_);
  if (stream == nullptr) return false;
  std::vector<char> buffer(kBufferSize);
  // setvbuf has to precede the first write, and the buffer must live until fclose, which it does
  // as a local of this method.
  std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
  const bool written = WriteNesFile(stream, grid_);
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed || !file.Commit()) {
    file.Abandon();
    // A failed conversion gets the longer text with its possible causes; a failed close or commit
    // gets the short one.
    error_ = written ? "cannot write " + target.string()
                     : "cannot write " + target.string() +
                           " (a write failed, or a connection holds more than 255 points)";
    return false;
  }
  return true;
}

bool MSupportOutputs::WriteSlice(const fs::path& target, SupportFormat format, MGeometryProperties* out) {
  Platform::MFileReplacement file(target);
  if (!OpenByName(file, target, error_)) return false;
  // Stays false when no writer could be made or opened; result is then still 0, so the general
  // message below applies.
  bool ok = false;
  int32_t result = 0;
  {
    std::unique_ptr<I2DSliceIO> io = MakeSliceWriter(format, settings_.SlcSupportType);
    if (io && OpenSliceWriter(*io, file.WorkingPath())) {
      result = ConvertGridToSingleSliceFile(*io, out, grid_, &grid_.Progress, ResolutionFor(format));
      ok = CloseSliceWriter(*io);
    }
  }
  // Tested before ok, since a refusal has a more exact message than a failed write.
  if (result != 0) return Refused(file, target, result, error_);
  if (!ok || !file.Commit()) {
    file.Abandon();
    error_ = "cannot write " + target.string();
    return false;
  }
  return true;
}

int MSupportOutputs::WriteComponentFiles(const std::array<fs::path, kComponentCount>& paths, SupportFormat format,
                                         MGeometryProperties* out, std::array<bool, kComponentCount>& empty) {
  std::array<std::unique_ptr<I2DSliceIO>, kComponentCount> writers;
  // Holds for all components until the conversion has run, so an early return reports each as
  // empty.
  empty.fill(true);
  // Opened in file order, stopping at the first that cannot be opened.
  for (int k = 0; k < kComponentCount; ++k) {
    writers[k] = MakeSliceWriter(format, settings_.SlcSupportType);
    if (!writers[k] || !OpenSliceWriter(*writers[k], paths[k])) {
      // Runs up to k itself, because that writer may have opened its file before its buffer was
      // refused. error_ is not set on this path; WriteComponents supplies the text.
      for (int j = 0; j <= k; ++j)
        if (writers[j] && writers[j]->File().IsOpen()) writers[j]->File().Close();
      return k;
    }
  }
  I2DSliceIO* connections[15];
  // Borrowed pointers: the writers array keeps ownership and outlives the conversion.
  for (int k = 0; k < 15; ++k) connections[k] = writers[2 + k].get();
  const int32_t result = ConvertGridToMultipleSliceFiles(*writers[0], *writers[1], connections, out, grid_,
                                                         &grid_.Progress, ResolutionFor(format));
  // Every file is closed and finalized, also after one failed; a refused
  // lattice fails the first.
  int failed = -1;
  if (result != 0) {
    error_ = RefusalText(result);
    failed = 0;
  }
  for (int k = 0; k < kComponentCount; ++k) {
    // Crossed Y limits mean that the writer received no geometry; they are read before the file is
    // closed.
    empty[k] = writers[k]->MaxY() < writers[k]->MinY();
    // The close stands first in the condition so that it runs for every file, while failed keeps
    // the lowest failing index.
    if (!CloseSliceWriter(*writers[k]) && failed < 0) failed = k;
  }
  return failed;
}

bool MSupportOutputs::WriteComponents(const fs::path& folder, MGeometryProperties* out) {
  error_.clear();
  const SupportFormat format = SupportFormatOf(folder);
  if (!IsSliceFormat(format)) {
    error_ = "a split output takes a folder named with .slc, .sli or .cli, not " + folder.string();
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The outcome is judged by whether the folder exists, not by ec, so a folder from an earlier run
  // is accepted.
  if (!fs::is_directory(folder)) {
    error_ = "cannot make the output folder " + folder.string();
    return false;
  }
  // Keeps the folder's spelling: "Out.SLC" gets "grid.SLC", though the format was found in lower
  // case.
  const std::string ext = folder.filename().extension().string();
  std::array<std::unique_ptr<Platform::MFileReplacement>, kComponentCount> files;
  std::array<fs::path, kComponentCount> targets, working;
  // All working files are made before the conversion starts, so a folder that cannot be written to
  // is noticed early.
  for (int k = 0; k < kComponentCount; ++k) {
    targets[k] = folder / (ComponentNames()[k] + ext);
    files[k] = std::make_unique<Platform::MFileReplacement>(targets[k]);
    if (!OpenByName(*files[k], targets[k], error_)) return false;  // working files go with files
    working[k] = files[k]->WorkingPath();
  }
  std::array<bool, kComponentCount> empty{};
  const int failed = WriteComponentFiles(working, format, out, empty);
  if (failed >= 0) {
    // A refused lattice has already left its own text, which must not be overwritten.
    if (error_.empty()) error_ = "cannot write " + targets[failed].string();
    return false;
  }
  // Targets are first touched here, after all 17 files were written and closed without failure.
  for (int k = 0; k < kComponentCount; ++k) {
    if (empty[k]) {
      files[k]->Abandon();
      // Removes a file of that name left from before, which would otherwise pass for part of this
      // output; a directory of that name is left alone.
      if (!fs::is_directory(targets[k], ec)) fs::remove(targets[k], ec);
    } else if (!files[k]->Commit()) {
      error_ = "cannot write " + targets[k].string();
      return false;
    }
  }
  return true;
}

}  // namespace Vorpex::Driver
