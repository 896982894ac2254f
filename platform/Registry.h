#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Vorpex::Platform {

namespace detail {
class IniDocument;
}

// Stand-in for the registry, kept in Qt's settings files so that both
// programs share one store; the front end, too, reads and writes its
// settings through it (gui/common/QSettingsEx.h).
//
// A key "SOFTWARE\<organisation>\<application>[\<sub key>...]" lives in the
// file <hive root>/<organisation>/<application>.conf, in QSettings' INI
// format; the sub keys form the settings group ("a\b" is the group "a/b") and
// the value name is the key inside it. A key with no sub key keeps its values
// in the file's [General] section. Names are case-sensitive, as in Qt's
// settings on Linux. A DWORD is stored as decimal text, a string as text.
// Texts convert through platform/TextConversion.h; a key, name or value with
// no UTF form (a lone surrogate, a value above U+10FFFF) is refused.
//
// Hive roots: the machine hive is /etc/xdg, the user hive is the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), as Qt places
// them. ScopedRegistryRoots points both elsewhere.

enum class RegistryHive { LocalMachine, CurrentUser };

enum class RegistryResult {
  Ok,
  NotFound,    // no such value (or the key's file does not exist)
  WrongType,   // the stored value is not of the requested type, or a string
               // value (stored or to be written) is no Unicode text
  InvalidName, // a value name that is empty, holds '/' or '\', or is no Unicode text
  IoError,     // the settings file could not be read or written
};

// Why a settings file could not be written: the file and the errno of the
// call that failed (EILSEQ: a text with no UTF form; EWOULDBLOCK: the file's
// lock was not had in time).
struct RegistryFailure {
  std::filesystem::path File;
  int Error = 0;
  // "Couldn't write <file>: <the system's text for the error>", the same
  // English words in every locale.
  std::wstring Text() const;
};

class RegistryKey {
 public:
  // An existing key: its settings file exists and is readable.
  static std::optional<RegistryKey> Open(RegistryHive hive, const std::wstring& path);
  // A key that can be written: its folder exists or is created, and its file
  // is missing or readable and writable. When it cannot be, `failure` (when
  // given) tells why; a key path outside the settings tree leaves it as it is.
  static std::optional<RegistryKey> Create(RegistryHive hive, const std::wstring& path,
                                           RegistryFailure* failure = nullptr);

  RegistryResult ReadDword(const std::wstring& name, uint32_t& value) const;
  RegistryResult ReadString(const std::wstring& name, std::wstring& value) const;
  // Read-modify-write of the whole file under the lock Qt's settings take
  // ("<file>.lock", see LockFile.h), replaced through a working file beside
  // it (FileReplacement.h); every other group and value in the file is
  // kept, also those other processes write meanwhile. IoError when the lock
  // is not had within 30 seconds or the file cannot be read or replaced; the
  // file then keeps what it held. Whatever the result but Ok, `failure`
  // (when given) tells why.
  RegistryResult WriteDword(const std::wstring& name, uint32_t value, RegistryFailure* failure = nullptr) const;
  RegistryResult WriteString(const std::wstring& name, const std::wstring& value,
                             RegistryFailure* failure = nullptr) const;
  // Removes the key's values and its sub keys with theirs (the settings
  // group and everything below it; for a key with no sub key, the whole
  // file's values), as a write does it: under the lock, keeping everything
  // else. Ok also when there was nothing to remove; the file is then left
  // as it is (a missing file is not made). `failure` as for a write.
  RegistryResult DeleteTree(RegistryFailure* failure = nullptr) const;

  const std::filesystem::path& File() const { return file_; }
  const std::wstring& Group() const { return group_; }  // "" for [General]

 private:
  RegistryKey(RegistryHive hive, std::filesystem::path file, std::wstring group);

  RegistryResult Read(const std::wstring& name, std::wstring& text) const;
  RegistryResult Write(const std::wstring& name, const std::string& encodedValue, RegistryFailure* failure) const;
  // Reads the file under the lock, lets `change` edit it and replaces the
  // file when `change` says it changed something.
  RegistryResult Change(const std::function<bool(detail::IniDocument&)>& change, RegistryFailure* failure) const;
  // `result`, with `failure` (when given) naming this key's file and `error`.
  RegistryResult Fail(RegistryResult result, int error, RegistryFailure* failure) const;

  RegistryHive hive_;
  std::filesystem::path file_;
  std::wstring group_;
};

// The root folder of each hive: an override of ScopedRegistryRoots, else the
// default location.
std::filesystem::path RegistryRoot(RegistryHive hive);

// Points both hives at the given folders for its lifetime (tests); the
// previous roots come back when it is destroyed. Guards nest.
class ScopedRegistryRoots {
 public:
  ScopedRegistryRoots(std::filesystem::path machineRoot, std::filesystem::path userRoot);
  ~ScopedRegistryRoots();
  ScopedRegistryRoots(const ScopedRegistryRoots&) = delete;
  ScopedRegistryRoots& operator=(const ScopedRegistryRoots&) = delete;

 private:
  std::optional<std::filesystem::path> previousMachine_;
  std::optional<std::filesystem::path> previousUser_;
};

}  // namespace Vorpex::Platform
