#include "cmd/tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

extern char** environ;

namespace Vorpex::testing {
namespace {

// The server says its display number once it listens; on a machine loaded
// with two suites at once that may take many seconds. Only a server that
// hangs meets this bound.
constexpr auto kStartBound = std::chrono::seconds(120);

// The display number the server writes into `fd` ("7\n"), read up to the
// line feed or the end of the pipe; empty when none came within the bound.
std::string ReadDisplayNumber(int fd) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + kStartBound;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char bytes[32];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};  // the server ended
    text.append(bytes, static_cast<size_t>(n));
  }
  text.resize(text.find('\n'));
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
  return text;
}

// Whether the process `server` listens at the abstract socket of display
// `number`, where the X library looks first. Another server of this machine
// may hold the number too: a run of the tests beside this one whose lock
// file in /tmp went missing.
bool ServesDisplay(pid_t server, const std::string& number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string name = "/tmp/.X11-unix/X" + number;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path + 1);  // sun_path[0] = 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool ours = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == server;
  close(fd);
  return ours;
}

// The abstract socket of display `number`, bound and not listened at: a
// new server (-displayfd) passes the number by, and a client's connection
// there is refused. -1 when it could not be bound.
int HoldDisplayNumber(const std::string& number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const std::string name = "/tmp/.X11-unix/X" + number;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path + 1);  // sun_path[0] = 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The attempts at a display of the test's own.
constexpr int kAttempts = 5;

}  // namespace

XvfbServer::XvfbServer() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string number = StartServer();
    if (pid_ < 0) return;  // not installed, or no process could be made
    if (!number.empty() && ServesDisplay(pid_, number)) {
      display_ = ":" + number;
      return;
    }
    problem_ = number.empty() ? "Xvfb named no display within its bound"
                              : "another X server holds the display Xvfb named (:" + number + ")";
    EndServer();
  }
}

std::string XvfbServer::StartServer() {
  int numberPipe[2];
  if (pipe2(numberPipe, O_CLOEXEC) != 0) {
    problem_ = std::string("no pipe: ") + std::strerror(errno);
    return {};
  }
  constexpr int kNumberFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, numberPipe[1], kNumberFd);
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kNumberFd), "-screen", "0", "800x600x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(numberPipe[1]);
  if (error != 0) {
    pid_ = -1;
    problem_ = error == ENOENT ? "Xvfb is not installed" : std::string("Xvfb did not start: ") + std::strerror(error);
    close(numberPipe[0]);
    return {};
  }
  const std::string number = ReadDisplayNumber(numberPipe[0]);
  close(numberPipe[0]);
  return number;
}

void XvfbServer::EndServer() {
  if (pid_ < 0) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

XvfbServer::~XvfbServer() {
  EndServer();
  if (heldNumber_ >= 0) close(heldNumber_);
}

void XvfbServer::Stop() const {
  if (pid_ < 0 || kill(pid_, SIGSTOP) != 0) return;
  // Stopped for sure once its parent hears of it.
  int status = 0;
  while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
}

void XvfbServer::Kill() {
  EndServer();
  // Taken at once: a server started beside this one takes the lowest free
  // number, which this one's has just become.
  if (display_.size() > 1 && heldNumber_ < 0) heldNumber_ = HoldDisplayNumber(display_.substr(1));
}

void XvfbServer::Continue() const {
  if (pid_ >= 0) kill(pid_, SIGCONT);
}

}  // namespace Vorpex::testing
