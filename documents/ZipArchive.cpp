/*
 * Reads and writes zip archives through a ZipReader or a ZipWriter, from single chunks of an entry
 * up to whole files on disk. Opening either way first closes what was open, so at most one of the
 * two exists at a time. Reading revolves around the reader's current entry: LocateEntry moves it,
 * and opening, info and extraction act on wherever it stands. A handle carries the address of the
 * reader or writer that made it, and the calls that take one compare this address before they use
 * it.
 */
#include "documents/ZipArchive.h"

#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/ZipStreams.h"

namespace VyrSAX {
namespace {

namespace ZipError = VyrSDK::FileIO::MZipArchiveError;

// Serves both as the limit given to ReadCurrentName and as the cut in NameKey, so the duplicate
// check and the lookup judge names alike.
constexpr size_t kNameCompareLength = 256;
// Upper bound of the copy buffers; a smaller file or entry gets a buffer of its own size.
constexpr size_t kAddFileChunk = 131072;

// A null path gives an empty string, which the callers treat as a failure to open.
std::string NativeOf(const wchar_t* path) {
  if (path == nullptr) return {};
  return detail::ToNativePath(path).string();
}

std::wstring Detail(const std::string& name) { return Utf8ToWString(name); }

// Names compare as C strings over their first 256 bytes; a to z match A to Z.
// Two names match exactly when their keys are equal.
std::string NameKey(std::string name) {
  name.resize(std::min(name.size(), kNameCompareLength));
  // Assigning from c_str() ends the name at its first zero byte, so a stored "ab", zero, "c" has
  // the key "AB".
  name = name.c_str();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool NamesMatch(const std::string& stored, const char* wanted) {
  // A wanted name longer than 256 bytes matches nothing; without this test its cut key could equal
  // that of a shorter stored name.
  return std::string(wanted).size() <= kNameCompareLength && NameKey(stored) == NameKey(wanted);
}

// A name that the directory holds twice (as NamesMatch compares), as its
// first entry stores it; none when every name is unique.
std::optional<std::string> RepeatedName(detail::ZipReader& reader) {
  // The index breaks ties because std::sort keeps no order among equals. With "a.txt" at 0 and
  // "A.TXT" at 3, both keyed "A.TXT", adjacent_find stops at index 0 and the answer is "a.txt".
  struct Key {
    std::string key;
    uint64_t index;
    std::string name;
    bool operator<(const Key& other) const {
      return key != other.key ? key < other.key : index < other.index;
    }
  };
  std::vector<Key> keys;
  for (bool more = reader.GoToFirst(); more; more = reader.GoToNext()) {
    std::string name;
    // Entries whose name cannot be read are left out, as LocateEntry passes over them too.
    if (reader.ReadCurrentName(name, kNameCompareLength)) keys.push_back({NameKey(name), reader.CurrentIndex(), name});
  }
  std::sort(keys.begin(), keys.end());
  const auto same = std::adjacent_find(keys.begin(), keys.end(),
                                       [](const Key& a, const Key& b) { return a.key == b.key; });
  // The walk moved the current entry; OpenRead promises the first one.
  reader.GoToFirst();
  if (same == keys.end()) return std::nullopt;
  return same->name;
}

}  // namespace

MZipArchive::MZipArchive(bool alternativeSignatures)
    : m_AlternativeSignatures(alternativeSignatures) {}

MZipArchive::~MZipArchive() {
  // Reached also as a failure leaves the writer (memory that ran out as an
  // entry was added): the end records that cannot be made then are left
  // out of a file its caller abandons, and nothing throws from here.
  try {
    Close();
  } catch (...) {
  }
}

bool MZipArchive::OpenRead(const wchar_t* path) {
  Close();
  m_EntryList.reset();
  m_OpenProblem.clear();
  // Kept local until every check has passed, so a refused file leaves m_Reader null and later read
  // calls fail cleanly.
  auto reader = std::make_unique<detail::ZipReader>();
  const std::string native = NativeOf(path);
  if (native.empty() || !reader->Open(native)) return false;
  if (const auto repeated = RepeatedName(*reader)) {
    m_OpenProblem = L"two entries are named " + Detail(*repeated);
    return false;
  }
  m_Reader = std::move(reader);
  return true;
}

bool MZipArchive::OpenWrite(const wchar_t* path) {
  Close();
  m_WritePath = path != nullptr ? path : L"";
  // WriteSystemError falls back to this value while no writer exists, so the number of an earlier
  // archive must not linger.
  m_ClosedWriteError = 0;
  auto writer = std::make_unique<detail::ZipWriter>(m_AlternativeSignatures);
  const std::string native = NativeOf(path);
  if (native.empty() || !writer->Open(native)) return false;
  m_Writer = std::move(writer);
  return true;
}

int MZipArchive::WriteSystemError() const {
  return m_Writer != nullptr ? m_Writer->SystemError() : m_ClosedWriteError;
}

bool MZipArchive::Close() {
  if (m_Writer != nullptr) {
    const bool ok = m_Writer->Close();
    // Taken after the writer's Close, which still writes records and may fail itself, and before
    // the writer that holds the number is destroyed.
    m_ClosedWriteError = m_Writer->SystemError();
    m_Writer.reset();
    return ok;
  }
  if (m_Reader != nullptr) {
    m_Reader.reset();
    return true;
  }
  return false;
}

bool MZipArchive::LocateEntry(const char* name) {
  if (m_Reader == nullptr || !m_Reader->HasCurrent() || name == nullptr) return false;
  // The index tells when the search has come full circle; the position is needed as well to return
  // to this entry.
  const uint64_t startIndex = m_Reader->CurrentIndex();
  const uint64_t startPosition = m_Reader->CurrentPosition();
  for (;;) {
    std::string stored;
    // The current entry is tested before any move, so asking for the name that is already current
    // leaves the reader where it is.
    if (m_Reader->ReadCurrentName(stored, kNameCompareLength) && NamesMatch(stored, name)) {
      return true;
    }
    // After the last entry the search goes on with the first.
    if (m_Reader->AtLast()) {
      m_Reader->GoToFirst();
    } else if (!m_Reader->GoToNext()) {
      // A step that fails midway puts back the entry that was current before the call.
      m_Reader->SetCurrent(startIndex, startPosition);
      return false;
    }
    // With three entries and a start at 1, the search tests 1, 2 and 0, arrives at 1 again and
    // gives up. A miss therefore leaves the current entry unchanged.
    if (m_Reader->CurrentIndex() == startIndex) return false;
  }
}

bool MZipArchive::GetCurrentEntryInfo(MZipEntryInfo& info) {
  if (m_Reader == nullptr) return false;
  detail::ZipCentralRecord record;
  if (!m_Reader->ReadCurrent(record)) return false;
  info.Name = record.Name;
  info.UncompressedSize = record.UncompressedSize;
  info.CompressedSize = record.CompressedSize;
  info.Flags = record.Flags;
  info.DosDate = record.DosDate;
  info.DosTime = record.DosTime;
  std::string unicodeName;
  // WideName changes only when this succeeds, so a caller that reuses one info for several entries
  // has to clear it between calls.
  if (detail::ReadUnicodePath(record.Extra, record.Name, unicodeName)) {
    info.WideName = Utf8ToWString(unicodeName);
  }
  return true;
}

bool MZipArchive::LoadEntryList() {
  if (m_Reader == nullptr) return false;
  // The walk below uses the same current entry as every other call, so the caller's place is noted
  // here and restored at the end.
  const bool hadCurrent = m_Reader->HasCurrent();
  const uint64_t index = m_Reader->CurrentIndex();
  const uint64_t position = m_Reader->CurrentPosition();
  if (!m_Reader->GoToFirst()) return false;
  // Built aside and stored only when complete; an archive without a first entry leaves the
  // previous list in place.
  auto list = std::make_unique<std::vector<MZipEntryInfo>>();
  do {
    MZipEntryInfo info;
    if (GetCurrentEntryInfo(info)) list->push_back(std::move(info));
  } while (m_Reader->GoToNext());
  m_EntryList = std::move(list);
  if (hadCurrent) m_Reader->SetCurrent(index, position);
  return true;
}

MZipEntryHandle MZipArchive::OpenEntry(const char* name) {
  const std::string entryName = name != nullptr ? name : "";
  // LocateEntry answers false when there is no reader, so the second operand runs only with a live
  // one.
  if (!LocateEntry(entryName.c_str()) || !m_Reader->OpenEntry()) {
    throw ZipError::MFileNotFound(Detail(entryName));
  }
  // The handle borrows the reader's address for comparison and does not keep the reader alive.
  return MZipEntryHandle{m_Reader.get(), entryName};
}

int MZipArchive::ReadFromEntry(MZipEntryHandle& entry, void* buffer, int length) {
  // A handle made for writing, or any use while no reader is open, ends here. A negative length
  // must be stopped before the cast to size_t, which would turn it into a huge count.
  if (m_Reader == nullptr || entry.Archive != m_Reader.get() || length < 0) {
    throw ZipError::MDeflate(Detail(entry.Name));
  }
  const int count = m_Reader->Read(buffer, static_cast<size_t>(length));
  if (count < 0) throw ZipError::MDeflate(Detail(entry.Name));
  return count;
}

bool MZipArchive::AtEntryEnd(const MZipEntryHandle& entry) {
  return m_Reader != nullptr && entry.Archive == m_Reader.get() && m_Reader->AtEnd();
}

MZipEntryHandle MZipArchive::CreateEntry(const char* name, int level) {
  const std::string entryName = name != nullptr ? name : "";
  if (m_Writer == nullptr ||
      !m_Writer->OpenEntry(entryName, level, detail::DosDate(0, 0, 0), detail::DosTime(0, 0, 0))) {
    throw ZipError::MFileNotCreated(Detail(entryName));
  }
  return MZipEntryHandle{m_Writer.get(), entryName};
}

void MZipArchive::WriteToEntry(MZipEntryHandle& entry, const void* data, int length) {
  // The tests run left to right, so Write is reached only with a live writer, a handle of its own
  // and a length that survives the cast.
  if (m_Writer == nullptr || entry.Archive != m_Writer.get() || length < 0 ||
      !m_Writer->Write(data, static_cast<size_t>(length))) {
    throw ZipError::MInflate(Detail(entry.Name));
  }
}

bool MZipArchive::CloseEntry(MZipEntryHandle& entry) {
  if (m_Writer != nullptr && entry.Archive == m_Writer.get()) {
    // EntryOpen is asked first so that closing the same handle twice answers false the second
    // time.
    return m_Writer->EntryOpen() && m_Writer->CloseEntry();
  }
  if (m_Reader != nullptr && entry.Archive == m_Reader.get()) return m_Reader->CloseEntry();
  return false;
}

bool MZipArchive::AddFile(const wchar_t* path, const wchar_t* entryName, int level,
                          const char* password) {
  if (m_Writer == nullptr || path == nullptr || entryName == nullptr) return false;
  const std::string native = NativeOf(path);
  if (native.empty()) return false;
  FILE* file = fopen(native.c_str(), "rb");
  if (file == nullptr) return false;
  // The file is already open at this point, so each early return from here on has to close it.
  const std::string name = WStringToUtf8(entryName, kUpToTerminator);
  if (name.empty()) {
    fclose(file);
    return false;
  }
  uint16_t date = detail::DosDate(0, 0, 0);
  uint16_t time = detail::DosTime(0, 0, 0);
  size_t chunk = kAddFileChunk;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0) {
    // A file of 300000 bytes is read as 131072, 131072 and 37856, and the short read ends the
    // loop. One of 500 bytes gets a chunk of 500: the first read fills it and a second, returning
    // 0, ends the loop.
    chunk = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(status.st_size), chunk));
    struct tm local {};
    // The DOS year field counts from 1980, so an earlier year cannot be stored and the zero date
    // stays.
    if (localtime_r(&status.st_mtime, &local) != nullptr && local.tm_year + 1900 >= 1980) {
      date = detail::DosDate(local.tm_year, local.tm_mon, local.tm_mday);
      time = detail::DosTime(local.tm_hour, local.tm_min, local.tm_sec);
    }
  }
  // At least one byte, so data() is a real pointer: zlib's CRC functions take a null buffer as a
  // request for the start value.
  std::vector<unsigned char> buffer(std::max<size_t>(chunk, 1));
  // An empty file has a chunk of 0, for which "count < chunk" can't become true; the loops then
  // end on their "count == 0" test.
  const auto readChunk = [&] { return chunk == 0 ? 0 : fread(buffer.data(), 1, chunk, file); };
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  std::string key;
  // Only a null password means none; an empty string is still handed to the writer as a key.
  if (password != nullptr) {
    // The encryption header needs the CRC before the data is written.
    key = password;
    for (;;) {
      const size_t count = readChunk();
      if (ferror(file)) {
        fclose(file);
        return false;
      }
      crc = static_cast<uint32_t>(crc32_z(crc, buffer.data(), count));
      if (count < chunk || count == 0) break;
    }
    // The copy below has to deliver the same bytes the CRC was taken over; rewind also clears the
    // end-of-file mark of the first pass.
    rewind(file);
  }
  if (!m_Writer->OpenEntry(name, level, date, time, password != nullptr ? &key : nullptr, crc)) {
    fclose(file);
    return false;
  }
  bool ok = true;
  for (;;) {
    const size_t count = readChunk();
    // A short count alone does not tell an error from the end of the file, so ferror is asked
    // before the count is judged.
    if (ferror(file) || (count > 0 && !m_Writer->Write(buffer.data(), count))) {
      ok = false;
      break;
    }
    if (count < chunk || count == 0) break;
  }
  fclose(file);
  // Called on its own line rather than after "ok &&", since a failed copy must close its entry
  // too.
  const bool closed = m_Writer->CloseEntry();
  return ok && closed;
}

namespace {

bool EndsWithSeparator(const std::wstring& path) {
  return path.empty() || path.back() == L'/' || path.back() == L'\\';
}

// The entry's DOS date and time taken as local time (whether daylight-saving
// time is in force is left to the time zone rules), as the access and
// modification time of the open file.
bool SetFileTimeFromEntry(int fd, uint16_t dosDate, uint16_t dosTime) {
  struct tm local {};
  local.tm_sec = (dosTime & 0x1F) * 2;
  local.tm_min = (dosTime >> 5) & 0x3F;
  local.tm_hour = dosTime >> 11;
  local.tm_mday = dosDate & 0x1F;
  // tm_mon counts from 0 and the stored month from 1. An all-zero date thus yields month -1 and
  // day 0, which mktime normalizes to the last day of November 1979.
  local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  local.tm_year = (dosDate >> 9) + 80;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return futimens(fd, times) == 0;
}

}  // namespace

void MZipArchive::ExtractEntry(const char* entryName, const wchar_t* outputPath,
                               const char* password) {
  const std::string name = entryName != nullptr ? entryName : "";
  if (!LocateEntry(name.c_str())) throw ZipError::MFileNotFound(Detail(name));
  ExtractCurrentEntry(name.c_str(), outputPath, password);
}

bool MZipArchive::ExtractCurrentEntry(const char* entryName, const wchar_t* outputPath,
                                      const char* password) {
  const std::string name = entryName != nullptr ? entryName : "";
  const std::wstring output = outputPath != nullptr ? outputPath : L"";
  std::error_code ec;
  // Cleared on entry so that ExtractSystemError speaks of this extraction and not of an earlier
  // one.
  m_ExtractError = 0;
  if (EndsWithSeparator(output)) {
    const std::filesystem::path folder = detail::ToNativePath(output);
    // symlink_status looks at the link itself, so even a link that leads nowhere counts as
    // existing. The folder case returns without opening the entry.
    if (output.empty() || std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
      return true;
    }
    std::filesystem::create_directories(folder, ec);
    return !ec;
  }
  const std::filesystem::path target = detail::ToNativePath(output);
  if (target.empty()) throw ZipError::MDeflate(Detail(name));
  // A failure here is not tested, as the fopen below then fails and records the system's error.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);

  const std::string key = password != nullptr ? password : "";
  // The entry is opened before the output, because "wb" would already have emptied an existing
  // file when the entry turns out to be unreadable.
  if (m_Reader == nullptr || !m_Reader->HasCurrent() ||
      !m_Reader->OpenEntry(password != nullptr ? &key : nullptr)) {
    throw ZipError::MFileNotFound(Detail(name));
  }
  FILE* file = fopen(target.c_str(), "wb");
  if (file == nullptr) {
    // errno is saved before CloseEntry, which may change it.
    m_ExtractError = errno != 0 ? errno : EIO;
    m_Reader->CloseEntry();
    throw ZipError::MDeflate(Detail(name));
  }
  MZipEntryInfo info;
  const bool dated = GetCurrentEntryInfo(info);
  // The stated size can only shrink the buffer, never raise it above kAddFileChunk. An empty entry
  // still gets one byte, for the read that finds the end.
  const size_t chunk = static_cast<size_t>(
      std::max<uint64_t>(std::min<uint64_t>(info.UncompressedSize, kAddFileChunk), 1));
  std::vector<unsigned char> buffer(chunk);
  bool failed = false;
  for (;;) {
    const int count = m_Reader->Read(buffer.data(), chunk);
    if (count < 0) {
      failed = true;
      break;
    }
    if (count == 0) break;
    if (fwrite(buffer.data(), 1, static_cast<size_t>(count), file) != static_cast<size_t>(count)) {
      failed = true;
      m_ExtractError = errno != 0 ? errno : EIO;
      break;
    }
  }
  // Times are set once the data is flushed: a later write would change them.
  if (fflush(file) != 0) {
    failed = true;
    // The first error number wins, since later failures may only follow from it.
    if (m_ExtractError == 0) m_ExtractError = errno != 0 ? errno : EIO;
  }
  if (!failed && dated) SetFileTimeFromEntry(fileno(file), info.DosDate, info.DosTime);
  if (fclose(file) != 0) {
    failed = true;
    if (m_ExtractError == 0) m_ExtractError = errno != 0 ? errno : EIO;
  }
  // Asked before CloseEntry, as a closed entry no longer counts as read to its end.
  const bool complete = m_Reader->AtEnd();
  const bool crcOk = m_Reader->CloseEntry();
  if (failed || !complete || !crcOk) {
    std::filesystem::remove(target, ec);
    throw ZipError::MDeflate(Detail(name));
  }
  return true;
}

bool MZipArchive::GetEntryInfoByIndex(size_t index, MZipEntryInfo& info) {
  if (m_Reader == nullptr) return false;
  if (m_EntryList == nullptr && !LoadEntryList()) return false;
  if (index >= m_EntryList->size()) return false;
  // The list holds no positions, so the entry is found again by its name. This leads to the right
  // one because OpenRead refuses archives in which two names match.
  const std::string name = (*m_EntryList)[index].Name;
  return LocateEntry(name.c_str()) && GetCurrentEntryInfo(info);
}

}  // namespace VyrSAX
