/*
 * Writes small slice files for tests through the slice writer that CreateSliceIO gives for a
 * format id, and measures the width of a border. A list of test layers is turned into slices one
 * at a time, each written before the next is filled. The calls on the writer keep a fixed order:
 * open, header, layers, end, close, finalize.
 */
#include "mesh/tests/support/LayerFileFixtures.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <memory>

#include "mesh/SliceIO.h"

namespace Vorpex::testing {
namespace {

void FillLayer(M2DSlice& slice, const TestLayer& layer, int index) {
  // The caller reuses one slice for all layers, so the contours and vectors of the layer before
  // must go first.
  slice.Clear();
  slice.Height.Z = layer.Z;
  slice.Height.Update();
  switch (layer.Content) {
    case LayerContent::Square: {
      const int32_t s = SquareSide(index);
      AddRing(slice.Contours, {{0, 0}, {0, s}, {s, s}, {s, 0}});
      break;
    }
    case LayerContent::Star: {
      // Alternating radii on a clockwise walk: no point lies near a chord,
      // so reading keeps every one of them.
      std::vector<XY> ring;
      // The radius grows with the index, so star layers differ: layer 0 alternates between 200000
      // and 100000, layer 1 between 200100 and 100050.
      const int32_t r = 200000 + 100 * index;
      for (int k = 0; k < kStarPoints; ++k) {
        const double a = -6.283185307179586 * k / kStarPoints;
        const double rr = (k % 2 == 0) ? r : r / 2;
        ring.emplace_back(static_cast<int32_t>(rr * std::cos(a)), static_cast<int32_t>(rr * std::sin(a)));
      }
      AddRing(slice.Contours, ring);
      break;
    }
    case LayerContent::HatchOnly:
      slice.Vectors.Append()->Items.push_back({0, 5000, 0, 5000});
      break;
    case LayerContent::Empty:
      break;
  }
}

}  // namespace

bool WriteSliceFile(const std::wstring& path, const std::vector<TestLayer>& layers, uint16_t formatId,
                    int32_t resolution) {
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formatId);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 3000;  // the SLI header needs spacings
  if (!io || !io->Open(path, 1) || !io->WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), resolution)) {
    return false;
  }
  bool ok = true;
  M2DSlice slice;
  for (size_t i = 0; i < layers.size(); ++i) {
    FillLayer(slice, layers[i], static_cast<int>(i));
    // The call stands before `ok`, so later layers are still written after one has failed, and the
    // failure is kept.
    ok = io->WriteLayer({&kind}, {&slice}) && ok;
  }
  ok = io->DoWriteEnd() && ok;
  io->File().Close();
  // Finalizing comes after the close and runs even if a layer failed; the file's error state is
  // asked last.
  return io->DoFinalize() && ok && io->File().GetError() == 0;
}

bool WriteSlcFile(const std::wstring& path, const std::vector<TestLayer>& layers) {
  return WriteSliceFile(path, layers, 4, 1);
}

std::vector<TestLayer> SquaresAt(const std::vector<int32_t>& zs) {
  std::vector<TestLayer> out;
  for (int32_t z : zs) out.push_back({z, LayerContent::Square});
  return out;
}

int32_t BorderWidth(const Border& border) {
  // The limits start crossed and stay so if there is no point, which gives a width of 0.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
      lo = std::min(lo, p->X);
      hi = std::max(hi, p->X);
    }
  }
  return lo > hi ? 0 : hi - lo;
}

}  // namespace Vorpex::testing
