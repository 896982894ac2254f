#include "lattice/DiamondGrid.h"

#include <unistd.h>

#include <exception>
#include <string>
#include <utility>

#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/PendingSteps.h"
#include "lattice/detail/ReinforcementFill.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceFileStack.h"
#include "platform/Abort.h"
#include "platform/TextConversion.h"

namespace Vorpex {

namespace {

bool StoresAsParameter(int64_t value) { return value >= 0 && value < MDiamondGrid::Unset; }

// The counter of kind in group; null for a kind that is not counted.
uint64_t* CounterOf(MConnectionCountGroup& group, uint8_t kind) {
  switch (kind) {
    case UGr2P:
      return &group.NUGr2P;
    case UGu2P:
      return &group.NUGu2P;
    case UP2P:
      return &group.NP2P;
    case DGu2P:
      return &group.NDGu2P;
    case UF2P:
      return &group.NUF2P;
    default:
      return nullptr;
  }
}

void Count(MConnectionCounts& counts, const MConnection& connection) {
  const uint8_t category = connection.Category <= CategorySuction ? connection.Category : uint8_t{CategoryNormal};
  if (uint64_t* counter = CounterOf(counts.Groups[category], connection.Kind)) ++*counter;
}

}  // namespace

MDiamondGrid::MDiamondGrid() = default;

MDiamondGrid::~MDiamondGrid() {
  // The reader goes first: the file is deleted only once nothing holds it open.
  ReachableBorderFile.reset();
  if (!ReachableBorderName.empty()) {
    unlink(ReachableBorderName.c_str());
  } else if (!ReachableBorderPath.empty()) {
    // A path given without its name: converted here, and left in place
    // when memory has run out, rather than throw from a destructor.
    try {
      const std::string path = Platform::WStringToUtf8(ReachableBorderPath);
      if (!path.empty()) unlink(path.c_str());
    } catch (const std::exception&) {
    }
  }
  Progress.Complete();
}

void MDiamondGrid::SetGridParameters(int64_t diamondWidth, double diamondAngle, int64_t edgeWidth,
                                     int64_t edgeThickness, int64_t columnHeightToWidthRatio,
                                     int64_t innerHullReduction, int64_t hullReduction, int64_t marginToPart,
                                     int64_t maxOffsetAroundPart, double rotationAroundZ,
                                     uint8_t minimizePerforations, double minimumSelfSupportAngle) {
  if (StoresAsParameter(diamondWidth)) HalfDiamondWidth = static_cast<int32_t>(diamondWidth / 2);
  DiamondAngle = diamondAngle;
  if (StoresAsParameter(edgeWidth)) {
    HalfEdgeWidth = static_cast<int32_t>(edgeWidth / 2);
    EdgeWidth = 2 * HalfEdgeWidth;
  }
  if (StoresAsParameter(edgeThickness)) HalfEdgeThickness = static_cast<int32_t>(edgeThickness / 2);
  if (StoresAsParameter(columnHeightToWidthRatio)) ColumnHeightToWidthRatio = uint64_t(columnHeightToWidthRatio);
  if (StoresAsParameter(innerHullReduction)) InnerHullReduction = uint64_t(innerHullReduction);
  if (StoresAsParameter(hullReduction)) HullReduction = uint64_t(hullReduction);
  if (StoresAsParameter(marginToPart)) MarginToPart = static_cast<int32_t>(marginToPart);
  if (StoresAsParameter(maxOffsetAroundPart)) MaxOffsetAroundPart = uint64_t(maxOffsetAroundPart);
  // -0.0 compares equal to 0; a NaN compares unequal and so counts as rotated.
  Rotated = rotationAroundZ != 0.0 ? 1 : 0;
  if (Rotated) RotationAngle = rotationAroundZ;
  MinimizePerforations = minimizePerforations;
  MinimumSelfSupportAngle = minimumSelfSupportAngle;
}

bool MDiamondGrid::InitiateGrid(const MMultipleSharedDataWrapper& parts, MReinforcementData* data) {
  // The cells mark the layers the lattice is initiated with, unless the
  // job's grid set-up named them already.
  if (Parts == nullptr) Parts = &parts;
  if (!SetUpLattice(parts) || !BuildCells()) return false;
  ReachableSeeds.clear();
  if (data != nullptr) detail::FillReinforcement(*this, *data, detail::kLatticeStrutReopening);
  if (AbortRequested().load() != 0) {
    Result = LatticeResultAborted;
    return false;
  }
  RestoreSnapshot();
  // The grounding pass that cell construction also runs before its
  // snapshot: the bits were just restored from that snapshot, so without a
  // fill the cells end as cell construction left them.
  GroundEdges();
  if (detail::AbortSeen(*this)) return false;
  SaveSnapshot();
  // The reachable-border file is written while the classification thread
  // changes other bits of these cells: it reads this copy instead.
  if (data != nullptr) {
    for (uint64_t k = 0, index = 0; k < LevelCount; ++k) {
      if (detail::AbortSeen(*this)) return false;
      for (uint64_t i = 0; i < CellsPerLevel; ++i, ++index) {
        if (LevelCells[k][i].Has(Cell::InteriorNode)) ReachableSeeds.push_back(index);
      }
    }
  }
  State = LatticeStateInitiated;
  return true;
}

bool MDiamondGrid::GenerateGrid() {
  if (!CheckSupportPoints()) return false;
  // A lattice set up but not initiated (the job's classification thread
  // set it up) is initiated without reinforcement data; a failure shows in
  // Result, which the final passes check first.
  if (State == LatticeStateSetUp) InitiateGrid(*Parts, nullptr);
  return RunFinalPasses();
}

bool MDiamondGrid::CheckSupportPoints() {
  uint64_t total = 0;
  if (Parts != nullptr) {
    for (const MMultipleSharedDataWrapper::Entry& entry : Parts->Entries()) {
      for (const MSharedDataLayer& layer : std::as_const(*entry.Part).Layers()) {
        for (const MIslandRecord& island : layer.Islands) total += island.Points.Count;
      }
    }
  }
  if (total == 0) {
    Result = LatticeResultNoSupportPoints;
    return false;
  }
  const int64_t t = HalfTopWidth;
  const double r = double(int64_t{PlatformRadius} - t);
  for (const MMultipleSharedDataWrapper::Entry& entry : Parts->Entries()) {
    for (const MSharedDataLayer& layer : std::as_const(*entry.Part).Layers()) {
      for (const MIslandRecord& island : layer.Islands) {
        for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
          const int64_t x = e->Data.X;
          const int64_t y = e->Data.Y;
          bool inside;
          if (RectangularPlatform) {
            inside = PlatformMinX + t <= x && x <= PlatformMaxX - t && PlatformMinY + t <= y &&
                     y <= PlatformMaxY - t;
          } else {
            const double dx = double(x - PlatformCenterX);
            const double dy = double(y - PlatformCenterY);
            inside = r * r >= dx * dx + dy * dy;
          }
          if (!inside) {
            Result = LatticeResultNoRoomForSupport;
            return false;
          }
        }
      }
    }
  }
  return true;
}

void MDiamondGrid::CountConnections(MConnectionCounts& counts) const {
  for (const MUpwardsRegularConnection& c : RegularConnections) Count(counts, c);
  for (const MUpwardsVerticalConnection& c : VerticalConnections) Count(counts, c);
  // Every gusset-downwards connection lives in the downward list; the
  // part-to-part records there are working copies that the bottom-connection
  // pass removes, and are not counted.
  for (const MDownwardsConnection& c : DownwardsConnections) {
    if (c.Kind == DGu2P) Count(counts, c);
  }
}

template <class Change>
void MDiamondGrid::ForEachCell(Change change) {
  for (Cell* level : LevelCells) {
    if (detail::AbortSeen(*this)) return;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) change(level[i].Bits);
  }
}

void MDiamondGrid::SaveSnapshot() {
  ForEachCell([](uint64_t& bits) {
    bits = (bits & ~Cell::Snapshot) | ((bits & Cell::Members) << Cell::SnapshotShift);
  });
}

void MDiamondGrid::RestoreSnapshot() {
  ForEachCell([](uint64_t& bits) {
    bits = (bits & ~Cell::Members) | ((bits & Cell::Snapshot) >> Cell::SnapshotShift);
  });
}

void MDiamondGrid::RestoreWorkingEdges() {
  ForEachCell([](uint64_t& bits) {
    bits = (bits & ~Cell::GroupA) | ((bits & Cell::SnapshotA) >> Cell::SnapshotShift);
  });
}

}  // namespace Vorpex
