#include "gui/common/DesktopOpener.h"

#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <utility>

#include "gui/common/SpawnSetUp.h"

extern char** environ;

namespace VorpexGUI {
namespace {

constexpr char kOpener[] = "xdg-open";
// xdg-open's status when it found no program for the kind of file.
constexpr int kNoMethod = 3;

QString Translate(const char* text) { return QCoreApplication::translate("DesktopOpener", text); }

QString StartFailure(int error) {
  if (error == ENOENT)
    return Translate("No program to open it was found: xdg-open (of the xdg-utils package) is not installed");
  char buffer[256];
  return Translate("xdg-open could not be started: ") + QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QString EndFailure(int status) {
  if (WIFSIGNALED(status)) return Translate("xdg-open was ended by signal %1").arg(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) return {};
  if (WEXITSTATUS(status) == kNoMethod)
    return Translate("xdg-open found no program for this kind of file (exit status %1)").arg(kNoMethod);
  return Translate("xdg-open could not open it (exit status %1)").arg(WEXITSTATUS(status));
}

// Waits for the opener's end on the GUI thread: through a descriptor of the
// process when the system has one, else by looking every 100 ms. Goes with
// the application when that ends first, leaving the opener alone.
class OpenerWatch : public QObject {
 public:
  OpenerWatch(pid_t pid, std::function<void(const QString&)> done)
      : QObject(QCoreApplication::instance()), pid_(pid), done_(std::move(done)) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ >= 0) {
      notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, &OpenerWatch::Look);
    } else {
      auto* timer = new QTimer(this);
      connect(timer, &QTimer::timeout, this, &OpenerWatch::Look);
      timer->start(100);
    }
  }
  ~OpenerWatch() override {
    delete notifier_;
    if (pidfd_ >= 0) close(pidfd_);
  }
  OpenerWatch(const OpenerWatch&) = delete;
  OpenerWatch& operator=(const OpenerWatch&) = delete;

 private:
  void Look() {
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0 || done_ == nullptr) return;
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    // A process another part of the program reaped has no status to tell.
    const QString failure = reaped == pid_ ? EndFailure(status) : QString();
    const std::function<void(const QString&)> done = std::exchange(done_, nullptr);
    deleteLater();
    done(failure);
  }

  pid_t pid_;
  std::function<void(const QString&)> done_;
  int pidfd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

// 0 or the error of posix_spawnp.
int StartOpener(const QByteArray& target, pid_t& pid) {
  const SpawnSetUp setUp(POSIX_SPAWN_SETSID);
  QByteArray name(kOpener);
  QByteArray argument = target;
  char* argv[] = {name.data(), argument.data(), nullptr};
  return posix_spawnp(&pid, kOpener, setUp.Actions(), setUp.Attributes(), argv, environ);
}

}  // namespace

void OpenWithDesktop(const QString& target, std::function<void(const QString& failure)> done) {
  pid_t pid = 0;
  if (const int error = StartOpener(QFile::encodeName(target), pid); error != 0) {
    // Told from the event loop as a later answer would be.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [done = std::move(done), failure = StartFailure(error)] { done(failure); });
    return;
  }
  new OpenerWatch(pid, std::move(done));
}

}  // namespace VorpexGUI
