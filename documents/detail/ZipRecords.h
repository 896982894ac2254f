#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Byte layout of the zip records (APPNOTE 4.3) as this library writes and
// reads them. All integers are little-endian.
namespace VyrSAX::detail {

// "PK" forms; the "QZ" forms replace the low two bytes by 0x5A51.
inline constexpr uint32_t kLocalSignature = 0x04034B50;
inline constexpr uint32_t kCentralSignature = 0x02014B50;
inline constexpr uint32_t kEndSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndSignature = 0x06064B50;     // "PK" only
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;  // "PK" only

inline constexpr size_t kLocalFixedSize = 30;
inline constexpr size_t kCentralFixedSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

inline constexpr uint32_t kSizeMarker32 = 0xFFFFFFFFu;  // the real value is in the zip64 block
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kUnicodePathExtraId = 0x7075;
inline constexpr uint16_t kFlagUtf8Name = 1u << 11;
inline constexpr uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr uint16_t kFlagEncrypted = 1u << 0;
inline constexpr uint16_t kVersionMadeBy = 36;
inline constexpr uint16_t kVersionNeeded = 20;
inline constexpr uint16_t kVersionNeededZip64 = 45;

// `pkForm` with "QZ" as its first two bytes when `alternative` is set.
uint32_t SignatureFor(uint32_t pkForm, bool alternative);
// `value` is the "PK" or the "QZ" form of `pkForm`.
bool IsEitherSignature(uint32_t value, uint32_t pkForm);

void PutU16(std::string& out, uint16_t value);
void PutU32(std::string& out, uint32_t value);
void PutU64(std::string& out, uint64_t value);
uint16_t GetU16(const unsigned char* bytes);
uint32_t GetU32(const unsigned char* bytes);
uint64_t GetU64(const unsigned char* bytes);

// One entry as the central directory describes it; sizes and offset are the
// full 64-bit values (zip64 block applied).
struct ZipCentralRecord {
  uint16_t VersionMadeBy = kVersionMadeBy;
  uint16_t VersionNeeded = kVersionNeeded;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint32_t DiskStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint64_t LocalHeaderOffset = 0;
  std::string Name;
  std::string Extra;
  std::string Comment;
};

// True when a size or the header offset needs the zip64 block.
bool NeedsZip64(const ZipCentralRecord& record);
// The central record: sizes and offset that reach 0xFFFFFFFF are written as
// 0xFFFFFFFF with a zip64 block (id 1) in front of record.Extra, and the
// version needed becomes 45.
std::string EncodeCentralRecord(const ZipCentralRecord& record, bool alternative);
// The local header; sizes as the central record has them, no extra field.
// With `zip64Block` (a header written before its entry's sizes are known,
// which may reach 4 GiB): version 45, both sizes 0xFFFFFFFF and a zip64
// extra block (id 1) holding the uncompressed and compressed sizes, as
// APPNOTE asks of a local header.
std::string EncodeLocalHeader(const ZipCentralRecord& record, bool alternative, bool zip64Block = false);
// CRC and the 32-bit size fields of a local header, at its offset 14 (both
// sizes 0xFFFFFFFF for a header with a zip64 block).
std::string EncodeLocalSizes(const ZipCentralRecord& record, bool zip64Block = false);
// The 16 bytes of a local zip64 block's values, at its offset 4: the
// uncompressed size, then the compressed size.
std::string EncodeLocalZip64Sizes(const ZipCentralRecord& record);
inline constexpr size_t kLocalZip64BlockSize = 20;

// The 46 fixed bytes of a central record; false for another signature.
// Name, extra and comment lengths go to `lengths`.
bool DecodeCentralFixed(const unsigned char* bytes, ZipCentralRecord& record, uint16_t lengths[3]);
// Replaces the fields that hold 0xFFFFFFFF by the zip64 block's values, in
// the APPNOTE order; false when a needed value is missing.
bool ApplyZip64Extra(ZipCentralRecord& record, uint32_t rawUncompressed, uint32_t rawCompressed,
                     uint32_t rawOffset, uint16_t rawDisk);

// The wide name of a Unicode path block at the start of `extra` (version 1,
// CRC of `storedName`, UTF-8 name shorter than 260 bytes); false when there is none.
bool ReadUnicodePath(const std::string& extra, const std::string& storedName,
                     std::string& utf8Name);

struct ZipEndInfo {
  uint32_t Disk = 0;
  uint32_t DirectoryDisk = 0;
  uint64_t EntriesOnDisk = 0;
  uint64_t Entries = 0;
  uint64_t DirectorySize = 0;
  uint64_t DirectoryOffset = 0;
};

// The zip64 end record and locator when a count, the directory size or its
// offset does not fit the classic record, then the end record.
std::string EncodeEndRecords(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset,
                             bool alternative);
bool DecodeEndRecord(const unsigned char* bytes, ZipEndInfo& info);
bool DecodeZip64EndRecord(const unsigned char* bytes, ZipEndInfo& info);

// DOS date and time fields (year from 1980, month from 1, seconds halved).
// Fields given as in struct tm (years since 1900, months from 0).
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

}  // namespace VyrSAX::detail
