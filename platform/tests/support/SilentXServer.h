#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace Vorpex::Platform::testing {

// An X server that takes connections, reads what its clients send and never
// answers, as a stopped server or a hung forwarded display does: it listens
// at the abstract socket of a display number no other listens at, where
// libxcb looks first.
class SilentXServer {
 public:
  SilentXServer() {
    for (int number = 5400; number < 5500 && display_.empty(); ++number) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::copy(name.begin(), name.end(), address.sun_path + 1);  // sun_path[0] = 0: abstract
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
        listener_ = fd;
        display_ = ":" + std::to_string(number);
      } else {
        close(fd);
      }
    }
    if (listener_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { Serve(); });
  }
  ~SilentXServer() {
    if (thread_.joinable()) {
      const char byte = 0;
      while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;

  // ":<number>"; empty when no socket could be made.
  const std::string& Display() const { return display_; }
  // The connections taken so far.
  int Connections() const { return connections_.load(); }

 private:
  void Serve() {
    std::vector<pollfd> entries = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (;;) {
      if (poll(entries.data(), entries.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (entries[0].revents != 0) break;
      if (entries[1].revents & POLLIN) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          entries.push_back({client, POLLIN, 0});
          ++connections_;
        }
      }
      for (size_t k = 2; k < entries.size(); ++k) {
        if (entries[k].revents == 0) continue;
        char bytes[256];
        if (read(entries[k].fd, bytes, sizeof bytes) <= 0) entries[k].events = 0;  // the client went
      }
    }
    for (size_t k = 2; k < entries.size(); ++k) close(entries[k].fd);
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string display_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace Vorpex::Platform::testing
