#pragma once

// The job's no-support zones, loaded as the job loads them: every zone file
// by its lower-cased extension -
//   ".stl": read (with the part's unit scale); its triangles are kept
//           (Triangles()) and it is sliced like an STL part (layer
//           thickness, slice position, half beam) into a private temporary
//           SLC file ("tsgnsXXXXXX" in the temporary root), which is then
//           opened as an SLC zone;
//   ".slc", ".sli", ".cli": opened as a slice file with a reader of that
//           format (hatches not read; scanned);
// then a layer map over the whole file, offered to one slice file stack
// that the lattice trims against (MDiamondGrid::NoSupportSlices, and the
// triangles MDiamondGrid::NoSupportTriangles). The
// object owns files, maps and temporary files; the stack does not own the
// maps. One thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "bench/driver/EngineDriver.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceFileStack.h"

namespace Vorpex::Driver {

class MNoSupportZones {
 public:
  MNoSupportZones() = default;
  // Deletes the temporary slice files of STL zones.
  ~MNoSupportZones();
  MNoSupportZones(const MNoSupportZones&) = delete;
  MNoSupportZones& operator=(const MNoSupportZones&) = delete;

  // Loads the zones in order and stops at the first failure, whose path
  // FailedPath() gives. Returns DriverOk, DriverIrregularLayers (3: a zone
  // whose layers lie on no regular grid), DriverInconsistentZones (4: a
  // zone off the grid of the zones before it), DriverInputError (5:
  // another extension, a file that cannot be read or sliced) or
  // DriverOpenContour (6: an STL zone with a layer holding an open contour).
  int Load(const std::vector<std::wstring>& paths, const MDriverSettings& settings);

  MSliceFileStack& Stack() { return stack_; }
  // The STL zones' triangles: nine int32 each (x, y, z of three corners,
  // internal units, machine frame); null when there are none.
  const int32_t* Triangles() const { return triangles_.empty() ? nullptr : triangles_.data(); }
  uint64_t TriangleCount() const { return triangles_.size() / 9; }
  const std::wstring& FailedPath() const { return failedPath_; }

 private:
  int LoadOne(const std::wstring& path, const MDriverSettings& settings);
  int SliceStlZone(const std::wstring& path, const MDriverSettings& settings, std::wstring& slicePath);

  std::vector<std::unique_ptr<MSliceFile>> files_;
  std::vector<std::unique_ptr<MSliceLayerMap>> maps_;
  MSliceFileStack stack_;
  std::vector<std::wstring> temporaries_;
  std::vector<int32_t> triangles_;
  std::wstring failedPath_;
};

}  // namespace Vorpex::Driver
