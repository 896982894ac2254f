/*
 * Turns triangles in internal units into 50-byte binary STL records, gathered in a buffer and
 * written through stdio in batches. WriteHeader must come first, because it leaves a zero count at
 * offset 80 that Finish overwrites once the total is known. AddTriangle empties a full buffer
 * through WritePending, as SetBuffer and Finish do with a partly filled one. Pending counts the
 * records still in memory, Total those accepted so far.
 */
#include "mesh/StlBinaryWriter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/types.h>

namespace Vorpex {

static_assert(std::endian::native == std::endian::little,
              "facet records are copied as they are; a big-endian host needs swaps");

namespace {

constexpr std::size_t kHeaderBytes = 80;
constexpr unsigned char kMaterialValue[4] = {0x00, 0x00, 0xA0, 0x41};  // float32 20.0

void PutFloat(unsigned char* at, double value) {
  const float f = static_cast<float>(value);
  std::memcpy(at, &f, sizeof f);
}

}  // namespace

uint16_t StlAttributeFromColour(int32_t colour) {
  const uint32_t w = static_cast<uint32_t>(colour);
  // For 0x00FF8040 the bytes 0x40, 0x80 and 0xFF give 8, 16 and 31, packed as 8 + (16 << 5) + (31
  // << 10) = 0x7E08.
  const uint32_t a = ((w >> 3) & 0x1Fu) | (((w >> 11) & 0x1Fu) << 5) |
                     (((w >> 19) & 0x1Fu) << 10) | ((w >> 16) & 0x8000u);
  return static_cast<uint16_t>(a);
}

MStlBinaryWriter::MStlBinaryWriter(std::FILE* file, double scale, bool colours)
    : File(file), Scale(scale), Colours(colours ? 1 : 0), Buffer(OneFacet) {}

bool MStlBinaryWriter::WritePending() {
  if (Pending == 0) return true;
  const std::size_t bytes = Pending * kFacetBytes;
  if (std::fwrite(Buffer, 1, bytes, File) != bytes) return false;
  Pending = 0;
  return true;
}

bool MStlBinaryWriter::SetBuffer(void* buffer, std::size_t size) {
  // Pending records lie in the old buffer, so they must be written before the pointer changes.
  if (!WritePending() || std::fflush(File) != 0) return false;
  if (buffer != nullptr && size >= kFacetBytes) {
    Buffer = static_cast<unsigned char*>(buffer);
    // Whole records only: 4096 bytes hold 81 facets and leave 46 bytes unused.
    Capacity = size / kFacetBytes;
  } else {
    Buffer = OneFacet;
    Capacity = 1;
  }
  return true;
}

bool MStlBinaryWriter::WriteHeader(bool solid) {
  unsigned char header[kHeaderBytes + 4];
  std::memset(header, ' ', kHeaderBytes);
  std::memset(header + kHeaderBytes, 0, 4);
  std::size_t at = 0;
  auto put = [&](const void* bytes, std::size_t n) {
    std::memcpy(header + at, bytes, n);
    at += n;
  };
  if (Colours != 0) {
    const unsigned char object[4] = {0xC0, 0xC0, 0xC0, 0xFF};
    const unsigned char grey[4] = {0x80, 0x80, 0x80, 0xFF};
    const unsigned char black[4] = {0x00, 0x00, 0x00, 0xFF};
    put("COLOR=", 6);
    put(object, 4);
    put(",MATERIAL=", 10);
    put(grey, 4);
    put(grey, 4);
    put(black, 4);
    put(kMaterialValue, 4);
  }
  put(";ISSUP", 6);
  put(solid ? ";SOLID" : ";FACES", 6);
  // The zero byte ends the text at offset 48 with colours and 12 without; the spaces after it
  // stay.
  header[at] = 0x00;
  return std::fwrite(header, 1, sizeof header, File) == sizeof header;
}

bool MStlBinaryWriter::AddTriangle(const int32_t p1[3], const int32_t p2[3], const int32_t p3[3],
                                   int32_t colour) {
  // A u32 count cannot describe more facets; going on would write a file
  // whose count disagrees with its facets.
  if (Total == std::numeric_limits<uint32_t>::max()) return false;
  if (Pending == Capacity && !WritePending()) return false;

  // Converted to double before subtracting, since the difference of two int32 coordinates can
  // overflow int32.
  const double u[3] = {double(p2[0]) - p1[0], double(p2[1]) - p1[1], double(p2[2]) - p1[2]};
  const double v[3] = {double(p3[0]) - p1[0], double(p3[1]) - p1[1], double(p3[2]) - p1[2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area has no direction: its normal stays 0, 0, 0 instead of being divided by
  // zero.
  if (length > 0) {
    for (double& c : n) c /= length;
  }

  unsigned char* record = Buffer + Pending * kFacetBytes;
  for (int k = 0; k < 3; ++k) PutFloat(record + 4 * k, n[k]);
  const int32_t* corners[3] = {p1, p2, p3};
  for (int i = 0; i < 3; ++i) {
    // The normal fills bytes 0 to 11, then each corner takes 12: z of the third corner starts at
    // 12 + 24 + 8 = 44.
    for (int k = 0; k < 3; ++k) PutFloat(record + 12 + 12 * i + 4 * k, corners[i][k] * Scale);
  }
  const uint16_t attribute = Colours != 0 ? StlAttributeFromColour(colour) : 0;
  record[48] = static_cast<unsigned char>(attribute & 0xFF);
  record[49] = static_cast<unsigned char>(attribute >> 8);
  ++Pending;
  ++Total;
  return true;
}

bool MStlBinaryWriter::Finish() {
  if (!WritePending() || std::fflush(File) != 0) return false;
  // Writing the count leaves the file position at 84, on the first facet, so no facet may be added
  // after Finish.
  if (fseeko(File, static_cast<off_t>(kHeaderBytes), SEEK_SET) != 0) return false;
  const unsigned char count[4] = {static_cast<unsigned char>(Total & 0xFF),
                                  static_cast<unsigned char>((Total >> 8) & 0xFF),
                                  static_cast<unsigned char>((Total >> 16) & 0xFF),
                                  static_cast<unsigned char>(Total >> 24)};
  if (std::fwrite(count, 1, sizeof count, File) != sizeof count) return false;
  // The count is only known to be in the file once it left the stdio buffer.
  return std::fflush(File) == 0;
}

}  // namespace Vorpex
