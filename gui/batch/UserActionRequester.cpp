/*
 * Turns a box on the GUI thread into a blocking call: the worker emits a signal, then sleeps on a
 * condition variable until SetAnswer or Abandon raises its flag.
 */
#include "gui/batch/UserActionRequester.h"

#include <chrono>

namespace VorpexGUI {
namespace {

// The worker looks at the answer at least this often, also when no wake-up
// comes.
constexpr std::chrono::milliseconds kPollInterval{1000};

}  // namespace

UserActionRequester::UserActionRequester() = default;
UserActionRequester::~UserActionRequester() = default;

bool UserActionRequester::Question(const QString& text) {
  emit OnShowQuestion(text);
  return WaitForAnswer();
}

void UserActionRequester::Warning(const QString& text) {
  emit OnShowWarning(text);
  WaitForAnswer();
}

void UserActionRequester::Error(const QString& text) {
  emit OnShowError(text);
  WaitForAnswer();
}

void UserActionRequester::Information(const QString& text) {
  emit OnShowInformation(text);
  WaitForAnswer();
}

bool UserActionRequester::WaitForAnswer() {
  std::unique_lock lock(mutex_);
  while (!answered_ && !abandoned_) changed_.wait_for(lock, kPollInterval);
  // Tested before the answer, so abandoning wins even over a Yes that was set but not yet taken.
  if (abandoned_) return false;
  answered_ = false;
  return answer_;
}

void UserActionRequester::SetAnswer(bool yes) {
  {
    std::lock_guard lock(mutex_);
    answer_ = yes;
    answered_ = true;
  }
  // Notified after the lock is released, so the woken worker need not wait for it again.
  changed_.notify_all();
}

void UserActionRequester::Abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

}  // namespace VorpexGUI
