#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vorpex::testing {

// An X display on TCP at 127.0.0.1, on a port of its own (6000 + its
// number), as a program reaches a forwarded display. As Kind says, it
// refuses every connection (no server there), or takes every connection
// and never answers (a hung forwarded display) or passes it on to a local
// X server and back, until Cut.
class TcpDisplay {
 public:
  enum class Kind {
    Refusing,    // the port is held, and nothing listens
    Silent,      // takes connections and never writes
    Forwarding,  // to the X server `forwardTo`
  };

  // `forwardTo`: the local X server a forwarding display passes on to (":7").
  explicit TcpDisplay(Kind kind, const std::string& forwardTo = {});
  ~TcpDisplay();
  TcpDisplay(const TcpDisplay&) = delete;
  TcpDisplay& operator=(const TcpDisplay&) = delete;

  // "127.0.0.1:<number>"; empty when no port could be taken (see Problem).
  const std::string& Display() const { return display_; }
  const std::string& Problem() const { return problem_; }

  // Waits until `count` connections have been taken in all; false when
  // they have not within `bound`.
  bool AwaitConnections(int count, std::chrono::milliseconds bound);
  // Cuts every connection (each side sees its end) and takes no new one:
  // a program that connects later is refused. The port stays taken until
  // this object goes (bound, and not listening), so that no display started
  // beside it takes the number, also where no cut connection lingers on the
  // port. Returns once all is closed; `cut` is called then.
  void Cut(const std::function<void()>& cut = {});

 private:
  void Serve();

  Kind kind_ = Kind::Silent;
  std::string serverSocket_;  // the forwarded server's socket
  std::string display_;
  std::string problem_;
  int listener_ = -1;
  int heldPort_ = -1;  // the listener once cut: bound, and taking nothing
  int wake_[2] = {-1, -1};  // Cut and the destructor wake the server thread
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  int taken_ = 0;       // connections taken so far
  bool cutAsked_ = false;
  bool cut_ = false;    // every connection closed
  bool ending_ = false;
};

}  // namespace Vorpex::testing
