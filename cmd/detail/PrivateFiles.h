#pragma once

#include <string>

// Private working files of the generator's periphery and the secrets it
// keeps in the settings store.
namespace Vorpex::detail {

// A new, empty file private to the user (mkstemp, mode 0600) in the
// process's temporary folder (documents/TemporaryDirectory.h), named
// "<prefix>XXXXXX"; removed when the object goes. Path() is empty when the
// file could not be made.
class PrivateTemporaryFile {
 public:
  explicit PrivateTemporaryFile(const char* prefix);
  ~PrivateTemporaryFile();
  PrivateTemporaryFile(const PrivateTemporaryFile&) = delete;
  PrivateTemporaryFile& operator=(const PrivateTemporaryFile&) = delete;

  const std::wstring& Path() const { return m_Path; }
  const std::string& NativePath() const { return m_Native; }
  // Why no file was made (an empty Path): the system's error number of the
  // temporary folder or of the file, or 0 when none is known.
  int Error() const { return m_Error; }

 private:
  std::wstring m_Path;
  std::string m_Native;
  int m_Error = 0;
};

// The string value `name` under the program's key in the settings store as
// the narrow password bytes (UTF-8); `fallback` when the value is missing
// or unreadable. The value is never written, logged or reported.
std::string PasswordSetting(const wchar_t* name, const char* fallback);

// Writes `bytes` to the file at `nativePath` (created or truncated);
// false on any failure.
bool WriteWholeFile(const std::string& nativePath, const std::string& bytes);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& nativePath, std::string& bytes);

}  // namespace Vorpex::detail
