#pragma once

// Makers of the engine objects the pipeline creates: one call each, so that
// the stages name what they make.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/SliceFile.h"
#include "mesh/SliceIO.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

// A new empty mesh.
std::unique_ptr<MStlBase> MakeStlBase();

// Shared slice readers: CLI (format 0), SLC (format 4), SLI (format 3).
std::shared_ptr<I2DSliceIO> MakeCliReader();
std::shared_ptr<I2DSliceIO> MakeSlcReader();
std::shared_ptr<I2DSliceIO> MakeSliReader();

// A slice file over path and a shared reader, scanned at once (hatches are
// not read).
std::unique_ptr<MSliceFile> MakeSliceFile(const std::wstring& path, std::shared_ptr<I2DSliceIO> reader);

// The layer map of every layer of file (which must outlive it).
std::unique_ptr<MSliceLayerMap> MakeSliceLayerMap(MSliceFile* file);

// count triangles of nine int32 values (x, y, z of three corners), zeroed.
std::vector<int32_t> MakeTriangleArray(uint64_t count);

// Slice writers: SLC (format 4, SLC type 2 WEB), SLI (format 3), CLI
// (format 0, long form).
std::unique_ptr<I2DSliceIO> MakeSlcWriter();
std::unique_ptr<I2DSliceIO> MakeSliWriter();
std::unique_ptr<I2DSliceIO> MakeCliWriter();

// Moves writer into slot; the writer slot held before is destroyed.
void ReplaceWriter(std::unique_ptr<I2DSliceIO>& slot, std::unique_ptr<I2DSliceIO> writer);

}  // namespace Vorpex
