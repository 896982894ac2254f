#include "cmd/program/LimitedCores.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ProcessorCores.h"
#include "cmd/SettingsHandover.h"
#include "cmd/StartUp.h"
#include "cmd/program/AbortSignals.h"
#include "platform/FrontEndLink.h"

extern char** environ;

namespace Vorpex {
namespace {

// The variable naming the descriptor of the handed-over settings.
constexpr char kHandOverVariable[] = "VORPEX_HANDED_OVER_SETTINGS_FD";
constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
constexpr size_t kMostSettingsBytes = size_t{1} << 30;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A sealed memory file holding the settings, inherited across exec; -1 when
// none could be made.
int SettingsFile(const CommandLineSettings& settings) {
  int fd = memfd_create("VorpexCMD settings", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // With a standard descriptor closed (a service manager's start) the file
  // would take its number, which the program started anew refuses.
  if (fd <= STDERR_FILENO) {
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    if (above < 0) return -1;
    fd = above;
  }
  if (!WriteAll(fd, EncodeCommandLineSettings(settings)) || fcntl(fd, F_ADD_SEALS, kSeals) != 0 ||
      fcntl(fd, F_SETFD, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool StartsWith(const char* entry, std::string_view name) {
  return std::string_view(entry).substr(0, name.size()) == name && entry[name.size()] == '=';
}

// This environment without the OpenMP binding variables and any settings
// variable, with the one naming `fd`, and the front end this process is
// linked to handed on (the variable was dropped when the link was taken).
std::vector<std::string> NewEnvironment(int fd) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    bool dropped = false;
    for (const std::string_view name :
         {std::string_view("OMP_PROC_BIND"), std::string_view("OMP_PLACES"), std::string_view("GOMP_CPU_AFFINITY"),
          std::string_view(kHandOverVariable), std::string_view(Platform::kFrontEndVariable)}) {
      dropped = dropped || StartsWith(*e, name);
    }
    if (!dropped) entries.emplace_back(*e);
  }
  entries.push_back(std::string(kHandOverVariable) + "=" + std::to_string(fd));
  if (const Platform::FrontEnd linked = Platform::LinkedFrontEnd(); linked.Process != 0) {
    entries.push_back(std::string(Platform::kFrontEndVariable) + "=" + Platform::FrontEndValue(linked));
  }
  return entries;
}

}  // namespace

void StartOnLimitedCores(uint32_t limit, const CommandLineSettings& settings, char** argv) {
  if (limit == 0) return;
  StopForTest("cores");
  HoldAbortSignals();
  if (AbortSignalReceived() || BindToLeastUsedCpus(limit) == 0) {
    ReleaseAbortSignals();
    return;
  }
  const std::string program = ProgramFile().string();
  const int fd = program.empty() ? -1 : SettingsFile(settings);
  if (fd >= 0) {
    std::vector<std::string> environment = NewEnvironment(fd);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    StopForTest("restart");
    execve(program.c_str(), argv, envp.data());
    close(fd);
  }
  ReleaseAbortSignals();
}

std::optional<CommandLineSettings> TakeHandedOverSettings() {
  const char* value = getenv(kHandOverVariable);
  if (value == nullptr) return std::nullopt;
  const std::string text(value);
  // Nothing the program starts inherits it.
  unsetenv(kHandOverVariable);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int fd = std::stoi(text);
  // Only a memory file sealed as the first program sealed it is read: a
  // variable left over in an environment names no such descriptor.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (fd <= STDERR_FILENO || seals < 0 || (seals & kSeals) != kSeals) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() + static_cast<size_t>(n) > kMostSettingsBytes) break;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
  CommandLineSettings settings;
  if (!DecodeCommandLineSettings(bytes, settings)) return std::nullopt;
  return settings;
}

}  // namespace Vorpex
