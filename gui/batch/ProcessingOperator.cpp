#include "gui/batch/ProcessingOperator.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include <omp.h>

#include "gui/batch/BatchCancel.h"
#include "gui/batch/BatchProcessor.h"
#include "gui/batch/ProgressViewModel.h"
#include "gui/batch/UserActionRequester.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"

namespace VorpexGUI {
namespace {

constexpr char kWindowSource[] = "qrc:/QML/ProgressWindow.qml";

QString BoxTitle() { return QString::fromLatin1(kProgramName); }

// The progress window while it shows: the boxes of the batch keep clear of
// it, so that the percentage and elapsed time it shows, the final ones at
// the batch's end, stay in sight while a box waits.
QRect AreaOf(const QQuickWindow* window) {
  return window != nullptr && window->isVisible() ? window->frameGeometry() : QRect();
}

}  // namespace

ProcessingOperator::ProcessingOperator(QQmlEngine& engine)
    : engine_(engine),
      context_(std::make_unique<QQmlContext>(engine.rootContext())),
      component_(std::make_unique<QQmlComponent>(&engine)),
      source_(QString::fromLatin1(kWindowSource)) {}

ProcessingOperator::~ProcessingOperator() {
  if (busy_) {
    BatchCancelRequested().store(1);
    control_.Terminate();
    requester_->Abandon();
    watcher_.waitForFinished();
  }
  DisconnectSignals();
  {
    std::lock_guard lock(batchMutex_);
    batch_.reset();
  }
  ReleaseWindow();
}

QQuickWindow* ProcessingOperator::Window() const { return qobject_cast<QQuickWindow*>(window_.get()); }

// The window first: its bindings read the context and the view model.
void ProcessingOperator::ReleaseWindow() {
  window_.reset();
  component_.reset();
  context_.reset();
  viewModel_.reset();
  requester_.reset();
}

void ProcessingOperator::EnsureProgressWindow() {
  if (windowCreated_) return;
  window_.reset();
  requester_ = std::make_unique<UserActionRequester>();
  viewModel_ = std::make_unique<ProgressViewModel>();
  connect(viewModel_.get(), &ProgressViewModel::OnCancelProcess, this, &ProcessingOperator::OnCancelProgress);
  context_->setContextProperty(QStringLiteral("rootModel"), viewModel_.get());

  component_ = std::make_unique<QQmlComponent>(&engine_);
  component_->loadUrl(source_, QQmlComponent::PreferSynchronous);
  // Files of the resource tree are ready at once; others may take a while.
  while (!component_->isReady()) {
    if (!component_->isLoading()) {
      UserDialogs().Critical(QString::fromLatin1(kProductName), component_->errorString());
      return;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(10);
  }
  QObject* window = component_->create(context_.get());
  if (window == nullptr) {
    UserDialogs().Critical(QString::fromLatin1(kProductName), component_->errorString());
    return;
  }
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
  window_.reset(window);
  windowCreated_ = true;
}

bool ProcessingOperator::Start(const ProcessingParameters& parameters) {
  if (busy_ || parameters.Settings == nullptr) return false;
  EnsureProgressWindow();
  settings_ = *parameters.Settings;
  workingFolder_ = parameters.WorkingFolder;
  batchOptions_ = launchOptions_;
  if (batchOptions_.InstallationFolder.empty()) {
    using Vorpex::Platform::RegistryKey;
    const auto key = RegistryKey::Open(Vorpex::Platform::RegistryHive::CurrentUser, VersionRegistryKey());
    std::wstring folder;
    if (key && key->ReadString(kInstallationFolderValue, folder) == Vorpex::Platform::RegistryResult::Ok)
      batchOptions_.InstallationFolder = Vorpex::Platform::WStringToUtf8(folder);
  }
  ConnectSignals();
  BatchCancelRequested().store(0);
  busy_ = true;
  PlaceWindow();
  viewModel_->SetWindowShown(true);
  viewModel_->Timer().start();
  // The batch's progress tree takes OpenMP's default lock on the worker, a
  // pool thread that ends once idle. LLVM's OpenMP runtime with a tool
  // loaded (a ThreadSanitizer build) fails in that lock once the thread that
  // started the runtime has ended, so the runtime is started here, on the
  // GUI thread, which lasts as long as the program.
  (void)omp_get_max_threads();
  watcher_.setFuture(QtConcurrent::run([this] { return Run(); }));
  return true;
}

// The generator of each part shows its own progress window (the batch
// passes -p) at a fixed place near the top left corner, (200, 100) and 430 x
// 135 pixels. Without a window manager a window without a place of its own
// opens at the screen's corner, where the generator's window would cover
// Cancel; in the middle of the screen's free area Cancel stays clear of it on
// any screen from 640 x 480 up. A window manager places it there too.
void ProcessingOperator::PlaceWindow() {
  QQuickWindow* window = Window();
  if (window == nullptr || window->screen() == nullptr) return;
  QRect place = window->geometry();
  place.moveCenter(window->screen()->availableGeometry().center());
  window->setPosition(place.topLeft());
}

bool ProcessingOperator::Run() {
  auto owned = std::make_unique<BatchProcessor>(&settings_, workingFolder_.toStdWString(), viewModel_.get(),
                                                requester_.get(), &control_, batchOptions_);
  BatchProcessor* batch = owned.get();
  {
    std::lock_guard lock(batchMutex_);
    batch_ = std::move(owned);
  }
  bool result = false;
  try {
    result = batch->Run();
  } catch (const std::exception& error) {
    viewModel_->StopClock();
    requester_->Error(tr("Processing stopped: ") + QString::fromLocal8Bit(error.what()));
  } catch (...) {
    viewModel_->StopClock();
    requester_->Error(tr("Processing stopped by an unknown error"));
  }
  // Everything the batch wrote is handed over with the lock that
  // OperationFinished takes before it deletes the batch.
  std::lock_guard lock(batchMutex_);
  return result;
}

void ProcessingOperator::ConnectSignals() {
  DisconnectSignals();
  connections_.push_back(
      connect(&watcher_, &QFutureWatcher<bool>::finished, this, &ProcessingOperator::OperationFinished));
  connections_.push_back(
      connect(requester_.get(), &UserActionRequester::OnShowQuestion, this, &ProcessingOperator::OnShowQuestion));
  connections_.push_back(
      connect(requester_.get(), &UserActionRequester::OnShowWarning, this, &ProcessingOperator::OnShowWarning));
  connections_.push_back(
      connect(requester_.get(), &UserActionRequester::OnShowError, this, &ProcessingOperator::OnShowError));
  connections_.push_back(connect(requester_.get(), &UserActionRequester::OnShowInformation, this,
                                 &ProcessingOperator::OnShowInformation));
}

void ProcessingOperator::DisconnectSignals() {
  for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  connections_.clear();
}

void ProcessingOperator::OperationFinished() {
  viewModel_->SetWindowShown(false);
  viewModel_->Reset();
  DisconnectSignals();
  {
    std::lock_guard lock(batchMutex_);
    if (batch_) lastCellName_ = batch_->ProgressCellName();
    batch_.reset();
  }
  busy_ = false;
}

void ProcessingOperator::OnCancelProgress() {
  BatchCancelRequested().store(1);
  control_.Terminate();
  if (viewModel_) {
    viewModel_->SetWindowShown(false);
    viewModel_->Reset();
  }
}

void ProcessingOperator::OnShowQuestion(QString str) {
  const ScopedBoxClearance clearance(AreaOf(Window()));
  const bool yes = UserDialogs().Question(BoxTitle(), str);
  requester_->SetAnswer(yes);
}

void ProcessingOperator::OnShowWarning(QString str) {
  const ScopedBoxClearance clearance(AreaOf(Window()));
  UserDialogs().Warning(BoxTitle(), str);
  requester_->SetAnswer(true);
}

void ProcessingOperator::OnShowError(QString str) {
  const ScopedBoxClearance clearance(AreaOf(Window()));
  UserDialogs().Critical(BoxTitle(), str);
  requester_->SetAnswer(true);
}

void ProcessingOperator::OnShowInformation(QString str) {
  const ScopedBoxClearance clearance(AreaOf(Window()));
  UserDialogs().Information(BoxTitle(), str);
  requester_->SetAnswer(true);
}

}  // namespace VorpexGUI
