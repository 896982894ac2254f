/*
 * Carries one part from parameter file to written supports. The free functions come first: load
 * the set with its overrides, convert it to internal units, check the platform, then split the
 * result into the point and grid settings from which MRoadRun is built. Its Run drives the grid
 * run, copies the stage times, and hands the finished lattice to WriteOutputs. Failures travel as
 * false plus a message in the free functions, and as a result code with the text in outputError_
 * in the class.
 */
#include "bench/driver/RoadRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/TextConversion.h"
#include "geometry/UnitScale.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterOverride.h"
#include "parameters/ParameterTable.h"
#include "platform/Abort.h"

namespace Vorpex::Driver {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Narrow(std::wstring_view text) {
  std::string out;
  // Characters outside ASCII become '?', so the result is fit for messages only, not for looking a
  // parameter up.
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::string FullName(const ParameterDescriptor& d) { return Narrow(d.Section) + "/" + Narrow(d.Name); }

}  // namespace

bool LoadRoadParameters(const std::filesystem::path& file, const std::vector<std::string>& overrides,
                        VyrVorpexParameters& set, std::string& error) {
  ParameterFileReport report;
  if (!LoadParameterFile(file.wstring(), set, &report)) {
    // The loader's own message wins; the general one with the path is used only when the report is
    // empty.
    error = report.Error.empty() ? "cannot read the parameter file " + file.string()
                                 : Platform::WStringToUtf8(report.Error);
    return false;
  }
  for (const std::string& o : overrides)
    if (!ApplyParameterOverride(set, o, error)) return false;
  return true;
}

bool ConvertRoadParameters(const VyrVorpexParameters& set, MEngineSettings& settings, std::string& error) {
  // The check runs before the conversion because turning NaN or infinity into an integer length is
  // undefined in C++. The table's order decides which bad parameter is named, and settings is
  // still untouched when one is found.
  for (const ParameterDescriptor& d : ParameterTable()) {
    bool finite = true;
    VisitRecord(
        d, [&](const auto& record) { finite = std::isfinite(static_cast<double>(record.Value)); }, set);
    if (!finite) {
      error = "parameter " + FullName(d) + " is not a finite value";
      return false;
    }
  }
  if (!ConvertParametersToEngineSettings(settings, set)) {
    error = "the parameter set cannot be converted to internal units";
    return false;
  }
  return true;
}

bool CheckFirstRoad(const MEngineSettings& s, std::string& error) {
  // Shape 0 is the only one accepted. The else belongs to this test, so the final return false is
  // reached only after the message has been set.
  if (s.Machine.BuildEnvelope.PlatformShape != 0)
    error = "Machine/PlatformShape is Circular: the driver sets up rectangular platforms only";
  else return true;
  return false;
}

// Plain copies of values already in internal units, apart from the suction figure. Fields not
// assigned here, such as UnitsPerFileUnit, keep what the caller put in them.
void DriverSettingsFrom(const MEngineSettings& s, MDriverSettings& p, MGridSettings& g) {
  p.LayerThickness = s.StlInput.LayerThickness;
  p.SlicePosition = s.StlInput.SlicePosition;
  p.LaserBeamDiameter = s.Machine.LaserBeamDiameter;
  p.PointInfluenceRegion = s.PointDistribution.PointInfluenceRegion;
  p.BorderPointInfluenceRegion = s.PointDistribution.BorderPointInfluenceRegion;
  p.NoSupportOffset = s.PointDistribution.NoSupportOffset;
  p.XYOffset = s.PointDistribution.XYOffset;
  p.MinimumSelfSupportAngle = s.PointDistribution.MinimumSelfSupportAngle;
  p.Penetration = s.TopConnection.Penetration;
  p.InteriorPointContactWidth = s.TopConnection.InteriorPointContactWidth;
  p.BorderPointContactWidth = s.TopConnection.BorderPointContactWidth;
  p.AnchorContactWidth = s.TopConnection.AnchorContactWidth;
  p.TopConnectionWidth = s.TopConnection.Width;
  p.MaterialType = s.MaterialType;
  p.DensityLiquidPhase = s.DensityLiquidPhase;
  p.DensitySolidPhase = s.DensitySolidPhase;
  p.YoungModulusSolidPhaseNonUVFinished = s.YoungModulusSolidPhaseNonUVFinished;
  p.TensileStrain = s.TensileStrain;
  p.MaxRecoaterLoadDistribution = s.Machine.MaxRecoaterLoadDistribution;
  // Dividing by 1000.0 keeps the fraction: a factor of 500 becomes 0.5, not 0. Any value other
  // than zero makes ReinforcementStageRuns true even for material type 1.
  p.MaxSuctionPressure = s.Machine.SuctionFactor / 1000.0;
  p.EdgeThickness = s.Grid.EdgeThickness;

  const MRectangularEnvelopeSettings& e = s.Machine.BuildEnvelope.Rectangular;
  // The maxima are used twice: by the grid run, and by the MRoadRun constructor as the envelope of
  // the output settings.
  g.MinX = e.MinX, g.MaxX = e.MaxX, g.MinY = e.MinY, g.MaxY = e.MaxY, g.MinZ = e.MinZ, g.MaxZ = e.MaxZ;
  g.HorizontalConnectionHeight = s.TopConnection.HorizontalConnectionHeight;
  g.TopContactMargin = s.TopConnection.ContactMargin;
  g.CloseToPartWidth = s.TopConnection.CloseToPartWidth;
  g.BottomPenetration = s.BottomConnection.Penetration;
  g.BottomContactWidth = s.BottomConnection.ContactWidth;
  g.BottomContactMargin = s.BottomConnection.ContactMargin;
  g.BottomWidth = s.BottomConnection.Width;
  g.DiamondWidth = s.Grid.DiamondWidth;
  g.DiamondAngle = s.Grid.DiamondAngle;
  g.EdgeWidth = s.Grid.EdgeWidth;
  g.ColumnHeightToWidthRatio = s.Grid.ColumnHeightToWidthRatio;
  // From here some fields have shorter names than their sources, but the values are passed on
  // unscaled.
  g.InnerHullReduction = s.Grid.InnerHullReductionPower2MultipleOfDiamond;
  g.HullReduction = s.Grid.HullReductionPower2MultipleOfDiamond;
  g.MarginToPart = s.Grid.MarginToPart;
  g.MaxOffsetAroundPart = s.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth;
  g.RotationAroundZ = s.Grid.RotationAroundZ;
  g.MinimizePerforations = s.Grid.MinimizePerforations ? 1 : 0;
  g.GussetPreferenceFactor = s.GussetPreferenceFactor;
  g.PreferenceHeightThreshold = s.GussetHeightThreshold;
  g.MaxGussetOffset = s.MaxGussetOffset;
  g.FoundationType = s.Grid.Foundation;
  g.MaxFoundationHeight = s.Grid.MaxFoundationHeight;
  g.MaxFoundationNotchHeight = s.Grid.MaxFoundationNotchHeight;
  g.RigidFoundationStart = s.Grid.RigidFoundationStart ? 1 : 0;
  g.BaseplateHeight = s.Grid.BaseplateHeight;
  g.BaseplateOffset = s.Grid.BaseplateOffset;
  g.BaseplateMargin = s.Grid.BaseplateMargin;
}

const char* RoadStageName(RoadStage stage) {
  // There is no default label, so a compiler can warn when a new stage has no name here. Count and
  // values outside the enum yield an empty string, never null.
  switch (stage) {
    case RoadStage::Slicing: return "slicing";
    case RoadStage::Islands: return "islands";
    case RoadStage::Points: return "points";
    case RoadStage::ContactWindow: return "contact window";
    case RoadStage::LatticeSetUp: return "lattice set-up";
    case RoadStage::Classification: return "classification";
    case RoadStage::ReachableBorderFile: return "border file";
    case RoadStage::ReinforcementSweep: return "reinf. sweep";
    case RoadStage::ReinforcementAnalysis: return "reinf. analysis";
    case RoadStage::FinalPasses: return "final passes";
    case RoadStage::Conversion: return "conversion";
    case RoadStage::Count: break;
  }
  return "";
}

MRoadRun::MRoadRun(const MDriverSettings& points, const MGridSettings& grid, bool colours)
    : run_(std::make_unique<MGridRun>(points, grid)) {
  // At 10000 units per mm the scale is 0.0001, so a coordinate of 25000 is written as 2.5. The
  // scale is read once, at construction.
  outputSettings_.StlScale = 1.0 / UnitScale::Instance()->UnitsPerMm;
  outputSettings_.ColouredStl = colours;
  outputSettings_.EnvelopeMaxX = grid.MaxX;
  outputSettings_.EnvelopeMaxY = grid.MaxY;
  outputSettings_.EnvelopeMaxZ = grid.MaxZ;
}

// Replaces the whole record, including the scale, colours and envelope set by the constructor, so
// the caller has to fill those in too.
void MRoadRun::SetOutputSettings(const MSupportOutputSettings& settings) { outputSettings_ = settings; }

MRoadRun::~MRoadRun() = default;

int MRoadRun::Run(const std::filesystem::path& part, const std::filesystem::path& output,
                  const std::filesystem::path& cache) {
  return Run(part, std::vector<MRoadOutput>{{output, false}}, cache);
}

int MRoadRun::Run(const std::filesystem::path& part, const std::vector<MRoadOutput>& outputs,
                  const std::filesystem::path& cache) {
  // The times below are copied before the code is examined, so a run that failed still reports how
  // long its stages took.
  const int code = run_->Run(part.wstring(), cache.wstring());
  MPartRun& points = run_->Points();
  seconds_[int(RoadStage::Slicing)] = points.StageSeconds(Stage::Slicing);
  seconds_[int(RoadStage::Islands)] = points.StageSeconds(Stage::Islands);
  // Reading points from the cache stands in for computing them, so both times count towards the
  // same step.
  seconds_[int(RoadStage::Points)] = points.StageSeconds(Stage::Points) + points.StageSeconds(Stage::CacheRead);
  seconds_[int(RoadStage::ContactWindow)] = points.StageSeconds(Stage::ContactWindow);
  seconds_[int(RoadStage::LatticeSetUp)] = run_->StageSeconds(GridStage::Initiate);
  seconds_[int(RoadStage::Classification)] = run_->StageSeconds(GridStage::Classify);
  seconds_[int(RoadStage::ReachableBorderFile)] = run_->StageSeconds(GridStage::ReachableBorderFile);
  seconds_[int(RoadStage::ReinforcementSweep)] = run_->StageSeconds(GridStage::Sweep);
  seconds_[int(RoadStage::ReinforcementAnalysis)] = run_->StageSeconds(GridStage::Analysis);
  seconds_[int(RoadStage::FinalPasses)] = run_->StageSeconds(GridStage::GenerateGrid);
  // Set ahead of the return below, so the message is there for the caller whatever the code is.
  if (run_->BaseplateFailed())
    outputError_ = "cannot write the baseplate " + Platform::WStringToUtf8(run_->BaseplateOutput());
  // WriteOutputs dereferences the lattice, which exists only once the run has set it up, so a
  // failed run must not get past this line.
  if (code != DriverOk) return code;
  if (AbortRequested().load() != 0) return DriverAborted;
  const Clock::time_point start = Clock::now();
  const int written = WriteOutputs(outputs);
  // Stored for failed writes too; after an earlier return the conversion time stays 0.
  seconds_[int(RoadStage::Conversion)] = SecondsSince(start);
  return written;
}

// The job's output step: the outputs in order; an abort or a failure
// stops it.
int MRoadRun::WriteOutputs(const std::vector<MRoadOutput>& outputs) {
  // One writer serves all outputs, so they share the same settings and the same lattice. An empty
  // list writes nothing and returns DriverOk.
  MSupportOutputs writer(outputSettings_, *run_->Grid());
  bool first = true;
  for (const MRoadOutput& output : outputs) {
    if (AbortRequested().load() != 0) return DriverAborted;
    MGeometryProperties properties;
    const bool ok = output.Split ? writer.WriteComponents(output.Path, &properties)
                                 : writer.WriteFile(output.Path, &properties);
    // Tested before ok, so a write that failed while an abort was pending is reported as aborted,
    // not as an output error. An abort that arrives after a successful write also ends here, with
    // that output already in place.
    if (AbortRequested().load() != 0) return DriverAborted;
    if (!ok) {
      outputError_ = writer.Error();
      return kRoadOutputError;
    }
    // Taken only after the first output has succeeded; later outputs leave the stored properties
    // alone.
    if (first) properties_ = properties;
    first = false;
  }
  return DriverOk;
}

}  // namespace Vorpex::Driver
