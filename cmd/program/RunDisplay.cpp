#include "cmd/program/RunDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cmd/ErrorReport.h"
#include "cmd/ProgressDisplay.h"
#include "cmd/program/AbortSignals.h"
#include "cmd/program/WindowModule.h"
#include "platform/Abort.h"
#include "platform/ChildAnswer.h"
#include "platform/FileReplacement.h"
#include "platform/FrontEndLink.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

constexpr auto kRefreshInterval = kDisplayRefreshInterval;

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// How long the window probe waits for the display's answer, and the run
// for its window.
constexpr auto kDisplayAnswerBound = std::chrono::seconds(5);
// How long the end of a run waits for its window to go: a window that
// answers goes within a few tens of milliseconds on a loaded machine, and
// one left behind goes with the process.
constexpr auto kWindowCloseBound = std::chrono::milliseconds(100);
// How often a wait for the window looks whether the run was cancelled.
constexpr auto kAbortLookInterval = std::chrono::milliseconds(20);

// What the child that asks the display tells of the window's module
// besides its answer, on a pipe of its own: the module cannot be loaded
// (the fault's text follows), or VorpexWindowOpens returned false or
// raised.
constexpr char kModuleNotLoaded = 'L';
constexpr char kOpensReturnedFalse = 'F';
constexpr char kOpensRaised = 'R';

// How the ask of the display went.
struct WindowAsk {
  Platform::ChildAnswer Answer = Platform::ChildAnswer::No;
  int StartError = 0;   // the system's error number when no child could be started (NotAsked)
  int CrashSignal = 0;  // the signal that ended the child before it answered
  std::string Word;     // what the child told of the module; empty: nothing
};

// Qt ends the process when it cannot open its display, and waits without a
// time limit on one that takes the connection and never answers (a stopped
// server, a hung forwarded display), so a child process tries first, within
// a bound, with the window's module (which it loads); its messages go
// nowhere, and a fatal message of Qt's ends it without a core
// (VorpexWindowOpens, and Platform::AskInChild). A cancel ends the wait at
// once.
WindowAsk AskWhetherWindowOpens() {
  WindowAsk ask;
  // The child's word on the module, written before its answer; read once
  // the child has been reaped, so all of it is there.
  int wordPipe[2] = {-1, -1};
  if (pipe2(wordPipe, O_CLOEXEC | O_NONBLOCK) != 0) wordPipe[0] = wordPipe[1] = -1;
  const auto probe = [](const void* context) {
    const int wordFd = *static_cast<const int*>(context);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    // The pipe is empty and holds far more than a word's text.
    const auto tell = [wordFd](char kind, const std::string& text) {
      if (wordFd < 0) return;
      [[maybe_unused]] ssize_t written = write(wordFd, &kind, 1);
      if (!text.empty()) written = write(wordFd, text.data(), text.size());
    };
    // Nothing may leave the child by an exception: the program's end for
    // want of memory would remove the run's files from here.
    try {
      const WindowOpensFunction opens = WindowOpensEntry();
      if (opens == nullptr) {
        const std::string fault = WindowModuleFault();
        if (!fault.empty()) tell(kModuleNotLoaded, fault);
        return false;
      }
      bool opened = false;
      try {
        opened = opens();
      } catch (...) {
        tell(kOpensRaised, {});
        return false;
      }
      if (!opened) tell(kOpensReturnedFalse, {});
      return opened;
    } catch (...) {
    }
    return false;
  };
  ask.Answer = Platform::AskInChild(probe, &wordPipe[1], kDisplayAnswerBound, &ask.StartError, &AbortRequested(),
                                    &ask.CrashSignal);
  if (wordPipe[0] < 0) return ask;
  close(wordPipe[1]);
  char bytes[512];
  for (ssize_t n = 0; (n = read(wordPipe[0], bytes, sizeof bytes)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ask.Word.append(bytes, static_cast<size_t>(n));
  }
  close(wordPipe[0]);
  return ask;
}

// The name of a signal in the same words in every locale.
std::wstring SignalText(int signal) {
  if (const char* text = sigdescr_np(signal)) return Platform::Utf8ToWString(text);
  return L"signal " + std::to_wstring(signal);
}

// Why the window's module gave no window when the display was asked, as a
// warning says it; empty where nothing is to be said: a display that Qt
// could not reach (it ends the asking process, unanswered, as a display
// that is none), or a wait that a cancel ended.
std::wstring WhyNoWindowOpened(const WindowAsk& ask) {
  const std::string file = WindowModuleFile();
  const std::wstring module = file.empty() ? L"the window's module" : Platform::PathBytesToWString(file);
  const std::wstring entry = Platform::Utf8ToWString(kWindowOpensEntry);
  switch (ask.Answer) {
    case Platform::ChildAnswer::Yes:
      return {};
    case Platform::ChildAnswer::NotAsked:
      return L"cannot tell whether the display answers: the process that asks it could not be started (" +
             Platform::ErrorText(ask.StartError) + L")";
    case Platform::ChildAnswer::None:
      if (AbortRequested().load() != 0) return {};
      return module + L" did not open the display within 5 s";
    case Platform::ChildAnswer::No:
      break;
  }
  if (!ask.Word.empty() && ask.Word[0] == kModuleNotLoaded) return Platform::PathBytesToWString(ask.Word.substr(1));
  if (ask.Word == std::string(1, kOpensReturnedFalse)) {
    return module + L" opened no window on the display (" + entry + L" returned false)";
  }
  if (ask.Word == std::string(1, kOpensRaised)) {
    return module + L" opened no window on the display (" + entry + L" raised an exception)";
  }
  if (ask.CrashSignal != 0) return module + L" crashed as it opened the display (" + SignalText(ask.CrashSignal) + L")";
  return {};
}

size_t TerminalWidth() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void WriteToStderr(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// "Progress window not shown: " and why, as a warning on standard error.
void WarnNoWindow(const std::wstring& why) {
  WriteToStderr(FormatWarningReport({LogMessage{L"Progress window not shown: " + why, {}}}));
}

// The job on a thread of its own; `onEnd` runs on that thread when it has
// ended. False when the thread could not be started (nothing ran).
class JobThread {
 public:
  template <class OnEnd>
  bool Start(VorpexJob& job, VorpexLogger& logger, OnEnd onEnd) {
    try {
      thread_ = std::thread([this, &job, &logger, onEnd] {
        bool result = false;
        std::exception_ptr error;
        try {
          result = job.Run(&logger);
        } catch (...) {
          // Only resource exhaustion gets here; Join hands it to the program.
          error = std::current_exception();
        }
        {
          std::lock_guard lock(lock_);
          result_ = result;
          error_ = error;
          ended_ = true;
        }
        endedSignal_.notify_all();
        onEnd();
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  // Waits up to `timeout`; true when the job has ended.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return endedSignal_.wait_for(lock, timeout, [this] { return ended_; });
  }
  // The job's result; an exception of the job is raised again here.
  bool Join() {
    thread_.join();
    std::lock_guard lock(lock_);
    if (error_) std::rethrow_exception(error_);
    return result_;
  }

 private:
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable endedSignal_;
  bool ended_ = false;
  bool result_ = false;
  std::exception_ptr error_;
};

// The front end's progress cell shows what the display shows: the display's
// refreshes write it instead of the job, from before the job starts until
// Release (or the object's end), when the job has it again.
class CellOfTheDisplay {
 public:
  CellOfTheDisplay(VorpexJob& job, ProgressWindowState& state)
      : job_(job), state_(state), cell_(std::exchange(job.ProgressCell, nullptr)) {
    state_.ShowInCell(cell_);
  }
  ~CellOfTheDisplay() { Release(); }
  CellOfTheDisplay(const CellOfTheDisplay&) = delete;
  CellOfTheDisplay& operator=(const CellOfTheDisplay&) = delete;

  void Release() {
    state_.ShowInCell(nullptr);
    if (cell_ != nullptr) job_.ProgressCell = std::exchange(cell_, nullptr);
  }

 private:
  VorpexJob& job_;
  ProgressWindowState& state_;
  uint16_t* cell_;
};

bool RunWithConsoleBar(VorpexJob& job, VorpexLogger& logger) {
  ProgressWindowState state;
  state.MarkChanged();
  job.ProgressBar = &state;
  CellOfTheDisplay cell(job, state);
  JobThread worker;
  if (!worker.Start(job, logger, [] {})) {
    job.ProgressBar = nullptr;
    cell.Release();
    return job.Run(&logger);
  }
  size_t previous = 0;
  auto draw = [&] {
    const std::wstring line = FormatConsoleProgressLine(state.Refresh(), TerminalWidth(), previous);
    previous = line.size() - 1;  // without the "\r"
    WriteToStderr(Platform::WStringToUtf8(line));
  };
  draw();
  while (!worker.WaitFor(kRefreshInterval)) draw();
  const bool result = worker.Join();
  job.ProgressBar = nullptr;
  draw();
  WriteToStderr("\n");
  return result;
}

// What the run and the window's thread share; the run as the window's
// module sees it. The window's thread keeps it as long as it runs, also
// when the run went on without it.
class WindowLink final : public WindowRun {
 public:
  WindowLink() {
    State.SetTitle(kProgressWindowTitle);
    State.MarkChanged();
  }

  ProgressSource& Progress() override { return State; }
  // Asked once the window's thread is connected to the display, before the
  // window is made.
  bool StartedByFrontEnd() override {
    StopForTest("connected");
    return Platform::LinkedFrontEnd().Process != 0;
  }
  bool WindowMade(void (*close)(void*), void* context) override {
    std::lock_guard lock(Lock);
    if (Closing) return false;
    close_ = close;
    closeContext_ = context;
    return true;
  }
  void WindowVisible() override {
    StopForTest("window");
    {
      std::lock_guard lock(Lock);
      Visible = true;
    }
    Changed.notify_all();
  }
  void WindowGoing() override {
    StopForTest("closing");
    std::lock_guard lock(Lock);
    close_ = nullptr;
  }
  [[noreturn]] void WindowLost() override;

  // Marks the window's thread done with the module (and Qt): shown or not,
  // the window has gone.
  void MarkClosed() {
    {
      std::lock_guard lock(Lock);
      close_ = nullptr;
      Closed = true;
    }
    Changed.notify_all();
  }

  // Whether the display shows the window, and whether it was lost.
  bool IsVisible() {
    std::lock_guard lock(Lock);
    return Visible;
  }
  bool IsLost() {
    std::lock_guard lock(Lock);
    return Lost;
  }
  // Whether waiting for the window to show is over: it shows, or has gone
  // or was lost before it did.
  bool Settled() const { return Visible || Closed || Lost; }

  // Marks the run ended and asks the window's event loop to end; waits for
  // the window's thread to be done with the window within `bound`. False
  // when it is not, at once for a window that was lost.
  bool CloseWithin(std::chrono::milliseconds bound) {
    std::unique_lock lock(Lock);
    Closing = true;
    if (close_ != nullptr) close_(closeContext_);
    return Changed.wait_for(lock, bound, [this] { return Closed || Lost; }) && Closed;
  }
  // The same without waiting.
  void CloseNow() {
    std::lock_guard lock(Lock);
    Closing = true;
    if (close_ != nullptr) close_(closeContext_);
  }

  ProgressWindowState State;
  std::mutex Lock;
  std::condition_variable Changed;

 private:
  bool Visible = false;  // the display shows the window
  bool Closing = false;  // the run has ended, or gave up on the window: the window is to go
  bool Closed = false;   // the window's thread is done with the module
  bool Lost = false;     // the window's thread stays in Qt until the process ends
  // Ends the window's event loop, from any thread, while it may run.
  void (*close_)(void*) = nullptr;
  void* closeContext_ = nullptr;
};

// Set once a window was left on a display that stopped answering, or lost.
std::atomic<bool> windowLeftBehind{false};

// The window's link on the window's thread while it shows the window; null
// on every other thread.
thread_local WindowLink* windowOfThisThread = nullptr;

void WindowLink::WindowLost() {
  {
    std::lock_guard lock(Lock);
    close_ = nullptr;
    Lost = true;
  }
  windowLeftBehind.store(true);
  Changed.notify_all();
  StopForTest("lost");
  // The run's threads take the signals; this one waits for the process's end.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

// The window's thread: the module shows the window and refreshes it until
// the run asks it to go.
void ShowWindow(WindowLink& link, ShowWindowFunction show) {
  windowOfThisThread = &link;
  try {
    StopForTest("connecting");
    show(link);
  } catch (...) {
    // Resource exhaustion: the run goes on without its window.
  }
  windowOfThisThread = nullptr;
  link.MarkClosed();
}

// The progress window on a thread of its own. Qt waits without a time limit
// on a display that stops answering (a stopped server, a hung forwarded
// display), in a paint as in the clean-up of its connection; the run never
// waits on that thread longer than a bound, so a cancel or the run's end
// is never held up by the display.
class WindowThread {
 public:
  WindowThread() : link_(std::make_shared<WindowLink>()) {}
  ~WindowThread() { Close(); }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // What the window shows.
  ProgressWindowState& State() { return link_->State; }

  // False when the thread could not be started (no window).
  bool Start(ShowWindowFunction show) {
    try {
      thread_ = std::thread([link = link_, show] { ShowWindow(*link, show); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Waits until the display shows the window, the window has gone or was
  // lost before it showed, `end` has come, or the run is cancelled; true
  // when the display shows the window.
  bool AwaitShown(std::chrono::steady_clock::time_point end) {
    std::unique_lock lock(link_->Lock);
    // A signal's handler cannot wake the wait: the abort flag is looked at
    // in short steps. Each step looks at the clock once, before it waits,
    // and that look alone measures the bound.
    for (;;) {
      if (link_->Settled() || AbortRequested().load() != 0) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      link_->Changed.wait_until(lock, std::min(end, now + kAbortLookInterval));
    }
    lock.unlock();
    return link_->IsVisible();
  }

  // Whether the window was lost with its display.
  bool Lost() { return link_->IsLost(); }

  // Asks the window to go and waits within a bound for its thread to be
  // done with it; the thread is left behind in every case, and the program
  // then ends without destroying what that thread, or Qt's own, still use
  // (ProgressWindowLeftBehind).
  void Close() {
    if (!thread_.joinable()) return;
    link_->CloseWithin(kWindowCloseBound);
    LeaveBehind();
  }

  // Gives up on a window that the display did not show in time: its thread
  // is asked to let the window go, and is not waited for (it showed no
  // window within the bound; a starved one goes when it can).
  void GiveUp() {
    if (!thread_.joinable()) return;
    link_->CloseNow();
    LeaveBehind();
  }

 private:
  // The thread is never joined, also once the window has gone: what it
  // still does as it ends (Qt's clean-up of the thread) may wait on the
  // display too. The program then ends at once, once everything is
  // written: Qt's clean-up at exit would wait on its own threads, which a
  // display that stopped answering may hold (ProgressWindowLeftBehind).
  void LeaveBehind() {
    windowLeftBehind.store(true);
    thread_.detach();
  }

  std::thread thread_;
  std::shared_ptr<WindowLink> link_;
};

bool RunQuietly(VorpexJob& job, VorpexLogger& logger) {
  VorpexCMDProgress silent;
  job.ProgressBar = &silent;
  const bool result = job.Run(&logger);
  job.ProgressBar = nullptr;
  return result;
}

// What is shown where the window is not: the one-line bar on a terminal,
// else nothing.
bool RunWithoutWindow(VorpexJob& job, VorpexLogger& logger) {
  if (isatty(STDERR_FILENO) == 1) return RunWithConsoleBar(job, logger);
  return RunQuietly(job, logger);
}

bool RunWithWindow(VorpexJob& job, VorpexLogger& logger, ShowWindowFunction show) {
  WindowThread window;
  // Handed back to the job once the window has gone (or was left behind),
  // with the run's last percent in it.
  CellOfTheDisplay cell(job, window.State());
  // The bound counts from the start of the window's thread.
  const auto shownBy = std::chrono::steady_clock::now() + kDisplayAnswerBound;
  if (!window.Start(show)) {
    cell.Release();
    return RunWithoutWindow(job, logger);
  }
  // The window may be made and still never show: its thread starved on a
  // busy machine, a window manager that does not map it. Unless the display
  // shows it within the bound, the run gives it up and shows what it shows
  // without a display, saying why; a window lost with its display goes
  // unsaid (Qt has said so).
  if (!window.AwaitShown(shownBy)) {
    const bool cancelled = AbortRequested().load() != 0;
    const bool lost = window.Lost();
    window.GiveUp();
    cell.Release();
    if (cancelled) return RunQuietly(job, logger);
    if (!lost) WarnNoWindow(L"the display did not show it within 5 s");
    return RunWithoutWindow(job, logger);
  }
  job.ProgressBar = &window.State();
  const bool result = job.Run(&logger);
  job.ProgressBar = nullptr;
  window.Close();
  return result;
}

}  // namespace

ProgressDisplayKind ChooseProgressDisplay(bool progressOption) {
  if (!progressOption) return ProgressDisplayKind::None;
  if (Named("DISPLAY") || Named("WAYLAND_DISPLAY")) {
    const WindowAsk ask = AskWhetherWindowOpens();
    if (ask.Answer == Platform::ChildAnswer::Yes) return ProgressDisplayKind::Window;
    // Opening the window here unasked could hang the run or end it; what
    // the user asked for is still shown where it can be, with the reason a
    // display that may well answer shows nothing, or a window that cannot
    // be made anywhere.
    if (const std::wstring why = WhyNoWindowOpened(ask); !why.empty()) WarnNoWindow(why);
  }
  if (isatty(STDERR_FILENO) == 1) return ProgressDisplayKind::Console;
  return ProgressDisplayKind::None;
}

namespace {

bool RunInMode(VorpexJob& job, VorpexLogger& logger, ProgressDisplayKind kind) {
  // The display's progress bar goes with the display, also when the job raised.
  struct ProgressBarReset {
    VorpexJob& Job;
    ~ProgressBarReset() { Job.ProgressBar = nullptr; }
  } const reset{job};
  switch (kind) {
    case ProgressDisplayKind::Console:
      return RunWithConsoleBar(job, logger);
    case ProgressDisplayKind::Window:
      if (const ShowWindowFunction show = ShowWindowEntry()) return RunWithWindow(job, logger, show);
      // The module that the probe loaded cannot be loaded here (memory ran
      // short since, or the file changed): the run goes on as without a
      // display.
      if (const std::string fault = WindowModuleFault(); !fault.empty()) {
        WarnNoWindow(Platform::PathBytesToWString(fault));
      }
      return RunWithoutWindow(job, logger);
    case ProgressDisplayKind::None:
      break;
  }
  return RunQuietly(job, logger);
}

}  // namespace

bool ProgressWindowLeftBehind() { return windowLeftBehind.load(); }

void KeepTheWindowFromEndingTheRun() noexcept {
  if (windowOfThisThread != nullptr) windowOfThisThread->WindowLost();
}

bool RunJobWithDisplay(VorpexJob& job, VorpexLogger& logger, ProgressDisplayKind kind) {
  const auto start = std::chrono::steady_clock::now();
  const bool result = RunInMode(job, logger, kind);
  // The run's progress tells the elapsed time from its start; a run refused
  // before its progress began (a part that cannot be read, or lies beyond
  // the envelope) tells the time the job took.
  if (logger.Status.ElapsedTime == 0) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logger.Status.ElapsedTime = static_cast<uint64_t>(took.count());
  }
  return result;
}

}  // namespace Vorpex
