/*
 * Helpers for the batch tests: a scripted requester that logs message boxes, file and record
 * reading, a worker runner that keeps Qt's events flowing, and process checks through /proc. The
 * requester's log and script share one mutex, so a batch thread can use it while the test reads.
 * The /proc helpers expect processes to vanish midway and then report them gone or without a cell.
 */
#include "gui/batch/tests/support/BatchTestSupport.h"

#include <signal.h>

#include <QCoreApplication>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace VorpexGUI::testing {

void RecordingRequester::AnswerQuestions(std::deque<bool> answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

std::vector<RecordingRequester::Call> RecordingRequester::Calls() const {
  // Returns a copy made under the lock, so the caller can walk it while boxes are still being
  // recorded.
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingRequester::Record(const char* kind, const QString& text) {
  std::lock_guard lock(mutex_);
  calls_.push_back({kind, text.toStdWString()});
}

bool RecordingRequester::Question(const QString& text) {
  // Record takes the same non-recursive mutex, so it must finish before the lock below is taken;
  // the other order would deadlock.
  Record("Question", text);
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return true;
  const bool answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void RecordingRequester::Warning(const QString& text) { Record("Warning", text); }
void RecordingRequester::Error(const QString& text) { Record("Error", text); }
void RecordingRequester::Information(const QString& text) { Record("Information", text); }

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that goes away while it is read (a /proc entry of a process that
// just ended) reads as what was read so far: the stream's read error throws
// out of the iterator otherwise.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> ReadRecord(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream text(ReadFile(path));
  std::string line;
  while (std::getline(text, line)) {
    // Splits at the first equals sign, so "token=a=b" gives "token" and "a=b"; lines without one
    // are dropped.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return lines;
}

std::string RecordValue(const std::vector<std::pair<std::string, std::string>>& record, const std::string& key) {
  for (const auto& [name, value] : record)
    if (name == key) return value;
  return {};
}

bool RunOnWorker(const std::function<void()>& work, std::chrono::milliseconds limit) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
  });
  const bool inTime = ProcessEventsUntil([&] { return finished.load(); }, limit);
  // Joins even when the limit has passed, as destroying a joinable thread ends the program. The
  // limit decides only the result, so work that never ends blocks here.
  worker.join();
  // Delivers what the worker posted just before it finished.
  QCoreApplication::processEvents();
  return inTime;
}

bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // An orphan's zombie waits for whoever adopted it.
  std::istringstream stat(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  std::string state;
  stat >> field >> field >> state;  // pid, (name), state; names of ours have no blanks
  // An empty state means the entry disappeared after the kill check.
  return state == "Z" || state == "X" || state.empty();
}

std::string GeneratorsProgressCell(pid_t pid, const std::string& program) {
  std::error_code ec;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (std::filesystem::read_symlink(proc + "/exe", ec).filename() != program) return {};
  std::istringstream maps(ReadFile(proc + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find("/dev/shm/Local_");
    // Skips the 9 characters of "/dev/shm/", leaving the name from "Local_" on.
    if (at != std::string::npos) return line.substr(at + 9);
  }
  return {};
}

std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error-code forms end the loop instead of throwing, so a missing folder gives an empty
  // list.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace VorpexGUI::testing
