#include "cmd/RunHistory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cmd/detail/PrivateFiles.h"
#include "documents/DocumentLimits.h"
#include "documents/EncryptionLevels.h"
#include "documents/SAXErrors.h"
#include "documents/ZipArchive.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr char kHistoryEntry[] = "history.xml";
constexpr char kHeaderEntry[] = "header.xml";
constexpr wchar_t kHistoryPasswordSetting[] = L"HistoryPassword";
constexpr char kDefaultHistoryPassword[] = "Pwrtn bLod4 yVeqM";
constexpr char kHistoryStart[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><VorpexHistory>";
constexpr char kHistoryEnd[] = "</VorpexHistory>";
constexpr size_t kEndTagWindow = 32;  // the end tag is looked for in the last 32 bytes
constexpr char kLockFileName[] = "log.lock";

std::string Native(const std::wstring& path) { return Platform::ToFileSystemPath(path).native(); }

// Holds an exclusive flock on the lock file until it goes. The lock file
// itself stays: removing it would let a waiting process lock a file that a
// third one no longer sees.
class HistoryLock {
 public:
  explicit HistoryLock(const std::filesystem::path& file) {
    m_Fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_Fd < 0) return;
    int result = 0;
    while ((result = ::flock(m_Fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      ::close(m_Fd);
      m_Fd = -1;
    }
  }
  ~HistoryLock() {
    if (m_Fd >= 0) ::close(m_Fd);  // closing releases the flock
  }
  HistoryLock(const HistoryLock&) = delete;
  HistoryLock& operator=(const HistoryLock&) = delete;
  bool Held() const { return m_Fd >= 0; }

 private:
  int m_Fd = -1;
};

// UTF-16 little-endian bytes up to the first NUL character, without a
// leading byte-order mark. Units that form no character become U+FFFD.
std::wstring DecodeUtf16Le(const std::string& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  if (!units.empty() && units.front() == 0xFEFF) units.erase(0, 1);
  std::wstring text = Platform::Utf16ToWString(units);
  if (!text.empty() || units.empty()) return text;
  for (const char16_t unit : units) {
    const std::wstring one = Platform::Utf16ToWString(std::u16string(1, unit));
    text += one.empty() ? std::wstring(1, L'\uFFFD') : one;
  }
  return text;
}

// UTF-8 of a text; characters with no UTF-8 form become U+FFFD.
std::string EncodeUtf8(const std::wstring& text) {
  std::string bytes = Platform::WStringToUtf8(text);
  if (!bytes.empty() || text.empty()) return bytes;
  for (const wchar_t c : text) {
    const std::string one = Platform::WStringToUtf8(std::wstring(1, c));
    bytes += one.empty() ? std::string("\xEF\xBF\xBD") : one;
  }
  return bytes;
}

// Everything before "<name>" and after "</name>" cut away, each cut only
// when its tag is found.
std::wstring CutToElement(std::wstring text, const std::wstring& name) {
  const size_t start = text.find(L"<" + name + L">");
  if (start != std::wstring::npos) text.erase(0, start);
  const std::wstring endTag = L"</" + name + L">";
  const size_t end = text.rfind(endTag);
  if (end != std::wstring::npos) text.erase(end + endTag.size());
  return text;
}

// The XML text of a file: UTF-16 little-endian (the run log, parameter files
// of this system), or UTF-8 when it starts so (with its byte-order mark or
// with "<").
std::wstring DecodeXmlText(const std::string& bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || bytes.rfind("<", 0) == 0) {
    const size_t start = bytes[0] == '<' ? 0 : 3;
    const std::string text = bytes.substr(start, bytes.find('\0', start) - start);
    std::wstring wide = Platform::Utf8ToWString(text);
    if (!wide.empty() || text.empty()) return wide;
    for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
  }
  return DecodeUtf16Le(bytes);
}

// The element `name` of an XML file's bytes, as UTF-8.
std::string CopiedElement(const std::string& bytes, const wchar_t* name) {
  return EncodeUtf8(CutToElement(DecodeXmlText(bytes), name));
}

std::wstring NumberedArchive(const std::wstring& path, uint64_t number) {
  if (number == 0) return path;
  const size_t slash = path.find_last_of(L'/');
  const size_t dot = path.find_last_of(L'.');
  const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
  const std::wstring stem = hasExtension ? path.substr(0, dot) : path;
  const std::wstring extension = hasExtension ? path.substr(dot) : std::wstring();
  return stem + std::to_wstring(number) + extension;
}

enum class ExistingHistory { None, Read, Damaged, Unreadable };

// The history text of an existing archive.
ExistingHistory ReadHistory(const std::wstring& archivePath, const std::string& password,
                            std::string& text) {
  text.clear();
  const std::string native = Native(archivePath);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ExistingHistory::None : ExistingHistory::Unreadable;
  ::close(fd);
  detail::PrivateTemporaryFile extracted("tlf");
  if (extracted.Path().empty()) return ExistingHistory::Unreadable;
  VyrSAX::MZipArchive archive;
  try {
    if (!archive.OpenRead(archivePath.c_str())) return ExistingHistory::Damaged;
    archive.ExtractEntry(kHistoryEntry, extracted.Path().c_str(), password.c_str());
  } catch (const VyrSDK::FileIO::MZipArchiveError::MGeneric&) {
    // A text that could not be written out (a full temporary folder, a
    // file-size limit) says nothing of the archive, which stays as it is.
    return archive.ExtractSystemError() != 0 ? ExistingHistory::Unreadable : ExistingHistory::Damaged;
  }
  if (!detail::ReadWholeFile(extracted.NativePath(), text)) return ExistingHistory::Unreadable;
  return ExistingHistory::Read;
}

// Renames a damaged archive aside as "<name>.damaged-<local time>" (with
// "-1", "-2" ... when that name is taken); false when it cannot be moved.
bool SetAside(const std::wstring& archivePath) {
  const time_t now = time(nullptr);
  struct tm local {};
  char stamp[32] = "0";
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
  const std::string native = Native(archivePath);
  const std::string base = native + ".damaged-" + stamp;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // link + unlink: never replaces a file that is already there.
    if (::link(native.c_str(), aside.c_str()) == 0) return ::unlink(native.c_str()) == 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes the archive with the history text as its one entry, through a
// working file renamed over it.
bool WriteHistoryArchive(const std::wstring& archivePath, const std::string& text,
                         const std::string& password) {
  detail::PrivateTemporaryFile textFile("tlf");
  if (textFile.Path().empty() || !detail::WriteWholeFile(textFile.NativePath(), text)) return false;
  Platform::MFileReplacement replacement(std::filesystem::path(Native(archivePath)), 0600);
  if (!replacement.Open() || !replacement.CloseDescriptor()) return false;
  VyrSAX::MZipArchive archive;
  const std::wstring working = Platform::FromFileSystemPath(replacement.WorkingPath());
  if (!archive.OpenWrite(working.c_str())) return false;
  const bool added = archive.AddFile(textFile.Path().c_str(), L"history.xml", -1, password.c_str());
  const bool closed = archive.Close();
  return added && closed && replacement.Commit();
}

}  // namespace

std::wstring ChooseHistoryArchive(const std::wstring& archivePath) {
  for (uint64_t number = 0;; ++number) {
    const std::wstring candidate = NumberedArchive(archivePath, number);
    std::error_code ec;
    const std::filesystem::path native(Native(candidate));
    FILE* file = fopen(native.c_str(), "rb");
    if (file == nullptr) return candidate;
    fclose(file);
    const std::uintmax_t size = std::filesystem::file_size(native, ec);
    if (ec || size <= kHistoryArchiveLimit) return candidate;
  }
}

bool ExtractProjectDocumentXml(const std::wstring& documentPath, std::string& xml) {
  namespace Encryption = VyrSDK::FileIO::Encryption;
  xml.clear();
  try {
    VyrSAX::MZipArchive archive;
    if (!archive.OpenRead(documentPath.c_str())) return false;
    const std::unique_ptr<Encryption::ISAXDecryptor> decryptor(Encryption::ReadLevelHeader(archive));
    if (decryptor == nullptr) return false;
    VyrSAX::MZipEntryHandle entry = archive.OpenEntry(kHeaderEntry);
    VyrSAX::MZipEntryInfo info;
    const uint64_t limit = VyrSAX::GetDocumentLimits().MaxHeaderEntry;
    if (!archive.GetCurrentEntryInfo(info) || info.UncompressedSize > limit) return false;
    std::string stored;
    char buffer[65536];
    int count = 0;
    while ((count = archive.ReadFromEntry(entry, buffer, sizeof buffer)) > 0) {
      stored.append(buffer, static_cast<size_t>(count));
    }
    if (!archive.CloseEntry(entry)) return false;
    return decryptor->TransformEntry(xml, stored, kHeaderEntry, limit);
  } catch (...) {
    // Every error of the document library means the same here: no text.
    xml.clear();
    return false;
  }
}

bool ExtractProjectDocumentXml(const std::wstring& documentPath, const std::wstring& outputPath) {
  std::string xml;
  return ExtractProjectDocumentXml(documentPath, xml) && detail::WriteWholeFile(Native(outputPath), xml);
}

void AppendRunHistory(const std::wstring& logFilePath, const std::wstring& parameterFilePath,
                      const std::wstring& archivePath, uint32_t buildCounter) {
  if (archivePath.empty()) return;
  const std::wstring archive = ChooseHistoryArchive(archivePath);
  const std::filesystem::path folder = std::filesystem::path(Native(archive)).parent_path();
  HistoryLock lock(folder / kLockFileName);
  if (!lock.Held()) return;

  std::string parameterXml;
  if (!ExtractProjectDocumentXml(parameterFilePath, parameterXml)) return;
  const std::string password = detail::PasswordSetting(kHistoryPasswordSetting, kDefaultHistoryPassword);

  std::string text;
  ExistingHistory existing = ReadHistory(archive, password, text);
  if (existing == ExistingHistory::Unreadable) return;
  if (existing == ExistingHistory::Read) {
    const size_t window = text.size() - std::min(text.size(), kEndTagWindow);
    const size_t end = text.find(kHistoryEnd, window);
    if (end != std::string::npos) {
      text.erase(end);
    } else {
      existing = ExistingHistory::Damaged;  // no end tag: the text is not what we wrote
    }
  }
  if (existing == ExistingHistory::Damaged) {
    if (!SetAside(archive)) return;
    text.clear();
  }
  if (text.empty()) text = kHistoryStart;

  text += "<VorpexBuild><BuildCounter>" + std::to_string(buildCounter) + "</BuildCounter>";
  std::string logBytes;
  if (detail::ReadWholeFile(Native(logFilePath), logBytes)) text += CopiedElement(logBytes, L"VorpexLogInfo");
  text += CopiedElement(parameterXml, L"VorpexParameterFile");
  text += "</VorpexBuild>";
  text += kHistoryEnd;
  WriteHistoryArchive(archive, text, password);
}

}  // namespace Vorpex
