// The baseplate's layer outlines (lattice/detail/BaseplateLayers.h).

#include <bit>
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "geometry/Boolean2D.h"
#include "geometry/Offsetter.h"
#include "lattice/DiamondGrid.h"
#include "lattice/detail/BaseplateLayers.h"
#include "platform/Abort.h"

namespace Vorpex::detail {

namespace {

// Edge marks of a node: the outline leaves it toward +Y, -Y, +X, -X.
enum : uint8_t { ToPlusY = 1, ToMinusY = 2, ToPlusX = 4, ToMinusX = 8 };

uint8_t LowestMark(uint8_t marks) { return static_cast<uint8_t>(marks & -marks); }

// The marks of every node: each outline edge once, running clockwise
// around the open squares.
std::vector<uint8_t> MarkOutlineEdges(const ColumnRecord* columns, uint64_t rows, uint64_t perRow) {
  auto open = [&](int64_t f, int64_t g) {
    if (f < 0 || g < 0 || f >= static_cast<int64_t>(perRow) || g >= static_cast<int64_t>(rows)) return false;
    return (columns[static_cast<uint64_t>(g) * perRow + static_cast<uint64_t>(f)].Marks & ColumnRecord::NoBaseplate) ==
           0;
  };
  std::vector<uint8_t> marks(rows * perRow, 0);
  auto at = [&](int64_t f, int64_t g) -> uint8_t& {
    return marks[static_cast<uint64_t>(g) * perRow + static_cast<uint64_t>(f)];
  };
  for (int64_t g = 0; g < static_cast<int64_t>(rows); ++g) {
    for (int64_t f = 0; f < static_cast<int64_t>(perRow); ++f) {
      if (!open(f, g)) continue;
      if (open(f + 1, g)) {
        if (!open(f, g + 1) || !open(f + 1, g + 1)) at(f, g) |= ToPlusX;
        if (!open(f, g - 1) || !open(f + 1, g - 1)) at(f + 1, g) |= ToMinusX;
      }
      if (open(f, g + 1)) {
        if (!open(f - 1, g) || !open(f - 1, g + 1)) at(f, g) |= ToPlusY;
        if (!open(f + 1, g) || !open(f + 1, g + 1)) at(f, g + 1) |= ToMinusY;
      }
    }
  }
  return marks;
}

}  // namespace

void TraceColumnOutline(Border& out, const ColumnRecord* columns, uint64_t rowCount, uint64_t cellsPerRow,
                        int32_t originX, int32_t originY, int32_t stepX, int32_t stepY) {
  out.Clear();
  if (rowCount == 0 || cellsPerRow == 0) return;
  std::vector<uint8_t> marks = MarkOutlineEdges(columns, rowCount, cellsPerRow);
  for (uint64_t start = 0; start < marks.size(); ++start) {
    while (marks[start] != 0) {
      BorderContour* contour = out.AddContour();
      contour->Closed = 1;
      const uint8_t first = LowestMark(marks[start]);
      contour->Orientation =
          first == ToPlusY || (first == ToPlusX && start + 1 < marks.size() && (marks[start + 1] & ToMinusX) != 0)
              ? 1
              : 0;
      uint64_t node = start;
      do {
        const uint64_t f = node % cellsPerRow;
        const uint64_t g = node / cellsPerRow;
        contour->AppendPoint(static_cast<int32_t>(originX + static_cast<int64_t>(f) * stepX),
                             static_cast<int32_t>(originY + static_cast<int64_t>(g) * stepY), nullptr);
        const uint8_t m = LowestMark(marks[node]);
        if (m == 0) break;  // an unbalanced walk: the contour ends here
        marks[node] = static_cast<uint8_t>(marks[node] & ~m);
        if (m == ToPlusY) node += cellsPerRow;
        else if (m == ToMinusY) node -= cellsPerRow;
        else if (m == ToPlusX) node += 1;
        else node -= 1;
      } while (node != start);
    }
  }
}

namespace {

// layer minus every non-empty window entry i grown by the horizontal
// radius of the margin sphere i layer steps up. False when a growth would
// pass the coordinate limit. A cancelled run discards the layers: a wide
// margin's window holds thousands of outlines, each grown in a union of
// its own, so the growths stop at the abort too and leave the layer as it
// is.
bool SubtractWindow(Border& layer, const std::deque<std::unique_ptr<Border>>& window, int32_t layerStep,
                    int32_t margin) {
  Boolean2D::MBooleanEngine engine;
  Border grown;
  bool any = false;
  for (size_t i = 0; i < window.size(); ++i) {
    if (window[i]->FirstContour == nullptr) continue;
    if (AbortRequested().load() != 0) return true;
    const double h = double(layerStep) * double(i);
    const double r = std::trunc(std::sqrt(double(margin) * double(margin) - h * h));
    M2dOffsetter offsetter;
    offsetter.SetInput(*window[i]);
    offsetter.Output = &grown;
    offsetter.WatchAbort = 1;
    if (!offsetter.Offset(-static_cast<int32_t>(r))) return false;
    engine.AddBorder(grown, true, true);
    any = true;
  }
  if (!any) return true;
  engine.AddBorder(layer, false, true);
  // A wide margin's cut takes seconds.
  engine.WatchAbort = 1;
  engine.Run(0);
  engine.ExtractResult(layer);
  return true;
}

}  // namespace

bool BuildBaseplateLayers(MBorderLayerStack& out, const Border& outline, const PartLayerReader& parts,
                          int32_t partsFirstZ, uint64_t partsLayerCount, uint64_t layerCount, int32_t platformZ,
                          int32_t layerStep, int32_t offset, int32_t margin) {
  out.Layers.clear();
  out.Layers.resize(layerCount);
  out.LayerStep = layerStep;
  out.FirstZ = platformZ;
  if (layerCount == 0 || layerStep <= 0) return true;
  const auto beyondLimit = [&out] {
    for (Border& layer : out.Layers) layer.Clear();
    return false;
  };
  const int64_t c = (int64_t{partsFirstZ} - platformZ) / layerStep;
  const uint64_t g = static_cast<uint64_t>(margin / layerStep) + 1;
  // Entry i stands for the parts' layer i steps above output layer t:
  // global layer t + i - c.
  auto load = [&](Border& entry, int64_t global) {
    entry.Clear();
    if (global >= 0 && static_cast<uint64_t>(global) < partsLayerCount) parts(entry, static_cast<uint64_t>(global));
  };
  // A wide margin's window reads thousands of the parts' layers before the
  // first is cut.
  std::deque<std::unique_ptr<Border>> window;
  for (uint64_t i = 0; i < g; ++i) {
    if (AbortRequested().load() != 0) return true;
    window.push_back(std::make_unique<Border>());
    load(*window.back(), static_cast<int64_t>(i) - c);
  }
  {
    M2dOffsetter offsetter;
    offsetter.SetInput(outline);
    offsetter.Output = &out.Layers[0];
    if (!offsetter.Offset(-offset)) return beyondLimit();
  }
  if (!SubtractWindow(out.Layers[0], window, layerStep, margin)) return beyondLimit();
  for (uint64_t t = 1; t < layerCount; ++t) {
    if (AbortRequested().load() != 0) return true;
    window.push_back(std::move(window.front()));
    window.pop_front();
    load(*window.back(), static_cast<int64_t>(t + g - 1) - c);
    Border& layer = out.Layers[t];
    layer.CopyFrom(out.Layers[t - 1]);
    if (!SubtractWindow(layer, window, layerStep, margin)) return beyondLimit();
    layer.Simplify(-1);
    OffsetBorder(layer, layer, 15);
  }
  return true;
}

}  // namespace Vorpex::detail

namespace Vorpex {

bool MDiamondGrid::BuildBaseplateBorders() {
  Border outline;
  detail::TraceColumnOutline(outline, Columns, RowCount, CellsPerRow, ColumnOriginX, RowOriginY, HalfDiamondWidth,
                             HalfDiamondWidth);
  if (Rotated != 0) {
    for (BorderContour* c = outline.FirstContour; c != nullptr; c = c->Next) {
      BorderPoint* p = c->FirstPoint;
      for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) Rotation.ToMachine(p->X, p->Y, p->X, p->Y);
    }
  }
  const uint64_t layers = LayerStep > 0 ? static_cast<uint64_t>(BaseplateHeight / LayerStep) + 1 : 0;
  if (Parts == nullptr) {
    return detail::BuildBaseplateLayers(LevelBorders, outline, [](Border& out, uint64_t) { out.Clear(); }, 0, 0,
                                        layers, EnvelopeMinZ, LayerStep, BaseplateOffset + HalfEdgeWidth,
                                        BaseplateMargin);
  }
  // The parts' borders are read through a copy of the wrapper of our own.
  MMultipleSharedDataWrapper reader(*Parts);
  return detail::BuildBaseplateLayers(
      LevelBorders, outline, [&reader](Border& out, uint64_t layer) { reader.GetMergedBorder(out, layer); },
      reader.FirstZ(), reader.LayerCount(), layers, EnvelopeMinZ, LayerStep, BaseplateOffset + HalfEdgeWidth,
      BaseplateMargin);
}

}  // namespace Vorpex
