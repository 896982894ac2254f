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

  // Copies a file into a new entry named `entryName` (stored as UTF-8).
  bool AddFile(const wchar_t* path, const wchar_t* entryName, int level);

  bool AlternativeSignatures() const { return m_AlternativeSignatures; }

 private:
  std::unique_ptr<detail::ZipReader> m_Reader;
  std::unique_ptr<detail::ZipWriter> m_Writer;
  bool m_AlternativeSignatures;
  std::unique_ptr<std::vector<MZipEntryInfo>> m_EntryList;
  std::wstring m_OpenProblem;
};

}  // namespace VyrSAX
