#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace Vorpex::testing {

// A FIFO held open at both ends, so that neither the test nor a run ever
// waits for the other end to open it; open to every user, for the rows
// whose runs go as another user.
class Fifo {
 public:
  explicit Fifo(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) == 0 && ::chmod(path.c_str(), 0666) == 0) {
      fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~Fifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  std::string Path() const { return path_.string(); }
  void Put(char byte) const { [[maybe_unused]] const ssize_t n = ::write(fd_, &byte, 1); }
  // The next byte; 0 when none came within the timeout, or, with `ended`
  // (a process's descriptor, see ProcessEnd), once that process has ended
  // and no byte waits.
  char Next(std::chrono::milliseconds timeout, int ended = -1) const {
    pollfd ready[2] = {{fd_, POLLIN, 0}, {ended, POLLIN, 0}};
    char byte = 0;
    if (::poll(ready, ended >= 0 ? 2 : 1, static_cast<int>(timeout.count())) > 0 && (ready[0].revents & POLLIN) != 0 &&
        ::read(fd_, &byte, 1) == 1) {
      return byte;
    }
    return 0;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// A descriptor that becomes readable once process `pid` (a child of this
// one, not yet waited for) has ended; -1 where the kernel has none.
class ProcessEnd {
 public:
  explicit ProcessEnd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~ProcessEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;

  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace Vorpex::testing
