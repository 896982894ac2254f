#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Zip archives (PKWARE APPNOTE) with raw deflate or stored entries, zip64
// sizes and offsets, and one addition of ours: the local, central and end
// records may carry "QZ" in place of "PK" as their first two signature bytes.
// Readers accept both; a writer constructed with the alternative-signature
// flag writes "QZ". Entry names are narrow (UTF-8) byte strings; file paths
// are wide. Every stored integer is little-endian.
namespace VyrSAX {

namespace detail {
class ZipReader;
class ZipWriter;
}  // namespace detail

struct MZipEntryInfo {
  std::string Name;  // the stored name bytes as they are
  uint64_t UncompressedSize = 0;
  uint64_t CompressedSize = 0;
  std::wstring WideName;  // from a Unicode path extra field; otherwise left as it was
  uint16_t Flags = 0;    // general-purpose flags; bit 0: encrypted
  uint16_t DosDate = 0;  // date and time as stored (DOS fields, local time)
  uint16_t DosTime = 0;
};

// An entry opened by OpenEntry (reading) or CreateEntry (writing).
struct MZipEntryHandle {
  const void* Archive = nullptr;  // the reader or writer the entry belongs to
  std::string Name;
};

// One archive open for reading or for writing at a time. The bool operations
// report failure and keep the archive usable; OpenEntry, CreateEntry,
// ReadFromEntry and WriteToEntry raise MZipArchiveError structs.
class MZipArchive {
 public:
  explicit MZipArchive(bool alternativeSignatures = false);
  virtual ~MZipArchive();
  MZipArchive(const MZipArchive&) = delete;
  MZipArchive& operator=(const MZipArchive&) = delete;

  // Reads the central directory and makes the first entry current; drops the
  // entry list. False when the file cannot be opened or is not a valid
  // archive, and when two entries have names that match (as LocateEntry
  // compares them): other tools would read another entry of the name than
  // this one. OpenProblem() then says so.
  bool OpenRead(const wchar_t* path);
  // Why the last OpenRead refused a file that is an archive; empty otherwise.
  const std::wstring& OpenProblem() const { return m_OpenProblem; }
  // Creates the archive file anew ("wb"); false when it cannot be created.
  bool OpenWrite(const wchar_t* path);
  // A writer finishes the archive (open entry, central directory, end
  // records) and answers whether everything written since OpenWrite reached
  // the file; a reader closes an open entry and the file and answers true;
  // nothing open: false.
  bool Close();

  // Entry names are compared over their first 256 bytes, ASCII letters
  // without regard to case; the search starts at the current entry and wraps.
  bool LocateEntry(const char* name);
  bool GetCurrentEntryInfo(MZipEntryInfo& info);
  // Fills the entry list in directory order (unreadable entries skipped);
  // false when the archive has no first entry.
  bool LoadEntryList();
  // The list made by LoadEntryList; null before.
  const std::vector<MZipEntryInfo>* GetEntryList() const { return m_EntryList.get(); }

  // Opens the named entry for reading; MFileNotFound (name as detail) when it
  // is absent or cannot be read: unknown method (bzip2 included), encrypted,
  // or sizes that do not fit the file.
  MZipEntryHandle OpenEntry(const char* name);
  // Up to `length` decompressed bytes; 0 at the end. A read error, data that
  // disagrees with the stored sizes, or a CRC mismatch at the end raise MDeflate.
  int ReadFromEntry(MZipEntryHandle& entry, void* buffer, int length);
  // True when every byte of the open read entry has been delivered; false
  // when no entry is open.
  bool AtEntryEnd(const MZipEntryHandle& entry);

  // Opens a new entry for writing: deflate unless `level` is 0, then stored;
  // time and date all zero. MFileNotCreated (name) when it fails.
  MZipEntryHandle CreateEntry(const char* name, int level);
  // MInflate (entry name) when compressing or writing fails.
  void WriteToEntry(MZipEntryHandle& entry, const void* data, int length);

  // Closes the entry the handle refers to: a write entry gets its sizes and
  // CRC (false when any of its data failed to reach the file); a read entry
  // answers false on a CRC mismatch after it was read whole. False when the
  // handle refers to no open entry.
  bool CloseEntry(MZipEntryHandle& entry);

  // Copies a file into a new entry named `entryName` (stored as UTF-8):
  // deflate at zlib level `level` (-1 zlib's default), stored for 0. The
  // entry is dated with the file's modification time in local time, or the
  // zero date for a file from before 1980. With a password (its bytes as
  // they are) the entry is encrypted the traditional PKWARE way. False on
  // every failure, nothing raised; an entry left open by a failed copy is
  // closed.
  bool AddFile(const wchar_t* path, const wchar_t* entryName, int level,
               const char* password = nullptr);

  // Makes the entry `entryName` current (LocateEntry) and extracts it with
  // ExtractCurrentEntry. MFileNotFound (entry name) when there is none.
  void ExtractEntry(const char* entryName, const wchar_t* outputPath,
                    const char* password = nullptr);
  // Extracts the current entry of an archive open for reading into the file
  // `outputPath`; `entryName` only labels errors. An output path that is
  // empty or ends with '/' or '\' names a folder: true when something
  // exists there or the folder could be made (with its parents). Otherwise
  // missing parent folders are made, the file is written (an existing one
  // truncated) and given the entry's date as its access and modification
  // time. Raises MFileNotFound when the entry cannot be opened (encrypted
  // and no password), MDeflate when the output cannot be created or the
  // data is corrupt, short or fails its CRC (a wrong password shows so);
  // the output file is deleted first.
  bool ExtractCurrentEntry(const char* entryName, const wchar_t* outputPath,
                           const char* password = nullptr);
  // Loads the entry list when it is not loaded, makes entry `index` (in
  // directory order) current and fills `info`. False for an index that is
  // not below the number of entries, or when either step fails.
  bool GetEntryInfoByIndex(size_t index, MZipEntryInfo& info);

  bool AlternativeSignatures() const { return m_AlternativeSignatures; }
  // The path of the archive last opened for writing, and the system's error
  // number of the first of its writes that failed (0 while none did; kept
  // after Close until the next OpenWrite).
  const std::wstring& WritePath() const { return m_WritePath; }
  int WriteSystemError() const;
  // The system's error number of the output file the last extraction could
  // not make or write (ENOSPC, EFBIG, ...), which its MDeflate does not
  // tell from damaged data; 0 when the archive's data was at fault, or
  // nothing failed.
  int ExtractSystemError() const { return m_ExtractError; }

 private:
  std::unique_ptr<detail::ZipReader> m_Reader;
  std::unique_ptr<detail::ZipWriter> m_Writer;
  bool m_AlternativeSignatures;
  std::unique_ptr<std::vector<MZipEntryInfo>> m_EntryList;
  std::wstring m_OpenProblem;
  std::wstring m_WritePath;
  int m_ExtractError = 0;
  int m_ClosedWriteError = 0;
};

}  // namespace VyrSAX
