/*
 * Turns a finished lattice grid into slice output, either one file or one per support component.
 * Both conversions follow the same path: a format is made over the writers, fitted to the grid,
 * given its headers and then fed the faces of the cells. The format gathers the area, volume,
 * count and bounds as it goes, so these are copied out last.
 */
#include "job/detail/SliceConversion.h"

#include "lattice/output/FaceSliceFormats.h"
#include "lattice/output/FacesGenerator.h"

namespace Vorpex::detail {

namespace {

constexpr double kIdentity[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};

// The format's transform and optimizer over the lattice's node raster.
void PrepareFormat(MDiamondGridConverterFaceOutputSliceFormat& format, const MDiamondGrid& grid) {
  // A rotated grid's faces are turned back by the inverse rotation; otherwise coordinates pass
  // through unchanged.
  format.SetTransform(grid.Rotated != 0 ? grid.Rotation.Inverse : kIdentity);
  const MGeneratorDimensions d = GeneratorDimensionsOf(grid);
  // N cells span N - 1 steps; an empty grid gives 0, not -1.
  const int64_t columns = grid.CellsPerRow > 0 ? int64_t(grid.CellsPerRow) - 1 : 0;
  const int64_t rows = grid.RowCount > 0 ? int64_t(grid.RowCount) - 1 : 0;
  // Origin 100, 5 columns and a half width of 10 give 140. The sum is 64-bit and capped at
  // INT32_MAX below, so a large grid cannot wrap.
  const int64_t maxX = int64_t{d.ColumnOriginX} + columns * d.HalfDiamondWidth;
  const int64_t maxY = int64_t{d.RowOriginY} + rows * d.HalfDiamondWidth;
  format.SetUpOptimizer(d.ColumnOriginX, static_cast<int32_t>(std::min<int64_t>(maxX, INT32_MAX)), d.RowOriginY,
                        static_cast<int32_t>(std::min<int64_t>(maxY, INT32_MAX)), grid.EnvelopeMinZ,
                        2 * d.HalfDiamondWidth);
}

template <typename Format>
void TakeProperties(const Format& format, MGeometryProperties& properties) {
  properties = MGeometryProperties{};
  properties.Area = format.AreaSum;
  properties.Volume = format.VolumeSum;
  properties.Count = static_cast<int64_t>(format.TriangleCounter);
  properties.MinX = format.MinX, properties.MaxX = format.MaxX;
  properties.MinY = format.MinY, properties.MaxY = format.MaxY;
  properties.MinZ = format.MinZ, properties.MaxZ = format.MaxZ;
}

}  // namespace

bool ConvertGridIntoSliceFile(I2DSliceIO& writer, MGeometryProperties& properties, const MDiamondGrid& grid,
                              QztProgressNode* progress, int32_t layerStep, int32_t resolution) {
  auto format = MakeFaceSingleSliceFormat(&writer, layerStep, resolution);
  PrepareFormat(*format, grid);
  bool ok = format->WriteHeaders();
  {
    // The block ends the converter's life before the write state and the sums are read.
    MDiamondGridConvertorOutputFaces faces(*format);
    ConvertGridCells(faces, grid, progress);
  }
  // Cells are converted even after failed headers, but the result then stays false; the properties
  // are filled either way.
  ok = ok && !format->WriteFailed();
  TakeProperties(*format, properties);
  return ok;
}

bool ConvertGridIntoComponentSliceFiles(I2DSliceIO* const writers[17], MGeometryProperties& properties,
                                        const MDiamondGrid& grid, QztProgressNode* progress, int32_t layerStep,
                                        int32_t resolution) {
  // Writers 0 and 1 go in singly and the other 15 as an array, so the order of the entries
  // matters.
  auto format = MakeFaceMultipleSliceFormat(writers[0], writers[1], writers + 2, layerStep, resolution);
  PrepareFormat(*format, grid);
  bool ok = format->WriteHeaders();
  {
    MDiamondGridConvertorOutputFaces faces(*format);
    ConvertGridCells(faces, grid, progress);
  }
  ok = ok && !format->WriteFailed();
  TakeProperties(*format, properties);
  return ok;
}

}  // namespace Vorpex::detail
