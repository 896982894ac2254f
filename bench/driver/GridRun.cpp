/*
 * Takes one STL part to a finished lattice, with the lattice's first stages running on a thread
 * beside the point stage and the later ones on the calling thread. Run hands RunBesideThePoints to
 * the point stage, which joins it before returning, and the outcome comes back through
 * latticeCode_. Inside the lattice half, classification gets a further thread, and
 * SweepBesideTheFile starts another when reinforcement runs. The threads started here keep their
 * exceptions, which are rethrown once they have joined.
 */
#include "bench/driver/GridRun.h"

#include "lattice/output/BaseplateStl.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "documents/TemporaryDirectory.h"
#include "points/ReinforcementSweep.h"

namespace Vorpex::Driver {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Degrees to radians as the job converts them.
double Radians(double degrees) { return degrees * (3.141592653589793 / 180); }

// A length or count the set-up stores only when it is one.
bool Stored(int64_t value) { return value >= 0 && value < INT32_MAX; }

}  // namespace

// A value that fails Stored leaves the lattice's own value in place, so INT32_MAX or a negative
// number acts as not given; this covers the beam and whatever goes through store, while the rest
// is copied as it stands. The lattice keeps the address of parts, which must therefore outlive it.
void SetUpGridAsJob(MDiamondGrid& g, const MMultipleSharedDataWrapper& parts, const MDriverSettings& p,
                    const MGridSettings& s) {
  g.LayerStep = parts.LayerStep();
  g.Parts = &parts;
  g.TeamSize = s.TeamSize;
  if (Stored(p.LaserBeamDiameter)) g.BeamDiameter = p.LaserBeamDiameter;
  // Rounded up, so that an odd beam still fits inside the envelope: 2001 gives 1001. With the
  // default 2000, h is 1000 and X from 0 to 21000000 becomes 1000 to 20999000.
  const int32_t h = (g.BeamDiameter + 1) / 2;
  g.PlatformMinX = s.MinX + h;
  g.PlatformMinY = s.MinY + h;
  g.PlatformMaxX = s.MaxX - h;
  g.PlatformMaxY = s.MaxY - h;
  g.EnvelopeMinZ = s.MinZ;
  g.EnvelopeMaxZ = s.MaxZ;
  g.RectangularPlatform = 1;
  // In MPa; the defaults give 1200 * 0.7 * 0.01 = 8.4.
  g.AllowableStress = p.YoungModulusSolidPhaseNonUVFinished * 0.7 * p.TensileStrain;
  const auto store = [](int32_t& field, int64_t value) {
    if (Stored(value)) field = static_cast<int32_t>(value);
  };
  store(g.TopPenetration, p.Penetration);
  // The settings hold full widths, the lattice half widths; the division drops an odd unit, so
  // 2500 and 2501 both give 1250.
  store(g.HalfBorderContactWidth, p.BorderPointContactWidth / 2);
  store(g.HalfInteriorContactWidth, p.InteriorPointContactWidth / 2);
  store(g.HalfAnchorContactWidth, p.AnchorContactWidth / 2);
  store(g.HalfHorizontalConnectionHeight, s.HorizontalConnectionHeight / 2);
  store(g.TopContactMargin, s.TopContactMargin);
  store(g.HalfTopWidth, p.TopConnectionWidth / 2);
  store(g.CloseToPartWidth, s.CloseToPartWidth);
  store(g.BottomPenetration, s.BottomPenetration);
  store(g.HalfBottomContactWidth, s.BottomContactWidth / 2);
  store(g.BottomContactMargin, s.BottomContactMargin);
  store(g.HalfBottomWidth, s.BottomWidth / 2);
  g.SetGridParameters(s.DiamondWidth, Radians(s.DiamondAngle), s.EdgeWidth, p.EdgeThickness,
                      s.ColumnHeightToWidthRatio, s.InnerHullReduction, s.HullReduction, s.MarginToPart,
                      s.MaxOffsetAroundPart, Radians(s.RotationAroundZ), s.MinimizePerforations,
                      Radians(p.MinimumSelfSupportAngle));
  g.GussetPreferenceFactor = s.GussetPreferenceFactor;
  g.PreferenceHeightThreshold = s.PreferenceHeightThreshold;
  g.MaxGussetOffset = s.MaxGussetOffset;
  g.GridFoundation = s.FoundationType == 2 ? 1 : 0;
  // Cleared first, so that the height is 0 without a grid foundation and also when store refuses
  // the setting.
  g.MaxFoundationHeight = 0;
  if (g.GridFoundation != 0) store(g.MaxFoundationHeight, s.MaxFoundationHeight);
  g.RigidFoundationStart = s.RigidFoundationStart;
  g.FoundationNotchHeight = s.MaxFoundationNotchHeight;
  g.Baseplate = s.FoundationType == 1 ? 1 : 0;
  g.BaseplateHeight = g.Baseplate != 0 ? s.BaseplateHeight : 0;
  g.BaseplateOffset = g.Baseplate != 0 ? s.BaseplateOffset : 0;
  g.BaseplateMargin = g.Baseplate != 0 ? s.BaseplateMargin : 0;
}

// Without a default label a compiler can warn about a stage left out here; Count gives an empty
// string.
const char* GridStageName(GridStage stage) {
  switch (stage) {
    case GridStage::Initiate: return "initiate grid";
    case GridStage::Classify: return "classify connections";
    case GridStage::ReachableBorderFile: return "reachable-border file";
    case GridStage::Sweep: return "reinforcement sweep";
    case GridStage::Analysis: return "reinforcement analysis";
    case GridStage::GenerateGrid: return "generate grid";
    case GridStage::Count: break;
  }
  return "";
}

MGridRun::MGridRun(const MDriverSettings& points, const MGridSettings& grid)
    : points_(points), pointSettings_(points), settings_(grid) {}

// The stage and the lattice first (they read the parts through the
// wrapper), then the wrapper; the part goes with points_.
MGridRun::~MGridRun() {
  // The lattice also points into zones_, which as a member is still alive here.
  reinforcement_.reset();
  grid_.reset();
  parts_.Clear();
}

int MGridRun::Run(const std::wstring& stlPath, const std::wstring& cachePath) {
  // A bad zone file ends the run before the part is sliced, and Grid() stays null.
  int code = zones_.Load(zonePaths_, pointSettings_);
  if (code != DriverOk) return code;
  // The side thread is joined when this returns, so latticeCode_, grid_ and reinforcement_ can be
  // read below without a lock.
  code = points_.RunPointStageBeside(stlPath, [this] { RunBesideThePoints(); }, cachePath);
  if (code != DriverOk) return code;
  if (latticeCode_ != DriverOk) return latticeCode_;
  // Stages compare by their enum order: StopAfter(Sweep) skips this step, StopAfter(Analysis) ends
  // the run right after it.
  if (reinforcement_ && last_ >= GridStage::Analysis) {
    // The analysis once the point stage has ended (its cache written with
    // the points as computed, before reinforcement points are added), the
    // sweep and the classification too; the sweep step is done already.
    code = reinforcement_->Run(*grid_, {}, settings_.AnalysisWorkers);
    seconds_[int(GridStage::Analysis)] = reinforcement_->Times().AnalysisSeconds;
    if (code != DriverOk) return code;
  }
  if (last_ < GridStage::GenerateGrid) return DriverOk;
  const Clock::time_point start = Clock::now();
  const bool finished = grid_->GenerateGrid();
  seconds_[int(GridStage::GenerateGrid)] = SecondsSince(start);
  // A failure with Result 0 would read as success, so it is returned as 21.
  if (!finished) return grid_->Result != 0 ? grid_->Result.load() : DriverStageFailed;
  // The reciprocal turns internal units back into file units: at 10000 per unit, a length of 25000
  // is written as 2.5.
  if (!baseplatePath_.empty() &&
      !WriteBaseplateFile(std::filesystem::path(baseplatePath_), grid_->LevelBorders,
                          1.0 / pointSettings_.UnitsPerFileUnit, false)) {
    baseplateFailed_ = true;
    return DriverOutputError;
  }
  return DriverOk;
}

void MGridRun::RunBesideThePoints() {
  // The part's layer map copied on this thread; the lattice's steps make
  // their own copies of this wrapper on their threads.
  if (!parts_.AddPart(&points_.Part(), true)) {
    // The point stage still runs to its end. grid_ stays null, and Run returns on this code before
    // it would use it.
    latticeCode_ = DriverIrregularLayers;
    return;
  }
  reinforcement_ = std::make_unique<MReinforcementStage>(pointSettings_);
  reinforcement_->AddPart(points_, pointSettings_.OnPlatform);
  // From here on a null reinforcement_ means no reinforcement: InitiateGrid gets no data, and both
  // the sweep and the analysis are skipped.
  if (!reinforcement_->Runs()) reinforcement_.reset();
  grid_ = std::make_unique<MDiamondGrid>();
  SetUpGridAsJob(*grid_, parts_, pointSettings_, settings_);
  if (zones_.Stack().LayerCount() != 0) grid_->NoSupportSlices = &zones_.Stack();
  grid_->NoSupportTriangles = zones_.Triangles();
  grid_->NoSupportTriangleCount = zones_.TriangleCount();
  Clock::time_point start = Clock::now();
  const bool initiated = grid_->InitiateGrid(parts_, reinforcement_ ? &data_ : nullptr);
  seconds_[int(GridStage::Initiate)] = SecondsSince(start);
  if (!initiated) {
    latticeCode_ = grid_->Result != 0 ? grid_->Result.load() : DriverStageFailed;
    return;
  }
  // Summed before the sweep thread is given data_, so this counts what InitiateGrid listed.
  for (const ReinforcementLevel& level : data_.Levels) candidates_ += level.Candidates.Count;
  std::exception_ptr failure[2];
  start = Clock::now();
  {
    // The job's classification thread body.
    std::jthread classification([&] {
      try {
        MDiamondGrid& g = *grid_;
        // A false from either set-up step skips the classification; the reason is picked up from
        // Result after the join.
        if (g.SetUpLattice(parts_) && g.BuildCells()) g.ClassifyConnections(false);
      } catch (...) {
        failure[0] = std::current_exception();
      }
      // Outside the try, so that State moves on after an exception or an early stop too.
      grid_->State = LatticeStateClassified;
    });
    if (reinforcement_) {
      try {
        SweepBesideTheFile();
      } catch (...) {
        // Held until classification has joined, so that its exception comes first when both
        // failed.
        failure[1] = std::current_exception();
      }
    }
  }
  // This time spans the whole block. With reinforcement it includes the sweep and the file, so the
  // stage times overlap and do not add up to the elapsed time.
  seconds_[int(GridStage::Classify)] = SecondsSince(start);
  for (const std::exception_ptr& e : failure) {
    if (e) std::rethrow_exception(e);
  }
  if (latticeCode_ == DriverOk && grid_->Result != 0) latticeCode_ = grid_->Result;
}

// The sweep on a thread of its own, reading through a wrapper copy of its
// own, while this thread writes the reachable-border file; both joined.
void MGridRun::SweepBesideTheFile() {
  std::wstring folder;
  try {
    folder = VyrSDK::FileIO::FileSystem::GetTemporaryRoot();
  } catch (const std::runtime_error&) {
    folder.clear();  // the file then fails with 21
  }
  // Declared outside the block because the sweep thread holds it by reference until the join at
  // the closing brace.
  MMultipleSharedDataWrapper sweepCopy(parts_);
  std::exception_ptr failure;
  {
    std::jthread sweep([&] {
      const Clock::time_point begin = Clock::now();
      try {
        swept_ = SweepReinforcementLayers(sweepCopy, data_);
      } catch (...) {
        failure = std::current_exception();
      }
      seconds_[int(GridStage::Sweep)] = SecondsSince(begin);
    });
    MMultipleSharedDataWrapper copy(parts_);
    const Clock::time_point start = Clock::now();
    if (!grid_->WriteReachableBorderFile(copy, folder) && grid_->Result != 0) latticeCode_ = grid_->Result;
    seconds_[int(GridStage::ReachableBorderFile)] = SecondsSince(start);
  }
  // Must come before the abort test: a sweep that threw also leaves swept_ false and would be
  // reported as 18.
  if (failure) std::rethrow_exception(failure);
  if (latticeCode_ == DriverOk && !swept_) latticeCode_ = DriverAborted;
}

}  // namespace Vorpex::Driver
