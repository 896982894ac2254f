/*
 * Reads and writes zip archives through a C file handle, one entry at a time. The reader finds the
 * end record, bounds the central directory by it and moves a cursor over the directory's records;
 * OpenEntry checks the entry at the cursor, and Read then decrypts, inflates and sums up its data.
 * The writer collects each entry's output in one buffer, so that a small entry gets its final
 * header at once while a larger one has its header patched on closing. Its finished records become
 * the central directory in Close, which has to be called for the archive to be complete. A failed
 * write is remembered and makes every later one fail.
 */
#include "documents/detail/ZipStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "documents/detail/RandomBytes.h"

namespace VyrSAX::detail {
namespace {

constexpr size_t kReadBufferSize = 16384;
constexpr size_t kWriteBufferSize = 65536;
// The end record (22 bytes) followed by the longest archive comment.
constexpr uint64_t kEndSearchLength = 65535 + kEndSize;
// Deflate cannot expand data by more than about 1032:1; a size claiming more
// (plus a little for tiny streams) is forged and would only make us allocate.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kRatioSlack = 1024;
// Directories up to this size are read once into memory (never more than the file holds).
constexpr uint64_t kDirectoryCacheLimit = 64u << 20;

bool SeekTo(FILE* file, uint64_t position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace

// State of the entry being read. For stored data Stream is never initialised by zlib and merely
// serves as the cursor into Input. The struct is held through a pointer, so Stream keeps its
// address, which zlib requires because its inflate state points back to it.
struct ZipReader::OpenData {
  ZipCentralRecord Record;
  bool Inflating = false;
  z_stream Stream{};
  std::vector<unsigned char> Input = std::vector<unsigned char>(kReadBufferSize);
  uint64_t DataPosition = 0;     // next compressed byte in the file
  uint64_t CompressedLeft = 0;   // not yet read from the file
  uint64_t UncompressedLeft = 0;  // not yet delivered
  uint32_t Crc = 0;
  bool Failed = false;
  std::unique_ptr<ZipCryptoKeys> Keys;  // encrypted entries only

  ~OpenData() {
    if (Inflating) inflateEnd(&Stream);
  }
};

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
  m_Entry.reset();
  if (m_File != nullptr) fclose(m_File);
}

bool ZipReader::ReadAt(uint64_t position, void* buffer, size_t count) {
  // Written as a subtraction so that a huge position or count taken from a damaged file cannot
  // wrap around and pass.
  if (position > m_FileSize || count > m_FileSize - position) return false;
  if (!SeekTo(m_File, position)) return false;
  return fread(buffer, 1, count, m_File) == count;
}

// Searching backwards finds the signature nearest to the end of the file. For a file of 100 bytes
// and a record of 22, the first position tried is 78, the last one where the record still fits.
bool ZipReader::FindEnd(uint32_t pkSignature, bool eitherForm, size_t recordSize,
                        uint64_t& position) {
  if (m_FileSize < recordSize) return false;
  const uint64_t back = std::min<uint64_t>(m_FileSize, kEndSearchLength);
  std::vector<unsigned char> tail(back);
  if (!ReadAt(m_FileSize - back, tail.data(), tail.size())) return false;
  // The last position that leaves room for the whole record, then backwards.
  for (uint64_t i = back - std::min<uint64_t>(back, recordSize) + 1; i-- > 0;) {
    const uint32_t value = GetU32(tail.data() + i);
    if (value == pkSignature || (eitherForm && IsEitherSignature(value, pkSignature))) {
      position = m_FileSize - back + i;
      return true;
    }
  }
  return false;
}

bool ZipReader::ReadEndInfo() {
  uint64_t endPosition = 0;
  if (!FindEnd(kEndSignature, true, kEndSize, endPosition)) return false;
  // Sized for the larger zip64 record, as the same buffer takes the classic record first.
  unsigned char bytes[kZip64EndSize];
  if (!ReadAt(endPosition, bytes, kEndSize) || !DecodeEndRecord(bytes, m_End)) return false;
  // A zip64 locator lies right before the end record.
  unsigned char locatorBytes[kZip64LocatorSize];
  if (endPosition >= kZip64LocatorSize &&
      ReadAt(endPosition - kZip64LocatorSize, locatorBytes, sizeof locatorBytes) &&
      GetU32(locatorBytes) == kZip64LocatorSignature) {
    const uint64_t zip64End = GetU64(locatorBytes + 8);
    // The archive must lie on a single disk: the zip64 record on disk 0, and a disk count of at
    // most 1.
    if (GetU32(locatorBytes + 4) != 0 || GetU32(locatorBytes + 16) > 1) return false;
    if (!ReadAt(zip64End, bytes, kZip64EndSize) || !DecodeZip64EndRecord(bytes, m_End)) {
      return false;
    }
    // With a zip64 record the directory must end before that record, so the limit for the checks
    // below moves forward.
    endPosition = zip64End;
  }
  if (m_End.Disk != 0 || m_End.DirectoryDisk != 0 || m_End.EntriesOnDisk != m_End.Entries) {
    return false;
  }
  // The offset is checked first, so that the subtraction for the size cannot go below zero.
  if (m_End.DirectoryOffset > endPosition ||
      m_End.DirectorySize > endPosition - m_End.DirectoryOffset) {
    return false;
  }
  // Every central record takes at least 46 bytes: a larger count is forged.
  if (m_End.Entries > m_End.DirectorySize / kCentralFixedSize) return false;
  m_DirectoryEnd = m_End.DirectoryOffset + m_End.DirectorySize;
  return true;
}

// On failure the file may stay open; the destructor closes it.
bool ZipReader::Open(const std::string& nativePath) {
  m_File = fopen(nativePath.c_str(), "rb");
  if (m_File == nullptr) return false;
  if (fseeko(m_File, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(m_File);
  if (size < 0) return false;
  m_FileSize = static_cast<uint64_t>(size);
  if (!ReadEndInfo()) return false;
  if (m_End.DirectorySize <= kDirectoryCacheLimit) {
    std::string directory(static_cast<size_t>(m_End.DirectorySize), '\0');
    if (!ReadAt(m_End.DirectoryOffset, directory.data(), directory.size())) return false;
    m_Directory = std::move(directory);
  }
  // The result is ignored on purpose: an archive without entries opens well and just has no
  // current entry.
  GoToFirst();
  return true;
}

bool ZipReader::ReadDirectory(uint64_t position, void* buffer, size_t count) {
  if (position < m_End.DirectoryOffset || position > m_DirectoryEnd ||
      count > m_DirectoryEnd - position) {
    return false;
  }
  // Differing sizes mean that the directory was over the cache limit and was not loaded; it is
  // then read from the file piece by piece.
  if (m_Directory.size() != m_End.DirectorySize) return ReadAt(position, buffer, count);
  std::memcpy(buffer, m_Directory.data() + (position - m_End.DirectoryOffset), count);
  return true;
}

bool ZipReader::GoToFirst() {
  m_HasCurrent = m_End.Entries > 0;
  m_Index = 0;
  m_Position = m_End.DirectoryOffset;
  return m_HasCurrent;
}

// Index and position must belong to the same record: GoToNext counts from the one and reads at the
// other. Nothing is checked here; a position outside the directory fails at the next read.
void ZipReader::SetCurrent(uint64_t index, uint64_t position) {
  m_HasCurrent = true;
  m_Index = index;
  m_Position = position;
}

bool ZipReader::GoToNext() {
  if (!m_HasCurrent || m_Index + 1 >= m_End.Entries) return false;
  ZipCentralRecord record;
  uint64_t next = 0;
  // Records vary in length, so the next one can be found only by reading the lengths of this one.
  // On failure the cursor stays where it was.
  if (!ReadRecord(RecordPart::kFixed, record, next)) return false;
  m_Position = next;
  ++m_Index;
  return true;
}

bool ZipReader::ReadCurrent(ZipCentralRecord& record) {
  uint64_t end = 0;
  return m_HasCurrent && ReadRecord(RecordPart::kWhole, record, end);
}

// A name longer than `maxLength` is cut, not refused. The extra field is not read, so this also
// works for a record whose zip64 block is damaged.
bool ZipReader::ReadCurrentName(std::string& name, size_t maxLength) {
  ZipCentralRecord record;
  uint64_t end = 0;
  if (!m_HasCurrent || !ReadRecord(RecordPart::kName, record, end, maxLength)) return false;
  name = std::move(record.Name);
  return true;
}

bool ZipReader::ReadRecord(RecordPart part, ZipCentralRecord& record, uint64_t& end,
                           size_t nameLimit) {
  unsigned char fixed[kCentralFixedSize];
  uint16_t lengths[3];
  if (!ReadDirectory(m_Position, fixed, sizeof fixed) ||
      !DecodeCentralFixed(fixed, record, lengths)) {
    return false;
  }
  const uint64_t variableStart = m_Position + kCentralFixedSize;
  // For a record at 1000 with a name of 8 bytes, an extra field of 20 and no comment, the end is
  // 1000 + 46 + 28 = 1074.
  end = variableStart + uint64_t{lengths[0]} + lengths[1] + lengths[2];
  if (part == RecordPart::kName) {
    // Only the name's own bytes need to lie inside the directory.
    record.Name.assign(std::min<size_t>(lengths[0], nameLimit), '\0');
    return record.Name.empty() ||
           ReadDirectory(variableStart, record.Name.data(), record.Name.size());
  }
  if (end > m_DirectoryEnd) return false;
  if (part == RecordPart::kFixed) return true;
  std::string rest(end - variableStart, '\0');
  if (!rest.empty() && !ReadDirectory(variableStart, rest.data(), rest.size())) return false;
  record.Name = rest.substr(0, lengths[0]);
  record.Extra = rest.substr(lengths[0], lengths[1]);
  record.Comment = rest.substr(size_t{lengths[0]} + lengths[1]);
  // The raw fields are passed again because the markers are judged by them while the record's own
  // values are being replaced.
  return ApplyZip64Extra(record, GetU32(fixed + 24), GetU32(fixed + 20), GetU32(fixed + 42),
                         GetU16(fixed + 34));
}

bool ZipReader::OpenEntry(const std::string* password) {
  m_Entry.reset();
  // The entry is built aside and put into m_Entry only after every check, so a failed call leaves
  // no entry open.
  auto entry = std::make_unique<OpenData>();
  ZipCentralRecord& record = entry->Record;
  if (!ReadCurrent(record)) return false;
  // Only stored and deflated data can be delivered; bzip2 and the rest, and
  // encrypted entries without a password, are refused.
  const bool encrypted = (record.Flags & kFlagEncrypted) != 0;
  if ((record.Method != 0 && record.Method != Z_DEFLATED) || (encrypted && password == nullptr)) {
    return false;
  }
  unsigned char local[kLocalFixedSize];
  if (!ReadAt(record.LocalHeaderOffset, local, sizeof local)) return false;
  if (!IsEitherSignature(GetU32(local), kLocalSignature) || GetU16(local + 8) != record.Method ||
      GetU16(local + 26) != record.Name.size()) {
    return false;
  }
  // An entry with a data descriptor may have zeros in its local header, as its sizes and CRC
  // follow the data; then only the central record counts.
  if (!(record.Flags & kFlagDataDescriptor)) {
    const auto agrees = [](uint32_t local32, uint64_t central) {
      // The marker passes because the real size is in the local zip64 block, which is not
      // compared.
      return local32 == kSizeMarker32 || local32 == central;
    };
    if (GetU32(local + 14) != record.Crc || !agrees(GetU32(local + 18), record.CompressedSize) ||
        !agrees(GetU32(local + 22), record.UncompressedSize)) {
      return false;
    }
  }
  // The extra field's length must come from the local header, since it can differ from the central
  // one: a local zip64 block takes 20 bytes even when the central record needs none.
  uint64_t dataStart =
      record.LocalHeaderOffset + kLocalFixedSize + uint64_t{GetU16(local + 26)} + GetU16(local + 28);
  // The data lies before the central directory; sizes that claim otherwise
  // (or an impossible expansion) are not believed.
  if (dataStart > m_End.DirectoryOffset ||
      record.CompressedSize > m_End.DirectoryOffset - dataStart) {
    return false;
  }
  uint64_t compressed = record.CompressedSize;
  if (encrypted) {
    // The encryption header leads the data and counts in its compressed size.
    unsigned char header[kZipCryptoHeaderSize];
    if (compressed < sizeof header || !ReadAt(dataStart, header, sizeof header)) return false;
    entry->Keys = std::make_unique<ZipCryptoKeys>(*password);
    // Decrypting the header also brings the keys to the state in which the data was encrypted. Its
    // check bytes are not compared, so a wrong password shows only in Read, as bad deflate data or
    // a wrong CRC.
    entry->Keys->Decrypt(header, sizeof header);
    dataStart += sizeof header;
    compressed -= sizeof header;
  }
  // Compared after the encryption header was taken off. Stored data must match exactly; 10
  // deflated bytes may claim at most 10 * 1032 + 1024 = 11344.
  if (record.Method == 0 ? record.UncompressedSize != compressed
                         : record.UncompressedSize > compressed * kMaxDeflateRatio + kRatioSlack) {
    return false;
  }
  if (record.Method == Z_DEFLATED) {
    // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
    const int status = inflateInit2(&entry->Stream, -MAX_WBITS);
    // Memory that runs out is no fault of the file.
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) return false;
    entry->Inflating = true;
  }
  entry->DataPosition = dataStart;
  entry->CompressedLeft = compressed;
  entry->UncompressedLeft = record.UncompressedSize;
  entry->Crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  m_Entry = std::move(entry);
  return true;
}

// Replaces the whole input buffer, so it may be called only when its bytes are used up. Decrypting
// here, once per block and in file order, keeps the keys in step with the data.
bool ZipReader::Fill() {
  OpenData& e = *m_Entry;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(e.CompressedLeft, kReadBufferSize));
  if (count == 0 || !ReadAt(e.DataPosition, e.Input.data(), count)) return false;
  if (e.Keys != nullptr) e.Keys->Decrypt(e.Input.data(), count);
  e.DataPosition += count;
  e.CompressedLeft -= count;
  e.Stream.next_in = e.Input.data();
  e.Stream.avail_in = static_cast<uInt>(count);
  return true;
}

// Gives the number of bytes delivered, 0 at the end of the entry and -1 on failure, after which
// every further Read fails too. `length` must fit an int, the type of the result.
int ZipReader::Read(void* buffer, size_t length) {
  if (m_Entry == nullptr || m_Entry->Failed) return -1;
  OpenData& e = *m_Entry;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t produced = 0;
  const size_t wanted = std::min<size_t>(
      static_cast<size_t>(std::min<uint64_t>(e.UncompressedLeft, SIZE_MAX)), length);
  while (produced < wanted) {
    // Inflate may hold output after it took all the data in (a match still
    // being copied): only stored data need more from the file to go on.
    if (e.Stream.avail_in == 0 && (e.CompressedLeft > 0 || !e.Inflating) && !Fill()) {
      e.Failed = true;  // the file ended before the stored size was reached
      return -1;
    }
    const size_t step = wanted - produced;
    if (!e.Inflating) {
      const size_t n = std::min<size_t>(step, e.Stream.avail_in);
      std::memcpy(out + produced, e.Stream.next_in, n);
      e.Stream.next_in += n;
      e.Stream.avail_in -= static_cast<uInt>(n);
      produced += n;
      continue;
    }
    e.Stream.next_out = out + produced;
    // zlib counts in 32 bits, so a larger request is served in steps of at most 1 GiB.
    e.Stream.avail_out = static_cast<uInt>(std::min<size_t>(step, 1u << 30));
    const int status = inflate(&e.Stream, Z_SYNC_FLUSH);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();  // no fault of the file
    const size_t n = static_cast<size_t>(e.Stream.next_out - (out + produced));
    produced += n;
    const bool endedEarly = status == Z_STREAM_END && produced < wanted;
    // No progress with data left, or with none left in the file: the data
    // ended before the stored size.
    const bool stuck = status == Z_BUF_ERROR && (e.Stream.avail_in != 0 || e.CompressedLeft == 0);
    if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) || endedEarly || stuck) {
      e.Failed = true;
      return -1;
    }
  }
  e.Crc = static_cast<uint32_t>(crc32(e.Crc, out, static_cast<uInt>(produced)));
  e.UncompressedLeft -= produced;
  // The CRC can be judged only with the last byte. On a mismatch this call gives -1 although its
  // bytes are already in the buffer, and earlier calls have delivered theirs unchecked.
  if (e.UncompressedLeft == 0 && produced > 0 && e.Crc != e.Record.Crc) {
    e.Failed = true;
    return -1;
  }
  return static_cast<int>(produced);
}

// Tells only that all bytes were delivered; whether the CRC matched is for Read and CloseEntry to
// say.
bool ZipReader::AtEnd() const { return m_Entry != nullptr && m_Entry->UncompressedLeft == 0; }

bool ZipReader::CloseEntry() {
  if (m_Entry == nullptr) return false;
  // An entry left before its end is fine, as its CRC cannot be judged yet. For an empty entry this
  // is the only place where the CRC is compared.
  const bool ok = !m_Entry->Failed &&
                  (m_Entry->UncompressedLeft != 0 || m_Entry->Crc == m_Entry->Record.Crc);
  m_Entry.reset();
  return ok;
}

// Only releases resources. The central directory is written by Close, so a writer destroyed
// without it leaves an incomplete archive.
ZipWriter::~ZipWriter() {
  if (m_Deflating) deflateEnd(&m_Stream);
  if (m_File != nullptr) fclose(m_File);
}

bool ZipWriter::Open(const std::string& nativePath) {
  m_File = fopen(nativePath.c_str(), "wb");
  return m_File != nullptr;
}

void ZipWriter::NoteSystemError() {
  // Keeps the first error, since later ones are often its consequences. Must run right after the
  // failing call, before errno changes.
  if (m_SystemError == 0) m_SystemError = errno;
}

bool ZipWriter::Put(const void* bytes, size_t count) {
  if (m_File == nullptr || m_Failed) return false;
  if (count > 0 && fwrite(bytes, 1, count, m_File) != count) {
    NoteSystemError();
    m_Failed = true;
    return false;
  }
  // Counts appended bytes only and serves as the offset of the next header; patches that go back
  // in the file bypass it.
  m_Offset += count;
  return true;
}

bool ZipWriter::OpenEntry(const std::string& name, int level, uint16_t dosDate,
                          uint16_t dosTime, const std::string* password, uint32_t crc) {
  if (m_File == nullptr || name.size() > 0xFFFF) return false;
  // The result may be ignored: a failed entry sets m_Failed, so later writes and Close fail as
  // well.
  if (m_EntryOpen) CloseEntry();
  m_Current = ZipCentralRecord();
  m_Current.Name = name;
  m_Current.Method = level != 0 ? Z_DEFLATED : 0;
  m_Current.Flags = kFlagUtf8Name;
  // Bits 1 and 2 of the flags tell how hard deflate tried: 2 for maximum, 4 for fast, 6 for
  // fastest, 0 for normal. They only inform; inflating does not depend on them.
  if (level == 8 || level == 9) m_Current.Flags |= 2;
  if (level == 2) m_Current.Flags |= 4;
  if (level == 1) m_Current.Flags |= 6;
  m_Current.DosDate = dosDate;
  m_Current.DosTime = dosTime;
  // Nothing is written yet, but the header will land here, as the previous entry is closed and
  // this one writes its header first.
  m_Current.LocalHeaderOffset = m_Offset;
  m_Current.Crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  m_Keys.reset();
  m_EncryptionHeader.clear();
  if (password != nullptr) {
    // Ten random bytes, then the two high bytes of the CRC, which readers
    // check to tell a wrong password early.
    unsigned char header[kZipCryptoHeaderSize];
    if (!VyrSDK::FileIO::detail::FillRandomBytes(header, 10)) return false;
    header[10] = static_cast<unsigned char>(crc >> 16);
    header[11] = static_cast<unsigned char>(crc >> 24);
    m_Keys = std::make_unique<ZipCryptoKeys>(*password);
    // Encrypting the header advances the keys, so it must precede any data. The reader repeats the
    // same order.
    m_Keys->Encrypt(header, sizeof header);
    m_EncryptionHeader.assign(reinterpret_cast<const char*>(header), sizeof header);
    m_Current.Flags |= kFlagEncrypted;
    m_Current.CompressedSize = sizeof header;
    m_PromisedCrc = crc;
  }
  if (m_Current.Method == Z_DEFLATED) {
    m_Stream = z_stream{};
    if (deflateInit2(&m_Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return false;
    }
    m_Deflating = true;
  }
  m_HeaderWritten = false;
  m_LocalZip64 = false;
  m_Output.resize(kWriteBufferSize);  // kept from entry to entry
  m_OutputUsed = 0;
  m_EntryOpen = true;
  m_EntryFailed = false;
  return true;
}

bool ZipWriter::WriteHeaderOnce(bool sizesKnown) {
  if (m_HeaderWritten) return true;
  // Set before writing, so that a failed header is not tried a second time.
  m_HeaderWritten = true;
  // A header written before the sizes are known gets room for 64-bit sizes:
  // the entry may yet reach 4 GiB, and readers take the sizes from it.
  m_LocalZip64 = !sizesKnown;
  if (m_LocalZip64) m_Current.VersionNeeded = kVersionNeededZip64;
  if (Put(EncodeLocalHeader(m_Current, m_Alternative, m_LocalZip64)) && Put(m_EncryptionHeader)) {
    return true;
  }
  m_EntryFailed = true;
  return false;
}

bool ZipWriter::PutOutput() {
  // Encrypts in place, so a buffer may pass through here only once.
  if (m_Keys != nullptr) m_Keys->Encrypt(m_Output.data(), m_OutputUsed);
  return Put(m_Output.data(), m_OutputUsed);
}

bool ZipWriter::FlushOutput() {
  // The header goes out with the first full buffer (and is patched at the
  // end); an entry that never fills one gets its final header at once.
  if (!WriteHeaderOnce(false)) return false;
  const bool ok = PutOutput();
  m_Current.CompressedSize += m_OutputUsed;
  m_OutputUsed = 0;
  if (!ok) m_EntryFailed = true;
  return ok;
}

// Runs deflate until the given input is used up, or with Z_FINISH until the stream has ended. A
// full buffer is flushed at once, so each round starts with free space.
bool ZipWriter::Drain(int flush) {
  for (;;) {
    m_Stream.next_out = m_Output.data() + m_OutputUsed;
    m_Stream.avail_out = static_cast<uInt>(m_Output.size() - m_OutputUsed);
    const int status = deflate(&m_Stream, flush);
    m_OutputUsed = m_Output.size() - m_Stream.avail_out;
    if (status == Z_STREAM_ERROR) {
      m_EntryFailed = true;
      return false;
    }
    if (m_OutputUsed == m_Output.size() && !FlushOutput()) return false;
    // avail_out still has its value from before the flush. Zero means that deflate may hold more
    // output, so another round is needed even with all input taken.
    if (flush == Z_FINISH ? status == Z_STREAM_END
                          : m_Stream.avail_in == 0 && m_Stream.avail_out != 0) {
      return true;
    }
  }
}

bool ZipWriter::Write(const void* data, size_t count) {
  if (!m_EntryOpen || m_EntryFailed) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The CRC covers the plain bytes, before compression and encryption, just as the reader computes
  // it.
  m_Current.Crc = static_cast<uint32_t>(crc32_z(m_Current.Crc, bytes, count));
  m_Current.UncompressedSize += count;
  if (!m_Deflating) {
    while (count > 0) {
      const size_t n = std::min(count, m_Output.size() - m_OutputUsed);
      std::memcpy(m_Output.data() + m_OutputUsed, bytes, n);
      m_OutputUsed += n;
      bytes += n;
      count -= n;
      if (m_OutputUsed == m_Output.size() && !FlushOutput()) return false;
    }
    return true;
  }
  while (count > 0) {
    const size_t n = std::min<size_t>(count, 1u << 30);
    // The cast only satisfies zlib's older pointer type; deflate does not write to its input.
    m_Stream.next_in = const_cast<unsigned char*>(bytes);
    m_Stream.avail_in = static_cast<uInt>(n);
    if (!Drain(Z_NO_FLUSH)) return false;
    bytes += n;
    count -= n;
  }
  return true;
}

bool ZipWriter::CloseEntry() {
  if (!m_EntryOpen) return false;
  m_EntryOpen = false;
  if (m_Deflating) {
    m_Stream.next_in = nullptr;
    m_Stream.avail_in = 0;
    // The result is not needed, since Drain sets m_EntryFailed whenever it fails.
    if (!m_EntryFailed) Drain(Z_FINISH);
    if (m_Stream.data_type == Z_TEXT) m_Current.InternalAttributes = 1;
    deflateEnd(&m_Stream);
    m_Deflating = false;
  }
  // The CRC given to OpenEntry is already in the encryption header and cannot be changed any more,
  // so data that do not match it spoil the entry.
  if (m_Keys != nullptr && m_Current.Crc != m_PromisedCrc) m_EntryFailed = true;
  // Read only after Drain, which may itself have written the header by filling the buffer.
  const bool patch = m_HeaderWritten;
  if (!m_EntryFailed && !patch) {
    // The whole entry is still in the buffer: its size is now final, so the header goes out
    // complete and needs no patch.
    m_Current.CompressedSize += m_OutputUsed;
    if (WriteHeaderOnce(true) && !PutOutput()) m_EntryFailed = true;
  } else if (!m_EntryFailed) {
    FlushOutput();
  }
  const uint64_t end = m_Offset;
  if (!m_EntryFailed && patch) {
    const uint64_t header = m_Current.LocalHeaderOffset;
    const auto patchAt = [this](uint64_t position, const std::string& bytes) {
      if (SeekTo(m_File, position) && fwrite(bytes.data(), 1, bytes.size(), m_File) == bytes.size()) return true;
      NoteSystemError();
      return false;
    };
    bool patched = patchAt(header + 14, EncodeLocalSizes(m_Current, m_LocalZip64));
    if (m_LocalZip64) {
      // The values start after the fixed part, the name and the block's id and size. For a name of
      // 5 bytes that is header + 30 + 5 + 4 = header + 39.
      patched = patched && patchAt(header + kLocalFixedSize + m_Current.Name.size() + 4,
                                   EncodeLocalZip64Sizes(m_Current));
    }
    // Back to the end of the data, or the next entry would overwrite what follows the patched
    // header.
    if (!patched || !SeekTo(m_File, end)) m_EntryFailed = true;
  }
  if (m_EntryFailed) {
    // Part of the entry may already be in the file, so the archive as a whole counts as failed.
    m_Failed = true;
    return false;
  }
  m_Records.push_back(m_Current);
  return true;
}

bool ZipWriter::Close() {
  if (m_File == nullptr) return false;
  if (m_EntryOpen) CloseEntry();
  const uint64_t directoryOffset = m_Offset;
  for (const ZipCentralRecord& record : m_Records) Put(EncodeCentralRecord(record, m_Alternative));
  // The size is worked out after the loop, when m_Offset has moved past the last record. Results
  // of Put are not looked at here because m_Failed keeps them for the return value.
  Put(EncodeEndRecords(m_Records.size(), m_Offset - directoryOffset, directoryOffset,
                       m_Alternative));
  const bool flushed = fflush(m_File) == 0;
  if (!flushed) NoteSystemError();
  const bool closed = fclose(m_File) == 0;
  if (!closed) NoteSystemError();
  // Cleared even when fclose failed, as the handle is gone either way and the destructor must not
  // close it again.
  m_File = nullptr;
  return flushed && closed && !m_Failed;
}

}  // namespace VyrSAX::detail
