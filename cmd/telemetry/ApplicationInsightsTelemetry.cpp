/*
 * Turns usage events into escaped text lines and appends them to a local log. InitializeTelemetry
 * prepares the folder and sets m_File, the one state the methods share; TrackEvent drops events
 * while that path is empty. The log is opened and closed for each event, so no descriptor is held
 * between calls.
 */
#include "cmd/telemetry/ApplicationInsightsTelemetry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"

namespace Vorpex {
namespace {

constexpr char kTelemetryFileName[] = "telemetry.log";
constexpr char kCompanyFolder[] = "Veltrane";

// UTF-8 with the separators and control bytes percent-encoded. A character
// with no UTF-8 form is written as U+FFFD.
std::string Escape(const std::wstring& text) {
  std::string bytes = Platform::WStringToUtf8(text);
  // An empty result for non-empty text means the conversion failed as a whole; going character by
  // character loses only those that cannot be converted.
  if (bytes.empty() && !text.empty()) {
    for (const wchar_t c : text) {
      const std::string one = Platform::WStringToUtf8(std::wstring(1, c));
      bytes += one.empty() ? std::string("\xEF\xBF\xBD") : one;
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so multi-byte characters stay readable; '=' (0x3D)
    // becomes "%3D".
    if (byte <= 0x20 || byte == 0x7F || byte == '%' || byte == '=') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool MakePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  std::error_code ec;
  // errno is tested first, before is_directory can change it. A folder that already exists keeps
  // its mode.
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

}  // namespace

std::string FormatTelemetryEvent(const std::wstring& eventName, const TelemetryProperties& properties) {
  std::string line = Escape(eventName);
  for (const auto& [key, value] : properties) {
    line += ' ';
    line += Escape(key);
    line += '=';
    line += Escape(value);
  }
  return line;
}

bool ApplicationInsightsTelemetry::InitializeTelemetry(const std::wstring&) {
  try {
    const std::filesystem::path data = Platform::UserDataFolder();
    std::error_code ec;
    if (data.empty()) return false;
    if (!std::filesystem::is_directory(data, ec)) {
      std::filesystem::create_directories(data, ec);
      if (ec) return false;
    }
    const std::filesystem::path folder = data / kCompanyFolder;
    if (!MakePrivateFolder(folder)) return false;
    // Set only once the folder exists, because a non-empty path is what marks the module as ready.
    m_File = folder / kTelemetryFileName;
    return true;
  } catch (...) {
    m_File.clear();
    return false;
  }
}

bool ApplicationInsightsTelemetry::TrackEvent(const std::wstring& eventName,
                                              const TelemetryProperties& properties) {
  if (m_File.empty()) return false;
  try {
    const time_t now = time(nullptr);
    struct tm local {};
    char stamp[32] = "0000-00-00T00:00:00";
    if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string line = std::string(stamp) + ' ' + FormatTelemetryEvent(eventName, properties) + '\n';
    const int fd = ::open(m_File.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ssize_t written = 0;
    // A write that fails with EINTR has written nothing, so repeating it cannot duplicate the
    // line.
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Closed before the result is judged, so a failed write leaks no descriptor; a short write
    // counts as failure.
    const bool closed = ::close(fd) == 0;
    return written == static_cast<ssize_t>(line.size()) && closed;
  } catch (...) {
    return false;
  }
}

}  // namespace Vorpex
