// Stage 0 of the pipeline: every input read (an STL input sliced into a
// private temporary SLC file), its layers opened and checked, and the
// decision whether its points are computed or loaded from its point cache.

#include "job/InputPreparation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry/UnitScale.h"
#include "job/HardwareThreads.h"
#include "job/InputMeasures.h"
#include "job/Makers.h"
#include "job/ResultCodes.h"
#include "job/RunInputUnit.h"
#include "job/RunLocks.h"
#include "job/StlInputSlicer.h"
#include "job/detail/FailurePlaces.h"
#include "job/detail/JobFiles.h"
#include "job/detail/PointCacheParameters.h"
#include "mesh/SliceIOCli.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/WideFile.h"
#include "platform/Abort.h"

namespace Vorpex {

namespace {

// Every conversion to millimetres divides by the unit scale as a double.
constexpr double kUnitsPerMm = 10000.0;

// The height of the bins of a part's undersides (a quarter millimetre):
// many to each of the lattice's levels.
constexpr int32_t kUndersideBinHeight = 2500;

constexpr uint16_t kSlcFormat = 4;
constexpr uint16_t kSliFormat = 3;
constexpr uint16_t kCliFormat = 0;

// The envelope values the checks of one platform shape use.
struct Envelope {
  int64_t MinX, MaxX, MinY, MaxY;  // the platform's extent (circle: its bounding square)
  int32_t MinZ, MaxZ;
};

Envelope ActiveEnvelope(const MBuildEnvelopeSettings& e) {
  if (e.PlatformShape == 1) {
    const MCircularEnvelopeSettings& c = e.Circular;
    return {int64_t{c.CenterX} - c.Radius, int64_t{c.CenterX} + c.Radius, int64_t{c.CenterY} - c.Radius,
            int64_t{c.CenterY} + c.Radius, c.MinZ, c.MaxZ};
  }
  const MRectangularEnvelopeSettings& r = e.Rectangular;
  return {r.MinX, r.MaxX, r.MinY, r.MaxY, r.MinZ, r.MaxZ};
}

// Why a point file to reuse was not used; the points are then computed.
enum class ReuseRefusal { None, Missing, Unreadable, OtherPart };

const wchar_t* ReuseRefusalText(ReuseRefusal refusal) {
  switch (refusal) {
    case ReuseRefusal::Missing:
      return L"Point file does not exist; the points are computed";
    case ReuseRefusal::Unreadable:
      return L"Point file cannot be read or is damaged; the points are computed";
    case ReuseRefusal::OtherPart:
      return L"Point file was made for another input or other parameters; the points are computed";
    case ReuseRefusal::None:
      break;
  }
  return L"";
}

// One input worker: its mesh is reused for every part it takes.
class InputWorker {
 public:
  InputWorker(MInput& input, MProcessingInfo& info, VorpexLogger& logger, MStlBase& mesh)
      : input_(input), settings_(input.Settings), info_(info), logger_(logger), mesh_(mesh) {}

  // Takes parts from counter until none is left; false on abort.
  bool Run(std::atomic<uint64_t>& counter);

 private:
  void PreparePart(MInputPart& part);
  bool SliceStl(MInputPart& part);
  // The mesh checked and sliced: ResultOk, or the code with its place (and
  // a description of its own, where the code's would not say what is wrong);
  // ResultWriteFailed with the errno in fileError when the slice file could
  // not be written.
  int32_t CheckAndSlice(MInputPart& part, const MMeshBounds& box, double volume, std::wstring& place,
                        std::wstring& description, int& fileError);
  // A line that tells the envelope the mesh's box leaves, or nothing when
  // it stands inside; said together with a refusal for the mesh itself.
  std::wstring MeshEnvelopeLine(const MMeshBounds& box, int32_t firstLayerZ) const;
  void RecordMeshMeasures(MInputPart& part, const MMeshBounds& box, const MMeshMeasures& measures);
  bool OpenSlices(MInputPart& part);
  void CheckPlacement(MInputPart& part);
  // The part spans fewer than two layers (`layers`): its thickness (an STL
  // mesh's) or its layer count, and the layer thickness.
  void RefuseTooFewLayers(const MInputPart& part, uint64_t layers);
  void AddWarnings(const MInputPart& part);
  void CheckRoomBelow(MInputPart& part);
  void RecordSliceMeasures(MInputPart& part);
  ReuseRefusal CheckReuse(MInputPart& part);
  void DecideReuse(MInputPart& part);

  MInput& input_;
  const MEngineSettings& settings_;
  MProcessingInfo& info_;
  VorpexLogger& logger_;
  MStlBase& mesh_;
};

bool InputWorker::Run(std::atomic<uint64_t>& counter) {
  const uint64_t parts = input_.Parts.size();
  for (;;) {
    const uint64_t index = counter.fetch_add(1);
    if (index >= parts) break;
    if (info_.CheckAbort()) return false;
    PreparePart(input_.Parts[index]);
  }
  return !info_.CheckAbort() && info_.Ok();
}

void InputWorker::PreparePart(MInputPart& part) {
  if (settings_.PointDistribution.Enabled) {
    part.AnchorLoadLimits = ComputeContactLoadLimits(part.TopConnection.AnchorContactWidth, settings_);
    part.InteriorLoadLimits = ComputeContactLoadLimits(part.TopConnection.InteriorPointContactWidth, settings_);
    part.BorderLoadLimits = ComputeContactLoadLimits(part.TopConnection.BorderPointContactWidth, settings_);
    part.LargestContactWidth = std::max({part.TopConnection.AnchorContactWidth,
                                         part.TopConnection.InteriorPointContactWidth,
                                         part.TopConnection.BorderPointContactWidth});
  }
  part.IsStl = false;
  part.SlicePath = part.InputPath;
  part.SliceExtension = detail::LowerExtension(part.InputPath);

  // A part that fails to be read goes straight to the reuse decision.
  bool readable = true;
  if (part.SliceExtension == L".stl") readable = SliceStl(part);
  if (readable && OpenSlices(part)) {
    if (info_.Ok()) CheckPlacement(part);
    if (info_.Ok()) AddWarnings(part);
    if (info_.Ok()) CheckRoomBelow(part);
    if (info_.Ok() && logger_.IsLogging()) RecordSliceMeasures(part);
  }
  DecideReuse(part);
}

bool InputWorker::SliceStl(MInputPart& part) {
  part.IsStl = true;
  std::wstring folder;
  int error = 0;
  if (!detail::MakeTemporarySliceFile(part.SlicePath, part.SliceFileName, folder, error)) {
    // Never beside the input: that name may be a file of the user's.
    info_.SetFolderRefused(folder, error);
    return false;
  }
  int32_t code = ResultOk;
  std::wstring place;  // where the failure lies
  std::wstring description;
  int fileError = 0;  // why the slice file could not be written
  {
    MStlReader reader;
    reader.Path = part.InputPath;
    reader.Scale = std::round(UnitScale::Instance()->UnitsPerMm * InputUnitFactor());
    reader.SetTarget(mesh_);
    // A damaged file counts as unreadable even when it gave some facets:
    // the part would lose the rest without notice.
    if (!reader.Read() || mesh_.Points().First == nullptr) {
      code = ResultInvalidInput;
      place = StlReadPlace(reader);
    } else {
      const MMeshBounds box = GetMeshBounds(mesh_);
      const MMeshMeasures measures = MeasureMesh(mesh_);
      RecordMeshMeasures(part, box, measures);
      part.MeshHeight = int64_t{box.MaxZ} - box.MinZ;
      code = CheckAndSlice(part, box, measures.Volume, place, description, fileError);
      // For the memory check; the surface check left the mesh's adjacency on.
      if (code == ResultOk) part.Undersides = MeasureUndersides(mesh_, box, kUndersideBinHeight);
    }
  }
  part.SliceExtension = L".slc";
  mesh_.Clear();
  if (code == ResultAborted) info_.SetCode(code);
  else if (code == ResultWriteFailed) info_.SetFolderRefused(folder, fileError);
  else if (code != ResultOk) info_.SetCode(code, info_.InputFileText, part.InputPath, place, description);
  return code == ResultOk;
}

int32_t InputWorker::CheckAndSlice(MInputPart& part, const MMeshBounds& box, double volume, std::wstring& place,
                                   std::wstring& description, int& fileError) {
  StlInputSlicer slicer(mesh_, part.SlicePath, settings_.StlInput.LayerThickness, settings_.StlInput.SlicePosition,
                        settings_.HalfBeamDiameter);
  // The mesh's faults are found wherever the part stands; a layer through
  // one would hold an open contour.
  slicer.CheckSurface(box.MinZ, box.MaxZ);
  if (AbortRequested().load() != 0) return ResultAborted;
  const auto refuse = [&](std::wstring lines) {
    place = std::move(lines);
    if (std::wstring envelope = MeshEnvelopeLine(box, slicer.FirstLayerZ()); !envelope.empty()) {
      place += L"\n" + envelope;
    }
    return ResultNonManifold;
  };
  if (slicer.FaultsCrossed()) return refuse(slicer.OpenPlace());
  if (!slicer.Faults().Closed()) {
    std::lock_guard<MRunMutex> lock(RunMutex());
    RecordUncrossedFaults(logger_, slicer, L"Input file: " + part.InputPath);
  }
  if (!slicer.SliceToFile(box.MinZ, box.MaxZ)) {
    if (slicer.Aborted()) return ResultAborted;
    if (!slicer.Manifold()) return refuse(slicer.OpenPlace());
    // The private slice file could not be written (a full temporary
    // folder, a file-size limit): no fault of the part.
    fileError = slicer.FileError();
    if (fileError != 0) return ResultWriteFailed;
    if (slicer.BeyondLimit()) place = slicer.BeyondLimitPlace();
    return ResultInvalidInput;
  }
  if (volume < 0) {
    // Closed, but turned inside out: its layers would hold holes only.
    place = kFacesInwardsPlace;
    return ResultInvalidInput;
  }
  if (slicer.NarrowerThanTheBeam()) {
    // Not empty: every layer's section is cut, and lost whole once the
    // laser's half width comes off its outline (a needle, a thin wall).
    place = part.InputPath + L": no layer of it keeps any area once half the laser beam, " +
            detail::RunLength(settings_.HalfBeamDiameter) + L" " + detail::RunUnit() +
            L", comes off its outline: it is nowhere wider than the beam, " +
            detail::RunLength(settings_.Machine.LaserBeamDiameter) + L" " + detail::RunUnit();
    description = L"The part is narrower than the laser beam";
    return ResultEmptyInput;
  }
  return ResultOk;
}

std::wstring InputWorker::MeshEnvelopeLine(const MMeshBounds& box, int32_t firstLayerZ) const {
  const MBuildEnvelopeSettings& envelope = settings_.Machine.BuildEnvelope;
  if (envelope.PlatformShape != 0 && envelope.PlatformShape != 1) return {};
  // The layers are cut half a beam inside the mesh, and the laser adds that
  // half beam again: it draws the mesh's outline.
  const Envelope e = ActiveEnvelope(envelope);
  const bool inside = box.MinX > e.MinX && box.MaxX < e.MaxX && box.MinY > e.MinY && box.MaxY < e.MaxY &&
                      firstLayerZ >= e.MinZ;
  if (inside) return {};
  return L"it does not fit the build envelope either: " +
         detail::EnvelopePlace(envelope, box.MinX, box.MaxX, box.MinY, box.MaxY, firstLayerZ, 0);
}

void InputWorker::RecordMeshMeasures(MInputPart& part, const MMeshBounds& box, const MMeshMeasures& measures) {
  std::lock_guard<MRunMutex> lock(RunMutex());
  LogPartInfo& log = *part.Log;
  log.Properties.Volume = measures.Volume / kUnitsPerMm / kUnitsPerMm / kUnitsPerMm;
  log.Properties.SurfaceArea = measures.Area / kUnitsPerMm / kUnitsPerMm;
  log.Properties.NumberOfTriangles = measures.Triangles;
  log.Dimensions.MinX = box.MinX / kUnitsPerMm;
  log.Dimensions.MaxX = box.MaxX / kUnitsPerMm;
  log.Dimensions.MinY = box.MinY / kUnitsPerMm;
  log.Dimensions.MaxY = box.MaxY / kUnitsPerMm;
  log.Dimensions.MinZ = box.MinZ / kUnitsPerMm;
  log.Dimensions.MaxZ = box.MaxZ / kUnitsPerMm;
}

bool InputWorker::OpenSlices(MInputPart& part) {
  uint16_t format = 0;
  if (part.SliceExtension == L".slc") {
    format = kSlcFormat;
  } else if (part.SliceExtension == L".sli") {
    format = kSliFormat;
  } else if (part.SliceExtension == L".cli") {
    format = kCliFormat;
  } else {
    info_.SetCode(ResultInvalidInput, info_.InputFileText, part.InputPath);
    return false;
  }
  // Layers above the platform's height are not read.
  const int32_t maxZ = ActiveEnvelope(settings_.Machine.BuildEnvelope).MaxZ;
  const MSliceFile* file = part.SharedData->OpenSliceFile(part.SlicePath, format, maxZ);
  if (file != nullptr && file->ScanFault() == MSliceScanFault::Aborted) {
    info_.SetCode(ResultAborted);
    return false;
  }
  if (file == nullptr || !file->IsValid()) {
    info_.SetCode(ResultInvalidInput, info_.InputFileText, part.InputPath,
                  file != nullptr ? detail::SliceFilePlace(*file) : std::wstring());
    return false;
  }
  const I2DSliceIO& reader = *file->GetSliceIO();
  if (format == kSliFormat) info_.InputSliResolution.store(file->Parameters().Resolution);
  if (format == kCliFormat) {
    if (reader.Resolution() > 0) info_.InputCliUnit.store(1.0f / static_cast<float>(reader.Resolution()));
    if (const auto* cli = dynamic_cast<const M2DSliceIO_cli*>(&reader)) info_.InputCliForm.store(cli->LongFormFlag);
  }
  return true;
}

void InputWorker::CheckPlacement(MInputPart& part) {
  MSharedData& data = *part.SharedData;
  MSliceFile& file = *data.File();
  const MSliceLayerMap* map = data.Map0();
  const bool empty = file.FirstContourLayer() >= file.LayerCount();
  if (empty && part.IsStl && file.LayerCount() < 2) {
    // A mesh so thin that no layer holds a contour of it.
    RefuseTooFewLayers(part, file.LayerCount());
    return;
  }
  if (map == nullptr || !map->IsRegular()) {
    // A file without a single contour has no grid either: it is empty.
    // Neither code has a file line of its own: the part is the place.
    info_.SetCode(empty ? ResultEmptyInput : ResultInconsistentLayers, nullptr, {}, part.InputPath);
    return;
  }
  if (data.LayerCount() < 2) {
    // Not empty: too thin for the layers it is cut into. The part's grid
    // starts at two layers; the file's map counts them all.
    RefuseTooFewLayers(part, map->EntryCount());
    return;
  }
  const MBuildEnvelopeSettings& envelope = settings_.Machine.BuildEnvelope;
  if (envelope.PlatformShape != 0 && envelope.PlatformShape != 1) {
    info_.SetCode(ResultBadParameters);
    return;
  }
  const Envelope e = ActiveEnvelope(envelope);
  const int64_t half = (int64_t{settings_.Machine.LaserBeamDiameter} + 1) / 2;
  part.OnPlatform = data.FirstZ() == e.MinZ;
  const bool inside = file.MinX() - half > e.MinX && file.MaxX() + half < e.MaxX && file.MinY() - half > e.MinY &&
                      file.MaxY() + half < e.MaxY && data.FirstZ() >= e.MinZ;
  if (!inside) {
    info_.SetCode(ResultOutsideEnvelope, info_.PartText, part.InputPath,
                  detail::EnvelopePlace(envelope, file.MinX(), file.MaxX(), file.MinY(), file.MaxY(), data.FirstZ(),
                                        half));
  }
  // A grid foundation lifts every part off the platform.
  if (settings_.Grid.Foundation == FoundationKindGrid) part.OnPlatform = false;
}

void InputWorker::RefuseTooFewLayers(const MInputPart& part, uint64_t layers) {
  const std::wstring count = std::to_wstring(layers) + (layers == 1 ? L" layer" : L" layers");
  std::wstring place = part.InputPath + L": it ";
  if (part.IsStl) {
    place += L"is " + detail::RunLength(part.MeshHeight) + L" " + detail::RunUnit() + L" thick and spans " + count +
             L" of " + detail::RunLength(settings_.StlInput.LayerThickness) + L" " + detail::RunUnit();
  } else {
    place += L"holds " + count;
  }
  info_.SetCode(ResultEmptyInput, nullptr, {}, place + L"; the supports need at least 2",
                L"The part spans fewer than two layers");
}

void InputWorker::AddWarnings(const MInputPart& part) {
  const MSharedData& data = *part.SharedData;
  const MSliceFile& file = *data.File();
  const MBuildEnvelopeSettings& envelope = settings_.Machine.BuildEnvelope;
  const Envelope e = ActiveEnvelope(envelope);
  const std::wstring inputLine = L"Input file: " + part.InputPath;
  std::lock_guard<MRunMutex> lock(RunMutex());
  if (data.LayerStep() > settings_.TopConnection.HorizontalConnectionHeight) {
    RecordRunWarning(
        logger_,
        L"Connection parameters / Top:\n\tPreferably, 'Horizontal connection height' is greater than or equal to "
        L"slice thickness");
  }
  if (envelope.PlatformShape == 0) {
    const double d = 1.5 * settings_.Grid.DiamondWidth;
    const bool clear = file.MinX() > e.MinX + d && file.MaxX() < e.MaxX - d && file.MinY() > e.MinY + d &&
                       file.MaxY() < e.MaxY - d;
    if (!clear) {
      RecordRunWarning(logger_, L"Part is too close to the build envelope's bounds",
                       {L"Reduce 'Grid parameters diamond width' or shift the part(s) farther away from the build "
                        L"envelope's bounds",
                        inputLine});
    }
  }
  if (int64_t{file.LastZ()} > int64_t{e.MinZ} + e.MaxZ) {
    RecordRunWarning(logger_, L"Build envelope's height is smaller then the height of the part",
                     {L"Everything above the build envelope's height is ignored", inputLine});
  }
}

void InputWorker::CheckRoomBelow(MInputPart& part) {
  MSharedData& data = *part.SharedData;
  if (part.SliceExtension == L".sli" && data.File()->Parameters().LayerStep == 0) {
    info_.SetCode(ResultInvalidSliLayerThickness);
    return;
  }
  const int32_t minZ = ActiveEnvelope(settings_.Machine.BuildEnvelope).MinZ;
  const int64_t firstZ = data.FirstZ();
  // The grid foundation needs more than its edges and the contact margin below the part.
  const int64_t foundation = 2 * int64_t{settings_.Grid.EdgeWidth} + settings_.TopConnection.ContactMargin;
  bool room = true;
  if (settings_.Grid.Foundation == FoundationKindBaseplate) {
    room = firstZ >= minZ;
  } else if (settings_.Grid.Foundation == FoundationKindGrid) {
    room = firstZ - foundation > minZ;
  }
  if (room) return;
  if (settings_.Grid.Foundation == FoundationKindGrid) {
    info_.SetCode(ResultNoSpaceBelowPart, nullptr, {},
                  detail::FoundationRoomPlace(part.InputPath, foundation, false, firstZ - minZ));
  } else {
    info_.SetCode(ResultNoSpaceBelowPart);
  }
  if (part.IsStl) {
    data.ReleaseFiles();
    detail::RemoveTemporaryFile(part.SliceFileName);
    part.SliceFileName.clear();
    part.SlicePath.clear();
  }
}

void InputWorker::RecordSliceMeasures(MInputPart& part) {
  const MSharedData& data = *part.SharedData;
  const MSliceFile& file = *data.File();
  const double beam = settings_.Machine.LaserBeamDiameter;
  const int64_t half = (int64_t{settings_.Machine.LaserBeamDiameter} + 1) / 2;
  const int64_t lastZ = int64_t{data.FirstZ()} + static_cast<int64_t>(data.LayerCount() - 1) * data.LayerStep();
  std::lock_guard<MRunMutex> lock(RunMutex());
  LogPartInfo& log = *part.Log;
  log.Properties.ContourLength = file.ContourLength() / kUnitsPerMm;
  if (log.Properties.Volume == 0) {
    log.Properties.Volume =
        -((beam * log.Properties.ContourLength * 0.5 * 1.5) + file.Area() / kUnitsPerMm) / kUnitsPerMm / kUnitsPerMm;
  }
  if (log.Dimensions.IsEmpty()) {
    log.Dimensions.MinX = static_cast<double>(file.MinX() - half) / kUnitsPerMm;
    log.Dimensions.MaxX = static_cast<double>(file.MaxX() + half) / kUnitsPerMm;
    log.Dimensions.MinY = static_cast<double>(file.MinY() - half) / kUnitsPerMm;
    log.Dimensions.MaxY = static_cast<double>(file.MaxY() + half) / kUnitsPerMm;
    log.Dimensions.MinZ = data.FirstZ() / kUnitsPerMm;
    log.Dimensions.MaxZ = static_cast<double>(lastZ) / kUnitsPerMm;
  }
  logger_.WriteLog(5, 1000);
}

ReuseRefusal InputWorker::CheckReuse(MInputPart& part) {
  std::FILE* file = OpenFile(part.ReusePointsPath, "rb");
  if (file == nullptr) {
    return detail::FileExistsAt(part.ReusePointsPath) ? ReuseRefusal::Unreadable : ReuseRefusal::Missing;
  }
  ReuseRefusal refusal = ReuseRefusal::Unreadable;
  bool pointsOnly = false;
  if (CheckPointCacheSections(file, pointsOnly)) {
    if (pointsOnly) {
      // A plain point list carries no parameters to check, and no
      // reinforcement analysis can run on it.
      refusal = ReuseRefusal::None;
      input_.ReinforcementOn.store(false);
    } else if (MPointCacheParameters stored; ReadPointCacheHeader(file, stored)) {
      MPointCacheParameters current = detail::PartCacheParameters(input_, part, false);
      if (!part.IsStl) {
        current.LayerThickness = stored.LayerThickness;
        current.SlicePosition = stored.SlicePosition;
      }
      current.InputCrc = stored.InputCrc;
      // The input's checksum is read only when everything else agrees.
      const bool same = stored == current && FileCrc32(part.InputPath) == stored.InputCrc;
      refusal = same ? ReuseRefusal::None : ReuseRefusal::OtherPart;
    }
  }
  std::fclose(file);
  return refusal;
}

void InputWorker::DecideReuse(MInputPart& part) {
  const ReuseRefusal refusal = part.HasReusePoints ? CheckReuse(part) : ReuseRefusal::None;
  part.ComputePoints = !part.HasReusePoints || refusal != ReuseRefusal::None;
  part.ComputedCount = part.ComputePoints ? 1 : 0;
  std::lock_guard<MRunMutex> lock(RunMutex());
  part.Log->PointCalculationsReused = !part.ComputePoints;
  // A run that failed already says what went wrong.
  if (refusal == ReuseRefusal::None || !info_.Ok()) return;
  logger_.AddWarning(ReuseRefusalText(refusal), part.ReusePointsPath);
}

// Runs one worker; a worker that fails by an exception (resource
// exhaustion) fails the run instead of the process.
void RunInputWorker(MInput& input, MProcessingInfo& info, VorpexLogger& logger, std::atomic<uint64_t>& counter) {
  try {
    std::unique_ptr<MStlBase> mesh = MakeStlBase();
    InputWorker(input, info, logger, *mesh).Run(counter);
  } catch (...) {
    info.SetCodeOfException();
  }
}

}  // namespace

bool PrepareInputs(MInput& input, MProcessingInfo& info, VorpexLogger& logger, bool hasOutputs,
                   const std::function<bool()>& beforeReading) {
  info.BeginStage(StagePreparingInput);
  const MEngineSettings& settings = input.Settings;
  input.ReinforcementOn.store(!(settings.MaterialType == 1 && settings.Machine.SuctionFactor == 0));
  {
    std::lock_guard<MRunMutex> lock(RunMutex());
    logger.Platform.Parts.resize(input.Parts.size());
  }
  for (size_t i = 0; i < input.Parts.size(); ++i) {
    MInputPart& part = input.Parts[i];
    {
      std::lock_guard<MRunMutex> lock(RunMutex());
      part.Log = &logger.Platform.Parts[i];
      part.Log->InputFileName = part.InputPath;
      if (part.HasNoSupportZone) part.Log->NoSupportVolumeInputFileName = part.NoSupportZonePath;
    }
    // A job without outputs produces point cache files only: each part
    // needs one. Nothing has been read yet.
    if (!hasOutputs && !part.HasWritePoints) {
      info.SetCode(ResultNoOutput);
      return false;
    }
  }
  if (!hasOutputs) info.GridWanted = false;
  if (beforeReading && !beforeReading()) {
    info.EndStage(StagePreparingInput);
    return false;
  }

  const uint64_t workers =
      std::max<uint64_t>(1, std::min<uint64_t>(input.Parts.size(), HardwareThreads()));
  std::atomic<uint64_t> counter{0};
  std::vector<std::thread> threads;
  for (uint64_t k = 1; k < workers; ++k) {
    try {
      threads.emplace_back([&] { RunInputWorker(input, info, logger, counter); });
    } catch (const std::system_error&) {
      break;  // the running workers take the parts left
    }
  }
  RunInputWorker(input, info, logger, counter);
  for (std::thread& t : threads) t.join();

  uint64_t reused = 0;
  info.ComputingParts = 0;
  for (const MInputPart& part : input.Parts) {
    if (part.ComputedCount == 1) {
      ++info.ComputingParts;
    } else {
      reused += part.InputSize;
    }
  }
  input.ComputedTotalSize = input.TotalInputSize - reused;
  info.EndStage(StagePreparingInput);
  return info.Ok();
}

}  // namespace Vorpex
