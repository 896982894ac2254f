// A run's working folder judged by a later run in other namespaces: time
// namespaces whose clocks are shifted (which shift the start ticks each
// reads of every process), a process-id namespace of its own (with its own
// /proc or without), a user namespace, a mount namespace that reaches the
// temporary folder through a bind mount of its own, and combinations of
// them, each way round. The folder of a live run stays and the run ends
// well; the folder of a killed run goes when the later run can tell it has
// ended (the same boot and process-id namespace) and stays otherwise.
//
// The first run is held once it has made its first file in its working
// folder, or killed there, by a preloaded library
// (cmd/tests/preload/HeldWorkingFile.cpp); the second runs to its end
// meanwhile. Each run goes through `unshare` and a shell that binds the
// temporary folder where asked, then runs the program with the preload:
// neither of them loads it. bench/working-folder-namespaces.py runs the
// whole table, with earlier versions' folder names.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/tests/support/Fifo.h"
#include "cmd/tests/support/ProgramSandbox.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::Fifo;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kUnshare[] = "/usr/bin/unshare";

// Where a run runs: the options of unshare (none: here), and whether its
// temporary folder is reached through a bind mount of its own namespace.
struct Where {
  std::vector<std::string> Unshare;
  bool BindsTemporary = false;
};

const Where kHere{};
const Where kBootClockOn{{"--time", "--boottime", "100000", "--fork"}};
const Where kBootClockBack{{"--time", "--boottime", "-60", "--fork"}};
const Where kOwnPids{{"--pid", "--fork", "--mount-proc"}};
const Where kOwnPidsOuterProc{{"--pid", "--fork"}};
const Where kRootUser{{"--user", "--map-root-user"}};
const Where kRootUserBoundTemporary{{"--user", "--map-root-user"}, true};
const Where kBoundTemporary{{"--mount"}, true};
const Where kAllOfThem{{"--user", "--map-root-user", "--time", "--boottime", "100000", "--pid", "--fork",
                        "--mount-proc"},
                       true};
const Where kUserAndClock{{"--user", "--map-root-user", "--time", "--boottime", "100000", "--fork"}};

// unshare's options for this user: one who is not root makes the namespaces
// in a user namespace of their own, where they keep their ids (so their
// private root folder keeps its name), unless the row maps them to root.
std::vector<std::string> OptionsForThisUser(const Where& where) {
  std::vector<std::string> options = where.Unshare;
  const bool ownUser = std::find(options.begin(), options.end(), "--user") != options.end();
  if (::geteuid() != 0 && !ownUser && (!options.empty() || where.BindsTemporary)) {
    options.insert(options.begin(), {"--user", "--map-current-user"});
  }
  if (where.BindsTemporary && std::find(options.begin(), options.end(), "--mount") == options.end() &&
      std::find(options.begin(), options.end(), "--mount-proc") == options.end()) {
    options.push_back("--mount");
  }
  return options;
}

// Why unshare cannot make these namespaces here; empty when it can.
std::string Refusal(const Where& where) {
  if (::access(kUnshare, X_OK) != 0) return std::string(kUnshare) + " is missing";
  if (::geteuid() != 0) {
    for (const std::string& option : where.Unshare) {
      if (option == "--map-root-user") return "a user mapped to root works in another private root than this user";
    }
  }
  std::string command = kUnshare;
  for (const std::string& option : OptionsForThisUser(where)) command += " " + option;
  command += " -- /bin/true 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string said;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "unshare cannot make these namespaces here: " + command + ": " + said;
}

// Makes the sandbox's next run go through unshare and a shell that binds
// the temporary folder where asked, and loads `preload` into the program
// alone; the arguments of that run. The shell's script is a file: the
// sandbox reads "@" in arguments as its working folder.
std::vector<std::string> Through(ProgramSandbox& sandbox, const Where& where, const std::string& preload,
                                 const std::vector<std::string>& args) {
  const fs::path base = sandbox.Temporary().parent_path();
  const fs::path bound = base / "bound";
  fs::create_directories(bound);
  std::string script = "p=$1; shift\n";
  if (where.BindsTemporary) {
    script += "mount --bind \"$TMPDIR\" '" + bound.string() + "' && TMPDIR='" + bound.string() + "' || exit 97\n";
  }
  script += "LD_PRELOAD=$p exec \"$@\"\n";
  const fs::path file = base / (where.BindsTemporary ? "through-bound.sh" : "through.sh");
  std::ofstream(file) << script;
  std::vector<std::string> through = OptionsForThisUser(where);
  sandbox.ProgramFile = through.empty() ? fs::path("/bin/sh") : fs::path(kUnshare);
  if (!through.empty()) through.insert(through.end(), {"--", "/bin/sh"});
  through.insert(through.end(), {file.string(), preload, ProgramSandbox::BuiltProgram().string()});
  through.insert(through.end(), args.begin(), args.end());
  return through;
}

// The working folders in the sandbox's private root.
std::vector<fs::path> WorkingFolders(const ProgramSandbox& sandbox) {
  std::vector<fs::path> found;
  std::error_code ec;
  const fs::path root = sandbox.Temporary() / ("VeltraneTempFiles-" + std::to_string(::geteuid()));
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().filename().string().rfind("VorpexCMD_", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

struct NamespaceRow {
  const char* Name;
  const Where* Owner;  // where the run whose folder is judged runs
  bool Killed;         // that run is killed in its working folder; else held there
  const Where* Judge;  // where the run that judges it runs
  bool Kept;
};
void PrintTo(const NamespaceRow& row, std::ostream* os) { *os << row.Name; }

class WorkingFolderAcrossNamespaces : public ::testing::TestWithParam<NamespaceRow> {};

TEST_P(WorkingFolderAcrossNamespaces, StaysWhileItsRunLives) {
  const NamespaceRow& row = GetParam();
  for (const Where* where : {row.Owner, row.Judge}) {
    if (const std::string refusal = Refusal(*where); !refusal.empty()) GTEST_SKIP() << refusal;
  }
  ProgramSandbox sandbox;
  const fs::path events = sandbox.Temporary().parent_path() / "events";
  ASSERT_TRUE(fs::create_directory(events));
  fs::permissions(events, fs::perms::all);
  const Fifo notice(events / "notice"), release(events / "release");
  ASSERT_TRUE(notice.Ok() && release.Ok());
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  // g++'s AddressSanitizer asks to come first; the preloaded library holds
  // nothing it watches.
  sandbox.ExtraEnvironment = {"ASAN_OPTIONS=verify_asan_link_order=0", "VORPEX_TEST_NOTICE=" + notice.Path(),
                              "VORPEX_TEST_RELEASE=" + release.Path()};
  if (row.Killed) sandbox.ExtraEnvironment.push_back("VORPEX_TEST_DIE_HELD=1");
  const pid_t owner = sandbox.Start(
      Through(sandbox, *row.Owner, VORPEX_HELD_WORKING_FILE, {"default.vorpex_par", "mushroom.stl", "owner.stl"}));
  const char held = notice.Next(std::chrono::seconds(60));
  std::optional<ProgramResult> ownerResult;
  if (row.Killed || held != 'H') ownerResult = sandbox.Wait(owner, std::chrono::seconds(60));
  ASSERT_EQ(held, 'H') << "the first run was never held in its working folder\n"
                       << (ownerResult ? ownerResult->Stderr : "");
  const std::vector<fs::path> folders = WorkingFolders(sandbox);
  ASSERT_EQ(folders.size(), 1u) << "the first run's working folder is not the one in the root";
  const fs::path folder = folders.front();

  sandbox.ExtraEnvironment = {};
  const ProgramResult judge =
      sandbox.Run(Through(sandbox, *row.Judge, "", {"default.vorpex_par", "mushroom.stl", "judge.stl"}),
                  std::chrono::seconds(120));
  const bool kept = fs::exists(folder);
  release.Put('G');
  if (!ownerResult) ownerResult = sandbox.Wait(owner, std::chrono::seconds(120));

  ASSERT_FALSE(judge.TimedOut);
  EXPECT_EQ(judge.ExitCode, 0) << judge.Stderr;
  EXPECT_EQ(kept, row.Kept) << folder;
  ASSERT_FALSE(ownerResult->TimedOut);
  if (!row.Killed) {
    EXPECT_EQ(ownerResult->ExitCode, 0) << ownerResult->Stderr;
    EXPECT_EQ(ownerResult->Stderr, "");
    EXPECT_TRUE(fs::exists(sandbox.Work() / "owner.stl"));
    // Each live run removes its own folder at its end.
    EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WorkingFolderAcrossNamespaces,
    ::testing::Values(
        NamespaceRow{"LiveInABootClockOnJudgedHere", &kBootClockOn, false, &kHere, true},
        NamespaceRow{"LiveHereJudgedInABootClockOn", &kHere, false, &kBootClockOn, true},
        NamespaceRow{"LiveInABootClockBackJudgedHere", &kBootClockBack, false, &kHere, true},
        NamespaceRow{"LiveInOwnPidsJudgedHere", &kOwnPids, false, &kHere, true},
        NamespaceRow{"LiveHereJudgedInOwnPids", &kHere, false, &kOwnPids, true},
        NamespaceRow{"LiveHereJudgedAsRootOfAUserNamespace", &kHere, false, &kRootUser, true},
        NamespaceRow{"LiveHereJudgedThroughABindMount", &kHere, false, &kBoundTemporary, true},
        NamespaceRow{"LiveInAUserNamespaceWithAClockOnJudgedHere", &kUserAndClock, false, &kHere, true},
        NamespaceRow{"LiveHereJudgedInAllOfThem", &kHere, false, &kAllOfThem, true},
        NamespaceRow{"LiveInAllOfThemJudgedHere", &kAllOfThem, false, &kHere, true},
        NamespaceRow{"KilledInABootClockOnJudgedHere", &kBootClockOn, true, &kHere, false},
        NamespaceRow{"KilledHereJudgedInABootClockOn", &kHere, true, &kBootClockOn, false},
        NamespaceRow{"KilledHereJudgedThroughABindMountAsRootOfAUserNamespace", &kHere, true, &kRootUserBoundTemporary,
                     false},
        // Process ids of another namespace name other processes.
        NamespaceRow{"KilledInOwnPidsJudgedHere", &kOwnPids, true, &kHere, true},
        // A /proc of the enclosing namespace cannot tell which processes of
        // its own have ended.
        NamespaceRow{"KilledHereJudgedInOwnPidsWithTheOuterProc", &kHere, true, &kOwnPidsOuterProc, true}),
    [](const ::testing::TestParamInfo<NamespaceRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
