#include "job/detail/GridStages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "geometry/UnitScale.h"
#include "job/HardwareThreads.h"
#include "job/InputMeasures.h"
#include "job/Makers.h"
#include "job/StlInputSlicer.h"
#include "job/detail/JobFiles.h"
#include "job/ResultCodes.h"
#include "job/detail/FailurePlaces.h"
#include "job/RunInputUnit.h"
#include "job/RunLocks.h"
#include "mesh/StlReader.h"
#include "platform/Abort.h"
#include "points/ReinforcementAnalysis.h"
#include "points/ReinforcementSweep.h"

namespace Vorpex::detail {

namespace {

constexpr double kPi = 3.141592653589793;

double Radians(double degrees) { return degrees * kPi / 180.0; }

// A length is handed to the lattice only when it is one: negative values
// and the saturated 2147483647 of a conversion are left out.
bool IsHandedLength(int64_t value) { return value >= 0 && value <= 2147483646; }

void Hand(int32_t& field, int64_t value) {
  if (IsHandedLength(value)) field = static_cast<int32_t>(value);
}

// The millimetres of a parameter's length (units), as a parameter file
// holds them: up to four decimals, the unit's, without trailing zeros.
std::wstring Millimetres(int64_t units) {
  char text[64];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, static_cast<double>(units) / 10000.0,
                                                 std::chars_format::fixed, 4);
  std::string digits(text, end.ptr);
  while (digits.back() == '0') digits.pop_back();
  if (digits.back() == '.') digits.pop_back();
  if (digits == "-0") digits = "0";
  return std::wstring(digits.begin(), digits.end()) + L" mm";
}

// The build envelope as the lattice takes it. The lattice's platform and
// heights are lengths: from 0 to 2147483646 units. A parameter at the
// largest length a parameter file may give, 214748.3647 mm (the value that
// 1e30 is limited to), converts to 2147483647, which the lattice reads as
// unset; it goes in as 2147483646, a tenth of a micrometre less, which no
// part reaches (coordinates end at 1073741808 units). A value that would go
// in below 0 refuses the run (14), naming the parameter, its value and the
// least value the lattice can take.
class EnvelopeHandOver {
 public:
  EnvelopeHandOver(MProcessingInfo& info, const wchar_t* section) : info_(info), section_(section) {}

  // `field` := value + shift, where `value` is the parameter `name`'s
  // (units); `why` says what the bound keeps.
  void Hand(int32_t& field, const wchar_t* name, int64_t value, int64_t shift, const wchar_t* why) {
    const int64_t handed = value + shift;
    if (handed >= 0) {
      field = static_cast<int32_t>(std::min<int64_t>(handed, 2147483646));
      return;
    }
    if (refused_) return;
    refused_ = true;
    info_.SetCode(ResultBadParameters, nullptr, {},
                  std::wstring(section_) + name + L" is " + Millimetres(value) + L"; it must be at least " +
                      Millimetres(-shift) + L"\n" + why);
  }

 private:
  MProcessingInfo& info_;
  const wchar_t* section_;
  bool refused_ = false;
};

constexpr wchar_t kPlatformX[] = L"The platform, less half the laser beam on each side, must lie at x 0 or above";
constexpr wchar_t kPlatformY[] = L"The platform, less half the laser beam on each side, must lie at y 0 or above";
constexpr wchar_t kEnvelopeZ[] = L"The build envelope must lie at z 0 or above";
constexpr wchar_t kCentre[] = L"The platform's centre must lie at x and y 0 or above";
constexpr wchar_t kRadius[] = L"The platform's radius must be at least half the laser beam";

void SetUpPlatform(const MEngineSettings& s, MProcessingInfo& info, MDiamondGrid& g) {
  Hand(g.BeamDiameter, s.Machine.LaserBeamDiameter);
  const int64_t h = (int64_t{s.Machine.LaserBeamDiameter} + 1) / 2;
  const MBuildEnvelopeSettings& envelope = s.Machine.BuildEnvelope;
  if (envelope.PlatformShape == 0) {
    const MRectangularEnvelopeSettings& r = envelope.Rectangular;
    EnvelopeHandOver hand(info, L"Machine/BuildEnvelope/RectangularBuildEnvelope/");
    hand.Hand(g.EnvelopeMinZ, L"MinZ", r.MinZ, 0, kEnvelopeZ);
    hand.Hand(g.EnvelopeMaxZ, L"MaxZ", r.MaxZ, 0, kEnvelopeZ);
    g.RectangularPlatform = 1;
    hand.Hand(g.PlatformMinX, L"MinX", r.MinX, h, kPlatformX);
    hand.Hand(g.PlatformMinY, L"MinY", r.MinY, h, kPlatformY);
    hand.Hand(g.PlatformMaxX, L"MaxX", r.MaxX, -h, kPlatformX);
    hand.Hand(g.PlatformMaxY, L"MaxY", r.MaxY, -h, kPlatformY);
  } else if (envelope.PlatformShape == 1) {
    const MCircularEnvelopeSettings& c = envelope.Circular;
    EnvelopeHandOver hand(info, L"Machine/BuildEnvelope/CircularBuildEnvelope/");
    hand.Hand(g.EnvelopeMinZ, L"MinZ", c.MinZ, 0, kEnvelopeZ);
    hand.Hand(g.EnvelopeMaxZ, L"MaxZ", c.MaxZ, 0, kEnvelopeZ);
    g.RectangularPlatform = 0;
    hand.Hand(g.PlatformCenterX, L"CenterX", c.CenterX, 0, kCentre);
    hand.Hand(g.PlatformCenterY, L"CenterY", c.CenterY, 0, kCentre);
    hand.Hand(g.PlatformRadius, L"Radius", c.Radius, -h, kRadius);
  } else {
    info.SetCode(ResultBadParameters);
  }
}

void SetUpConnections(const MEngineSettings& s, MDiamondGrid& g) {
  const MTopConnectionSettings& top = s.TopConnection;
  Hand(g.TopPenetration, top.Penetration);
  Hand(g.HalfInteriorContactWidth, top.InteriorPointContactWidth / 2);
  Hand(g.HalfBorderContactWidth, top.BorderPointContactWidth / 2);
  Hand(g.HalfAnchorContactWidth, top.AnchorContactWidth / 2);
  Hand(g.HalfHorizontalConnectionHeight, top.HorizontalConnectionHeight / 2);
  Hand(g.TopContactMargin, top.ContactMargin);
  Hand(g.HalfTopWidth, top.Width / 2);
  Hand(g.CloseToPartWidth, top.CloseToPartWidth);
  const MBottomConnectionSettings& bottom = s.BottomConnection;
  Hand(g.BottomPenetration, bottom.Penetration);
  Hand(g.HalfBottomContactWidth, bottom.ContactWidth / 2);
  Hand(g.BottomContactMargin, bottom.ContactMargin);
  Hand(g.HalfBottomWidth, bottom.Width / 2);
}

void SetUpFoundation(const MEngineSettings& s, MDiamondGrid& g) {
  const MGridSettings& grid = s.Grid;
  g.GussetPreferenceFactor = s.GussetPreferenceFactor;
  Hand(g.PreferenceHeightThreshold, s.GussetHeightThreshold);
  Hand(g.MaxGussetOffset, s.MaxGussetOffset);
  g.GridFoundation = grid.Foundation == FoundationKindGrid ? 1 : 0;
  g.MaxFoundationHeight = 0;
  if (g.GridFoundation != 0) Hand(g.MaxFoundationHeight, grid.MaxFoundationHeight);
  Hand(g.FoundationNotchHeight, grid.MaxFoundationNotchHeight);
  g.RigidFoundationStart = grid.RigidFoundationStart ? 1 : 0;
  g.Baseplate = grid.Foundation == FoundationKindBaseplate ? 1 : 0;
  g.BaseplateHeight = 0;
  g.BaseplateOffset = 0;
  g.BaseplateMargin = 0;
  if (g.Baseplate != 0) {
    Hand(g.BaseplateHeight, grid.BaseplateHeight);
    Hand(g.BaseplateOffset, grid.BaseplateOffset);
    Hand(g.BaseplateMargin, grid.BaseplateMargin);
  }
}

}  // namespace

bool CollectPartLayers(MInput& input, MProcessingInfo& info, MMultipleSharedDataWrapper& parts) {
  if (!info.Ok()) return false;
  double& angle = input.Settings.PointDistribution.MinimumSelfSupportAngle;
  angle = 0.0;
  for (MInputPart& part : input.Parts) {
    if (!parts.AddPart(part.SharedData.get(), part.ComputePoints)) {
      // The first part off the grid of the parts before it.
      info.SetCode(ResultLayersDifferBetweenInputs, nullptr, {}, part.InputPath);
      return false;
    }
    angle = std::max(angle, part.PointDistribution.MinimumSelfSupportAngle);
  }
  info.CheckAbort();
  return info.Ok();
}

bool SetUpGrid(MInput& input, MProcessingInfo& info, MDiamondGrid& g, const MMultipleSharedDataWrapper& parts,
               QztProgressNode& gridNode) {
  if (g.State != LatticeStateConstructed) return info.Ok();
  g.Parts = &parts;
  g.LayerStep = parts.LayerStep();
  if (!info.Ok()) return false;
  const MEngineSettings& s = input.Settings;
  SetUpPlatform(s, info, g);
  g.AllowableStress = s.YoungModulusSolidPhaseNonUVFinished * 0.7 * s.TensileStrain;
  SetUpConnections(s, g);
  const MGridSettings& grid = s.Grid;
  g.SetGridParameters(grid.DiamondWidth, Radians(grid.DiamondAngle), grid.EdgeWidth, grid.EdgeThickness,
                      grid.ColumnHeightToWidthRatio, grid.InnerHullReductionPower2MultipleOfDiamond,
                      grid.HullReductionPower2MultipleOfDiamond, grid.MarginToPart,
                      grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth, Radians(grid.RotationAroundZ),
                      grid.MinimizePerforations ? 1 : 0, Radians(s.PointDistribution.MinimumSelfSupportAngle));
  SetUpFoundation(s, g);
  QztProgressNode::AttachChild(&gridNode, &g.Progress, 1.0);
  return info.Ok();
}

void ClassifyConnectionsWorker(MProcessingInfo& info, MDiamondGrid& grid, const MMultipleSharedDataWrapper& parts) {
  info.BeginStage(StageClassifyConnections);
  if (grid.SetUpLattice(parts) && grid.BuildCells()) grid.ClassifyConnections(false);
  grid.State = LatticeStateClassified;
  info.EndStage(StageClassifyConnections);
}

void ReinforcementPassWorker(MInput& input, MProcessingInfo& info, const MMultipleSharedDataWrapper& parts,
                             MReinforcementData& data) {
  if (!SweepReinforcementLayers(parts, data)) info.SetCode(ResultAborted);
  info.CheckAbort();
  // A part standing on the platform needs no reinforcement in its first
  // layer: the platform carries it.
  for (MInputPart& part : input.Parts) {
    if (!part.OnPlatform || part.SharedData->LayerCount() == 0) continue;
    for (MIslandRecord& island : part.SharedData->Layers()[0].Islands) island.ReinforcementCandidates.Clear();
  }
}

MReinforcementAnalysisInput MakeReinforcementRecord(const MEngineSettings& s, const MInputPart& part) {
  const double unitsPerMm = UnitScale::Instance()->UnitsPerMm;
  MReinforcementAnalysisInput record;
  record.DensityLiquidPhase = s.DensityLiquidPhase;
  record.DensitySolidPhase = s.DensitySolidPhase;
  record.AllowableStress = s.YoungModulusSolidPhaseNonUVFinished * 0.7 * s.TensileStrain;
  record.AnchorMomentCapacity = part.AnchorLoadLimits.MomentCapacity;
  record.BorderMomentCapacity = part.BorderLoadLimits.MomentCapacity;
  record.InteriorMomentCapacity = part.InteriorLoadLimits.MomentCapacity;
  record.AnchorContactArea = part.AnchorLoadLimits.Area;
  record.BorderContactArea = part.BorderLoadLimits.Area;
  record.InteriorContactArea = part.InteriorLoadLimits.Area;
  record.BorderPointInfluenceRegion = part.PointDistribution.BorderPointInfluenceRegion;
  // Floating-point divisions, as the loads are given.
  record.RecoaterLoad = s.Machine.MaxRecoaterLoadDistribution / 1000.0 / unitsPerMm;
  record.SuctionLoad = s.Machine.SuctionFactor / 1000.0 / 1000.0 / unitsPerMm / unitsPerMm;
  record.Beam = s.Machine.LaserBeamDiameter;
  record.QueryRadius = s.Machine.LaserBeamDiameter + part.TopConnection.Width;
  return record;
}

namespace {

// One analysis worker: parts from the shared counter.
void AnalyseReinforcementWorker(MInput& input, MProcessingInfo& info, ReachableBorderQueryOperator& lattice,
                                QztProgressNode& node, std::atomic<size_t>& next) {
  const MEngineSettings& s = input.Settings;
  for (;;) {
    const size_t i = next.fetch_add(1);
    if (i >= input.Parts.size()) return;
    if (info.CheckAbort()) return;
    MInputPart& part = input.Parts[i];
    MReinforcementAnalysisInput record = MakeReinforcementRecord(s, part);
    MProgressNodeBase item;
    record.ProgressNode = &node;
    record.Progress = &item;
    record.ProgressWeight =
        input.TotalInputSize != 0 ? double(part.InputSize) / double(input.TotalInputSize) : 1.0 / input.Parts.size();
    AnalysePartReinforcement(record, *part.SharedData, lattice, part.OnPlatform);
    item.Complete();
    if (record.ResultCode != 0) {
      info.SetCode(record.ResultCode);
      return;
    }
    if (record.InputNoise != 0) info.InputNoise.store(true);
    if (record.InsufficientPoints != 0) info.InsufficientPoints.store(true);
  }
}

}  // namespace

bool AnalyseReinforcement(MInput& input, MProcessingInfo& info, ReachableBorderQueryOperator& lattice,
                          QztProgressNode& node) {
  const size_t workers = std::max<size_t>(1, std::min<size_t>(input.Parts.size(), HardwareThreads()));
  std::atomic<size_t> next{0};
  auto body = [&] {
    try {
      AnalyseReinforcementWorker(input, info, lattice, node, next);
    } catch (...) {
      info.SetCodeOfException();
    }
  };
  {
    // jthreads: joined on every path, also when a later one cannot start.
    std::vector<std::jthread> threads;
    try {
      for (size_t t = 1; t < workers; ++t) threads.emplace_back(body);
    } catch (...) {
      info.SetCodeOfException();
    }
    body();
  }
  info.EndStage(StageReinforcements);
  return info.Ok();
}

NoSupportZoneSet::~NoSupportZoneSet() {
  // The files are closed before their temporaries are removed.
  Maps.clear();
  Files.clear();
  for (const std::string& name : TemporaryFiles) RemoveTemporaryFile(name);
}

void NoSupportZoneSet::HandTo(MDiamondGrid& grid) {
  grid.NoSupportTriangles = TriangleCount != 0 ? Triangles.data() : nullptr;
  grid.NoSupportTriangleCount = TriangleCount;
  grid.NoSupportSlices = Stack.LayerCount() != 0 ? &Stack : nullptr;
}

namespace {

// Opens a slice zone file (slicePath) with the reader, maps it and offers the
// map to the stack. Codes name zonePath: the user's file, also for the
// temporary slice file of an STL zone. Codes 3 and 4 show no input-file
// line, so for them the zone is the failure's place too.
void AddSliceZone(NoSupportZoneSet& zones, const std::wstring& slicePath, const std::wstring& zonePath,
                  std::shared_ptr<I2DSliceIO> reader, MProcessingInfo& info) {
  std::unique_ptr<MSliceFile> file = MakeSliceFile(slicePath, std::move(reader));
  // A scan that the cancel stopped says nothing about the file.
  if (file->ScanFault() == MSliceScanFault::Aborted) {
    info.SetCode(ResultAborted);
    return;
  }
  if (!file->IsValid()) {
    info.SetCode(ResultInvalidInput, info.InputFileText, zonePath, SliceFilePlace(*file));
    return;
  }
  std::unique_ptr<MSliceLayerMap> map = MakeSliceLayerMap(file.get());
  zones.Files.push_back(std::move(file));
  if (!map->IsRegular()) {
    info.SetCode(ResultInconsistentLayers, info.InputFileText, zonePath, zonePath);
    return;
  }
  MSliceLayerMap* offered = map.get();
  zones.Maps.push_back(std::move(map));
  if (!zones.Stack.AddLayerMap(offered)) {
    info.SetCode(ResultLayersDifferBetweenInputs, info.InputFileText, zonePath, zonePath);
  }
}

// An STL zone: its triangles are kept, and its layers, cut as an STL input
// is cut, join the stack. The triangles alone would only catch segments
// that cross the zone's faces, never one that stands wholly inside it.
void LoadStlZone(NoSupportZoneSet& zones, std::vector<std::unique_ptr<MStlBase>>& meshes, const std::wstring& path,
                 const MEngineSettings& settings, MProcessingInfo& info, VorpexLogger& logger) {
  std::unique_ptr<MStlBase> mesh = MakeStlBase();
  MStlReader reader;
  reader.Path = path;
  reader.Scale = std::round(UnitScale::Instance()->UnitsPerMm * InputUnitFactor());
  reader.SetTarget(*mesh);
  if (!reader.Read() || mesh->Triangles().First == nullptr) {
    info.SetCode(ResultInvalidInput, info.InputFileText, path, StlReadPlace(reader));
    return;
  }
  std::wstring slicePath;
  std::string sliceName;
  std::wstring folder;
  int error = 0;
  // Room for the name before the file exists: none is left unlisted.
  zones.TemporaryFiles.reserve(zones.TemporaryFiles.size() + 1);
  if (!MakeTemporarySliceFile(slicePath, sliceName, folder, error)) {
    info.SetFolderRefused(folder, error);
    return;
  }
  zones.TemporaryFiles.push_back(std::move(sliceName));
  const MMeshBounds box = GetMeshBounds(*mesh);
  StlInputSlicer slicer(*mesh, slicePath, settings.StlInput.LayerThickness, settings.StlInput.SlicePosition,
                        settings.HalfBeamDiameter);
  slicer.CheckSurface(box.MinZ, box.MaxZ);
  if (slicer.FaultsCrossed()) {
    info.SetCode(ResultNonManifold, info.InputFileText, path, slicer.OpenPlace());
    return;
  }
  if (!slicer.Faults().Closed()) {
    std::lock_guard<MRunMutex> lock(RunMutex());
    RecordUncrossedFaults(logger, slicer, L"No-support zone: " + path);
  }
  if (!slicer.SliceToFile(box.MinZ, box.MaxZ)) {
    if (slicer.Aborted()) {
      info.SetCode(ResultAborted);
      return;
    }
    // The private slice file could not be written: no fault of the zone.
    if (slicer.Manifold() && slicer.FileError() != 0) {
      info.SetFolderRefused(folder, slicer.FileError());
      return;
    }
    info.SetCode(slicer.Manifold() ? ResultInvalidInput : ResultNonManifold, info.InputFileText, path,
                 slicer.Manifold() ? (slicer.BeyondLimit() ? slicer.BeyondLimitPlace() : std::wstring())
                                   : slicer.OpenPlace());
    return;
  }
  if (FacesInwards(*mesh)) {
    // Its layers would hold holes only: the zone would protect nothing.
    info.SetCode(ResultInvalidInput, info.InputFileText, path, kFacesInwardsPlace);
    return;
  }
  meshes.push_back(std::move(mesh));
  AddSliceZone(zones, slicePath, path, MakeSlcReader(), info);
}

}  // namespace

bool LoadNoSupportZones(NoSupportZoneSet& zones, MInput& input, MProcessingInfo& info, VorpexLogger& logger) {
  std::vector<std::unique_ptr<MStlBase>> meshes;
  for (const MInputPart& part : input.Parts) {
    if (!part.HasNoSupportZone) continue;
    const std::wstring& path = part.NoSupportZonePath;
    const std::wstring extension = LowerExtension(path);
    if (extension == L".stl") {
      LoadStlZone(zones, meshes, path, input.Settings, info, logger);
      continue;
    }
    std::shared_ptr<I2DSliceIO> reader;
    if (extension == L".cli") reader = MakeCliReader();
    if (extension == L".slc") reader = MakeSlcReader();
    if (extension == L".sli") reader = MakeSliReader();
    if (!reader) {
      info.SetCode(ResultInvalidInput, info.InputFileText, path);
      continue;
    }
    AddSliceZone(zones, path, path, std::move(reader), info);
  }
  if (!info.Ok()) return false;
  uint64_t count = 0;
  for (const auto& mesh : meshes) {
    for (const auto* t = mesh->Triangles().First; t != nullptr; t = t->Next) ++count;
  }
  zones.Triangles = MakeTriangleArray(count);
  zones.TriangleCount = count;
  int32_t* out = zones.Triangles.data();
  for (const auto& mesh : meshes) {
    for (const auto* t = mesh->Triangles().First; t != nullptr; t = t->Next) {
      for (int k = 0; k < 3; ++k) {
        const MStlPoint& p = *t->Data.Corner[k];
        *out++ = p.X;
        *out++ = p.Y;
        *out++ = p.Z;
      }
    }
  }
  return true;
}

}  // namespace Vorpex::detail
