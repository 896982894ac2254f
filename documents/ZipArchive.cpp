#include "documents/ZipArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/ZipStreams.h"

namespace VyrSAX {
namespace {

namespace ZipError = VyrSDK::FileIO::MZipArchiveError;

constexpr size_t kNameCompareLength = 256;
constexpr size_t kAddFileChunk = 131072;

std::string NativeOf(const wchar_t* path) {
  if (path == nullptr) return {};
  return detail::ToNativePath(path).string();
}

std::wstring Detail(const std::string& name) { return Utf8ToWString(name); }

// Names compare as C strings over their first 256 bytes; a to z match A to Z.
// Two names match exactly when their keys are equal.
std::string NameKey(std::string name) {
  name.resize(std::min(name.size(), kNameCompareLength));
  name = name.c_str();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool NamesMatch(const std::string& stored, const char* wanted) {
  return std::string(wanted).size() <= kNameCompareLength && NameKey(stored) == NameKey(wanted);
}

// A name that the directory holds twice (as NamesMatch compares), as its
// first entry stores it; none when every name is unique.
std::optional<std::string> RepeatedName(detail::ZipReader& reader) {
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
    if (reader.ReadCurrentName(name, kNameCompareLength)) keys.push_back({NameKey(name), reader.CurrentIndex(), name});
  }
  std::sort(keys.begin(), keys.end());
  const auto same = std::adjacent_find(keys.begin(), keys.end(),
                                       [](const Key& a, const Key& b) { return a.key == b.key; });
  reader.GoToFirst();
  if (same == keys.end()) return std::nullopt;
  return same->name;
}

}  // namespace

MZipArchive::MZipArchive(bool alternativeSignatures)
    : m_AlternativeSignatures(alternativeSignatures) {}

MZipArchive::~MZipArchive() { Close(); }

bool MZipArchive::OpenRead(const wchar_t* path) {
  Close();
  m_EntryList.reset();
  m_OpenProblem.clear();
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
  auto writer = std::make_unique<detail::ZipWriter>(m_AlternativeSignatures);
  const std::string native = NativeOf(path);
  if (native.empty() || !writer->Open(native)) return false;
  m_Writer = std::move(writer);
  return true;
}

bool MZipArchive::Close() {
  if (m_Writer != nullptr) {
    const bool ok = m_Writer->Close();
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
  const uint64_t startIndex = m_Reader->CurrentIndex();
  const uint64_t startPosition = m_Reader->CurrentPosition();
  for (;;) {
    std::string stored;
    if (m_Reader->ReadCurrentName(stored, kNameCompareLength) && NamesMatch(stored, name)) {
      return true;
    }
    // After the last entry the search goes on with the first.
    if (m_Reader->AtLast()) {
      m_Reader->GoToFirst();
    } else if (!m_Reader->GoToNext()) {
      m_Reader->SetCurrent(startIndex, startPosition);
      return false;
    }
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
  std::string unicodeName;
  if (detail::ReadUnicodePath(record.Extra, record.Name, unicodeName)) {
    info.WideName = Utf8ToWString(unicodeName);
  }
  return true;
}

bool MZipArchive::LoadEntryList() {
  if (m_Reader == nullptr) return false;
  const bool hadCurrent = m_Reader->HasCurrent();
  const uint64_t index = m_Reader->CurrentIndex();
  const uint64_t position = m_Reader->CurrentPosition();
  if (!m_Reader->GoToFirst()) return false;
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
  if (!LocateEntry(entryName.c_str()) || !m_Reader->OpenEntry()) {
    throw ZipError::MFileNotFound(Detail(entryName));
  }
  return MZipEntryHandle{m_Reader.get(), entryName};
}

int MZipArchive::ReadFromEntry(MZipEntryHandle& entry, void* buffer, int length) {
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
  if (m_Writer == nullptr || entry.Archive != m_Writer.get() || length < 0 ||
      !m_Writer->Write(data, static_cast<size_t>(length))) {
    throw ZipError::MInflate(Detail(entry.Name));
  }
}

bool MZipArchive::CloseEntry(MZipEntryHandle& entry) {
  if (m_Writer != nullptr && entry.Archive == m_Writer.get()) {
    return m_Writer->EntryOpen() && m_Writer->CloseEntry();
  }
  if (m_Reader != nullptr && entry.Archive == m_Reader.get()) return m_Reader->CloseEntry();
  return false;
}

bool MZipArchive::AddFile(const wchar_t* path, const wchar_t* entryName, int level) {
  if (m_Writer == nullptr || path == nullptr || entryName == nullptr) return false;
  const std::string native = NativeOf(path);
  const std::string name = WStringToUtf8(entryName, kUpToTerminator);
  if (native.empty() || name.empty()) return false;
  FILE* file = fopen(native.c_str(), "rb");
  if (file == nullptr) return false;
  uint16_t date = detail::DosDate(0, 0, 0);
  uint16_t time = detail::DosTime(0, 0, 0);
  size_t chunk = kAddFileChunk;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0) {
    chunk = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(status.st_size), chunk));
    struct tm local {};
    if (localtime_r(&status.st_mtime, &local) != nullptr && local.tm_year + 1900 >= 1980) {
      date = detail::DosDate(local.tm_year, local.tm_mon, local.tm_mday);
      time = detail::DosTime(local.tm_hour, local.tm_min, local.tm_sec);
    }
  }
  if (!m_Writer->OpenEntry(name, level, date, time)) {
    fclose(file);
    return false;
  }
  std::vector<unsigned char> buffer(std::max<size_t>(chunk, 1));
  bool ok = true;
  for (;;) {
    const size_t count = chunk == 0 ? 0 : fread(buffer.data(), 1, chunk, file);
    if (ferror(file) || (count > 0 && !m_Writer->Write(buffer.data(), count))) {
      ok = false;
      break;
    }
    if (count < chunk || count == 0) break;
  }
  fclose(file);
  const bool closed = m_Writer->CloseEntry();
  return ok && closed;
}

}  // namespace VyrSAX
