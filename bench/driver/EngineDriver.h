#pragma once

// The engine driver: runs one part through the engine the way the job does,
// for tests and benchmarks (it is no program, and no job: no run log, no
// parameter file, no outputs yet). So far it takes an STL part to its final
// support points:
//
//   STL file -> mesh -> slices in a private temporary SLC file ("tsgsf...")
//   -> the part's layer data -> island classification (its own thread)
//   beside the point generator (its own thread) beside the contact window
//   (the calling thread) -> joined; or, with a valid point cache, the cache
//   loaded instead; a computed part's cache written when a path is given.
//
// Every run starts as a job starts: both boolean switches at 0, nested
// OpenMP regions enabled. On abort or any failure every layer's islands,
// points and final marks are set, so that nothing waits for ever.
//
// Lengths are internal units (10000 per mm) unless a field says otherwise.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/SharedData.h"
#include "platform/Progress.h"
#include "points/ContactWindow.h"
#include "points/SupportPointGenerator.h"

namespace Vorpex {
class MStlBase;
}

namespace Vorpex::Driver {

// The settings of one run, as the job's engine settings hold them. The
// defaults are those of the default parameter set.
struct MDriverSettings {
  // Slicing of the STL part.
  double UnitsPerFileUnit = 10000.0;  // internal units per STL unit (a millimetre file)
  int32_t LayerThickness = 1250;
  int32_t SlicePosition = 0;  // 0 top, 1 middle, 2 bottom
  int32_t LaserBeamDiameter = 2000;
  int32_t MaxZ = INT32_MAX;  // highest layer z read from the slice file

  // Point distribution.
  int32_t PointInfluenceRegion = 30000;
  int32_t BorderPointInfluenceRegion = 15000;
  int32_t NoSupportOffset = 20000;
  int32_t XYOffset = 3000;
  double MinimumSelfSupportAngle = 30.0;  // degrees

  // Top connection.
  int32_t Penetration = 5000;
  int32_t InteriorPointContactWidth = 1500;
  int32_t BorderPointContactWidth = 2500;
  int32_t AnchorContactWidth = 5000;

  // Top connection width (of the lattice's connection to a point).
  int32_t TopConnectionWidth = 10000;

  // Material, machine and lattice values the reinforcement stage reads.
  int32_t MaterialType = 0;                            // 0 resin, 1 powder
  double DensityLiquidPhase = 1.12;                    // kg/dm^3
  double DensitySolidPhase = 1.3;                      // kg/dm^3
  double YoungModulusSolidPhaseNonUVFinished = 1200.0;  // MPa
  double TensileStrain = 0.01;                         // ratio
  double MaxRecoaterLoadDistribution = 5.0;            // N/m
  double MaxSuctionPressure = 10.0;                    // kPa
  int32_t EdgeThickness = 10000;  // lattice edge thickness; 0: the laser beam diameter stands for it

  // The part stands on the platform (the generator's BottomSupported).
  bool OnPlatform = false;
  // Island classification threads; 0: the hardware threads.
  uint32_t ClassifierThreads = 0;

  int32_t HalfBeamDiameter() const { return LaserBeamDiameter / 2; }
  int32_t LargestContactWidth() const;
};

// The steps a run times, in run order. Later stages append here.
enum class Stage : uint8_t { Slicing, CacheRead, Islands, Points, ContactWindow, CacheWrite, Count };
const char* StageName(Stage stage);

// Result codes of a run (the job's codes).
enum : int {
  DriverOk = 0,
  DriverTooFewLayers = 2,     // the slice file holds fewer than two layers
  DriverIrregularLayers = 3,  // its layers do not lie on a regular grid
  DriverInconsistentZones = 4,  // a no-support zone does not fit the layer grid of the zones before it
  DriverInputError = 5,       // the STL cannot be read, is empty, or the slice file cannot be written or read
  DriverOpenContour = 6,      // a layer holds an open contour
  DriverOutputError = 8,      // the point cache cannot be written
  DriverBadParameter = 14,
  DriverCacheError = 15,      // a point cache judged valid failed to load
  DriverAborted = 18,
  DriverStageFailed = 21,     // island classification or contact window failed
};

// The STL file at path read into mesh, scaled by unitsPerFileUnit (internal
// units per file unit); false when it cannot be read or holds no vertex.
bool ReadStlMesh(const std::wstring& path, double unitsPerFileUnit, MStlBase& mesh);
// Creates an empty file private to the user (mkstemp) in the temporary
// root (GetTemporaryRoot()), named prefix and six characters, and gives its
// path; false when none can be made. The caller removes it.
bool MakeTemporaryFile(const char* prefix, std::wstring& path);
// Slices mesh (as ReadStlMesh leaves it: vertices by ascending z) the way
// the job slices an STL input (the settings' layer thickness, slice
// position and half beam) into the SLC file at slicePath. Returns DriverOk,
// DriverOpenContour (6) when a layer holds an open contour, else
// DriverInputError (5) when the file cannot be written.
int SliceStlMesh(MStlBase& mesh, const MDriverSettings& settings, const std::wstring& slicePath);

// One part's run. The part's layer data (with its slice file open) lives
// with the object; the temporary slice file is removed with it.
class MPartRun {
 public:
  explicit MPartRun(const MDriverSettings& settings);
  ~MPartRun();
  MPartRun(const MPartRun&) = delete;
  MPartRun& operator=(const MPartRun&) = delete;

  // Takes the STL file at stlPath (or an SLC file of the part's layers, by
  // its ".slc" extension, used as it stands) to its final support points
  // and returns the result code (also ResultCode()). With a cache path: when the file
  // there passes the point cache's validity rule for these settings and
  // this input, the points are loaded from it instead of computed (code 15
  // when that fails); otherwise, after a successful computation, the cache
  // is written there (code 8 when that fails; the file is replaced whole or
  // not at all). Call once per object. Exceptions of the stage threads
  // (std::bad_alloc, std::system_error) are rethrown here after every
  // thread has been joined and every mark set.
  int RunPointStage(const std::wstring& stlPath, const std::wstring& cachePath = {});
  // As RunPointStage, with other stages beside the point stage as the job
  // runs the lattice beside it: once the part is sliced and open, beside()
  // runs on a thread of its own while the points are computed (or read
  // from a valid cache); both are joined before the return, and a computed
  // part's cache is written after the join. beside() must end on
  // abort or once every layer is marked (the point stage marks every layer
  // on any failure). An exception of beside() is rethrown here after the
  // joins. An empty beside starts no thread: RunPointStage.
  int RunPointStageBeside(const std::wstring& stlPath, const std::function<void()>& beside,
                          const std::wstring& cachePath = {});

  MSharedData& Part() { return part_; }
  const MDriverSettings& Settings() const { return settings_; }
  int ResultCode() const { return resultCode_; }
  bool PointsReused() const { return pointsReused_; }
  // The reused point cache held points only (no parameter block): such a
  // file switches the run's reinforcement stage off.
  bool PointsOnlyCache() const { return pointsOnlyCache_; }
  const std::wstring& SlicePath() const { return slicePath_; }
  // The contact window length in layers: (penetration + step - 1) / step.
  uint64_t WindowLength() const;
  double StageSeconds(Stage stage) const { return stageSeconds_[static_cast<int>(stage)]; }
  const MSupportPointGeneratorStatistics& GeneratorStatistics() const { return generatorStatistics_; }
  const MContactWindowStatistics& ContactWindowStatistics() const { return windowStatistics_; }
  // The points node's percent (the generator's progress item is its one child).
  double PointsProgress() const { return pointsNode_.Percent.load(); }

 private:
  int SliceInput(const std::wstring& stlPath);
  int CopySliceInput(const std::wstring& slcPath);
  int OpenSlices();
  bool CacheIsValid(const std::wstring& cachePath, const std::wstring& stlPath);
  int ReadCache(const std::wstring& cachePath);
  int ComputePoints();
  int WriteCache(const std::wstring& cachePath, const std::wstring& stlPath);
  void MarkEveryLayer();

  MDriverSettings settings_;
  MSharedData part_;
  std::wstring slicePath_;
  int resultCode_ = DriverOk;
  bool pointsReused_ = false;
  bool pointsOnlyCache_ = false;
  double stageSeconds_[static_cast<int>(Stage::Count)] = {};
  QztProgressNode pointsNode_{1};
  MProgressNodeBase pointsItem_;
  MSupportPointGeneratorStatistics generatorStatistics_;
  MContactWindowStatistics windowStatistics_;
};

}  // namespace Vorpex::Driver
