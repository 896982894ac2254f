#include "cmd/JobReplica.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/detail/PathChecks.h"
#include "cmd/detail/PrivateFiles.h"
#include "documents/SAXErrors.h"
#include "documents/ZipArchive.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr wchar_t kReplicaPasswordSetting[] = L"ReplicaPassword";
constexpr char kDefaultReplicaPassword[] = "Qm4TrW9eLp2VhX7cKd3NbZ6sJf8GyU5a";
constexpr char kCommandLineEntry[] = "cmd_line.txt";
constexpr wchar_t kLogEntry[] = L"log.xml";

std::string Native(const std::wstring& path) { return Platform::ToFileSystemPath(path).native(); }

// A regular file this process can read (a folder or a device is no job file).
bool CanOpen(const std::wstring& path) {
  const std::string native = Native(path);
  struct stat status {};
  return !native.empty() && ::stat(native.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(native.c_str(), R_OK) == 0;
}

// Adds the job files to the archive as the command-line text names them.
class ReplicaFiles : public ICommandFileReferences {
 public:
  ReplicaFiles(VyrSAX::MZipArchive& archive, const std::string& password)
      : m_Archive(archive), m_Password(password) {}

  // "./<role><extension>" for a file added (or that cannot be opened: a
  // destination that does not exist yet keeps its reference).
  std::wstring Reference(const std::wstring& path, const std::wstring& role) override {
    const std::wstring name = role + detail::ExtensionOf(path);
    if (CanOpen(path) && !m_Archive.AddFile(path.c_str(), name.c_str(), -1, m_Password.c_str())) {
      m_Failed = true;
    }
    return L"./" + name;
  }
  bool Failed() const { return m_Failed; }

 private:
  VyrSAX::MZipArchive& m_Archive;
  const std::string& m_Password;
  bool m_Failed = false;
};

// UTF-8 with every line feed written as CR LF.
std::string CommandFileBytes(const std::wstring& text) {
  std::wstring crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (const wchar_t c : text) {
    if (c == L'\n') crlf += L'\r';
    crlf += c;
  }
  return Platform::WStringToUtf8(crlf);
}

bool ReadMarker(const std::wstring& folder, uint32_t& crc) {
  std::string text;
  if (!detail::ReadWholeFile(Native(folder + kReplicaMarkerFile), text) || text.empty() || text.size() > 10) {
    return false;
  }
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  crc = static_cast<uint32_t>(value);
  return true;
}

// Extracts every entry of the archive into the folder (ending in "/").
// False with `refusal` set when an entry name would leave the folder;
// nothing is written then. Extraction errors end the extraction (true,
// `complete` false).
bool ExtractReplica(const std::wstring& archivePath, const std::wstring& folder,
                    const std::string& password, bool& complete, LogMessage& refusal) {
  complete = false;
  VyrSAX::MZipArchive archive;
  if (!archive.OpenRead(archivePath.c_str())) return true;
  if (!archive.LoadEntryList()) return true;  // an archive without entries
  const std::vector<VyrSAX::MZipEntryInfo> entries = *archive.GetEntryList();
  for (const VyrSAX::MZipEntryInfo& entry : entries) {
    if (!IsSafeEntryName(entry.Name)) {
      refusal = {L"The job replica archive names a file outside its extraction folder",
                 {archivePath, Platform::Utf8ToWString(entry.Name)}};
      return false;
    }
  }
  try {
    for (size_t index = 0; index < entries.size(); ++index) {
      VyrSAX::MZipEntryInfo info;
      if (!archive.GetEntryInfoByIndex(index, info)) return true;
      const std::wstring output = folder + Platform::Utf8ToWString(info.Name);
      archive.ExtractCurrentEntry(info.Name.c_str(), output.c_str(), password.c_str());
    }
  } catch (const VyrSDK::FileIO::MZipArchiveError::MGeneric&) {
    return true;
  }
  complete = true;
  return true;
}

}  // namespace

uint32_t ReplicaArchiveCrc32(const std::wstring& path) {
  uLong crc = crc32(0L, nullptr, 0);
  FILE* file = fopen(Native(path).c_str(), "rb");
  if (file == nullptr) return static_cast<uint32_t>(crc);
  std::vector<unsigned char> buffer(65536);
  size_t count = 0;
  while ((count = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    crc = crc32(crc, buffer.data(), static_cast<uInt>(count));
  }
  fclose(file);
  return static_cast<uint32_t>(crc);
}

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (Platform::Utf8ToWString(name).empty()) return false;  // no valid UTF-8
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool ReplayJobReplica(DevConfiguration& configuration, CommandLineParser& parser, LogMessage& refusal) {
  const std::wstring& archive = configuration.JobReplicaInputFilePath;
  std::wstring folder = configuration.JobReplicaExtractionFolder;
  if (folder.empty()) return true;
  if (folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
  const uint32_t crc = ReplicaArchiveCrc32(archive);
  uint32_t marked = 0;
  if (!ReadMarker(folder, marked) || marked != crc) {
    const std::string password = detail::PasswordSetting(kReplicaPasswordSetting, kDefaultReplicaPassword);
    bool complete = false;
    if (!ExtractReplica(archive, folder, password, complete, refusal)) return false;
    // The marker is written only for an archive extracted whole.
    if (complete) {
      Platform::ReplaceFileContents(std::filesystem::path(Native(folder + kReplicaMarkerFile)),
                                    std::to_string(crc));
    }
  }
  // A replayed job is never recorded again.
  configuration.JobReplicaOutputFolderPath.clear();
  ParseCommandLineToken(parser, L"cmd_file", true);
  if (parser.ContinueParsing) ParseCommandLineToken(parser, folder + kReplicaCommandFile, false);
  return true;
}

bool WriteJobReplica(const CommandLineParser& parser, const std::wstring& archivePath,
                     const std::wstring& logPath, int* error) {
  int ignored = 0;
  int& why = error != nullptr ? *error : ignored;
  why = 0;
  const std::string password = detail::PasswordSetting(kReplicaPasswordSetting, kDefaultReplicaPassword);
  Platform::MFileReplacement replacement(std::filesystem::path(Native(archivePath)));
  if (!replacement.Open() || !replacement.CloseDescriptor()) {
    why = replacement.Error();
    return false;
  }
  const std::wstring working = Platform::FromFileSystemPath(replacement.WorkingPath());
  VyrSAX::MZipArchive archive;
  if (!archive.OpenWrite(working.c_str())) {
    why = errno;
    return false;
  }

  // The text names the job files; building it adds them to the archive first.
  ReplicaFiles files(archive, password);
  const std::string commandLine = CommandFileBytes(BuildCommandLineText(parser, &files));
  detail::PrivateTemporaryFile text("tsgcl");
  // The command line goes in through a private file of the run's temporary
  // folder, which may fail as the archive's own writes do.
  int textError = 0;
  bool ok = !files.Failed();
  if (ok && text.Path().empty()) {
    textError = text.Error();
    ok = false;
  } else if (ok && !detail::WriteWholeFile(text.NativePath(), commandLine)) {
    textError = errno;
    ok = false;
  }
  ok = ok && archive.AddFile(text.Path().c_str(), Platform::Utf8ToWString(kCommandLineEntry).c_str(), -1,
                             password.c_str());
  if (ok && !logPath.empty() && CanOpen(logPath)) {
    ok = archive.AddFile(logPath.c_str(), kLogEntry, -1, password.c_str());
  }
  const bool closed = archive.Close();
  if (!ok || !closed) {
    why = textError != 0 ? textError : archive.WriteSystemError();
    return false;
  }
  if (!replacement.Commit()) {
    why = replacement.Error();
    return false;
  }
  return true;
}

}  // namespace Vorpex
