/*
 * Takes one part from an STL or SLC input to its support points. The input becomes a private
 * temporary slice file, which is opened into part_ and deleted by the destructor. The points then
 * come either from a cache that passes its checks or from three stages working side by side on
 * part_: island classification, point generation and the contact window. A caller's function may
 * run on a thread of its own beside this work. Outcomes travel as driver codes, while exceptions
 * are caught on their thread and rethrown after the joins.
 */
#include "bench/driver/EngineDriver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "documents/TemporaryDirectory.h"
#include "geometry/EngineSwitches.h"
#include "mesh/SliceMeshToSliceFile.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/WideFile.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"
#include "points/IslandClassifier.h"
#include "points/PointCache.h"

namespace Vorpex::Driver {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The engine as a job runs it; nesting is enabled once per program, before
// the first region.
void StartAsJob() {
  SetEngineSwitchesForRun();
  static std::once_flag nesting;
  std::call_once(nesting, [] { EnableNestedParallelism(); });
}

}  // namespace

int32_t MDriverSettings::LargestContactWidth() const {
  return std::max({AnchorContactWidth, InteriorPointContactWidth, BorderPointContactWidth});
}

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::Slicing: return "slicing";
    case Stage::CacheRead: return "point cache read";
    case Stage::Islands: return "islands";
    case Stage::Points: return "points";
    case Stage::ContactWindow: return "contact window";
    case Stage::CacheWrite: return "point cache write";
    case Stage::Count: break;
  }
  return "";
}

MPartRun::MPartRun(const MDriverSettings& settings) : settings_(settings) {}

// The files are released before the slice file is unlinked. slicePath_ is only set by
// MakeTemporaryFile, so this deletes the run's own copy and not the caller's input; it is empty
// when no temporary file was made.
MPartRun::~MPartRun() {
  part_.ReleaseFiles();
  if (!slicePath_.empty()) {
    std::string narrow;
    if (NarrowPath(slicePath_, narrow)) ::unlink(narrow.c_str());
  }
}

// Penetration in layers, rounded up. The part's own layer step wins over the setting, so call this
// after OpenSlices. Without a positive step or penetration the window is 0 layers.
uint64_t MPartRun::WindowLength() const {
  const int64_t step = part_.LayerStep() > 0 ? part_.LayerStep() : settings_.LayerThickness;
  if (step <= 0 || settings_.Penetration <= 0) return 0;
  // Adding step - 1 before dividing rounds up: a penetration of 120 with a step of 50 gives 169 /
  // 50 = 3 layers. The sum is taken in 64 bits so that it cannot overflow.
  return static_cast<uint64_t>((int64_t{settings_.Penetration} + step - 1) / step);
}

int MPartRun::RunPointStage(const std::wstring& stlPath, const std::wstring& cachePath) {
  return RunPointStageBeside(stlPath, {}, cachePath);
}

// Slices first, then reads or computes the points while beside runs. A failed slicing returns
// before beside is started. The cache is checked only after OpenSlices, because its parameter
// block contains the window length, which depends on the part's layer step.
int MPartRun::RunPointStageBeside(const std::wstring& stlPath, const std::function<void()>& beside,
                                  const std::wstring& cachePath) {
  StartAsJob();
  Clock::time_point start = Clock::now();
  resultCode_ = SliceInput(stlPath);
  if (resultCode_ == DriverOk) resultCode_ = OpenSlices();
  stageSeconds_[int(Stage::Slicing)] = SecondsSince(start);
  if (resultCode_ != DriverOk) return resultCode_;

  const bool cached = !cachePath.empty() && CacheIsValid(cachePath, stlPath);
  // Declared outside the block because the beside thread writes it; it is read only after the
  // jthread has joined. If this thread throws as well, its own exception leaves the block and the
  // one from beside is dropped.
  std::exception_ptr failure;
  {
    // Joined at the end of the block; none without a stage beside.
    std::jthread besideThread;
    if (beside) {
      besideThread = std::jthread([&] {
        try {
          beside();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    }
    if (cached) {
      start = Clock::now();
      resultCode_ = ReadCache(cachePath);
      stageSeconds_[int(Stage::CacheRead)] = SecondsSince(start);
    } else {
      resultCode_ = ComputePoints();
    }
  }
  if (failure) std::rethrow_exception(failure);
  // Only freshly computed points are written, and only after beside has returned without throwing.
  // A failed write replaces the result code even though the points in memory are complete.
  if (!cached && resultCode_ == DriverOk && !cachePath.empty()) {
    start = Clock::now();
    resultCode_ = WriteCache(cachePath, stlPath);
    stageSeconds_[int(Stage::CacheWrite)] = SecondsSince(start);
  }
  return resultCode_;
}

namespace {

// The point cache's parameter block for these settings and this input
// (an STL input: the slicing settings count too).
MPointCacheParameters CacheParametersOf(const MDriverSettings& s, uint64_t windowLength,
                                        const std::wstring& stlPath) {
  // Both the validity check and the writer build their block here, so signed settings go through
  // the same casts on both sides and equal settings compare equal.
  MPointCacheParameters block;
  block.LaserBeamDiameter = static_cast<uint32_t>(s.LaserBeamDiameter);
  block.MinimumSelfSupportAngle = s.MinimumSelfSupportAngle;
  block.PointInfluenceRegion = static_cast<uint32_t>(s.PointInfluenceRegion);
  block.BorderPointInfluenceRegion = static_cast<uint32_t>(s.BorderPointInfluenceRegion);
  block.NoSupportOffset = static_cast<uint32_t>(s.NoSupportOffset);
  block.XYOffset = static_cast<uint32_t>(s.XYOffset);
  block.WindowLength = static_cast<uint32_t>(windowLength);
  block.BorderPointContactWidth = static_cast<uint32_t>(s.BorderPointContactWidth);
  block.InteriorPointContactWidth = static_cast<uint32_t>(s.InteriorPointContactWidth);
  block.AnchorContactWidth = static_cast<uint32_t>(s.AnchorContactWidth);
  block.LayerThickness = static_cast<uint32_t>(s.LayerThickness);
  block.SlicePosition = static_cast<uint32_t>(s.SlicePosition);
  block.InputCrc = FileCrc32(stlPath);
  return block;
}

// Whether the input is a slice file (".slc", any case) rather than an STL.
bool IsSlcInput(const std::wstring& path) {
  std::wstring ext = std::filesystem::path(path).extension().wstring();
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".slc";
}

}  // namespace

bool ReadStlMesh(const std::wstring& path, double unitsPerFileUnit, MStlBase& mesh) {
  MStlReader reader;
  reader.Path = path;
  reader.Scale = unitsPerFileUnit;
  reader.SetTarget(mesh);
  // A file that reads well but yields no vertices counts as a failure, since SliceStlMesh
  // dereferences the first and last vertex without a check.
  return reader.Read() && mesh.Points().First != nullptr;
}

// Leaves an empty file on disk that the caller must delete. On failure path keeps its old value,
// so a run's slicePath_ stays empty and its destructor has nothing to unlink.
bool MakeTemporaryFile(const char* prefix, std::wstring& path) {
  std::string file;
  try {
    file = Platform::WStringToUtf8(VyrSDK::FileIO::FileSystem::GetTemporaryRoot()) + "/" + prefix + "XXXXXX";
  } catch (const std::runtime_error&) {
    return false;
  }
  // mkstemp replaces the six X characters in place, so file holds the real name afterwards. Only
  // the name is needed, and the descriptor is closed at once.
  const int fd = ::mkstemp(file.data());
  if (fd < 0) return false;
  ::close(fd);
  path = Platform::Utf8ToWString(file);
  return true;
}

int SliceStlMesh(MStlBase& mesh, const MDriverSettings& settings, const std::wstring& slicePath) {
  // The vertex list runs by ascending z.
  const int32_t zMin = mesh.Points().First->Data.Z;
  const int32_t zMax = mesh.Points().Last->Data.Z;
  bool manifold = true;
  // manifold starts as true, so a slicing failure that leaves it alone is reported as an input
  // error and one that clears it as an open contour. When slicing succeeds the flag is not looked
  // at.
  const int sliced = SliceMeshToSliceFile(mesh, settings.LayerThickness, settings.SlicePosition,
                                          settings.HalfBeamDiameter(), zMin, zMax, slicePath, &manifold);
  if (sliced == SliceMeshOk) return DriverOk;
  return manifold ? DriverInputError : DriverOpenContour;
}

int MPartRun::SliceInput(const std::wstring& stlPath) {
  if (IsSlcInput(stlPath)) return CopySliceInput(stlPath);
  MStlBase mesh;
  if (!ReadStlMesh(stlPath, settings_.UnitsPerFileUnit, mesh)) return DriverInputError;
  // The temporary file is made only once the mesh has been read, so an unreadable STL leaves none
  // behind. From here on the destructor removes it, even if slicing fails.
  if (!MakeTemporaryFile("tsgsf", slicePath_)) return DriverInputError;
  return SliceStlMesh(mesh, settings_, slicePath_);
}

// An SLC input is copied into a private temporary file, which the run
// opens and deletes as it does the slices of an STL input.
int MPartRun::CopySliceInput(const std::wstring& slcPath) {
  if (!MakeTemporaryFile("tsgsf", slicePath_)) return DriverInputError;
  std::error_code ec;
  // MakeTemporaryFile has already created the target, so without overwrite_existing the copy would
  // fail on an existing file.
  std::filesystem::copy_file(std::filesystem::path(slcPath), std::filesystem::path(slicePath_),
                             std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? DriverInputError : DriverOk;
}

int MPartRun::OpenSlices() {
  const MSliceFile* file = part_.OpenSliceFile(slicePath_, 4, settings_.MaxZ);
  if (file == nullptr || !file->IsValid()) return DriverInputError;
  // A file that opens but gives no layers has two outcomes: a layer map that is present but
  // irregular is reported as such, anything else as too few layers.
  if (part_.LayerCount() == 0) {
    return part_.Map0() != nullptr && !part_.Map0()->IsRegular() ? DriverIrregularLayers : DriverTooFewLayers;
  }
  return DriverOk;
}

bool MPartRun::CacheIsValid(const std::wstring& cachePath, const std::wstring& stlPath) {
  std::FILE* file = OpenFile(cachePath, "rb");
  if (file == nullptr) return false;
  bool pointsOnly = false;
  bool valid = CheckPointCacheSections(file, pointsOnly);
  // A points-only cache is accepted without comparing parameters. Any other must have a readable
  // header whose block equals the one for the present settings and input.
  if (valid && !pointsOnly) {
    MPointCacheParameters stored;
    valid = ReadPointCacheHeader(file, stored);
    if (valid) valid = stored == CacheParametersOf(settings_, WindowLength(), stlPath);
  }
  std::fclose(file);
  pointsOnlyCache_ = valid && pointsOnly;
  return valid;
}

int MPartRun::ReadCache(const std::wstring& cachePath) {
  MPointCacheParameters stored;
  const bool read = ReadPointCache(cachePath, part_, stored);
  // The reader marks every layer on every return; a failure still leaves
  // nothing to wait for.
  MarkEveryLayer();
  pointsReused_ = read;
  return read ? DriverOk : DriverCacheError;
}

int MPartRun::WriteCache(const std::wstring& cachePath, const std::wstring& stlPath) {
  const MPointCacheParameters block = CacheParametersOf(settings_, WindowLength(), stlPath);

  std::string narrow;
  if (!NarrowPath(cachePath, narrow)) return DriverOutputError;
  // The cache is written to a working path and takes the place of cachePath only at Commit, which
  // is reached only after WritePointCache has succeeded. The descriptor is closed first because
  // the writer needs a FILE opened by path.
  Platform::MFileReplacement replacement{std::filesystem::path(narrow)};
  if (!replacement.Open() || !replacement.CloseDescriptor()) return DriverOutputError;
  std::FILE* file = std::fopen(replacement.WorkingPath().c_str(), "wb");
  if (file == nullptr) return DriverOutputError;
  if (!WritePointCache(part_, block, file)) return DriverOutputError;
  return replacement.Commit() ? DriverOk : DriverOutputError;
}

void MPartRun::MarkEveryLayer() { part_.MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal); }

// Islands and points run on their own threads and the contact window on the calling one, all on
// the same part_. The generator, flags and exception slots are declared before the try block so
// that they outlive both threads.
int MPartRun::ComputePoints() {
  MSupportPointGenerator generator;
  generator.PointInfluenceRegion = settings_.PointInfluenceRegion;
  generator.BorderPointInfluenceRegion = settings_.BorderPointInfluenceRegion;
  generator.NoSupportOffset = settings_.NoSupportOffset;
  // Degrees to radians as the job converts them: (angle x pi) / 180.
  generator.SelfSupportAngle = settings_.MinimumSelfSupportAngle * 3.141592653589793 / 180.0;
  generator.ContactWidthLimit = settings_.LargestContactWidth();
  generator.LaserBeamDiameter = settings_.LaserBeamDiameter;
  generator.BottomSupported = settings_.OnPlatform;
  QztProgressNode::AttachChild(&pointsNode_, &pointsItem_, 1.0);
  generator.Progress = &pointsItem_;

  bool classified = false;
  bool settled = false;
  // One slot for each stage, so the threads write to different elements and need no lock. They are
  // read after both joins.
  std::exception_ptr failure[3];
  try {
    // Joined at the end of the block, also when this thread throws.
    std::jthread islands([&] {
      const Clock::time_point start = Clock::now();
      try {
        classified = MIslandClassifier::Classify(part_, settings_.HalfBeamDiameter(), settings_.ClassifierThreads);
      } catch (...) {
        failure[0] = std::current_exception();
        // Classification will set no more marks after throwing, so its own mark is set on all
        // layers to release whoever waits for it. The points thread does the same with
        // ReadyPoints.
        part_.MarkAllLayersReady(ReadyIslands);
      }
      stageSeconds_[int(Stage::Islands)] = SecondsSince(start);
    });
    std::jthread points([&] {
      const Clock::time_point start = Clock::now();
      try {
        generator.Generate(part_);
        // As the job's worker does after every return, early ones too.
        generator.FinishProgress();
      } catch (...) {
        failure[1] = std::current_exception();
        generator.FinishProgress();
        part_.MarkAllLayersReady(ReadyPoints);
      }
      stageSeconds_[int(Stage::Points)] = SecondsSince(start);
    });
    // Each stage times itself while the others run, so the three times overlap and do not add up
    // to the wall time.
    const Clock::time_point start = Clock::now();
    try {
      MContactWindow window;
      settled = window.Run(part_, settings_.XYOffset, settings_.LaserBeamDiameter, WindowLength(),
                           settings_.BorderPointContactWidth, settings_.InteriorPointContactWidth,
                           settings_.AnchorContactWidth);
      windowStatistics_ = window.Statistics();
    } catch (...) {
      failure[2] = std::current_exception();
    }
    stageSeconds_[int(Stage::ContactWindow)] = SecondsSince(start);
  } catch (...) {
    // A stage thread that could not start; the started ones are joined.
    MarkEveryLayer();
    throw;
  }
  // Both threads have joined at the end of the try block, so the generator is no longer being
  // written to.
  generatorStatistics_ = generator.Statistics();

  int code = DriverOk;
  // An abort outranks the generator's own code, which outranks a stage that merely returned false.
  if (AbortRequested().load() != 0) {
    code = DriverAborted;
  } else if (generator.ResultCode != 0) {
    code = generator.ResultCode;
  } else if (!classified || !settled) {
    code = DriverStageFailed;
  }
  // Any failure marks all layers with all three marks before leaving, so that a function running
  // beside cannot wait for a layer that will never be finished. Without this, the join in
  // RunPointStageBeside could hang.
  if (code != DriverOk || failure[0] || failure[1] || failure[2]) MarkEveryLayer();
  // The first exception in the order islands, points, window is rethrown in place of the code;
  // later ones are dropped.
  for (const std::exception_ptr& e : failure) {
    if (e) std::rethrow_exception(e);
  }
  return code;
}

}  // namespace Vorpex::Driver
