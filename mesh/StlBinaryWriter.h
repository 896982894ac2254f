#pragma once

// Binary STL output of triangles given in internal units. The file layout and
// header conventions are those read by mesh/StlReader.h; every file written
// here is marked ";ISSUP".

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Vorpex {

// Colour word -> 16-bit attribute: bits 0-4, 5-9, 10-14 = the upper five bits
// of bytes 0, 1, 2; bit 15 = bit 31. kStlNoColour gives 0xFFFF.
uint16_t StlAttributeFromColour(int32_t colour);

class MStlBinaryWriter {
 public:
  static constexpr std::size_t kFacetBytes = 50;

  // file: opened by the caller for writing and reading ("wb+"), positioned at
  // the start of an empty file; the caller closes it after Finish.
  // scale: file units per internal unit (1 / UnitsPerMm for millimetre files).
  // colours: write facet colours into the attribute (else attribute 0).
  MStlBinaryWriter(std::FILE* file, double scale, bool colours);
  MStlBinaryWriter(const MStlBinaryWriter&) = delete;
  MStlBinaryWriter& operator=(const MStlBinaryWriter&) = delete;

  // Writes the pending facets (write, then flush), then collects facets in
  // the caller's buffer (floor(size / 50) facets; it must outlive the writer
  // or the next SetBuffer). A null buffer, or one too small for a single
  // facet, selects the writer's own one-facet buffer. False when the write or
  // the flush fails.
  bool SetBuffer(void* buffer, std::size_t size);

  // The 84-byte header at the current position, facet count 0; solid selects
  // ";SOLID" over ";FACES". False when the write fails.
  bool WriteHeader(bool solid);

  // Appends one facet; corners are (x, y, z) in internal units, in facet
  // order. False when a needed buffer write fails (the facet is then not
  // added and the buffered facets stay pending) or when the file already
  // holds the most facets a u32 count can give.
  bool AddTriangle(const int32_t p1[3], const int32_t p2[3], const int32_t p3[3], int32_t colour);

  // Writes the pending facets, flushes, patches the facet total at offset 80
  // and flushes again. False when any step fails.
  bool Finish();

  uint32_t FacetTotal() const { return Total; }

 private:
  bool WritePending();

  unsigned char OneFacet[kFacetBytes] = {};
  std::FILE* File;
  double Scale;
  uint8_t Colours;
  uint32_t Total = 0;
  unsigned char* Buffer;
  std::size_t Capacity = 1;
  std::size_t Pending = 0;
};

}  // namespace Vorpex
