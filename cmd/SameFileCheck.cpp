/*
 * Finds the first file a job would write that leads to the same file as one it reads or another it
 * writes, and refuses destinations that cannot be written into. The settings are first gathered
 * into a read list and a written list, with each path resolved to an identity as it is added. The
 * written list is then walked in order, each entry against the whole read list and the written
 * entries before it. The check creates and changes nothing, so its answer holds only for the file
 * system as it was when asked.
 */
#include "cmd/SameFileCheck.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "cmd/JobSetUp.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr wchar_t kSameFile[] = L"A destination is the same file as another file of the job";
constexpr wchar_t kNoFileToWrite[] = L"A destination is neither a file nor a device or pipe to write into";

// A socket or a block device: a run neither replaces it nor writes into it.
bool CannotBeWritten(const std::wstring& path) {
  // A path that stat cannot reach, such as a file not made yet, is not refused here. Since stat
  // follows links, a link to a socket counts as a socket.
  std::string bytes;
  struct stat info {};
  if (!Platform::WStringToPathBytes(path, bytes) || bytes.empty() || ::stat(bytes.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode);
}

// Where a path leads: the file it names when there is one, else the place
// where it would be made.
struct Identity {
  bool Valid = false;  // the path names bytes at all
  bool Exists = false;
  bool Stream = false;  // a character device: written into, never replaced
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Place;  // when it does not exist
};

Identity IdentityOf(const std::wstring& path) {
  Identity id;
  std::string bytes;
  if (!Platform::WStringToPathBytes(path, bytes) || bytes.empty()) return id;
  id.Valid = true;
  struct stat info {};
  // Device and inode are compared rather than names, so symbolic links, hard links and different
  // spellings of one existing file all match.
  if (::stat(bytes.c_str(), &info) == 0) {
    id.Exists = true;
    id.Stream = S_ISCHR(info.st_mode);
    id.Device = info.st_dev;
    id.Inode = info.st_ino;
    return id;
  }
  // A link whose file does not exist yet leads to where that file will be.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(Platform::ReplacedFile(bytes), ec);
  // Resolves links in the part that exists and normalises the rest. From a working folder /w that
  // is no link, "new/../a.stl" and "a.stl" both become "/w/a.stl" while neither exists. On failure
  // only the spelling is normalised.
  std::filesystem::path place = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) place = absolute.lexically_normal();
  id.Place = place.native();
  return id;
}

// Character devices never match, so several outputs may go to /dev/null. Pipes get no such
// exemption.
bool SameFile(const Identity& a, const Identity& b) {
  if (!a.Valid || !b.Valid || a.Exists != b.Exists || a.Stream || b.Stream) return false;
  if (a.Exists) return a.Device == b.Device && a.Inode == b.Inode;
  return a.Place == b.Place;
}

struct RunFile {
  const wchar_t* Role;
  std::wstring Path;
  Identity Where;
  int ReusedBy = -1;     // a point file to reuse: its sequence
  int RewrittenBy = -1;  // a point file to write: its sequence
  bool RunLog = false;
};

struct RunFiles {
  std::vector<RunFile> Read;
  std::vector<RunFile> Written;
};

// Appends the file; null for an empty path, which names no file.
RunFile* Add(std::vector<RunFile>& files, const wchar_t* role, const std::wstring& path) {
  // The returned pointer is good only until the next Add to the same vector, which may move its
  // elements; callers set their mark at once.
  if (path.empty()) return nullptr;
  files.push_back(RunFile{role, path, IdentityOf(path)});
  return &files.back();
}

RunFiles CollectRunFiles(const CommandLineSettings& settings, const std::wstring& logPath) {
  RunFiles files;
  Add(files.Read, L"Parameter file", settings.DefaultParameterFile);
  for (size_t i = 0; i < settings.InputSequences.size(); ++i) {
    const InputSequence& sequence = settings.InputSequences[i];
    Add(files.Read, L"Input", sequence.InputPath);
    Add(files.Read, L"Part parameter file", sequence.ParameterFile);
    if (sequence.ReusePoints) {
      RunFile* points = Add(files.Read, L"Point file to reuse",
                            sequence.ReusePointsPath.empty() ? PointFileName(sequence.InputPath)
                                                             : sequence.ReusePointsPath);
      if (points != nullptr) points->ReusedBy = static_cast<int>(i);
    }
    if (sequence.UseNoSupportZone) Add(files.Read, L"No-support zone", sequence.NoSupportZonePath);
  }
  // Destinations come from the first sequence alone. The order of adding decides which clash is
  // reported when there are several.
  if (!settings.InputSequences.empty()) {
    const InputSequence& first = settings.InputSequences.front();
    for (const std::wstring& output : first.Outputs) Add(files.Written, L"Destination", output);
    for (const std::wstring& output : first.BaseplateOutputs) Add(files.Written, L"Baseplate destination", output);
  }
  if (RunFile* log = Add(files.Written, L"Run log", logPath)) log->RunLog = true;
  for (size_t i = 0; i < settings.InputSequences.size(); ++i) {
    const InputSequence& sequence = settings.InputSequences[i];
    if (!sequence.WritePoints) continue;
    RunFile* points = Add(files.Written, L"Point file",
                          sequence.WritePointsPath.empty() ? PointFileName(sequence.InputPath)
                                                           : sequence.WritePointsPath);
    if (points != nullptr) points->RewrittenBy = static_cast<int>(i);
  }
  return files;
}

// A sequence may rewrite the point file it reuses itself: with both marks 0 there is no clash.
// Sequence 1 writing the file that sequence 0 reuses (1 against 0) clashes, as do two sequences
// writing one point file, because written entries keep ReusedBy at -1.
bool Clash(const RunFile& written, const RunFile& other) {
  if (!SameFile(written.Where, other.Where)) return false;
  // A point cache refreshed in place.
  return written.RewrittenBy < 0 || written.RewrittenBy != other.ReusedBy;
}

SameFileClash Report(const RunFile& written, const RunFile& other) {
  SameFileClash clash;
  clash.Error.Description = kSameFile;
  clash.Error.SubInfo = {std::wstring(written.Role) + L": " + written.Path,
                         std::wstring(other.Role) + L": " + other.Path};
  clash.RunLogInvolved = written.RunLog || other.RunLog;
  return clash;
}

}  // namespace

bool NameSameFile(const std::wstring& a, const std::wstring& b) { return SameFile(IdentityOf(a), IdentityOf(b)); }

std::optional<SameFileClash> FindSameFileClash(const CommandLineSettings& settings, const std::wstring& logPath) {
  const RunFiles files = CollectRunFiles(settings, logPath);
  for (size_t w = 0; w < files.Written.size(); ++w) {
    const RunFile& written = files.Written[w];
    // Checked before any comparison, so an unwritable destination gets its own message even if it
    // also clashes.
    if (CannotBeWritten(written.Path)) {
      return SameFileClash{{kNoFileToWrite, {std::wstring(written.Role) + L": " + written.Path}}, written.RunLog};
    }
    for (const RunFile& read : files.Read) {
      if (Clash(written, read)) return Report(written, read);
    }
    // Looking only at earlier entries compares each written pair once and keeps an entry from
    // clashing with itself. Read files are never compared with each other, so one input may appear
    // twice.
    for (size_t earlier = 0; earlier < w; ++earlier) {
      if (Clash(written, files.Written[earlier])) return Report(written, files.Written[earlier]);
    }
  }
  return std::nullopt;
}

}  // namespace Vorpex
