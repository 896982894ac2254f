/*
 * Turns zip records into byte strings and back, without touching a file. The Put and Get helpers
 * fix the byte order, and the Encode and Decode functions string them together in the order of the
 * record's fields, so the order of the calls is the format. Values that do not fit 32 bits are
 * replaced by a marker and carried in a zip64 block; on reading, DecodeCentralFixed leaves the
 * markers in the record and ApplyZip64Extra must follow to resolve them. The decoders take bare
 * pointers and check the signature but no length, so the caller must supply the full fixed size.
 */
#include "documents/detail/ZipRecords.h"

#include <zlib.h>

namespace VyrSAX::detail {
namespace {

constexpr uint32_t kAlternativeLetters = 0x5A51;  // "QZ"
constexpr size_t kUnicodePathMaxName = 260;

// A value of exactly 0xFFFFFFFF counts as too large, since a reader would take it for the marker.
// Zip64Block and NeedsZip64 use the same >= test; if the three disagreed, a marker could be
// written without its value.
uint32_t Low32(uint64_t value) {
  return value >= kSizeMarker32 ? kSizeMarker32 : static_cast<uint32_t>(value);
}

// The zip64 block of a central record: the values that do not fit, in the
// order uncompressed size, compressed size, header offset.
std::string Zip64Block(const ZipCentralRecord& record) {
  // Values that fit are left out, not written as zero. With only the header offset too large, the
  // block is 12 bytes: id, size 8 and the offset.
  std::string values;
  if (record.UncompressedSize >= kSizeMarker32) PutU64(values, record.UncompressedSize);
  if (record.CompressedSize >= kSizeMarker32) PutU64(values, record.CompressedSize);
  if (record.LocalHeaderOffset >= kSizeMarker32) PutU64(values, record.LocalHeaderOffset);
  if (values.empty()) return values;
  std::string block;
  PutU16(block, kZip64ExtraId);
  PutU16(block, static_cast<uint16_t>(values.size()));
  return block + values;
}

}  // namespace

uint32_t SignatureFor(uint32_t pkForm, bool alternative) {
  // For example 0x04034B50 becomes 0x04035A51, which is stored low byte first as 51 5A 03 04, so
  // the file shows "QZ".
  return alternative ? (pkForm & 0xFFFF0000u) | kAlternativeLetters : pkForm;
}

bool IsEitherSignature(uint32_t value, uint32_t pkForm) {
  return value == pkForm || value == SignatureFor(pkForm, true);
}

void PutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(out, static_cast<uint16_t>(value >> 16));
}

void PutU64(std::string& out, uint64_t value) {
  PutU32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}

uint16_t GetU16(const unsigned char* bytes) {
  // Assembled from single bytes, so the pointer needs no alignment and the host's byte order does
  // not matter.
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t GetU32(const unsigned char* bytes) {
  // The upper half is widened before the shift; as a plain int, a half of 0x8000 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(GetU16(bytes)) | (static_cast<uint32_t>(GetU16(bytes + 2)) << 16);
}

uint64_t GetU64(const unsigned char* bytes) {
  return static_cast<uint64_t>(GetU32(bytes)) | (static_cast<uint64_t>(GetU32(bytes + 4)) << 32);
}

bool NeedsZip64(const ZipCentralRecord& record) {
  return record.UncompressedSize >= kSizeMarker32 || record.CompressedSize >= kSizeMarker32 ||
         record.LocalHeaderOffset >= kSizeMarker32;
}

std::string EncodeCentralRecord(const ZipCentralRecord& record, bool alternative) {
  const std::string extra = Zip64Block(record) + record.Extra;
  std::string out;
  PutU32(out, SignatureFor(kCentralSignature, alternative));
  PutU16(out, record.VersionMadeBy);
  PutU16(out, NeedsZip64(record) ? kVersionNeededZip64 : record.VersionNeeded);
  PutU16(out, record.Flags);
  PutU16(out, record.Method);
  PutU16(out, record.DosTime);
  PutU16(out, record.DosDate);
  PutU32(out, record.Crc);
  PutU32(out, Low32(record.CompressedSize));
  PutU32(out, Low32(record.UncompressedSize));
  // The three lengths are cut to 16 bits, so name, extra (zip64 block included) and comment must
  // each stay within 65,535 bytes; otherwise a reader would look for the next record in the wrong
  // place.
  PutU16(out, static_cast<uint16_t>(record.Name.size()));
  PutU16(out, static_cast<uint16_t>(extra.size()));
  PutU16(out, static_cast<uint16_t>(record.Comment.size()));
  PutU16(out, static_cast<uint16_t>(record.DiskStart));
  PutU16(out, record.InternalAttributes);
  PutU32(out, record.ExternalAttributes);
  PutU32(out, Low32(record.LocalHeaderOffset));
  return out + record.Name + extra + record.Comment;
}

std::string EncodeLocalHeader(const ZipCentralRecord& record, bool alternative, bool zip64Block) {
  std::string out;
  PutU32(out, SignatureFor(kLocalSignature, alternative));
  PutU16(out, zip64Block || NeedsZip64(record) ? kVersionNeededZip64 : record.VersionNeeded);
  PutU16(out, record.Flags);
  PutU16(out, record.Method);
  PutU16(out, record.DosTime);
  PutU16(out, record.DosDate);
  // The fields so far take 4 + 5 * 2 = 14 bytes, which is the offset at which a writer can later
  // overwrite the CRC and sizes.
  out += EncodeLocalSizes(record, zip64Block);
  PutU16(out, static_cast<uint16_t>(record.Name.size()));
  PutU16(out, zip64Block ? static_cast<uint16_t>(kLocalZip64BlockSize) : 0);
  out += record.Name;
  if (zip64Block) {
    PutU16(out, kZip64ExtraId);
    // The block's size field does not count its own id and size: 20 - 4 = 16 bytes, the two 64-bit
    // sizes.
    PutU16(out, static_cast<uint16_t>(kLocalZip64BlockSize - 4));
    out += EncodeLocalZip64Sizes(record);
  }
  return out;
}

std::string EncodeLocalSizes(const ZipCentralRecord& record, bool zip64Block) {
  std::string out;
  PutU32(out, record.Crc);
  // With a block both fields get the marker even when the sizes are small, so that a reader turns
  // to the block for them.
  PutU32(out, zip64Block ? kSizeMarker32 : Low32(record.CompressedSize));
  PutU32(out, zip64Block ? kSizeMarker32 : Low32(record.UncompressedSize));
  return out;
}

std::string EncodeLocalZip64Sizes(const ZipCentralRecord& record) {
  std::string out;
  // The order is the reverse of the 32-bit fields, where the compressed size comes first.
  PutU64(out, record.UncompressedSize);
  PutU64(out, record.CompressedSize);
  return out;
}

bool DecodeCentralFixed(const unsigned char* bytes, ZipCentralRecord& record,
                        uint16_t lengths[3]) {
  if (!IsEitherSignature(GetU32(bytes), kCentralSignature)) return false;
  record.VersionMadeBy = GetU16(bytes + 4);
  record.VersionNeeded = GetU16(bytes + 6);
  record.Flags = GetU16(bytes + 8);
  record.Method = GetU16(bytes + 10);
  record.DosTime = GetU16(bytes + 12);
  record.DosDate = GetU16(bytes + 14);
  record.Crc = GetU32(bytes + 16);
  // Sizes and offset are still the raw 32-bit fields here and may be the marker 0xFFFFFFFF.
  record.CompressedSize = GetU32(bytes + 20);
  record.UncompressedSize = GetU32(bytes + 24);
  lengths[0] = GetU16(bytes + 28);
  lengths[1] = GetU16(bytes + 30);
  lengths[2] = GetU16(bytes + 32);
  record.DiskStart = GetU16(bytes + 34);
  record.InternalAttributes = GetU16(bytes + 36);
  record.ExternalAttributes = GetU32(bytes + 38);
  record.LocalHeaderOffset = GetU32(bytes + 42);
  return true;
}

bool ApplyZip64Extra(ZipCentralRecord& record, uint32_t rawUncompressed, uint32_t rawCompressed,
                     uint32_t rawOffset, uint16_t rawDisk) {
  const bool wanted[4] = {rawUncompressed == kSizeMarker32, rawCompressed == kSizeMarker32,
                          rawOffset == kSizeMarker32, rawDisk == 0xFFFF};
  // Without a marker the extra field is not even walked, so a malformed one does no harm to a
  // record that does not need it.
  if (!wanted[0] && !wanted[1] && !wanted[2] && !wanted[3]) return true;
  const auto* extra = reinterpret_cast<const unsigned char*>(record.Extra.data());
  size_t pos = 0;
  while (pos + 4 <= record.Extra.size()) {
    const uint16_t id = GetU16(extra + pos);
    const size_t size = GetU16(extra + pos + 2);
    const size_t end = pos + 4 + size;
    // A block that claims more bytes than the extra field holds ends the search as a failure,
    // before its contents are read.
    if (end > record.Extra.size()) return false;
    if (id == kZip64ExtraId) {
      size_t at = pos + 4;
      uint64_t* targets[3] = {&record.UncompressedSize, &record.CompressedSize,
                              &record.LocalHeaderOffset};
      for (int i = 0; i < 3; ++i) {
        // The block holds just the marked values, so the read position moves on only for those.
        // With compressed size and offset marked, the first is at pos + 4 and the second at pos +
        // 12.
        if (!wanted[i]) continue;
        if (at + 8 > end) return false;
        *targets[i] = GetU64(extra + at);
        at += 8;
      }
      if (wanted[3]) {
        if (at + 4 > end) return false;
        record.DiskStart = GetU32(extra + at);
      }
      return true;
    }
    pos = end;
  }
  // A marker was found but no zip64 block: the real value is unknown, so the record must be
  // refused.
  return false;
}

bool ReadUnicodePath(const std::string& extra, const std::string& storedName,
                     std::string& utf8Name) {
  // Only the first block is looked at: id, size, version 1, CRC of the stored name.
  if (extra.size() < 4) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  const size_t size = GetU16(bytes + 2);
  // Six is the least useful size: one version byte, four CRC bytes and one byte of name.
  if (GetU16(bytes) != kUnicodePathExtraId || size < 6 || 4 + size > extra.size()) return false;
  if (bytes[4] != 1) return false;
  const uint32_t nameCrc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(storedName.data()),
            static_cast<uInt>(storedName.size())));
  // The CRC ties the block to the stored name. When a tool renamed the entry but kept the block,
  // they differ and the stored name stands.
  if (GetU32(bytes + 5) != nameCrc) return false;
  const size_t nameLength = size - 5;
  if (nameLength >= kUnicodePathMaxName) return false;
  // The name starts at 9: 4 bytes of id and size, 1 of version, 4 of CRC. A block size of 15 thus
  // gives a name of 10 bytes.
  utf8Name.assign(extra, 9, nameLength);
  return true;
}

std::string EncodeEndRecords(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset,
                             bool alternative) {
  std::string out;
  // A count of 65,535 or more also needs the zip64 record: the classic record
  // then only says 0xFFFF and a reader would lose the entries beyond it.
  const bool zip64 = directoryOffset > 0xFFFFFFFEu || directorySize >= kSizeMarker32 ||
                     entries >= 0xFFFF;
  if (zip64) {
    // The zip64 end record directly follows the directory, so its position is the directory's end.
    // This holds only when the caller writes the returned bytes right there.
    const uint64_t zip64EndOffset = directoryOffset + directorySize;
    PutU32(out, kZip64EndSignature);
    // The size field leaves out the signature and itself: 56 - 12 = 44.
    PutU64(out, kZip64EndSize - 12);
    PutU16(out, kVersionNeededZip64);
    PutU16(out, kVersionNeededZip64);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU64(out, entries);
    PutU64(out, entries);
    PutU64(out, directorySize);
    PutU64(out, directoryOffset);
    PutU32(out, kZip64LocatorSignature);
    PutU32(out, 0);
    PutU64(out, zip64EndOffset);
    PutU32(out, 1);
  }
  const uint16_t count = entries >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(entries);
  // Only the classic end record takes the alternative signature; the zip64 record and locator
  // above keep theirs in both forms.
  PutU32(out, SignatureFor(kEndSignature, alternative));
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, count);
  PutU16(out, count);
  PutU32(out, Low32(directorySize));
  PutU32(out, directoryOffset > 0xFFFFFFFEu ? kSizeMarker32 : static_cast<uint32_t>(directoryOffset));
  PutU16(out, 0);
  return out;
}

bool DecodeEndRecord(const unsigned char* bytes, ZipEndInfo& info) {
  if (!IsEitherSignature(GetU32(bytes), kEndSignature)) return false;
  info.Disk = GetU16(bytes + 4);
  info.DirectoryDisk = GetU16(bytes + 6);
  info.EntriesOnDisk = GetU16(bytes + 8);
  info.Entries = GetU16(bytes + 10);
  info.DirectorySize = GetU32(bytes + 12);
  info.DirectoryOffset = GetU32(bytes + 16);
  return true;
}

// Overwrites every field of `info`, so it can run over the result of DecodeEndRecord. The record's
// own size and the two versions, bytes 4 to 15, are skipped.
bool DecodeZip64EndRecord(const unsigned char* bytes, ZipEndInfo& info) {
  if (GetU32(bytes) != kZip64EndSignature) return false;
  info.Disk = GetU32(bytes + 16);
  info.DirectoryDisk = GetU32(bytes + 20);
  info.EntriesOnDisk = GetU64(bytes + 24);
  info.Entries = GetU64(bytes + 32);
  info.DirectorySize = GetU64(bytes + 40);
  info.DirectoryOffset = GetU64(bytes + 48);
  return true;
}

uint16_t DosDate(int year, int month, int day) {
  int y = year;
  if (y >= 1980) {
    y -= 1980;
  } else if (y >= 80) {
    y -= 80;
  }
  // The day takes bits 0 to 4, the month bits 5 to 8 and the year the rest. Year 124, month 0, day
  // 15 gives 15 + 32 * 1 + 512 * 44 = 22575; a full year of 2024 gives the same.
  return static_cast<uint16_t>(day + 32 * (month + 1) + 512 * y);
}

uint16_t DosTime(int hour, int minute, int second) {
  // Seconds are kept in steps of two, so an odd one is rounded down: 13:45:31 gives 15 + 1440 +
  // 26624 = 28079.
  return static_cast<uint16_t>(second / 2 + 32 * minute + 2048 * hour);
}

}  // namespace VyrSAX::detail
