/*
 * Serialises a lattice through one byte buffer that is written out and emptied after each section:
 * the header with the packed column values, each level's cells, then the connection lists.
 * NesLists distributes the connections over five lists up front and keeps pointers into the
 * lattice, so the lattice must not change until the lists are written. Multi-byte values are built
 * by shifting, which keeps the file little-endian on any host.
 */
#include "lattice/output/NesWriter.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/Abort.h"

namespace Vorpex {
namespace {

// A longer stretch is split: 5000 zero cells become runs of 2047, 2047 and 906.
constexpr uint64_t kMaxRun = 2047;
constexpr std::size_t kMaxPoints = 255;

void PutU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutI32(std::string& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutF64(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU64(out, bits);
}

// One connection as the file lists it.
struct NesRecord {
  const MConnection* Connection;
  int32_t ContactHalfWidth;
  int32_t HorizontalHalfHeight;
  int32_t ConnectionHalfWidth;
  int32_t LowerContactHalfWidth;
  std::array<int32_t, 5> Foundation;
};

// List index by the upward kinds: grid, gusset, part-to-part, -, foundation.
constexpr int kListOfUpwardKind[5] = {0, 1, 3, -1, 2};

// Lists 0 to 3 take upward connections and list 4 downward ones. The list number decides both the
// order in the file and which fields WriteRecord emits.
class NesLists {
 public:
  explicit NesLists(const MDiamondGrid& grid) : grid_(grid) {
    for (const MUpwardsRegularConnection& c : grid.RegularConnections) {
      AddUpward(c, static_cast<int32_t>(c.HorizontalHalfHeight), c.Legs);
    }
    for (const MUpwardsVerticalConnection& c : grid.VerticalConnections) AddUpward(c, 0, nullptr);
    for (const MDownwardsConnection& c : grid.DownwardsConnections) {
      // Other downward kinds are left out before Track sees them, so their point count cannot make
      // Fits false.
      if (c.Kind != DGu2P) continue;
      Track(c);
      lists_[4].push_back({&c, 0, 0, c.HalfWidth, c.ContactHalfWidth, {}});
    }
  }

  bool Fits() const { return fits_; }

  void Write(std::string& out) const {
    for (int list = 0; list < 5; ++list) {
      PutU64(out, lists_[list].size());
      for (const NesRecord& r : lists_[list]) WriteRecord(out, list, r);
    }
  }

 private:
  void Track(const MConnection& c) {
    if (c.Points.size() > kMaxPoints) fits_ = false;
  }

  // legs: the four legs of a four-legged connection, else null.
  void AddUpward(const MUpwardsConnection& c, int32_t horizontalHalfHeight, const MConnectionLeg* legs) {
    // The bound is tested first because Kind indexes the table; -1 there marks a kind without a
    // list.
    if (c.Kind > UF2P || kListOfUpwardKind[c.Kind] < 0) return;
    Track(c);
    NesRecord r{&c, c.ContactHalfWidth, horizontalHalfHeight, c.StrutHalfWidth, c.BottomContactHalfWidth, {}};
    // The five foundation values stay zero when the last point is not below LatticeBottomZ; they
    // are written all the same, so records of this list keep one layout.
    if (c.Kind == UF2P && legs && !c.Points.empty() && c.Points.back().Z < grid_.LatticeBottomZ) {
      const MConnectionLeg& fourth = legs[3];
      r.Foundation = {fourth.HalfWidth, fourth.ContactStart, fourth.MarginEnd, fourth.TransitionStart,
                      fourth.TransitionEnd};
    }
    lists_[kListOfUpwardKind[c.Kind]].push_back(r);
  }

  static void WriteRecord(std::string& out, int list, const NesRecord& r) {
    const MConnection& c = *r.Connection;
    // The cast loses nothing, because WriteNesFile stops before this point when Fits is false.
    PutU8(out, static_cast<uint8_t>(c.Points.size()));
    for (const MConnectionPoint& p : c.Points) {
      PutI32(out, p.X);
      PutI32(out, p.Y);
      PutI32(out, p.Z);
    }
    PutU8(out, c.Category <= CategorySuction ? c.Category : 3);
    // Downward records are shorter: with two points one takes 1 + 24 + 1 + 8 = 34 bytes, against
    // 38 in lists 0 and 1.
    if (list == 4) {
      PutI32(out, r.ConnectionHalfWidth);
      PutI32(out, r.LowerContactHalfWidth);
      return;
    }
    PutI32(out, r.ContactHalfWidth);
    PutI32(out, r.HorizontalHalfHeight);
    PutI32(out, r.ConnectionHalfWidth);
    if (list == 2) {
      for (int32_t v : r.Foundation) PutI32(out, v);
    } else if (list == 3) {
      PutI32(out, r.LowerContactHalfWidth);
    }
  }

  const MDiamondGrid& grid_;
  std::vector<NesRecord> lists_[5];
  bool fits_ = true;
};

void WriteHeader(std::string& out, const MDiamondGrid& g) {
  out.append("NES", 3);
  PutU64(out, g.CellsPerRow);
  PutU64(out, g.RowCount);
  PutU64(out, g.LevelCount);
  PutI32(out, g.ColumnOriginX);
  PutI32(out, g.RowOriginY);
  PutI32(out, g.LatticeBottomZ);
  PutI32(out, g.VerticalPitch);
  PutI32(out, g.HalfDiamondWidth);
  PutI32(out, g.EnvelopeMinZ);
  PutI32(out, g.EnvelopeMaxZ);
  PutI32(out, g.HalfEdgeWidth);
  PutI32(out, g.LayerStep);
  PutU8(out, g.MinimizePerforations ? 1 : 0);
  // An unrotated lattice gets zeros here, whatever its rotation fields still hold.
  PutF64(out, g.Rotated ? g.RotationAngle : 0.0);
  PutI32(out, g.Rotated ? g.RotationShiftX : 0);
  PutI32(out, g.Rotated ? g.RotationShiftY : 0);
  PutI32(out, g.FoundationNotchHeight);
}

void AppendColumnValues(std::string& out, const ColumnRecord* columns, uint64_t count) {
  // Marks of 3, 10 and 5 give the bytes 0xA3 and 0x05; with an odd count the last upper half stays
  // 0.
  for (uint64_t k = 0; k < count; k += 2) {
    uint8_t byte = columns[k].Marks & 0x0F;
    if (k + 1 < count) byte |= static_cast<uint8_t>((columns[k + 1].Marks & 0x0F) << 4);
    PutU8(out, byte);
  }
}

// Individual writes are not checked: the handle's error state after the
// last flush tells.
void Flush(std::FILE* file, std::string& bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  bytes.clear();
}

}  // namespace

// A run starts only where the next three cells are all zero; otherwise those three go out as a
// literal, even if it ends in zeros. Cells 1, 0, 0, 0, 0, 0, 0 give 0x8001, then 0x0004 for the
// four left.
void AppendNesCellStream(const Cell* cells, uint64_t count, std::string& out) {
  uint64_t i = 0;
  while (count - i >= 3) {
    if (cells[i].Bits == 0 && cells[i + 1].Bits == 0 && cells[i + 2].Bits == 0) {
      uint64_t run = 3;
      while (run < kMaxRun && i + run < count && cells[i + run].Bits == 0) ++run;
      PutU16(out, static_cast<uint16_t>(run));
      i += run;
    } else {
      PutU16(out, static_cast<uint16_t>(0x8000 | (cells[i].Bits & 0x1F) | ((cells[i + 1].Bits & 0x1F) << 5) |
                                        ((cells[i + 2].Bits & 0x1F) << 10)));
      i += 3;
    }
  }
  // One or two leftover cells become a literal padded with zeros, even when they are empty: 2048
  // zero cells give 0x07FF, then 0x8000. The padding looks like real empty cells, so a reader has
  // to stop at the cell count that follows from the header.
  if (i < count) {
    uint16_t word = 0x8000 | (cells[i].Bits & 0x1F);
    if (i + 1 < count) word |= static_cast<uint16_t>((cells[i + 1].Bits & 0x1F) << 5);
    PutU16(out, word);
  }
}

bool WriteNesFile(std::FILE* file, const MDiamondGrid& grid) {
  // Gathered first: a connection whose point count does not fit its byte
  // would make the file unreadable, so nothing is written then.
  const NesLists lists(grid);
  if (!lists.Fits()) return false;

  const uint64_t k = grid.CellsPerRow * grid.RowCount;
  std::string bytes;
  WriteHeader(bytes, grid);
  if (k != 0) AppendColumnValues(bytes, grid.Columns, k);
  Flush(file, bytes);
  // With no cells per level no stream is written, though the header still carries LevelCount.
  for (uint64_t level = 0; level < grid.LevelCount && k != 0; ++level) {
    if (AbortRequested().load() != 0) return false;
    AppendNesCellStream(grid.LevelCells[level], k, bytes);
    Flush(file, bytes);
  }
  lists.Write(bytes);
  Flush(file, bytes);
  // The error indicator stays set once raised, so ferror also catches a failed fwrite from an
  // earlier section.
  return std::fflush(file) == 0 && std::ferror(file) == 0;
}

}  // namespace Vorpex
