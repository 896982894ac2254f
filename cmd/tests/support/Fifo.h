#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
  // The next byte; 0 when none came within the timeout.
  char Next(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) == 1 && ::read(fd_, &byte, 1) == 1) return byte;
    return 0;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace Vorpex::testing
