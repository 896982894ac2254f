#include "cmd/tests/support/TcpDisplay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>

namespace Vorpex::testing {
namespace {

constexpr int kFirstPort = 6000;  // X's port of display 0

// A socket to the local X server at the abstract socket `name`, where the X
// library looks first; -1 when it does not answer.
int ConnectLocal(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path + 1);  // sun_path[0] = 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Passes what `from` holds to `to`; false when either side has ended.
bool Pass(int from, int to) {
  char bytes[65536];
  const ssize_t n = read(from, bytes, sizeof bytes);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = write(to, bytes + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

}  // namespace

TcpDisplay::TcpDisplay(Kind kind, const std::string& forwardTo) : kind_(kind) {
  if (kind_ == Kind::Forwarding) serverSocket_ = "/tmp/.X11-unix/X" + forwardTo.substr(forwardTo.find(':') + 1);
  // A display number that no other test of the machine holds: its port is
  // taken by bind, which fails for a port in use.
  std::random_device random;
  const int start = 100 + static_cast<int>(random() % 800);
  for (int i = 0; i < 800 && display_.empty(); ++i) {
    const int number = 100 + (start - 100 + i) % 800;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(kFirstPort + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        (kind_ == Kind::Refusing || listen(fd, 16) == 0)) {
      listener_ = fd;
      display_ = "127.0.0.1:" + std::to_string(number);
    } else {
      close(fd);
    }
  }
  if (display_.empty()) {
    problem_ = std::string("no display port could be taken: ") + std::strerror(errno);
    return;
  }
  if (kind_ == Kind::Refusing) return;
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    problem_ = std::string("no pipe: ") + std::strerror(errno);
    display_.clear();
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

TcpDisplay::~TcpDisplay() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(lock_);
      ending_ = true;
    }
    [[maybe_unused]] const ssize_t n = write(wake_[1], "e", 1);
    thread_.join();
  }
  for (const int fd : {listener_, heldPort_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool TcpDisplay::AwaitConnections(int count, std::chrono::milliseconds bound) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, bound, [&] { return taken_ >= count; });
}

void TcpDisplay::Cut(const std::function<void()>& cut) {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(lock_);
    cutAsked_ = true;
    [[maybe_unused]] const ssize_t n = write(wake_[1], "c", 1);
    changed_.wait(lock, [this] { return cut_; });
  }
  if (cut) cut();
}

void TcpDisplay::Serve() {
  // Pairs of the program's side and the server's (-1 for a silent display).
  std::vector<std::pair<int, int>> pairs;
  const auto closeAll = [&] {
    for (const auto& [client, server] : pairs) {
      shutdown(client, SHUT_RDWR);
      close(client);
      if (server >= 0) close(server);
    }
    pairs.clear();
  };
  for (;;) {
    std::vector<pollfd> entries{{wake_[0], POLLIN, 0}};
    if (listener_ >= 0) entries.push_back({listener_, POLLIN, 0});
    for (const auto& [client, server] : pairs) {
      // A silent display reads nothing: what the program sends waits.
      if (server >= 0) {
        entries.push_back({client, POLLIN, 0});
        entries.push_back({server, POLLIN, 0});
      }
    }
    if (poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[0].revents != 0) {
      char c = 0;
      [[maybe_unused]] const ssize_t n = read(wake_[0], &c, 1);
      std::lock_guard lock(lock_);
      if (ending_) break;
      if (cutAsked_ && !cut_) {
        // Refused from here on, as where no display listens, while the
        // port stays bound: at no moment is the number free.
        shutdown(listener_, SHUT_RD);
        closeAll();
        heldPort_ = listener_;
        listener_ = -1;
        cut_ = true;
        changed_.notify_all();
      }
      continue;
    }
    size_t next = 1;
    if (listener_ >= 0 && entries[next++].revents != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        int server = -1;
        if (kind_ == Kind::Forwarding) {
          server = ConnectLocal(serverSocket_);
          if (server < 0) {
            close(client);
            continue;
          }
        }
        pairs.emplace_back(client, server);
        std::lock_guard lock(lock_);
        ++taken_;
        changed_.notify_all();
      }
      continue;
    }
    // Forwarding: each side's bytes to the other; a pair whose side ended
    // is closed on both.
    std::vector<std::pair<int, int>> kept;
    size_t at = next;
    for (const auto& pair : pairs) {
      bool open = true;
      if (pair.second >= 0) {
        if (entries[at].revents != 0) open = Pass(pair.first, pair.second);
        if (open && entries[at + 1].revents != 0) open = Pass(pair.second, pair.first);
        at += 2;
      }
      if (open) {
        kept.push_back(pair);
      } else {
        close(pair.first);
        close(pair.second);
      }
    }
    pairs = std::move(kept);
  }
  closeAll();
}

}  // namespace Vorpex::testing
