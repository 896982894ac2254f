// The reachable-border file: per layer of the parts' grid, the area the
// lattice can reach from below (pyramids that rise from the nodes next to
// part contacts, minus the parts), written once into a temporary SLC file
// and read back layer by layer by the reinforcement analysis.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "geometry/Offsetter.h"
#include "geometry/UnitScale.h"
#include "lattice/DiamondGrid.h"
#include "lattice/detail/ReachableGrowth.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/WideFile.h"
#include "platform/Abort.h"
#include "platform/PrivateFile.h"
#include "platform/TextConversion.h"

namespace Vorpex {

namespace {

using detail::GrowBorder;
using detail::SimplifyMarkedBorder;
using detail::ThinCornersBorder;

// The areas' booleans stop at the abort flag: a cancelled run discards the
// file, and one layer's booleans on a fine layer grid take seconds.
constexpr const BorderBooleanOptions* kStoppable = &kBooleansThatStopAtAbort;

// Moves from's contours into to, whose own contours are dropped.
void TakeContours(Border& to, Border& from) {
  to.Clear();
  std::swap(to.FirstContour, from.FirstContour);
  std::swap(to.LastContour, from.LastContour);
  std::swap(to.ContourCount, from.ContourCount);
}

// The growing areas of the file, layer after layer.
class ReachableLayers {
 public:
  ReachableLayers(const MDiamondGrid& g, MMultipleSharedDataWrapper& parts) : g_(g), parts_(parts) {
    const int64_t w = g.HalfDiamondWidth;
    const auto n = static_cast<int64_t>(g.LayersPerPitch);
    e_ = n > 0 ? static_cast<int32_t>(w / n) : 0;
    // Without growth the corners never need thinning.
    thinAt_ = e_ > 0 ? (w / 2 - 1) / e_ : -1;
    const int64_t s = g.LayerStep;
    f_ = (int64_t{g.LatticeBottomZ} - g.FirstLayerZ) / s;
    swapFrom_ = (int64_t{g.LatticeBottomZ} - g.FirstLayerZ + 2 * int64_t{g.VerticalPitch}) / s;
    const int64_t x0 = g.ColumnOriginX, y0 = g.RowOriginY;
    const int64_t x1 = x0 + w * static_cast<int64_t>(g.CellsPerRow);
    const int64_t y1 = y0 + w * static_cast<int64_t>(g.RowCount);
    BorderContour* c = reach_.AddContour();
    c->AppendPoint(static_cast<int32_t>(x1), static_cast<int32_t>(y0), nullptr);
    c->AppendPoint(static_cast<int32_t>(x0), static_cast<int32_t>(y0), nullptr);
    c->AppendPoint(static_cast<int32_t>(x0), static_cast<int32_t>(y1), nullptr);
    c->AppendPoint(static_cast<int32_t>(x1), static_cast<int32_t>(y1), nullptr);
  }

  // Starts array k: the squares of its seed cells join the growing area.
  // seed points at the next seed (array x cells per level + index).
  void BeginArray(uint64_t k, const uint64_t*& seed, const uint64_t* end) {
    if (f_ >= swapFrom_) TakeContours(reach_, growing_);
    const uint64_t from = k * g_.CellsPerLevel, to = from + g_.CellsPerLevel;
    const int64_t w = g_.HalfDiamondWidth;
    for (; seed != end && *seed < to; ++seed) {
      if (*seed < from) continue;
      const uint64_t i = *seed - from;
      const int64_t x = g_.ColumnOriginX + w * static_cast<int64_t>(i % g_.CellsPerRow);
      const int64_t y = g_.RowOriginY + w * static_cast<int64_t>(i / g_.CellsPerRow);
      detail::AppendNodeSquare(growing_, static_cast<int32_t>(x), static_cast<int32_t>(y), e_);
    }
  }

  // Layer n of the current array; leaves the area to write in Reach().
  void Step(int64_t n) {
    GrowBorder(reach_, e_);
    reach_.Unify(kStoppable);
    SimplifyMarkedBorder(reach_, e_);
    if (n == thinAt_) ThinCornersBorder(reach_);
    if (n > 0) {
      GrowBorder(growing_, e_);
      if (n >= thinAt_) {
        growing_.Unify(kStoppable);
        SimplifyMarkedBorder(growing_, e_);
        if (n == thinAt_) ThinCornersBorder(growing_);
      }
    }
    if (f_ >= 0 && static_cast<uint64_t>(f_) < parts_.LayerCount()) SubtractPartLayer(static_cast<uint64_t>(f_));
    ++f_;
  }

  const Border& Reach() const { return reach_; }

 private:
  // Takes the parts' layer out of both areas: in the lattice frame, offset
  // by +BeamDiameter / 2 (a positive distance shrinks material, so the
  // areas keep a rim of half a beam inside the parts), unmarked.
  void SubtractPartLayer(uint64_t layer) {
    parts_.GetMergedBorder(part_, layer);
    if (part_.ContourCount == 0) return;
    if (g_.Rotated) {
      for (BorderContour* c = part_.FirstContour; c != nullptr; c = c->Next) {
        BorderPoint* p = c->FirstPoint;
        for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) g_.Rotation.ToLattice(p->X, p->Y, p->X, p->Y);
      }
    }
    OffsetBorder(part_, part_, g_.BeamDiameter / 2);
    for (BorderContour* c = part_.FirstContour; c != nullptr; c = c->Next) {
      BorderPoint* p = c->FirstPoint;
      for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) detail::SetCornerMark(*p, 0);
    }
    growing_.Difference(part_, growing_, kStoppable);
    reach_.Difference(part_, reach_, kStoppable);
    SimplifyMarkedBorder(growing_, e_);
    SimplifyMarkedBorder(reach_, e_);
  }

  const MDiamondGrid& g_;
  MMultipleSharedDataWrapper& parts_;
  int32_t e_ = 0;
  int64_t thinAt_ = -1;
  int64_t f_ = 0;
  int64_t swapFrom_ = 0;
  Border reach_;
  Border growing_;
  Border part_;
};

// The contours of border worth a layer (three points or more), in the
// machine frame.
void FillLayer(M2DSlice& slice, const Border& border, const MDiamondGrid& g, int32_t z) {
  slice.Clear();
  slice.Height.Z = z;
  slice.Height.Update();
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    if (c->PointCount < 3) continue;
    M2DSliceContour* out = slice.Contours.AddContour();
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) {
      int32_t x = p->X, y = p->Y;
      if (g.Rotated) g.Rotation.ToMachine(p->X, p->Y, x, y);
      out->AppendPoint(x, y, nullptr);
    }
    out->Closed = 1;
    out->Orientation = c->Orientation;
  }
}

// A new private file "grb..." in `folder`, and in `name` its path as the system
// takes it; empty both when none could be made, and `error` why.
std::wstring MakeTemporaryFile(const std::wstring& folder, std::string& name, int& error) {
  std::string narrow;
  error = ENOENT;
  if (folder.empty() || !NarrowPath(folder, narrow)) return {};
  std::wstring path;
  error = Platform::MakePrivateFile(narrow + "/grbXXXXXX", name, path);
  if (error != 0) return {};
  return path;
}

void RemoveFile(std::wstring& path, std::string& name) {
  if (!name.empty()) ::unlink(name.c_str());
  name.clear();
  path.clear();
}

}  // namespace

bool MDiamondGrid::WriteReachableBorderFile(const MMultipleSharedDataWrapper& parts, const std::wstring& folder) {
  // Only one file at a time: an earlier one goes with its reader.
  ReachableBorderFile.reset();
  RemoveFile(ReachableBorderPath, ReachableBorderName);
  ReachableBorderPath = MakeTemporaryFile(folder, ReachableBorderName, ReachableBorderError);
  if (ReachableBorderPath.empty()) {
    Result.store(LatticeResultFileError);
    return false;
  }
  MMultipleSharedDataWrapper reader(parts);

  M2DSliceIO_slc writer;
  const int32_t hatch = static_cast<int32_t>(std::trunc(UnitScale::Instance()->UnitsPerMm) * 0.3);
  const MSliceLayerKind kind{1, hatch, hatch};
  const MSliceLayerKinds kinds{&kind};
  bool ok = writer.Open(ReachableBorderPath, 1) && writer.WriteHeader(kinds, I2DSliceIO::MetricUnitScale(), 1);

  bool aborted = false;
  if (ok && LevelCount > 0 && LayersPerPitch > 0 && LayerStep > 0) {
    ReachableLayers layers(*this, reader);
    const uint64_t* seed = ReachableSeeds.data();
    const uint64_t* seedEnd = seed + ReachableSeeds.size();
    M2DSlice slice;
    int64_t z = LatticeBottomZ;
    // A level holds a layer per layer step of its pitch: thousands on a
    // fine layer grid, each taking booleans of its own.
    for (uint64_t k = 0; k < LevelCount && ok && !aborted; ++k) {
      layers.BeginArray(k, seed, seedEnd);
      for (uint64_t n = 0; n < LayersPerPitch && ok; ++n, z += LayerStep) {
        if (AbortRequested().load() != 0) {
          aborted = true;
          break;
        }
        layers.Step(static_cast<int64_t>(n));
        FillLayer(slice, layers.Reach(), *this, static_cast<int32_t>(z));
        ok = writer.WriteLayer(kinds, {&slice});
      }
    }
  }
  if (ok && !aborted) ok = writer.DoWriteEnd();
  writer.File().Close();
  if (ok && !aborted) ok = writer.DoFinalize() && writer.File().GetError() == 0;
  if (!ok || aborted) {
    ReachableBorderError = aborted ? 0 : writer.File().SystemError();
    RemoveFile(ReachableBorderPath, ReachableBorderName);
    Result.store(aborted ? LatticeResultAborted : LatticeResultFileError);
    return false;
  }
  return true;
}

bool MDiamondGrid::QueryReachableBorder(Border& out, int32_t z) {
  out.Clear();
  if (!ReachableBorderFile) {
    if (ReachableBorderPath.empty()) return false;
    ReachableBorderFile = std::make_unique<MSliceFile>(ReachableBorderPath, 4, true, 0, true);
    CachedLayer.Clear();
    CachedLayer.Height.Z = INT32_MIN;
  }
  if (CachedLayer.Height.Z == z) {
    CopyContoursToBorder(CachedLayer.Contours, out);
    return true;
  }
  const std::vector<MSliceFileLayerEntry>& layers = ReachableBorderFile->Layers();
  const auto n = static_cast<int64_t>(layers.size());
  if (n == 0) return true;
  const int64_t first = layers.front().Z, last = layers.back().Z;
  int64_t i = -1;
  if (n == 1 || last == first) {
    if (z == first) i = 0;
  } else {
    i = (n - 1) * (int64_t{z} - first) / (last - first);
  }
  if (i >= 0 && i < n) {
    ReachableBorderFile->ReadLayer(CachedLayer, static_cast<uint64_t>(i));
    CopyContoursToBorder(CachedLayer.Contours, out);
  }
  return true;
}

}  // namespace Vorpex
