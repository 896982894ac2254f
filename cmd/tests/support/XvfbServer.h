#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace Vorpex::testing {

// A private X server (Xvfb, found on PATH) on a display number it picks
// itself (-displayfd), so that any number of tests run side by side; a
// number that another server turns out to hold as well is given up for a
// new server. It takes local connections without a cookie. Stop and Continue make it stop
// answering and answer again, as a stopped server or a hung forwarded
// display does; Kill ends it at once, as a server that dies; the destructor
// continues it, ends it and waits for it.
class XvfbServer {
 public:
  XvfbServer();
  // A server on display `number` or none: one that a test beside another
  // starts on that very number.
  explicit XvfbServer(int number);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":<number>"; empty when the server did not start (see Problem).
  const std::string& Display() const { return display_; }
  // Why the server did not start: "Xvfb is not installed" or what failed.
  const std::string& Problem() const { return problem_; }

  // Returns once the server has stopped.
  void Stop() const;
  void Continue() const;
  // Returns once the server has ended (SIGTERM, which a server takes as
  // it takes a kill, but leaves no lock file behind): its clients'
  // connections end with it. Its display number stays taken from before
  // the kill until this object goes (the server's own socket under the
  // display's abstract name, which the server handed over as it started,
  // no longer taking connections), so that a client that connects after
  // the kill is refused and never meets a server that a test beside this
  // one started on the freed number. `ended` is called once the server
  // has been waited for.
  void Kill(const std::function<void()>& ended = {});

 private:
  // Starts one server (on display `requested` when one is given); the
  // display number it names, empty when none.
  std::string StartServer(const std::string& requested);
  void EndServer();
  void CloseDisplaySocket();

  pid_t pid_ = -1;
  // The server's socket under its display's abstract name, a copy that the
  // server handed over as it started listening.
  int displaySocket_ = -1;
  std::string display_;
  std::string problem_;
};

}  // namespace Vorpex::testing
