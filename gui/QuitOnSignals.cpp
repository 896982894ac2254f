#include "gui/QuitOnSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <iterator>

namespace VorpexGUI {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

// A SIGHUP or SIGINT ignored by whoever started the program (nohup, a
// script's background job) stays ignored, as shells expect and as the
// generator does. SIGTERM is always taken: ignoring it would leave a
// desktop's logout nothing but SIGKILL.
bool KeptIgnored(int signal) {
  if (signal == SIGTERM) return false;
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  const int fd = writeEnd.load();
  // A full pipe holds a signal already; this one changes nothing.
  if (fd >= 0 && write(fd, &number, 1) < 0) errno = saved;
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  writeEnd.store(pipe_[1]);
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitOnSignals::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    installed[i] = !KeptIgnored(kSignals[i]) && sigaction(kSignals[i], &action, &previous[i]) == 0;
}

QuitOnSignals::~QuitOnSignals() {
  if (pipe_[0] < 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
  writeEnd.store(-1);
  notifier_.reset();
  close(pipe_[0]);
  close(pipe_[1]);
}

void QuitOnSignals::OnReadable() {
  unsigned char numbers[16];
  ssize_t count = 0;
  while ((count = read(pipe_[0], numbers, sizeof numbers)) < 0 && errno == EINTR) {
  }
  if (count <= 0 || received_ != 0) return;
  received_ = numbers[0];
  QCoreApplication::exit(128 + received_);
}

}  // namespace VorpexGUI
