#pragma once

// The output step of the engine driver: a finished lattice (State 6)
// written to the destinations a job names, the format chosen by the
// destination's extension, lower-cased:
//
//   ".stl"  binary STL (ConvertGridToStl), 1 MiB buffer;
//   ".slc", ".sli", ".cli"  one slice file (ConvertGridToSingleSliceFile);
//   ".nes"  the lattice's NES file (WriteNesFile);
//   a split destination: a folder holding 17 slice files of the folder's
//   extension, one per structure kind (ConvertGridToMultipleSliceFiles),
//   named "grid", "foundation", "connection_<category>_<kind>" + extension.
//
// Every file is written into a private working file beside its target and
// renamed over the target only when the whole file was written (the
// stream, the close and, for slice files, the header patch good). A failed
// output leaves its target(s) as they were and names the file in the error
// text. Slice headers: SLC resolution 1 (type SUPPORT when forced or for
// beams, else WEB); SLI the set's resolution; CLI (long form) 1 / unit size
// + 0.5; a resolution or unit size of 0 takes AutoSliceResolution. Lengths
// are internal units (10000 per mm).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "job/EngineSettings.h"
#include "lattice/DiamondGrid.h"
#include "lattice/output/GridConversion.h"

namespace Vorpex::Driver {

enum class SupportFormat : uint8_t { Stl, Slc, Sli, Cli, Nes, Other };

// By the lower-cased extension (from the last '.' of the file name).
SupportFormat SupportFormatOf(const std::filesystem::path& path);

// What the output step takes from the run's settings.
struct MSupportOutputSettings {
  double StlScale = 1.0 / 10000;  // file units per internal unit (millimetre files)
  bool ColouredStl = false;
  bool SlcSupportType = false;    // SLC type 1 (SUPPORT) instead of 2 (WEB)
  uint16_t SliResolution = 0;     // steps per millimetre; 0: AutoSliceResolution
  float CliUnitSize = 0.0f;       // millimetres per step; 0: AutoSliceResolution
  // The rectangular build envelope's upper corner, for AutoSliceResolution.
  int32_t EnvelopeMaxX = 0, EnvelopeMaxY = 0, EnvelopeMaxZ = 0;
};

// From the engine settings: SLC type SUPPORT when forced or when the edge
// thickness is not 0.
MSupportOutputSettings SupportOutputSettingsFrom(const MEngineSettings& settings);

// The largest multiple of UnitsPerMm / gcd(UnitsPerMm, layerStep) at which
// the largest envelope coordinate fits 16 bits (at most 65535, at least 1).
uint16_t AutoSliceResolution(int32_t maxX, int32_t maxY, int32_t maxZ, int32_t layerStep);

// The 17 component names of a split destination, without extension, in
// file order: grid, foundation, then the connections by category x 5 +
// kind.
inline constexpr int kComponentCount = 17;
const std::array<std::string, kComponentCount>& ComponentNames();

class MSupportOutputs {
 public:
  // grid: finished; only read (its progress node reports the conversion);
  // must outlive the object.
  MSupportOutputs(const MSupportOutputSettings& settings, MDiamondGrid& grid);

  // One destination file by its extension. False (message in Error(),
  // target unchanged) when it could not be written, the conversion refused
  // the lattice (a strut off its level arrays) or the extension is not one
  // of the five. out (may be null): the conversion's properties.
  bool WriteFile(const std::filesystem::path& target, MGeometryProperties* out);

  // A split destination: the folder (made when missing) gets the 17
  // component files of its extension (".slc", ".sli" or ".cli"); files of
  // components without geometry are not kept (a file of an earlier run
  // under that name is removed). All or nothing: when one file fails, no
  // target is replaced and Error() names the file.
  bool WriteComponents(const std::filesystem::path& folder, MGeometryProperties* out);

  // The 17 component files written straight to these paths in the format
  // (no working files). Returns the index of the first file that failed to
  // open or to be written completely, or -1; a lattice the conversion
  // refuses fails the first file, and Error() says so. empty[k]: component
  // k received no geometry. Every writer is closed before the return.
  int WriteComponentFiles(const std::array<std::filesystem::path, kComponentCount>& paths, SupportFormat format,
                          MGeometryProperties* out, std::array<bool, kComponentCount>& empty);

  const std::string& Error() const { return error_; }

 private:
  bool WriteStl(const std::filesystem::path& target, MGeometryProperties* out);
  bool WriteNes(const std::filesystem::path& target);
  bool WriteSlice(const std::filesystem::path& target, SupportFormat format, MGeometryProperties* out);
  uint16_t ResolutionFor(SupportFormat format) const;

  MSupportOutputSettings settings_;
  MDiamondGrid& grid_;
  std::string error_;
};

}  // namespace Vorpex::Driver
