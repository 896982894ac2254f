#include "cmd/tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string_view>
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

// The abstract name of display `number`, as the X library and the server
// spell it.
std::string AbstractName(const std::string& number) { return "/tmp/.X11-unix/X" + number; }

// Whether the process `server` listens at the abstract socket of display
// `number`, where the X library looks first. Another server of this machine
// may hold the number too: a run of the tests beside this one whose lock
// file in /tmp went missing.
bool ServesDisplay(pid_t server, const std::string& number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string name = AbstractName(number);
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

// The copy of its socket under display `number`'s abstract name that the
// server handed over through `handOver` (see the preload
// HandedDisplaySockets), once the server has named its number: it listens
// before it names it. The copies of numbers it tried and gave up are closed,
// which frees them. -1 when none came.
int TakeDisplaySocket(int handOver, const std::string& number) {
  const std::string wanted = AbstractName(number);
  int kept = -1;
  for (;;) {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(handOver, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    sockaddr_un address{};
    socklen_t length = sizeof address;
    const bool named = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                       length == offsetof(sockaddr_un, sun_path) + 1 + wanted.size() && address.sun_path[0] == '\0' &&
                       wanted.compare(0, wanted.size(), address.sun_path + 1, wanted.size()) == 0;
    if (named && kept < 0) {
      kept = fd;
    } else {
      close(fd);
    }
  }
  return kept;
}

// The attempts at a display of the test's own.
constexpr int kAttempts = 5;

}  // namespace

XvfbServer::XvfbServer() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string number = StartServer({});
    if (pid_ < 0) return;  // not installed, or no process could be made
    if (!number.empty() && displaySocket_ >= 0 && ServesDisplay(pid_, number)) {
      display_ = ":" + number;
      return;
    }
    if (number.empty()) {
      problem_ = "Xvfb named no display within its bound";
    } else if (displaySocket_ < 0) {
      problem_ = "Xvfb did not hand over its socket of display :" + number;
    } else {
      problem_ = "another X server holds the display Xvfb named (:" + number + ")";
    }
    EndServer();
    CloseDisplaySocket();
  }
}

XvfbServer::XvfbServer(int number) {
  const std::string requested = std::to_string(number);
  if (StartServer(requested) == requested && displaySocket_ >= 0 && ServesDisplay(pid_, requested)) {
    display_ = ":" + requested;
    return;
  }
  if (pid_ >= 0) problem_ = "Xvfb did not take display :" + requested;
  EndServer();
  CloseDisplaySocket();
}

std::string XvfbServer::StartServer(const std::string& requested) {
  int numberPipe[2];
  if (pipe2(numberPipe, O_CLOEXEC) != 0) {
    problem_ = std::string("no pipe: ") + std::strerror(errno);
    return {};
  }
  int handOver[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, handOver) != 0) {
    problem_ = std::string("no socket pair: ") + std::strerror(errno);
    close(numberPipe[0]);
    close(numberPipe[1]);
    return {};
  }
  constexpr int kNumberFd = 3;
  constexpr int kHandOverFd = 4;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, numberPipe[1], kNumberFd);
  posix_spawn_file_actions_adddup2(&actions, handOver[1], kHandOverFd);
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kNumberFd), "-screen", "0", "800x600x24",
                                   "-nolisten", "tcp", "-noreset"};
  if (!requested.empty()) args.insert(args.begin() + 1, ":" + requested);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"LD_PRELOAD=" VORPEX_HANDED_DISPLAY_SOCKETS,
                                          "VORPEX_TEST_DISPLAY_SOCKETS_FD=" + std::to_string(kHandOverFd)};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("LD_PRELOAD=")) {
      environment[0] += ':';
      environment[0] += text.substr(std::string_view("LD_PRELOAD=").size());
    } else if (!text.starts_with("VORPEX_TEST_DISPLAY_SOCKETS_FD=")) {
      environment.emplace_back(text);
    }
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(numberPipe[1]);
  close(handOver[1]);
  if (error != 0) {
    pid_ = -1;
    problem_ = error == ENOENT ? "Xvfb is not installed" : std::string("Xvfb did not start: ") + std::strerror(error);
    close(numberPipe[0]);
    close(handOver[0]);
    return {};
  }
  const std::string number = ReadDisplayNumber(numberPipe[0]);
  close(numberPipe[0]);
  if (!number.empty()) displaySocket_ = TakeDisplaySocket(handOver[0], number);
  close(handOver[0]);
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

void XvfbServer::CloseDisplaySocket() {
  if (displaySocket_ >= 0) close(displaySocket_);
  displaySocket_ = -1;
}

XvfbServer::~XvfbServer() {
  EndServer();
  CloseDisplaySocket();
}

void XvfbServer::Stop() const {
  if (pid_ < 0 || kill(pid_, SIGSTOP) != 0) return;
  // Stopped for sure once its parent hears of it.
  int status = 0;
  while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
}

void XvfbServer::Kill(const std::function<void()>& ended) {
  // Refused from here on, as by a server that has gone, while the name
  // stays bound with this copy: at no moment is the number free.
  if (displaySocket_ >= 0) shutdown(displaySocket_, SHUT_RD);
  EndServer();
  if (ended) ended();
}

void XvfbServer::Continue() const {
  if (pid_ >= 0) kill(pid_, SIGCONT);
}

}  // namespace Vorpex::testing
