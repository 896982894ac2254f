#pragma once

#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/batch/GeneratorProcess.h"
#include "gui/common/GuiSettingsProfile.h"

class QQmlComponent;
class QQmlContext;
class QQmlEngine;
class QQuickWindow;

namespace VorpexGUI {

class BatchProcessor;
class ProgressViewModel;
class UserActionRequester;

// What Go hands to a batch.
struct ProcessingParameters {
  const GuiSettingsRecord* Settings = nullptr;  // not owned; copied by Start
  QString WorkingFolder;
};

// Runs one batch at a time on a worker of Qt's global thread pool and shows
// the progress window ("qrc:/QML/ProgressWindow.qml", with the progress view
// model as "rootModel" of a context of its own) while it runs. The
// operator, its view model, requester and window live on the GUI thread;
// only Run and what it calls run on the worker.
//
// Cancel (the window's button or its close control) raises the batch cancel
// flag, sends SIGTERM to the running generator's process group, and hides
// and resets the window at once; the worker then ends the batch by itself
// and OperationFinished follows.
class ProcessingOperator : public QObject {
  Q_OBJECT

 public:
  // `engine` must outlive the object. The view model, the requester and the
  // window are made by the first Start.
  explicit ProcessingOperator(QQmlEngine& engine);
  // A batch still running is cancelled, its open questions answered No, and
  // its end awaited.
  ~ProcessingOperator() override;

  // Starts a batch over a copy of the settings and returns at once. False,
  // with nothing started, while a batch runs or without settings. The cancel
  // flag is lowered here, so a Cancel from now on ends this batch.
  bool Start(const ProcessingParameters& parameters);
  // From Start until OperationFinished.
  bool IsBusy() const { return busy_; }
  // The worker's body: the batch processor's Run. An exception that leaves
  // it ends the batch with an error box.
  bool Run();
  // Makes the requester, the view model and the window, unless a window was
  // made already. When the window cannot be made, a critical box titled
  // "Vorpex" shows why; a batch still runs, without a window, and the next
  // call tries again.
  void EnsureProgressWindow();

  // Puts the window (when there is one) in the middle of its screen's free
  // area, clear of the generator's own progress window; Start does so before
  // it shows the window.
  void PlaceWindow();

  ProgressViewModel* ViewModel() const { return viewModel_.get(); }
  UserActionRequester* Requester() const { return requester_.get(); }
  QQuickWindow* Window() const;
  GeneratorProcessControl& ProcessControl() { return control_; }
  // The name of the progress cell of the batch that ended last; empty
  // before the first end.
  const std::wstring& LastProgressCellName() const { return lastCellName_; }

  // Where the generator and its command files are, and how long waits last
  // (tests). Takes effect with the next Start, which fills in the settings'
  // installation folder when none is given.
  void SetLaunchOptions(GeneratorLaunchOptions options) { launchOptions_ = std::move(options); }
  // Another window file (tests).
  void SetWindowSource(const QUrl& source) { source_ = source; }

 public slots:
  void OperationFinished();
  void OnCancelProgress();
  void OnShowQuestion(QString str);
  void OnShowWarning(QString str);
  void OnShowError(QString str);
  void OnShowInformation(QString str);

 private:
  void ConnectSignals();
  void DisconnectSignals();
  void ReleaseWindow();

  GuiSettingsRecord settings_;
  QString workingFolder_;
  std::wstring lastCellName_;
  std::unique_ptr<ProgressViewModel> viewModel_;
  std::mutex batchMutex_;
  std::unique_ptr<BatchProcessor> batch_;  // under batchMutex_
  std::unique_ptr<UserActionRequester> requester_;
  QFutureWatcher<bool> watcher_;
  bool windowCreated_ = false;
  bool busy_ = false;
  QQmlEngine& engine_;
  std::unique_ptr<QQmlContext> context_;
  std::unique_ptr<QQmlComponent> component_;
  std::unique_ptr<QObject> window_;
  QUrl source_;
  GeneratorProcessControl control_;
  GeneratorLaunchOptions launchOptions_;
  GeneratorLaunchOptions batchOptions_;  // of the running batch
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace VorpexGUI
