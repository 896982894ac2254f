#pragma once

#include <sys/types.h>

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
  // connections end with it. Its display number stays taken until this
  // object goes, so that a client that connects after the kill is refused
  // and never meets a server that a test beside this one started on the
  // freed number.
  void Kill();

 private:
  // Starts one server; the display number it names, empty when none.
  std::string StartServer();
  void EndServer();

  pid_t pid_ = -1;
  // The abstract socket of the killed server's number, bound and never
  // listened at.
  int heldNumber_ = -1;
  std::string display_;
  std::string problem_;
};

}  // namespace Vorpex::testing
