/*
 * Turns zone files of four kinds into layer maps on one shared slice file stack. Load feeds the
 * paths one by one to LoadOne, which picks the reader from the extension; an STL path first goes
 * through SliceStlZone, which replaces it with a temporary slice file. Maps point into files and
 * the stack points at maps, so the object keeps both alive until its destructor.
 */
#include "bench/driver/NoSupportZones.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "mesh/SliceIO.h"
#include "mesh/StlMesh.h"

namespace Vorpex::Driver {

namespace {

std::wstring LowerExtension(const std::wstring& path) {
  std::wstring ext = std::filesystem::path(path).extension().wstring();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return ext;
}

}  // namespace

MNoSupportZones::~MNoSupportZones() {
  // Maps hold raw pointers to the files, so they go first. The files go before the removal because
  // an open file cannot be deleted on every platform. The error_code form keeps a failed removal
  // from throwing out of the destructor.
  maps_.clear();
  files_.clear();
  for (const std::wstring& path : temporaries_) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path), ignored);
  }
}

int MNoSupportZones::Load(const std::vector<std::wstring>& paths, const MDriverSettings& settings) {
  for (const std::wstring& path : paths) {
    const int code = LoadOne(path, settings);
    if (code != DriverOk) {
      failedPath_ = path;
      return code;
    }
  }
  return DriverOk;
}

int MNoSupportZones::LoadOne(const std::wstring& path, const MDriverSettings& settings) {
  const std::wstring ext = LowerExtension(path);
  std::wstring slicePath = path;
  uint16_t format = 0;
  if (ext == L".stl") {
    const int code = SliceStlZone(path, settings, slicePath);
    if (code != DriverOk) return code;
    format = 4;
  } else if (ext == L".slc") {
    format = 4;
  } else if (ext == L".sli") {
    format = 3;
  } else if (ext == L".cli") {
    format = 0;
  } else {
    return DriverInputError;
  }
  auto file = std::make_unique<MSliceFile>(slicePath, MakeSharedSliceIO(format), false);
  if (!file->IsValid()) return DriverInputError;
  auto map = std::make_unique<MSliceLayerMap>(file.get(), INT_MAX);
  files_.push_back(std::move(file));
  // The raw pointer is taken below because the move into maps_ empties the local one.
  if (!map->IsRegular()) return DriverIrregularLayers;
  MSliceLayerMap* offered = map.get();
  maps_.push_back(std::move(map));
  return stack_.AddLayerMap(offered) ? DriverOk : DriverInconsistentZones;
}

int MNoSupportZones::SliceStlZone(const std::wstring& path, const MDriverSettings& settings, std::wstring& slicePath) {
  MStlBase mesh;
  if (!ReadStlMesh(path, settings.UnitsPerFileUnit, mesh)) return DriverInputError;
  // Kept only when the zone loads: a failed zone ends the run.
  std::vector<int32_t> triangles;
  for (const auto* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    for (const MStlPoint* p : t->Data.Corner) triangles.insert(triangles.end(), {p->X, p->Y, p->Z});
  }
  if (!MakeTemporaryFile("tsgns", slicePath)) return DriverInputError;
  // Registered before slicing, so the destructor also removes the file of a zone that fails to
  // slice.
  temporaries_.push_back(slicePath);
  const int code = SliceStlMesh(mesh, settings, slicePath);
  if (code == DriverOk) triangles_.insert(triangles_.end(), triangles.begin(), triangles.end());
  return code;
}

}  // namespace Vorpex::Driver
