/*
 * Creates meshes, slice readers and writers, slice files and layer maps with their options already
 * set, and hands ownership to the caller; readers are shared, so a slice file can be given one
 * that its caller also keeps.
 */
#include "job/Makers.h"

#include <climits>
#include <utility>

#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/SliceIOSli.h"

namespace Vorpex {

std::unique_ptr<MStlBase> MakeStlBase() { return std::make_unique<MStlBase>(); }

std::shared_ptr<I2DSliceIO> MakeCliReader() { return MakeSharedSliceIO(0); }
std::shared_ptr<I2DSliceIO> MakeSlcReader() { return MakeSharedSliceIO(4); }
std::shared_ptr<I2DSliceIO> MakeSliReader() { return MakeSharedSliceIO(3); }

std::unique_ptr<MSliceFile> MakeSliceFile(const std::wstring& path, std::shared_ptr<I2DSliceIO> reader) {
  return std::make_unique<MSliceFile>(path, std::move(reader), false);
}

std::unique_ptr<MSliceLayerMap> MakeSliceLayerMap(MSliceFile* file) {
  // INT32_MAX as the limit keeps every layer in the map.
  return std::make_unique<MSliceLayerMap>(file, INT32_MAX);
}

// Triangle i starts at index 9 × i, so 2 triangles give 18 zeros; a count of 0 gives an empty
// vector.
std::vector<int32_t> MakeTriangleArray(uint64_t count) { return std::vector<int32_t>(count * 9, 0); }

std::unique_ptr<I2DSliceIO> MakeSlcWriter() {
  auto writer = std::make_unique<M2DSliceIO_slc>();
  // Set while the concrete type is still known, before the writer is returned as the interface.
  writer->SlcType = M2DSliceIO_slc::TypeWeb;
  return writer;
}

std::unique_ptr<I2DSliceIO> MakeSliWriter() { return std::make_unique<M2DSliceIO_sli_3ds>(); }

std::unique_ptr<I2DSliceIO> MakeCliWriter() {
  auto writer = std::make_unique<M2DSliceIO_cli>();
  writer->LongFormFlag = 1;
  return writer;
}

void ReplaceWriter(std::unique_ptr<I2DSliceIO>& slot, std::unique_ptr<I2DSliceIO> writer) {
  // The slot takes the new writer before the old one is destroyed; a null writer just empties the
  // slot.
  slot = std::move(writer);
}

}  // namespace Vorpex
