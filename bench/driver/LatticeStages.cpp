/*
 * Runs the point stage of one part with the lattice's first stages beside it, and ends before any
 * final grid generation. Run passes RunLatticeStages to the point stage as its side thread; that
 * wraps the part, initiates the grid, then classifies on a further thread while the sweep and the
 * reachable-border file go side by side. The reinforcement analysis follows on the side thread
 * when the settings ask for it. Result codes gather in latticeCode_, which Run reads after the
 * join.
 */
#include "bench/driver/LatticeStages.h"

#include <algorithm>
#include <chrono>
#include <exception>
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

// Multiplies before dividing, so the last bit can differ from a product with a ready-made factor;
// 45 gives about 0.7854.
double Radians(double degrees) { return degrees * 3.141592653589793 / 180.0; }

}  // namespace

const char* LatticeStageName(LatticeStage stage) {
  switch (stage) {
    case LatticeStage::Initiate: return "initiate grid";
    case LatticeStage::ReachableBorderFile: return "reachable-border file";
    case LatticeStage::Sweep: return "reinforcement sweep";
    case LatticeStage::Analysis: return "reinforcement analysis";
    case LatticeStage::Count: break;
  }
  return "";
}

MLatticeRun::MLatticeRun(const MDriverSettings& points, const MLatticeSettings& lattice)
    : points_(points), settings_(lattice), pointSettings_(points) {}

// The lattice first (it deletes its file and reads nothing more), then the
// wrapper, then the part.
MLatticeRun::~MLatticeRun() {
  grid_.reset();
  parts_.Clear();
}

int MLatticeRun::Run(const std::wstring& stlPath) {
  // No cache path is passed, so the points are computed on each run and no cache is written. When
  // both sides fail, the point stage's code is the one returned.
  const int code = points_.RunPointStageBeside(stlPath, [this] { RunLatticeStages(); });
  return code != DriverOk ? code : latticeCode_;
}

// The job's grid set-up (rectangular platform, the settings' units).
void MLatticeRun::SetUpGrid() {
  MDiamondGrid& g = *grid_;
  const MLatticeSettings& s = settings_;
  const MDriverSettings& p = pointSettings_;
  g.LayerStep = parts_.LayerStep();
  g.Parts = &parts_;
  g.TeamSize = s.TeamSize;
  // The settings are copied as they stand, with no range test, so they must already hold usable
  // lengths.
  g.BeamDiameter = p.LaserBeamDiameter;
  // Half the beam, rounded up, is taken off each side of the envelope: 2000 gives 1000 and 2001
  // gives 1001.
  const int32_t h = (g.BeamDiameter + 1) / 2;
  g.PlatformMinX = s.MinX + h;
  g.PlatformMinY = s.MinY + h;
  g.PlatformMaxX = s.MaxX - h;
  g.PlatformMaxY = s.MaxY - h;
  g.EnvelopeMinZ = s.MinZ;
  g.EnvelopeMaxZ = s.MaxZ;
  g.RectangularPlatform = 1;
  g.AllowableStress = p.YoungModulusSolidPhaseNonUVFinished * 0.7 * p.TensileStrain;
  g.TopPenetration = p.Penetration;
  // Full widths become half widths, and the division drops an odd unit: 2500 gives 1250, 2501
  // gives 1250 as well.
  g.HalfBorderContactWidth = p.BorderPointContactWidth / 2;
  g.HalfInteriorContactWidth = p.InteriorPointContactWidth / 2;
  g.HalfAnchorContactWidth = p.AnchorContactWidth / 2;
  g.HalfHorizontalConnectionHeight = s.HorizontalConnectionHeight / 2;
  g.TopContactMargin = s.TopContactMargin;
  g.HalfTopWidth = p.TopConnectionWidth / 2;
  g.CloseToPartWidth = s.CloseToPartWidth;
  g.BottomPenetration = s.BottomPenetration;
  g.HalfBottomContactWidth = s.BottomContactWidth / 2;
  g.BottomContactMargin = s.BottomContactMargin;
  g.HalfBottomWidth = s.BottomWidth / 2;
  g.SetGridParameters(s.DiamondWidth, Radians(s.DiamondAngle), s.EdgeWidth, p.EdgeThickness,
                      s.ColumnHeightToWidthRatio, s.InnerHullReduction, s.HullReduction, s.MarginToPart,
                      s.MaxOffsetAroundPart, Radians(s.RotationAroundZ), s.MinimizePerforations,
                      Radians(p.MinimumSelfSupportAngle));
  // FoundationType 2 selects the grid foundation and 1 the baseplate; other values select neither,
  // and the foundation height is then 0.
  g.GridFoundation = s.FoundationType == 2 ? 1 : 0;
  g.MaxFoundationHeight = g.GridFoundation ? s.MaxFoundationHeight : 0;
  g.RigidFoundationStart = s.RigidFoundationStart;
  g.FoundationNotchHeight = s.MaxFoundationNotchHeight;
  g.Baseplate = s.FoundationType == 1 ? 1 : 0;
}

void MLatticeRun::RunLatticeStages() {
  // Read through a map copy made on this thread; the copies the stages
  // make are taken from it.
  if (!parts_.AddPart(&points_.Part(), true)) {
    // Only the lattice half ends here; the point stage goes on, and Run returns this code if that
    // stage succeeds.
    latticeCode_ = DriverIrregularLayers;
    return;
  }
  reinforcement_ = std::make_unique<MReinforcementStage>(pointSettings_);
  reinforcement_->AddPart(points_, pointSettings_.OnPlatform);
  // Later steps test this pointer instead of asking Runs() again.
  if (!reinforcement_->Runs()) reinforcement_.reset();

  grid_ = std::make_unique<MDiamondGrid>();
  SetUpGrid();
  Clock::time_point start = Clock::now();
  const bool initiated = grid_->InitiateGrid(parts_, reinforcement_ ? &data_ : nullptr);
  seconds_[int(LatticeStage::Initiate)] = SecondsSince(start);
  if (!initiated) {
    latticeCode_ = grid_->Result;
    return;
  }
  for (const ReinforcementLevel& level : data_.Levels) candidates_ += level.Candidates.Count;

  // Slot 0 is for classification, slot 1 for the sweep. Declared before the thread, so that the
  // array outlives it.
  std::exception_ptr failure[2];
  {
    std::jthread classification([&] {
      try {
        grid_->ClassifyConnections(false);
      } catch (...) {
        failure[0] = std::current_exception();
      }
      // Set after the catch, so that State moves on whether the classification finished, stopped
      // or threw.
      grid_->State = LatticeStateClassified;
    });
    if (reinforcement_) {
      try {
        SweepBesideTheFile();
      } catch (...) {
        failure[1] = std::current_exception();
      }
    }
  }
  // Both threads' work is over here. Only the first exception found is rethrown, classification's
  // before the sweep's, and it reaches Run's caller through the point stage.
  for (const std::exception_ptr& e : failure) {
    if (e) std::rethrow_exception(e);
  }
  // A classification that stopped (abort, an open contour) leaves its code
  // in Result.
  if (latticeCode_ == DriverOk && grid_->Result != LatticeResultOk) latticeCode_ = grid_->Result;
  // The analysis needs a code of 0 from the file, the sweep and the classification alike.
  if (!reinforcement_ || latticeCode_ != DriverOk || !settings_.AnalyseReinforcement) return;
  // The analysis, once the sweep and the classification have ended; its
  // own sweep step is already done.
  latticeCode_ = reinforcement_->Run(*grid_, {}, settings_.AnalysisWorkers);
  seconds_[int(LatticeStage::Analysis)] = reinforcement_->Times().AnalysisSeconds;
}

// The sweep on a thread of its own while this thread writes the
// reachable-border file; both joined.
bool MLatticeRun::SweepBesideTheFile() {
  std::wstring folder;
  try {
    // Without a temporary root the sweep can still run, so the exception is turned into an empty
    // folder and only the file is affected.
    folder = VyrSDK::FileIO::FileSystem::GetTemporaryRoot();
  } catch (const std::runtime_error&) {
    folder.clear();  // the file then fails with 21
  }
  std::exception_ptr failure;
  {
    std::jthread sweep([&] {
      const Clock::time_point begin = Clock::now();
      try {
        swept_ = SweepReinforcementLayers(parts_, data_);
      } catch (...) {
        // An exception that left the thread's function would end the process, so it is carried
        // over to the thread that joins.
        failure = std::current_exception();
      }
      // The two threads write different elements of seconds_, so no lock is needed.
      seconds_[int(LatticeStage::Sweep)] = SecondsSince(begin);
    });
    const Clock::time_point start = Clock::now();
    if (!grid_->WriteReachableBorderFile(parts_, folder)) latticeCode_ = grid_->Result;
    seconds_[int(LatticeStage::ReachableBorderFile)] = SecondsSince(start);
  }
  if (failure) std::rethrow_exception(failure);
  // A sweep that did not finish counts as aborted (18), unless the file has already left a code of
  // its own.
  if (latticeCode_ == DriverOk && !swept_) latticeCode_ = DriverAborted;
  return swept_;
}

}  // namespace Vorpex::Driver
