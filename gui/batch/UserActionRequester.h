#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>

namespace VorpexGUI {

// The batch worker's way to the user: each call shows a box on the GUI
// thread and blocks the calling thread until the user has answered it.
class IUserActionRequester {
 public:
  virtual ~IUserActionRequester() = default;
  // Buttons "Yes" (the default) and "No"; true for Yes.
  virtual bool Question(const QString& text) = 0;
  virtual void Warning(const QString& text) = 0;
  virtual void Error(const QString& text) = 0;
  virtual void Information(const QString& text) = 0;
};

// The requester of the processing operator. It lives on the GUI thread; the
// worker calls the interface's operations, which emit the signal of the box
// and then wait for SetAnswer. The operator's slots, connected to the
// signals, show the box and call SetAnswer. The answered flag and the answer
// are guarded by one lock; the worker looks at them once a second and as soon
// as an answer comes.
class UserActionRequester : public QObject, public IUserActionRequester {
  Q_OBJECT

 public:
  UserActionRequester();
  ~UserActionRequester() override;

  bool Question(const QString& text) override;
  void Warning(const QString& text) override;
  void Error(const QString& text) override;
  void Information(const QString& text) override;

  // Blocks until an answer was set, then takes it (the answered flag is
  // cleared for the next box). False when the requester was abandoned.
  bool WaitForAnswer();
  // The box was closed: true for Yes (and for boxes with one button).
  void SetAnswer(bool yes);
  // Ends every wait at once with No, now and later: the boxes will not be
  // shown (the operator is going away).
  void Abandon();

 signals:
  void OnShowQuestion(QString str);
  void OnShowWarning(QString str);
  void OnShowError(QString str);
  void OnShowInformation(QString str);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool answer_ = false;
  bool abandoned_ = false;
};

}  // namespace VorpexGUI
