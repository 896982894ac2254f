#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace VorpexGUI {

// SIGTERM, SIGINT and SIGHUP (a desktop's logout, Ctrl+C, a closed
// terminal) end the application's event loop with the exit code 128 + the
// signal's number, so the program ends as its windows close: a running batch
// is cancelled as Cancel does and its end awaited (ProcessingOperator), and
// nothing of it is left running. A signal that comes before the loop runs
// ends it as soon as it starts. Later signals change nothing: the end awaited
// is bounded by the batch's grace for its generator.
//
// A SIGHUP or SIGINT that the program inherits as ignored (nohup, a
// script's background job) stays ignored.
//
// The handler only writes the signal's number into a pipe, which the GUI
// thread reads. One object at a time; it puts the previous handlers back when
// it goes.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  QuitOnSignals();
  ~QuitOnSignals() override;
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // The first signal that came; 0 before any.
  int Received() const { return received_; }

 private:
  void OnReadable();

  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  int received_ = 0;
};

}  // namespace VorpexGUI
