/*
 * Makes temporary files that are removed with their object, reads a text setting of the current
 * user with a built-in fallback, and moves whole files between disk and byte strings. Failures are
 * not thrown on: they show in m_Error, as false or as the fallback.
 */
#include "cmd/detail/PrivateFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "cmd/StartUp.h"
#include "documents/TemporaryDirectory.h"
#include "platform/PrivateFile.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"

namespace Vorpex::detail {

PrivateTemporaryFile::PrivateTemporaryFile(const char* prefix) {
  std::string name;
  try {
    name = Platform::ToFileSystemPath(VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder()).native();
  } catch (const VyrSDK::FileIO::FileSystem::TemporaryFolderError& e) {
    m_Error = e.Error();
    return;
  } catch (const std::exception&) {
    return;
  }
  if (name.empty()) return;
  name += "/";
  name += prefix;
  name += "XXXXXX";
  // The name ends in six X as a pattern for a unique name.
  m_Error = Platform::MakePrivateFile(std::move(name), m_Native, m_Path);
}

PrivateTemporaryFile::~PrivateTemporaryFile() {
  // An empty m_Native marks an object without a file to remove.
  if (!m_Native.empty()) unlink(m_Native.c_str());
}

std::string PasswordSetting(const wchar_t* name, const char* fallback) {
  const auto key = Platform::RegistryKey::Open(Platform::RegistryHive::CurrentUser, kProgramRegistryKey);
  std::wstring value;
  if (!key || key->ReadString(name, value) != Platform::RegistryResult::Ok) return fallback;
  // An empty stored value comes back empty, not as the fallback.
  const std::string bytes = Platform::WStringToUtf8(value);
  // A value with no UTF-8 form converts to nothing: the built-in one holds.
  return bytes.empty() && !value.empty() ? std::string(fallback) : bytes;
}

bool WriteWholeFile(const std::string& nativePath, const std::string& bytes) {
  FILE* file = fopen(nativePath.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here first;
  // the file is closed after a short write too.
  const bool closed = fclose(file) == 0;
  return written && closed;
}

bool ReadWholeFile(const std::string& nativePath, std::string& bytes) {
  FILE* file = fopen(nativePath.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char buffer[65536];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before the close. After an error, bytes keeps what was read so far.
  const bool ok = !ferror(file);
  fclose(file);
  return ok;
}

}  // namespace Vorpex::detail
