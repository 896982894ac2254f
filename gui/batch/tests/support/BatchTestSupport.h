#pragma once

#include <sys/types.h>

#include <QString>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gui/batch/UserActionRequester.h"
#include "gui/common/tests/support/GuiTestApplication.h"

namespace VorpexGUI::testing {

// A requester for batches run without the operator: records every box (on
// any thread) and answers questions from a script (Yes once the script is
// used up).
class RecordingRequester : public IUserActionRequester {
 public:
  struct Call {
    std::string Kind;  // "Question", "Warning", "Error", "Information"
    std::wstring Text;
  };

  void AnswerQuestions(std::deque<bool> answers);
  std::vector<Call> Calls() const;

  bool Question(const QString& text) override;
  void Warning(const QString& text) override;
  void Error(const QString& text) override;
  void Information(const QString& text) override;

 private:
  void Record(const char* kind, const QString& text);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<bool> answers_;
};

// Writes a file (and its folders).
void WriteFile(const std::filesystem::path& path, const std::string& content = {});
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// The key=value lines of a record file, in order.
std::vector<std::pair<std::string, std::string>> ReadRecord(const std::filesystem::path& path);
// The first value of a key of a record; empty when there is none.
std::string RecordValue(const std::vector<std::pair<std::string, std::string>>& record, const std::string& key);

// Runs `work` on a thread of its own while this thread (the GUI thread)
// processes Qt's events; false when it has not ended within the time.
bool RunOnWorker(const std::function<void()>& work, std::chrono::milliseconds limit);

// No process of that id, or only its zombie.
bool ProcessGone(pid_t pid);
// The progress cell ("Local_{...}") that a generator process (its program
// file named `program`) has mapped, which the generator opens just before its
// job runs; empty when it has none, or is another program. A child still
// on its way to the program shows its parent's mappings, the front end's
// cell among them: it is not the generator yet.
std::string GeneratorsProgressCell(pid_t pid, const std::string& program = "VorpexCMD");
// Names of the files of the folder that begin with `prefix`.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace VorpexGUI::testing
