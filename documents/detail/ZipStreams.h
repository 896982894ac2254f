#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "documents/detail/ZipCrypto.h"
#include "documents/detail/ZipRecords.h"

// The zip layer under MZipArchive: one archive file open for reading or for
// writing, one entry open at a time. Nothing here raises; failures are bool
// results (or -1 from ZipReader::Read).
namespace VyrSAX::detail {

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the file and checks its end records; false when it is no archive.
  bool Open(const std::string& nativePath);

  bool GoToFirst();
  // False at the last entry or when the current record cannot be read; the
  // current entry is then unchanged.
  bool GoToNext();
  bool HasCurrent() const { return m_HasCurrent; }
  bool AtLast() const { return m_Index + 1 >= m_End.Entries; }
  uint64_t CurrentIndex() const { return m_Index; }
  uint64_t CurrentPosition() const { return m_Position; }
  void SetCurrent(uint64_t index, uint64_t position);

  // The current central record, whole and with zip64 values applied.
  bool ReadCurrent(ZipCentralRecord& record);
  // At most `maxLength` bytes of the current entry's stored name.
  bool ReadCurrentName(std::string& name, size_t maxLength);

  // Opens the current entry's data; false when the entry cannot be read
  // (method other than stored or deflate, encrypted without a password given,
  // local header that disagrees, sizes that do not fit the file). An
  // encrypted entry is decrypted with `password`; its header's check byte is
  // not compared, so a wrong password shows as corrupt data or a CRC
  // mismatch. An entry that is not encrypted is read as it is. Memory that
  // runs out (here and in Read) throws std::bad_alloc.
  bool OpenEntry(const std::string* password = nullptr);
  bool EntryOpen() const { return m_Entry != nullptr; }
  // Up to `length` bytes; 0 at the end, -1 on corrupt or short data or a CRC
  // mismatch found when the last byte was delivered.
  int Read(void* buffer, size_t length);
  bool AtEnd() const;
  // False when the entry was read whole and its CRC does not match.
  bool CloseEntry();

 private:
  struct OpenData;
  enum class RecordPart { kFixed, kName, kWhole };

  // Reads the central record at the current position as far as `part`
  // asks; every read of a central record goes through here. kFixed: its
  // fixed fields (sizes, offset and disk as stored); kName: those and at most
  // `nameLimit` bytes of its stored name; kWhole: the whole record with the
  // zip64 values applied. `end` gets the position right after the record.
  // False when what is asked cannot be read, the signature is wrong, or
  // (kFixed, kWhole) the record runs past the directory.
  bool ReadRecord(RecordPart part, ZipCentralRecord& record, uint64_t& end,
                  size_t nameLimit = SIZE_MAX);

  bool ReadAt(uint64_t position, void* buffer, size_t count);
  // Central directory bytes, from memory when the directory was loaded.
  bool ReadDirectory(uint64_t position, void* buffer, size_t count);
  bool FindEnd(uint32_t pkSignature, bool eitherForm, size_t recordSize, uint64_t& position);
  bool ReadEndInfo();
  bool Fill();

  FILE* m_File = nullptr;
  uint64_t m_FileSize = 0;
  ZipEndInfo m_End;
  uint64_t m_DirectoryEnd = 0;
  std::string m_Directory;  // the whole directory when it is not huge
  bool m_HasCurrent = false;
  uint64_t m_Index = 0;
  uint64_t m_Position = 0;
  std::unique_ptr<OpenData> m_Entry;
};

class ZipWriter {
 public:
  explicit ZipWriter(bool alternative) : m_Alternative(alternative) {}
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool Open(const std::string& nativePath);
  // Closes an open entry first; deflate for a level other than 0. With a
  // password the entry is encrypted: `crc` must be the CRC-32 of the data
  // that will be written (its two high bytes end the encryption header), and
  // an entry whose data turns out otherwise fails to close.
  bool OpenEntry(const std::string& name, int level, uint16_t dosDate, uint16_t dosTime,
                 const std::string* password = nullptr, uint32_t crc = 0);
  bool EntryOpen() const { return m_EntryOpen; }
  bool Write(const void* data, size_t count);
  // Compresses the rest, patches the local header; false when any of the
  // entry's data failed to reach the file.
  bool CloseEntry();
  // Open entry, central directory, end records, file closed; false when
  // anything written since Open failed.
  bool Close();
  // The system's error number of the first write to the file that failed
  // (a full disk: ENOSPC); 0 while none failed.
  int SystemError() const { return m_SystemError; }

 private:
  void NoteSystemError();
  bool Put(const void* bytes, size_t count);
  bool Put(const std::string& bytes) { return Put(bytes.data(), bytes.size()); }
  bool Drain(int flush);
  bool WriteHeaderOnce(bool sizesKnown);
  bool FlushOutput();
  // Puts the buffered output, encrypted when the entry is.
  bool PutOutput();

  FILE* m_File = nullptr;
  bool m_Alternative;
  bool m_Failed = false;
  int m_SystemError = 0;
  uint64_t m_Offset = 0;
  std::vector<ZipCentralRecord> m_Records;

  bool m_EntryOpen = false;
  bool m_HeaderWritten = false;  // the local header waits while the data fits the buffer
  bool m_LocalZip64 = false;     // the header went out before the sizes were known
  bool m_EntryFailed = false;
  bool m_Deflating = false;
  ZipCentralRecord m_Current;
  z_stream m_Stream{};
  std::vector<unsigned char> m_Output;
  size_t m_OutputUsed = 0;
  std::unique_ptr<ZipCryptoKeys> m_Keys;  // the running keys of an encrypted entry
  std::string m_EncryptionHeader;         // its 12 encrypted header bytes
  uint32_t m_PromisedCrc = 0;
};

}  // namespace VyrSAX::detail
