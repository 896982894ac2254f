/*
 * Maps registry-style key paths onto INI settings files and reads, writes and deletes values in
 * them. Locate turns a hive and a path into a file and a group, and Open and Create put both into
 * a RegistryKey. A key holds no file contents, so each read loads the file anew. Writes and
 * deletes run through Change, which holds a process-wide mutex and then the file's lock from the
 * read to the replacement. The hive root overrides are shared state under a mutex of their own; a
 * key keeps the file it was located at even when the roots change later.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/LockFile.h"
#include "platform/TextConversion.h"
#include "platform/detail/IniText.h"

namespace Vorpex::Platform {

namespace {

using detail::IniDocument;

// Guards both overrides below. As a local static it is built at first use, so it also works during
// the static initialisation of other files.
std::mutex& RootsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference to the shared slot, so a caller must hold RootsMutex for as long as it
// uses the result. An empty slot means the hive's default root applies.
std::optional<std::filesystem::path>& MachineOverride() {
  static std::optional<std::filesystem::path> root;
  return root;
}
std::optional<std::filesystem::path>& UserOverride() {
  static std::optional<std::filesystem::path> root;
  return root;
}

// How long a write waits for another program's write of the same file.
constexpr auto kLockWait = std::chrono::seconds(30);

// Serialises read-modify-write cycles of this process, so two threads
// writing one file do not queue on its lock file.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// The user's configuration folder as Qt finds it on Linux.
std::filesystem::path DefaultUserRoot() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path counts: XDG_CONFIG_HOME=cfg is passed over and HOME is tried next.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings live in buffer, so pw_dir must be copied into a path before this function
  // returns. A user without an entry gives 0 with found still null, hence the separate check.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return std::filesystem::path(found->pw_dir) / ".config";
  return "/.config";
}

// Converts through the platform's converter, which ends its result at the
// first zero character: a value may hold zeros (Qt keeps them), so each run
// between zeros converts on its own. Nothing when a run has no UTF form (a
// lone surrogate, a value above U+10FFFF).
template <class Out, class In, class Convert>
std::optional<Out> ConvertKeepingZeros(const In& text, Convert convert) {
  Out out;
  std::size_t start = 0;
  while (true) {
    // L"a\0b" gives the pieces "a" and "b" with the zero put back between them. L"a\0" ends with
    // an empty piece, which keeps the trailing zero, and an empty text gives an empty result, not
    // nullopt.
    const std::size_t end = text.find(typename In::value_type{0}, start);
    const In piece = text.substr(start, end == In::npos ? In::npos : end - start);
    const Out converted = convert(piece);
    // The converters report failure as an empty result. A piece holds no zeros, so a non-empty one
    // can come out empty for no other reason.
    if (converted.empty() && !piece.empty()) return std::nullopt;
    out += converted;
    if (end == In::npos) return out;
    out += typename Out::value_type{0};
    start = end + 1;
  }
}

std::optional<std::u16string> Utf16Of(const std::wstring& text) {
  return ConvertKeepingZeros<std::u16string>(text, [](const std::wstring& t) { return WStringToUtf16(t); });
}

std::optional<std::wstring> WideOf(const std::u16string& text) {
  return ConvertKeepingZeros<std::wstring>(text, [](const std::u16string& t) { return Utf16ToWString(t); });
}

// Folds only a to z, so the outcome does not depend on the locale; other letters must match
// exactly.
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
    if (x != y) return false;
  }
  return true;
}

// The explicit length 3 keeps the zero character in the search set. A zero in a name has to be
// refused because the converters stop at it and would cut the name short.
bool HasNoSeparators(std::wstring_view name) {
  return !name.empty() && name.find_first_of(std::wstring_view(L"/\\\0", 3)) == std::wstring_view::npos;
}

struct KeyLocation {
  std::filesystem::path file;
  std::wstring group;
};

// "SOFTWARE\<organisation>\<application>[\<sub key>...]" -> file and group.
// The organisation and application become path parts and must be plain
// names; sub keys must not hold '/', which Qt would read as a deeper group.
std::optional<KeyLocation> Locate(RegistryHive hive, const std::wstring& path) {
  // "SOFTWARE\Org\App\a\b" splits into five parts and ends as the file <root>/Org/App.conf with
  // the group "a/b". A trailing or doubled backslash gives an empty part, which the loop over
  // HasNoSeparators refuses.
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(L'\\', start);
    parts.push_back(path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (parts.size() < 3 || !EqualsIgnoringAsciiCase(parts[0], L"SOFTWARE")) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (!HasNoSeparators(parts[i])) return std::nullopt;
  // These names hold no separator and so pass the check above, yet an organisation of ".." would
  // lead out of the hive's root.
  if (parts[1] == L"." || parts[1] == L".." || parts[2] == L"." || parts[2] == L"..") return std::nullopt;
  // Every part is non-empty here: an empty conversion means it has no UTF form.
  const std::string organisation = WStringToUtf8(parts[1]), application = WStringToUtf8(parts[2]);
  if (organisation.empty() || application.empty()) return std::nullopt;
  // The group stays wide text here and is converted only when a value is accessed. Checking the
  // sub keys now means a key that exists has a group that converts.
  for (std::size_t i = 3; i < parts.size(); ++i)
    if (WStringToUtf16(parts[i]).empty()) return std::nullopt;

  KeyLocation location;
  location.file = RegistryRoot(hive) / organisation / (application + ".conf");
  for (std::size_t i = 3; i < parts.size(); ++i) location.group += (i > 3 ? L"/" : L"") + parts[i];
  return location;
}

// Creates the missing folders of `folder`: private to the user in the user
// hive, readable by everyone in the machine hive. The errno of the failure,
// or 0.
int MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  // Goes down from the root one part at a time, since mkdir makes only the last folder of a path.
  // The mode affects just the folders made here, less the bits of the umask.
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // EEXIST is the normal answer for the upper folders, and also covers another process making
    // the folder first. It comes for a plain file of that name too, which is why the stat below
    // checks what stands at the end.
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Missing is kept apart from Failed because Change may start an empty document for a missing file,
// but must not replace one it could not read.
enum class FileRead { Ok, Missing, Failed };

// Failed leaves errno.
FileRead ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
  // A missing file thus leaves bytes empty, which Change relies on.
  bytes.clear();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  char buffer[8192];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, which the caller reads after Failed.
      const int error = errno;
      close(fd);
      errno = error;
      return FileRead::Failed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return FileRead::Ok;
}

}  // namespace

std::wstring RegistryFailure::Text() const {
  return L"Couldn't write " + FromFileSystemPath(File) + L": " + ErrorText(Error);
}

std::filesystem::path RegistryRoot(RegistryHive hive) {
  {
    std::lock_guard lock(RootsMutex());
    const auto& root = hive == RegistryHive::LocalMachine ? MachineOverride() : UserOverride();
    // The path is copied into the return value while the lock is still held.
    if (root) return *root;
  }
  return hive == RegistryHive::LocalMachine ? std::filesystem::path("/etc/xdg") : DefaultUserRoot();
}

// Saves the current overrides and sets the new ones in one locked step, so no reader sees one hive
// switched and the other not. Guards must end in reverse order of their making, or an older
// guard's roots would be put back too late.
ScopedRegistryRoots::ScopedRegistryRoots(std::filesystem::path machineRoot, std::filesystem::path userRoot) {
  std::lock_guard lock(RootsMutex());
  previousMachine_ = std::exchange(MachineOverride(), std::move(machineRoot));
  previousUser_ = std::exchange(UserOverride(), std::move(userRoot));
}

// Restoring an empty previous value brings the hive's default root back.
ScopedRegistryRoots::~ScopedRegistryRoots() {
  std::lock_guard lock(RootsMutex());
  MachineOverride() = std::move(previousMachine_);
  UserOverride() = std::move(previousUser_);
}

RegistryKey::RegistryKey(RegistryHive hive, std::filesystem::path file, std::wstring group)
    : hive_(hive), file_(std::move(file)), group_(std::move(group)) {}

std::optional<RegistryKey> RegistryKey::Open(RegistryHive hive, const std::wstring& path) {
  auto location = Locate(hive, path);
  // Only the file is checked, not the group: a key whose group is absent still opens, and its
  // reads then give NotFound.
  if (!location || access(location->file.c_str(), R_OK) != 0) return std::nullopt;
  return RegistryKey(hive, std::move(location->file), std::move(location->group));
}

std::optional<RegistryKey> RegistryKey::Create(RegistryHive hive, const std::wstring& path, RegistryFailure* failure) {
  auto location = Locate(hive, path);
  if (!location) return std::nullopt;
  const mode_t folderMode = hive == RegistryHive::CurrentUser ? 0700 : 0755;
  const auto folder = location->file.parent_path();
  int error = MakeFolders(folder, folderMode);
  if (error == 0) {
    // The file itself is not made here; the first write does that. For a missing file the folder
    // must therefore allow new entries, which takes both write and search permission. Whichever
    // access call decides the matter also leaves the errno stored below.
    const bool usable = access(location->file.c_str(), F_OK) == 0 ? access(location->file.c_str(), R_OK | W_OK) == 0
                                                                   : access(folder.c_str(), W_OK | X_OK) == 0;
    if (!usable) error = errno;
  }
  if (error != 0) {
    if (failure != nullptr) *failure = RegistryFailure{std::move(location->file), error};
    return std::nullopt;
  }
  return RegistryKey(hive, std::move(location->file), std::move(location->group));
}

RegistryResult RegistryKey::Read(const std::wstring& name, std::wstring& text) const {
  const auto keyPath = Utf16Of(group_ + L"/" + name);
  if (!HasNoSeparators(name) || !keyPath) return RegistryResult::InvalidName;
  std::string bytes;
  switch (ReadWholeFile(file_, bytes)) {
    case FileRead::Missing: return RegistryResult::NotFound;
    case FileRead::Failed: return RegistryResult::IoError;
    case FileRead::Ok: break;
  }
  const IniDocument document(std::move(bytes));
  const auto stored = document.Find(detail::NormaliseKeyPath(*keyPath));
  if (!stored) return RegistryResult::NotFound;
  const auto decoded = detail::DecodeString(*stored, document.Utf8());
  const auto wide = decoded ? WideOf(*decoded) : std::nullopt;
  if (!wide) return RegistryResult::WrongType;
  // Assigned only on success, so the caller's text survives every other result.
  text = *wide;
  return RegistryResult::Ok;
}

RegistryResult RegistryKey::ReadDword(const std::wstring& name, uint32_t& value) const {
  std::wstring text;
  const RegistryResult result = Read(name, text);
  if (result != RegistryResult::Ok) return result;
  // Decimal digits only, as a number is written; anything else is another type.
  if (text.empty() || text.size() > 10) return RegistryResult::WrongType;
  // At most ten digits get this far, so the sum cannot exceed 9999999999 and fits 64 bits.
  // "4294967295" is accepted, while "4294967296" fails the range check after the loop.
  uint64_t number = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return RegistryResult::WrongType;
    number = number * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (number > 0xFFFFFFFFu) return RegistryResult::WrongType;
  value = static_cast<uint32_t>(number);
  return RegistryResult::Ok;
}

RegistryResult RegistryKey::ReadString(const std::wstring& name, std::wstring& value) const {
  return Read(name, value);
}

// The error comes in as an argument, so a caller's errno is read before copying file_ could change
// it.
RegistryResult RegistryKey::Fail(RegistryResult result, int error, RegistryFailure* failure) const {
  if (failure != nullptr) *failure = RegistryFailure{file_, error};
  return result;
}

RegistryResult RegistryKey::Change(const std::function<bool(detail::IniDocument&)>& change,
                                   RegistryFailure* failure) const {
  // One mutex serves all files, so a write waiting for its lock file holds up the other writes of
  // this process too. `change` runs under it and must not call a writing method of any key, as
  // std::mutex is not recursive.
  std::lock_guard lock(WriteMutex());
  // The lock QSettings takes for the same file: no write of ours or of a Qt
  // program falls between this read and the replacement below.
  LockFile fileLock(file_.string() + ".lock");
  if (!fileLock.Lock(kLockWait)) return Fail(RegistryResult::IoError, fileLock.Error(), failure);
  std::string bytes;
  // Missing passes on purpose: the document starts empty and the replacement creates the file.
  if (ReadWholeFile(file_, bytes) == FileRead::Failed) return Fail(RegistryResult::IoError, errno, failure);
  IniDocument document(std::move(bytes));
  if (!change(document)) return RegistryResult::Ok;
  const mode_t fileMode = hive_ == RegistryHive::CurrentUser ? 0600 : 0644;
  int error = 0;
  if (!ReplaceFileContents(file_, document.Bytes(), fileMode, &error))
    return Fail(RegistryResult::IoError, error, failure);
  return RegistryResult::Ok;
}

// Expects a value already in its INI form. A bad name is refused before Change, so it takes no
// lock and touches no file.
RegistryResult RegistryKey::Write(const std::wstring& name, const std::string& encodedValue,
                                  RegistryFailure* failure) const {
  const auto keyPath = Utf16Of(group_ + L"/" + name);
  if (!HasNoSeparators(name)) return Fail(RegistryResult::InvalidName, EINVAL, failure);
  if (!keyPath) return Fail(RegistryResult::InvalidName, EILSEQ, failure);
  return Change(
      [&](IniDocument& document) {
        document.Set(detail::NormaliseKeyPath(*keyPath), encodedValue);
        return true;
      },
      failure);
}

RegistryResult RegistryKey::DeleteTree(RegistryFailure* failure) const {
  const auto groupPath = Utf16Of(group_);
  if (!groupPath) return Fail(RegistryResult::InvalidName, EILSEQ, failure);
  // Settled before Change, so a missing file or folder needs no lock file. Other errors, such as a
  // denied search, go on to Change, which reports them.
  if (access(file_.c_str(), F_OK) != 0 && errno == ENOENT) return RegistryResult::Ok;
  return Change([&](IniDocument& document) { return document.RemoveGroup(detail::NormaliseKeyPath(*groupPath)); },
                failure);
}

// The digits go in without EncodeString. The largest value, 4294967295, has ten of them, just the
// length ReadDword still accepts.
RegistryResult RegistryKey::WriteDword(const std::wstring& name, uint32_t value, RegistryFailure* failure) const {
  return Write(name, std::to_string(value), failure);
}

RegistryResult RegistryKey::WriteString(const std::wstring& name, const std::wstring& value,
                                        RegistryFailure* failure) const {
  // The value is converted before Write looks at the name, so when both are bad the result is
  // WrongType.
  const auto units = Utf16Of(value);
  if (!units) return Fail(RegistryResult::WrongType, EILSEQ, failure);
  return Write(name, detail::EncodeString(*units), failure);
}

}  // namespace Vorpex::Platform
