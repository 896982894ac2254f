// The real VorpexGUI program in the modes that need no window, each run with
// a private settings folder ($XDG_CONFIG_HOME) and no display; and, in
// process, the boxes it shows in those modes where a display is.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/GuiApplication.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/HeldRead.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/tests/support/EditorTestSupport.h"
#include "platform/Registry.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/Regex.h"
#include "platform/tests/support/SilentXServer.h"
#include "platform/tests/support/TempFolder.h"

// Starts the built program as a child process with a hand-made environment and checks its exit
// code, its two output streams and the settings or log files it leaves behind. ProgramRun supplies
// the private folder and Run, which spawns the program, waits under a limit and reads the captured
// output; the parameterised suites derive from it and feed it rows. The settings tests open the
// same folder through ScopedRegistryRoots, so this process and its children work on one settings
// file and must take turns or be interleaved on purpose. Where a dialog or a replaced wait has to
// be observed, GuiApplication is built in this process instead, and dialogs are scripted before
// its Run is called.
extern char** environ;

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::SilentXServer;
using Vorpex::Platform::testing::WriteFileBytes;

using Vorpex::Platform::RegistryHive;
using Vorpex::Platform::RegistryKey;
using Vorpex::Platform::RegistryResult;
using Vorpex::Platform::ScopedRegistryRoots;
using Vorpex::Platform::testing::TempFolder;

// The three keys nest: the GUI key lies inside the version key, which lies inside the application
// key. The unregister test depends on this, since removing the version's group must take the GUI
// values with it and leave those of the application key alone.
const wchar_t kVersionKey[] = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176";
const wchar_t kGuiKey[] = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176\\GUI";
const wchar_t kApplicationKey[] = L"SOFTWARE\\Veltrane\\Vorpex";

// A plain-XML support parameter file of the given version and leaves.
std::string ParameterDocument(int version, const std::string& groups = "") {
  // The version is written with a blank after the number, so 16 becomes "16 " inside its element.
  // The text of `groups` goes in unescaped after the version element, which lets a test pass a
  // lone "<Grid>" to get a document that is not well-formed.
  return "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile>"
         "<Version><ParameterFileVersion>" +
         std::to_string(version) + " </ParameterFileVersion></Version>" + groups +
         "</VorpexParameterFile></vyr:ProjectFile>";
}

struct RunResult {
  // Starts at a value that neither an exit status (0 to 255) nor a negated signal number can take,
  // so a run that could not be started is not mistaken for one that ended.
  int exitCode = -1000;
  std::string out, err;
  bool ended = false;  // within the run's limit; else it was killed then
  std::chrono::steady_clock::duration took{};
};

// A folder that stands for the user's home and settings, and runs of the
// program in it.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Config());
    std::filesystem::create_directories(m_Folder.Path() / "runtime");
    // The XDG rules want the runtime folder open to its owner alone, and Qt prints a warning to
    // standard error when it is not. Several tests compare standard error as a whole, so such a
    // warning would fail them.
    std::filesystem::permissions(m_Folder.Path() / "runtime", std::filesystem::perms::owner_all);
  }

  // Serves two sides: the child gets it as XDG_CONFIG_HOME, and the tests hand it to
  // ScopedRegistryRoots to read or prepare the values of the current user.
  std::filesystem::path Config() const { return m_Folder.Path() / "config"; }
  std::filesystem::path File(const std::string& name) const { return m_Folder.Path() / name; }

  // The program's run; one that has not ended when `limit` has passed is
  // killed (RunResult::ended false).
  RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {},
                std::chrono::seconds limit = std::chrono::seconds(300)) {
    // Built from nothing rather than copied from this process, so a DISPLAY, WAYLAND_DISPLAY or
    // QT_QPA_PLATFORM of the machine running the tests does not reach the child. The tests without
    // a display rely on that; a row that wants one of these names passes it in `extra`.
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        "HOME=" + m_Folder.Path().string(),
        "XDG_CONFIG_HOME=" + Config().string(),
        "XDG_RUNTIME_DIR=" + (m_Folder.Path() / "runtime").string(),
        "LC_ALL=" + m_Locale,
    };
    // An extra entry of a sanitizer's options stands for the inherited one.
    const auto given = [&extra](const std::string& name) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. The "="
      // belongs to the prefix, so that only an entry of exactly this name counts.
      return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    };
    // The sanitizer options of the test run are passed on so that an instrumented child obeys them
    // too. An inherited entry is left out when `extra` has the same name: it would stand first in
    // the list, and getenv commonly returns the first match.
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(passed); value != nullptr && !given(passed))
        environment.push_back(std::string(passed) + "=" + value);
    // Only the sanitizer names are checked for duplicates, so an extra entry must not repeat one
    // of the fixed names above, such as HOME; the child would get both. The locale is changed
    // through m_Locale for this reason.
    environment.insert(environment.end(), extra.begin(), extra.end());

    // The order is launcher, program, arguments. With an empty launcher the program itself is
    // argv[0]; otherwise the launcher's first word is what gets started, and it receives the
    // program's path as one of its arguments.
    std::vector<std::string> argv = m_Launcher;
    argv.push_back(m_Program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `argv` and `environment`, so neither vector may change
    // from here until the spawn. Both pointer lists have to end with a null pointer, which is how
    // the new process finds their end.
    std::vector<char*> argvPointers, envPointers;
    for (std::string& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    for (std::string& e : environment) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    // The output goes to files and not to pipes, so a child that writes a lot cannot block on a
    // full pipe while this process only waits for its end. The names are the same for each run of
    // a fixture, and O_TRUNC clears the previous run's text.
    const std::string outPath = File("stdout.txt").string(), errPath = File("stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is the null device: a read by the child gets end of file at once instead of
    // waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    // posix_spawn does not search PATH, so argv[0] must be a path. It returns its error number as
    // its result and does not report through errno, hence the comparison with 0 below.
    const int spawned =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return result;
    }
    // A process descriptor becomes readable when its process ends, which lets poll wait with a
    // time limit; waitpid has no such limit. It is asked for through syscall, with no need of a C
    // library wrapper.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process >= 0) {
      pollfd entry{process, POLLIN, 0};
      int ready = 0;
      // The limit is converted to milliseconds, so the default of 300 s becomes 300000. A signal
      // that interrupts poll leads to another call with the whole limit, so the limit counts from
      // the last interruption.
      while ((ready = poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(limit).count()))) < 0 &&
             errno == EINTR) {
      }
      // poll gives 0 when the time ran out and 1 when the child ended. The child has not been
      // reaped yet, so its pid cannot have passed to another process and the signal reaches the
      // right one.
      if (ready == 0) kill(pid, SIGKILL);
      result.ended = ready == 1;
      close(process);
    }
    // The child is reaped whether it ended by itself or was killed just before; without this it
    // would remain as a zombie. An interrupted wait is repeated, because `status` holds nothing
    // usable until waitpid succeeds.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.took = std::chrono::steady_clock::now() - start;
    // An ordinary end gives 0 to 255, and an end by signal gives the negated signal number: a run
    // killed at its limit shows as -9. A crash therefore cannot equal one of the expected exit
    // codes.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    // Read only after the child has been reaped, when it can write no more of its output.
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    return result;
  }

  TempFolder m_Folder;
  // The program, started by the launcher's command when there is one.
  std::string m_Program = VORPEX_GUI_PROGRAM;
  // A command put before the program, its first word being a full path. It has to run the program
  // in its own process, by exec, for the exit code and the time limit in Run to apply to the
  // program itself.
  std::vector<std::string> m_Launcher;
  // Becomes LC_ALL, which outranks LANG and the other LC_ variables. A test sets it before calling
  // Run.
  std::string m_Locale = "C.UTF-8";
};

// ---------------------------------------------------------------- usage

const char kUsage[] =
    "VorpexGUI, Advanced Support Generation.\n"
    "\n"
    "Usage:\n"
    "VorpexGUI parameter_source [[/l:logfile /a:validate] [/l:logfile /a:check] [[/l:logfile] /a:edit|/a:editd "
    "[/dsa] [/i]]]\n"
    "VorpexGUI /reg | /unreg | /? | /h | -h | --help\n"
    "\n"
    "parameter_source\tSpecifies the full path of the CMD or GUI parameter file\n"
    "\t\t\tAll subsequent parameters are ignored \n"
    "\t\t\tif the source is a GUI parameter file\n"
    "\t\t\tor\n"
    "\t\t\tSpecifies the full path of the default \"save to\" directory\n"
    "\n/l:logfile\t\tSpecifies the full path of the output xml file\n"
    "\n/a:\t\t\tSpecify an action on a CMD parameter file\n"
    "\tvalidate:\n"
    "\t\t\tValidates the version of the parameter file \n"
    "\t\t\tparameter_source against the version of the current \n"
    "\t\t\tVorpex parameters and writes it to the 'logfile' \n"
    "\tcheck:\n"
    "\t\t\tChecks the parameters of the parameter file\n"
    "\t\t\tparameter_source for errors and warnings\n"
    "\t\t\tand writes them to the 'logfile'\n"
    "\tedit:\n"
    "\t\t\tThe cmd parameter source is opened with its corresponding \n"
    "\t\t\teditor and writes the file path to where the parameters are\n"
    "\t\t\tsaved to the 'logfile' (if specified). It also validates \n"
    "\t\t\tand checks the parameters\n"
    "\teditd:\n"
    "\t\t\tAs edit, for a file of default parameters: the editor\n"
    "\t\t\talso shows and saves their force-conversion marks\n"
    "\n\tdefault action:\tedit\n\n"
    "/dsa\t\t\tSpecifies to disable the save as option\n"
    "/i\t\t\tSpecifies to use inches instead of millimeters\n"
    "\n"
    "/reg\t\t\tRecords this program's folder as the installation\n"
    "\t\t\tfolder, where Go also looks for VorpexCMD\n"
    "/unreg\t\t\tRemoves the recorded installation folder and every\n"
    "\t\t\tsetting recorded for this version\n"
    "/?, /h, -h, --help\tShows this help";

// Every switch that the user guide's commands of VorpexGUI use is named in
// the usage, which keeps none of the texts of another platform.
TEST(Usage, NamesEverySwitchOfTheUserGuide) {
  const std::string guide = ReadFileBytes(VORPEX_USER_GUIDE);
  // An empty text would yield no switches, and the loop over the found names would then pass
  // without comparing anything.
  ASSERT_FALSE(guide.empty());
  const std::string usage = UsageText().toStdString();
  const std::regex command("`VorpexGUI ([^`]*)`");
  // The alternatives are tried from left to right, so the longer forms come first: "/a:edit" is
  // taken whole, and "/l:log.xml" gives "/l:" and not "/l". A slash followed by small letters
  // matches anywhere, so a path such as "a/part" in a command would add "/part" to the names
  // looked for.
  const std::regex option(R"(/(a:[a-z]+|l:|[a-z?]+))");
  std::set<std::string> options;
  for (auto c = std::sregex_iterator(guide.begin(), guide.end(), command); c != std::sregex_iterator(); ++c) {
    // A named copy, because the inner iterator keeps referring to the string it searches; a
    // temporary would be gone before the second step.
    const std::string text = (*c)[1];
    for (auto o = std::sregex_iterator(text.begin(), text.end(), option); o != std::sregex_iterator(); ++o)
      options.insert(o->str());
  }
  // Guards the search itself: if the guide's commands changed their form and the expressions
  // stopped matching, the comparison below would have nothing to do. The set holds a name once
  // however often the guide uses it, so the count is 1 or 0.
  for (const char* expected : {"/a:edit", "/a:editd", "/a:validate", "/a:check", "/l:", "/reg", "/unreg", "/h"})
    EXPECT_EQ(options.count(expected), 1u) << expected << " is no longer in the guide's commands";
  // Looks for plain substrings, so a switch that begins a longer one, as "/a:edit" begins
  // "/a:editd", is also found inside the longer one.
  for (const std::string& name : options) EXPECT_NE(usage.find(name), std::string::npos) << name;
  for (const char* leftover : {"needs to be '\\'", "i_parameter_file_path", "warnings '"})
    EXPECT_EQ(usage.find(leftover), std::string::npos) << leftover;
}

TEST_F(ProgramRun, UsageWithoutDisplayGoesToStandardOutput) {
  // The second argument shows that a help switch wins over what follows it: "/a:check" would
  // otherwise need a parameter file. kUsage has no line end of its own; the program adds one when
  // it writes to the terminal.
  for (const char* option : {"/h", "/?"}) {
    const RunResult run = Run({option, "/a:check"});
    EXPECT_EQ(run.exitCode, 0) << option;
    EXPECT_EQ(run.out, std::string(kUsage) + "\n") << option;
  }
  EXPECT_EQ(UsageText().toStdString(), kUsage);
}

// Its columns are made of tabs: a blank at the start of a line or after its
// tabs puts the line one column off.
TEST(Usage, NoLineIsOneColumnOff) {
  const QStringList lines = UsageText().split('\n');
  // Makes sure that the text was really split into its lines, as the checks in the loop say
  // nothing about an empty or one-line text.
  ASSERT_GT(lines.size(), 30);
  for (const QString& line : lines) {
    EXPECT_FALSE(line.startsWith(' ')) << line.toStdString();
    EXPECT_FALSE(line.contains("\t ")) << line.toStdString();
  }
}

TEST_F(ProgramRun, InvalidArgumentsWithoutDisplayGoToStandardError) {
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument(16));
  const std::string set = File("set.vorpex_par").string(), missing = File("missing.vorpex_par").string();
  const std::string usage = "VorpexGUI /h or VorpexGUI --help shows the usage.\n";
  // Each row pairs the arguments with the middle part of the message; the heading and the hint
  // about the usage are common to all. "/REG" shows that switches are matched in small letters
  // only. A missing file's path also begins with a slash, which is why one wording covers both a
  // bad option and a missing path.
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"/REG"}, "Neither an option nor an existing file or folder:\n\t/REG\n"},
      {{missing}, "Neither an option nor an existing file or folder:\n\t" + missing + "\n"},
      {{set, "word"}, "No option of VorpexGUI:\n\tword\n"},
      {{set, "/a:bogus"}, "No action (the actions are validate, check, edit and editd):\n\t/a:bogus\n"},
  };
  for (const auto& [arguments, fault] : rows) {
    const RunResult run = Run(arguments);
    EXPECT_EQ(run.exitCode, 255) << arguments.back();
    EXPECT_EQ(run.err, "Invalid command line arguments!\n" + fault + usage) << arguments.back();
    EXPECT_EQ(run.out, "");
  }
}

// A display number no X server of this machine's tests takes (xvfb-run
// counts up from 99).
const char kSilentDisplay[] = ":5399";

// "--help" and "-h" show the usage as "/h" does; a bad switch fails as
// before, naming itself and how to see the usage. Without a display the
// program writes to the terminal, also when the environment names one that
// does not answer (a dead ssh forward), or one of a platform Qt does not
// take; with one (in process, where the application has widgets) it shows
// the box.
struct SwitchRow {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique
  // within the suite.
  const char* name;
  std::vector<std::string> arguments;
  // Chooses the way of testing: false runs the program as a child and compares its streams, true
  // builds the application in this process and compares its dialog.
  bool display;
  int exitCode;  // as the shell sees it
  bool usage;    // else the invalid-arguments text
  std::vector<std::string> environment = {};  // for the program without a display
};

// GoogleTest finds this function through the namespace of the row type and prints the name in
// failure messages, where it would otherwise dump the bytes of the structure.
void PrintTo(const SwitchRow& row, std::ostream* os) { *os << row.name; }

// Has no line end, since the dialog shows the text in this form; for the terminal the test adds
// one.
const char kBadSwitch[] =
    "Invalid command line arguments!\n"
    "Neither an option nor an existing file or folder:\n"
    "\t/x\n"
    "VorpexGUI /h or VorpexGUI --help shows the usage.";

class HelpAndBadSwitches : public ProgramRun, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(HelpAndBadSwitches, ShowTheUsageOrNameTheSwitch) {
  const SwitchRow& row = GetParam();
  const std::string expected = row.usage ? kUsage : kBadSwitch;
  if (!row.display) {
    // An X server for display n keeps the lock file /tmp/.Xn-lock. If there is one for this
    // number, the display might answer and the rows that count on silence would test something
    // else, so the test stops here.
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X5399-lock")) << "an X server holds " << kSilentDisplay;
    const RunResult run = Run(row.arguments, row.environment);
    EXPECT_EQ(run.exitCode, row.exitCode);
    // The usage is a result and goes to standard output, a fault goes to standard error; the other
    // stream must stay empty in both cases.
    EXPECT_EQ(row.usage ? run.out : run.err, expected + "\n");
    EXPECT_EQ(row.usage ? run.err : run.out, "");
    return;
  }
  testing::TestApplication();
  QStringList arguments = {"VorpexGUI"};
  for (const std::string& argument : row.arguments) arguments << QString::fromStdString(argument);
  testing::ScriptedUserDialogs dialogs;
  // Exactly one dialog is scripted, of the kind that fits the row: the usage comes in an About
  // box, a fault in a Critical one. The count of calls is checked after the run.
  dialogs.Expect(row.usage ? DialogKind::About : DialogKind::Critical);
  // Only the program's name is passed here. The row's arguments reach the application through the
  // parsed command line, for which the parser gets the real test for existing files; "/x" is
  // therefore a fault only as long as the root folder holds no such file.
  int argc = 1;
  char name[] = "VorpexGUI";
  char* argv[] = {name, nullptr};
  GuiApplication application(argc, argv, GuiApplication::ParseCommandLine(arguments, [](const QString& path) {
                               return QFileInfo::exists(path);
                             }));
  // In process the full int comes back, while a shell sees only its low eight bits. The mask makes
  // both comparable, so that -1 would count as 255.
  EXPECT_EQ(application.Run() & 0xff, row.exitCode);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI");
  EXPECT_EQ(dialogs.Calls()[0].Text.toStdString(), expected);
}

// The rows with a display leave the environment out, as the branch in this process does not read
// it. The others go from no display at all to names of displays that nobody serves and to a Qt
// platform that is asked for without one.
INSTANTIATE_TEST_SUITE_P(Rows, HelpAndBadSwitches,
                         ::testing::Values(SwitchRow{"LongHelpWithoutDisplay", {"--help"}, false, 0, true},
                                           SwitchRow{"ShortHelpWithoutDisplay", {"-h", "/a:check"}, false, 0, true},
                                           SwitchRow{"BadSwitchWithoutDisplay", {"/x"}, false, 255, false},
                                           SwitchRow{"LongHelpWithDisplay", {"--help"}, true, 0, true},
                                           SwitchRow{"ShortHelpWithDisplay", {"-h"}, true, 0, true},
                                           SwitchRow{"BadSwitchWithDisplay", {"/x"}, true, 255, false},
                                           SwitchRow{"LongHelpWithADisplayThatDoesNotAnswer",
                                                     {"--help"},
                                                     false,
                                                     0,
                                                     true,
                                                     {std::string("DISPLAY=") + kSilentDisplay}},
                                           SwitchRow{"BadSwitchWithADisplayThatDoesNotAnswer",
                                                     {"/x"},
                                                     false,
                                                     255,
                                                     false,
                                                     {std::string("DISPLAY=") + kSilentDisplay}},
                                           SwitchRow{"LongHelpOnXcbWithoutDisplay",
                                                     {"--help"},
                                                     false,
                                                     0,
                                                     true,
                                                     {"QT_QPA_PLATFORM=xcb"}},
                                           SwitchRow{"ShortHelpWithOnlyAWaylandDisplay",
                                                     {"-h"},
                                                     false,
                                                     0,
                                                     true,
                                                     {"WAYLAND_DISPLAY=wayland-vorpex-none"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The display check gives up on an X server that does not answer within
// 5 s: "--help" and a bad switch then write to the terminal as without a
// display, and a start says so and exits with 2, each well within the
// bound (which leaves room for a loaded machine).
constexpr std::chrono::seconds kSilentDisplayBound{30};

struct SilentRow {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;     // as the shell sees it
  // The display's number is known only once the server of the test is up, so the rows, which are
  // built earlier, carry a mark in its place.
  std::string out;  // "@D@" stands for the display
  std::string err;
};

void PrintTo(const SilentRow& row, std::ostream* os) { *os << row.name; }

class DisplayThatNeverAnswers : public ProgramRun, public ::testing::WithParamInterface<SilentRow> {};

TEST_P(DisplayThatNeverAnswers, IsGivenUpWithinTheBound) {
  const SilentRow& row = GetParam();
  // The server has to exist before the program starts and lives to the end of the test, so its
  // socket stays open while the program waits for an answer.
  SilentXServer server;
  ASSERT_FALSE(server.Display().empty()) << "no display socket could be made";
  const RunResult run = Run(row.arguments, {"DISPLAY=" + server.Display()}, kSilentDisplayBound);
  // Ends the test before the other checks: a killed run has the exit code -9 and perhaps half of
  // its output, and their failures would only hide the real one.
  ASSERT_TRUE(run.ended) << "still running after " << kSilentDisplayBound.count() << " s";
  // Proves that the slow path was taken. The rows for the usage and the bad switch expect the same
  // text as without a display, so a program that ignored DISPLAY would pass them otherwise.
  EXPECT_GE(server.Connections(), 1) << "the program never asked the display";
  const auto expand = [&](std::string text) {
    // Replaces each mark in place and searches on from the same position. With a display of ":7",
    // "DISPLAY=@D@ does" becomes "DISPLAY=:7 does"; the loop ends because the inserted text holds
    // no mark.
    for (size_t at = text.find("@D@"); at != std::string::npos; at = text.find("@D@", at))
      text.replace(at, 3, server.Display());
    return text;
  };
  EXPECT_EQ(run.exitCode, row.exitCode);
  EXPECT_EQ(run.out, expand(row.out));
  EXPECT_EQ(run.err, expand(row.err));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayThatNeverAnswers,
    ::testing::Values(SilentRow{"LongHelp", {"--help"}, 0, std::string(kUsage) + "\n", ""},
                      SilentRow{"BadSwitch", {"/x"}, 255, "", std::string(kBadSwitch) + "\n"},
                      SilentRow{"Start",
                                {},
                                2,
                                "",
                                "VorpexGUI: no display to show a window on (the X server at DISPLAY=@D@ does not "
                                "answer within 5 s)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The main window without a display it can use: the program says so and
// exits with 2, before Qt's platform would abort it.
struct StartRow {
  const char* name;
  std::vector<std::string> environment;
  // The part of the message in parentheses; the rest is the same for all rows.
  std::string reason;
};

void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class StartWithoutAUsableDisplay : public ProgramRun, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartWithoutAUsableDisplay, SaysSoAndExitsWith2) {
  const StartRow& row = GetParam();
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X5399-lock")) << "an X server holds " << kSilentDisplay;
  // No arguments at all means the main window, the mode that cannot do without a display.
  const RunResult run = Run({}, row.environment);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "VorpexGUI: no display to show a window on (" + row.reason + ")\n");
  EXPECT_EQ(run.out, "");
}

// The reason follows the platform that would be used: a Wayland display named without asking for
// that platform still leads to the message about DISPLAY, and only QT_QPA_PLATFORM=wayland leads
// to the one about the compositor.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartWithoutAUsableDisplay,
    ::testing::Values(StartRow{"NoDisplay", {}, "DISPLAY is not set"},
                      StartRow{"ADisplayThatDoesNotAnswer",
                               {std::string("DISPLAY=") + kSilentDisplay},
                               std::string("no X server answers at DISPLAY=") + kSilentDisplay},
                      StartRow{"XcbWithoutDisplay", {"QT_QPA_PLATFORM=xcb"}, "DISPLAY is not set"},
                      StartRow{"OnlyAWaylandDisplay", {"WAYLAND_DISPLAY=wayland-vorpex-none"}, "DISPLAY is not set"},
                      StartRow{"WaylandWithoutCompositor",
                               {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-vorpex-none"},
                               "no Wayland compositor answers at WAYLAND_DISPLAY"}),
    [](const auto& info) { return std::string(info.param.name); });

// A start under the user's limit of processes (ulimit -u), where the
// display check cannot start the process that asks the X server: the start
// says that it could not ask, with the system's reason in the same words in
// every locale, and never takes the display for one that does not answer.
// Root passes the limit, and another user's tasks count against it: the
// program runs as a user of its own, from a copy that user can read.
struct RefusedCheckRow {
  const char* name;
  const char* locale;
};

void PrintTo(const RefusedCheckRow& row, std::ostream* os) { *os << row.name; }

class StartWhereNoProcessCanBeStarted : public ProgramRun, public ::testing::WithParamInterface<RefusedCheckRow> {};

// Where the program `name` is found in /usr/bin, /bin, /usr/sbin or /sbin;
// empty when it is not.
std::string FindProgram(const std::string& name) {
  // The launcher's programs are needed as full paths, because Run starts them without a search.
  // The folders are tried in this order, and the first file that may be executed is taken.
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    if (access(path.c_str(), X_OK) == 0) return path.string();
  }
  return {};
}

TEST_P(StartWhereNoProcessCanBeStarted, SaysTheDisplayCouldNotBeAsked) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit of processes";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // GCC announces the sanitizer by a macro and Clang by __has_feature. The inner condition stands
  // on its own because a preprocessor without __has_feature could not parse the call, even behind
  // a defined() on the same line.
  GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit of processes";
#endif
#endif
  // Both the chown below and the change of user in the launcher need root's rights.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user of its own";
  const std::string setpriv = FindProgram("setpriv");
  const std::string prlimit = FindProgram("prlimit");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not found";
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not found";
  // The build's folder may be closed to another user.
  const TempFolder copy("/tmp");
  const std::filesystem::path program = copy.Path() / "VorpexGUI";
  std::filesystem::copy_file(VORPEX_GUI_PROGRAM, program);
  // Gives a number from 20000 to 39999: a pid of 45123 leaves 5123 and becomes 25123. The limit
  // counts the tasks of a user, so test processes running side by side should not share one.
  const std::string user = std::to_string(20000 + getpid() % 20000);
  // Done after the copy, so that the file has its final place. The folder needs the new owner as
  // well, or the user might not be able to enter it and reach the program.
  for (const std::filesystem::path& path : {copy.Path(), program})
    ASSERT_EQ(chown(path.c_str(), std::stoi(user), std::stoi(user)), 0) << path;
  m_Program = program.string();
  // The user is changed first and the limit set afterwards. Both tools replace themselves with the
  // next command, so the program is the single task that the limit of 1 allows, and its first
  // attempt to start another is refused. The output files were opened before the change of user,
  // so the program can write to them although they belong to root.
  m_Launcher = {setpriv, "--reuid=" + user, "--regid=" + user, "--clear-groups", prlimit, "--nproc=1"};
  m_Locale = GetParam().locale;
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X5399-lock")) << "an X server holds " << kSilentDisplay;
  // AddressSanitizer's leak check at exit needs a task of its own, which
  // the limit refuses.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Later options win over earlier ones, so the setting is put at the end: "a=1" becomes
  // "ASAN_OPTIONS=a=1:detect_leaks=0". As Run finds the name among the extras, it does not add the
  // inherited entry a second time.
  const std::string noLeakCheck =
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
  const RunResult run = Run({}, {std::string("DISPLAY=") + kSilentDisplay, noLeakCheck});
  EXPECT_EQ(run.exitCode, 2);
  // The reason is the C library's English text for EAGAIN. Both rows are compared with the same
  // words, which is how the German row shows that the locale has no influence.
  EXPECT_EQ(run.err, std::string("VorpexGUI: cannot tell whether the X server at DISPLAY=") + kSilentDisplay +
                         " answers: the process that asks it could not be started (Resource temporarily "
                         "unavailable)\n");
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StartWhereNoProcessCanBeStarted,
                         ::testing::Values(RefusedCheckRow{"TheUsersLimitOfOne", "C.UTF-8"},
                                           RefusedCheckRow{"TheUsersLimitOfOneInGerman", "de_DE.UTF-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- settings

TEST_F(ProgramRun, RegisterWritesTheInstallationFolderForTheGenerator) {
  const RunResult run = Run({"/reg"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // Points the registry calls of this process at the folder that the program used as its settings
  // folder, so the key opened next shows what the child wrote.
  ScopedRegistryRoots roots(File("machine"), Config());
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(key);
  std::wstring folder;
  ASSERT_EQ(key->ReadString(L"Installation Folder", folder), RegistryResult::Ok);
  // The path is resolved through symbolic links before the comparison, so the recorded folder must
  // be the one that really holds the program.
  const std::filesystem::path programFolder = std::filesystem::canonical(VORPEX_GUI_PROGRAM).parent_path();
  EXPECT_EQ(std::filesystem::path(folder), programFolder);
}

// The user switches telemetry off while the front end registers itself:
// /reg is held at the end of its first read of the settings file while the
// generator writes its switch, and neither program undoes the other.
TEST_F(ProgramRun, RegisterKeepsTheTelemetryChoiceTheGeneratorWroteMeanwhile) {
  const auto environment = testing::SettingsEnvironment(m_Folder.Path(), Config());
  {
    // Run first to give the later switch-off something to change, and to create the settings file:
    // canonical, used on its path below, throws when the file does not exist.
    testing::ChildProgram enable({VORPEX_GENERATOR_PROGRAM, "-enable_telemetry"}, environment);
    const testing::ProgramEnd enabled = enable.Wait(std::chrono::minutes(1));
    ASSERT_EQ(enabled.exitCode, 0) << enabled.err;
  }
  const std::filesystem::path file = std::filesystem::canonical(Config() / "Veltrane" / "Vorpex.conf");
  const testing::InterleavedEnds ends = testing::RunOtherDuringHeldRead(
      {VORPEX_GUI_PROGRAM, "/reg"}, {VORPEX_GENERATOR_PROGRAM, "-disable_telemetry"}, environment, file);
  // Without this the remaining checks could pass although the two programs ran one after the
  // other, which would say nothing about overlapping writes.
  ASSERT_TRUE(ends.interleaved);
  EXPECT_EQ(ends.other.exitCode, 0) << ends.other.err;
  EXPECT_EQ(ends.held.exitCode, 0) << ends.held.err;

  ScopedRegistryRoots roots(File("machine"), Config());
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(key);
  // Begins at 2, a value that is neither on nor off, so a read that fails cannot look like the
  // opt-out.
  uint32_t telemetry = 2;
  EXPECT_EQ(key->ReadDword(L"EnableTelemetry", telemetry), RegistryResult::Ok);
  EXPECT_EQ(telemetry, 0u) << "the user's opt-out was undone";
  std::wstring folder;
  // The other half of the check: the switch shows that the generator's write survived, the folder
  // that the held program's own write did too.
  EXPECT_EQ(key->ReadString(L"Installation Folder", folder), RegistryResult::Ok);
  EXPECT_EQ(std::filesystem::path(folder), std::filesystem::canonical(VORPEX_GUI_PROGRAM).parent_path());
}

// /unreg is held at the end of its first read of the settings file while
// another version of the program writes its own group: that value stays.
TEST_F(ProgramRun, UnregisterKeepsWhatAnotherVersionWroteMeanwhile) {
  // A sibling of this version's key below the same application key, kept in the same settings
  // file, so a program that rewrites the file from its old reading would lose it.
  const std::string otherVersionKey = "SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.2.0.100";
  {
    // The block ends the key and the roots before the two programs start. The value written here
    // is what /unreg has to remove, and writing it also creates the file whose path is resolved
    // below.
    ScopedRegistryRoots roots(File("machine"), Config());
    auto version = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->WriteDword(L"EnableTelemetry", 1), RegistryResult::Ok);
  }
  const auto environment = testing::SettingsEnvironment(m_Folder.Path(), Config());
  const std::filesystem::path file = std::filesystem::canonical(Config() / "Veltrane" / "Vorpex.conf");
  const testing::InterleavedEnds ends = testing::RunOtherDuringHeldRead(
      {VORPEX_GUI_PROGRAM, "/unreg"}, {VORPEX_SETTINGS_WRITER, "registry", "Build Info", "7", otherVersionKey},
      environment, file);
  ASSERT_TRUE(ends.interleaved);
  EXPECT_EQ(ends.other.exitCode, 0) << ends.other.err;
  EXPECT_EQ(ends.held.exitCode, 0) << ends.held.err;

  ScopedRegistryRoots roots(File("machine"), Config());
  // Copying char by char into wide characters is right only for plain ASCII, which this key is.
  auto otherVersion =
      RegistryKey::Open(RegistryHive::CurrentUser, std::wstring(otherVersionKey.begin(), otherVersionKey.end()));
  ASSERT_TRUE(otherVersion);
  uint32_t number = 0;
  EXPECT_EQ(otherVersion->ReadDword(L"Build Info", number), RegistryResult::Ok) << "the other version's value was undone";
  EXPECT_EQ(number, 7u);
  auto version = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(version);
  // Shows that /unreg did its own work as well; a program that gave up after the other's write
  // would keep both values and pass the checks before this one.
  EXPECT_EQ(version->ReadDword(L"EnableTelemetry", number), RegistryResult::NotFound);
}

TEST_F(ProgramRun, UnregisterRemovesTheVersionGroupOnly) {
  // Stays in force for the whole test, as this process both prepares the values and reads them
  // again. The keys are closed by the inner block before the program runs.
  ScopedRegistryRoots roots(File("machine"), Config());
  {
    auto version = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->WriteDword(L"Build Info", 41), RegistryResult::Ok);
    ASSERT_EQ(version->WriteDword(L"EnableTelemetry", 0), RegistryResult::Ok);
    ASSERT_EQ(version->WriteString(L"Installation Folder", L"/opt/vorpex"), RegistryResult::Ok);
    auto gui = RegistryKey::Create(RegistryHive::CurrentUser, kGuiKey);
    ASSERT_TRUE(gui);
    ASSERT_EQ(gui->WriteString(L"ParametersFilePath", L"/data/a.vorpex_par"), RegistryResult::Ok);
    auto application = RegistryKey::Create(RegistryHive::CurrentUser, kApplicationKey);
    ASSERT_TRUE(application);
    ASSERT_EQ(application->WriteString(L"Unrelated", L"kept"), RegistryResult::Ok);
  }

  const RunResult run = Run({"/unreg"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // The key itself must still open after /unreg; it is the values that have to be gone, so the
  // reads are expected to give NotFound and not merely to fail.
  auto version = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(version);
  uint32_t number = 0;
  std::wstring text;
  EXPECT_EQ(version->ReadDword(L"Build Info", number), RegistryResult::NotFound);
  EXPECT_EQ(version->ReadDword(L"EnableTelemetry", number), RegistryResult::NotFound);
  EXPECT_EQ(version->ReadString(L"Installation Folder", text), RegistryResult::NotFound);
  auto gui = RegistryKey::Open(RegistryHive::CurrentUser, kGuiKey);
  ASSERT_TRUE(gui);
  EXPECT_EQ(gui->ReadString(L"ParametersFilePath", text), RegistryResult::NotFound);
  // The parent key holds a value that is not the version's. It must come back with its text
  // unchanged, which shows that the removal does not reach upwards.
  auto application = RegistryKey::Open(RegistryHive::CurrentUser, kApplicationKey);
  ASSERT_TRUE(application);
  EXPECT_EQ(application->ReadString(L"Unrelated", text), RegistryResult::Ok);
  EXPECT_EQ(text, L"kept");
}

// ---------------------------------------------------------------- editor log

using testing::ReadEditorLog;

TEST_F(ProgramRun, ValidateComparesTheFileVersion) {
  struct Row {
    const char* name;
    std::string content;
    const char* validationInfo;
  };
  // The result depends on the file's version against the program's 16: 15 gives 1, 16 gives 2 and
  // 17 gives 3, while a file that is no parameter file gives 0. The log stores the number with a
  // blank after it, and the comparison includes that blank.
  const Row rows[] = {
      {"version 15", ParameterDocument(15), "1 "},
      {"version 16", ParameterDocument(16), "2 "},
      {"version 17", ParameterDocument(17), "3 "},
      {"text file", "Not a parameter file.\n", "0 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(File("source.vorpex_par"), row.content);
    const std::filesystem::path log = File("log.xml");
    // The rows share one log path. Removing the file first keeps a run that writes no log from
    // passing with the log of the row before.
    std::filesystem::remove(log);
    const RunResult run = Run({File("source.vorpex_par").string(), "/a:validate", "/l:" + log.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const testing::EditorLogContent written = ReadEditorLog(log);
    ASSERT_TRUE(written.read);
    EXPECT_EQ(written.validationInfo, row.validationInfo);
    EXPECT_EQ(written.applicationVersion, "7.3.0.176");
    EXPECT_EQ(written.parameterFilePath, "");
    EXPECT_TRUE(written.warnings.isEmpty());
    EXPECT_TRUE(written.errors.isEmpty());
  }
}

TEST_F(ProgramRun, CheckWritesTheCheckMessagesInOrder) {
  // Only the width is given, so the other parameters take their defaults and no longer fit to it;
  // one small value thus produces messages from several groups.
  WriteFileBytes(File("narrow.vorpex_par"), ParameterDocument(16, "<Grid><DiamondWidth>0.3 </DiamondWidth></Grid>"));
  const std::filesystem::path log = File("check.xml");
  const RunResult run = Run({File("narrow.vorpex_par").string(), "/l:" + log.string(), "/a:check"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const testing::EditorLogContent written = ReadEditorLog(log);
  ASSERT_TRUE(written.read);
  EXPECT_EQ(written.validationInfo, "2 ");
  // Lists are compared with their order, so a message that moves fails the test as a missing one
  // does.
  EXPECT_EQ(written.warnings,
            QStringList({"Grid parameters:\n\t'Edge width' is too large and will be adjusted to be consistent "
                         "with 'Diamond width' and 'Diamond angle'."}));
  // The bound in the third message follows from the width: a quarter of 0.3 mm is 0.075 mm, which
  // means that the tangent of the default angle is 1; divided by 25.4 it gives 0.00295276 inch.
  // The second and fourth messages differ only in their wording and are both expected.
  EXPECT_EQ(written.errors,
            QStringList({
                "Grid parameters:\n\t'Margin to part' must be less than or equal to half 'Diamond width'",
                "Grid parameters, Machine parameters:\n\t'Diamond_width' must be greater than or equal to 2 times "
                "'laser beam diameter'",
                "Grid parameters, Stl input parameters:\n\t'Layer thickness' needs to be less than one fourth of "
                "tan('Diamond angle') times 'Diamond width' ( < 0.075 mm or 0.00295276 inch)",
                "Grid parameters, Machine parameters:\n\t'Diamond_width' needs to be greater than or equal to 2 "
                "times 'laser beam diameter'",
            }));
}

TEST_F(ProgramRun, CheckOfAnUnreadableFileWritesValidationZeroOnly) {
  // The element is opened and never closed, so the document cannot be read although it names the
  // current version. The result is then 0 and not 2, while the exit code stays 0 because the log
  // itself could be written.
  WriteFileBytes(File("broken.vorpex_par"), ParameterDocument(16, "<Grid>"));
  const std::filesystem::path log = File("check.xml");
  const RunResult run = Run({File("broken.vorpex_par").string(), "/a:check", "/l:" + log.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const testing::EditorLogContent written = ReadEditorLog(log);
  ASSERT_TRUE(written.read);
  EXPECT_EQ(written.validationInfo, "0 ");
  EXPECT_TRUE(written.warnings.isEmpty());
  EXPECT_TRUE(written.errors.isEmpty());
}

TEST_F(ProgramRun, ValidateAndCheckWithoutALogPathExitWith2AtOnce) {
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument(16));
  // With no log there is nowhere to put the result, so the exit code and the message on standard
  // error are all that a caller gets.
  for (const char* action : {"/a:validate", "/a:check"}) {
    const RunResult run = Run({File("set.vorpex_par").string(), action});
    EXPECT_EQ(run.exitCode, 2) << action;
    EXPECT_NE(run.err.find("no editor log path"), std::string::npos) << run.err;
  }
}

// An editor log whose every write (or flush to disk) fails, as on a full
// disk, under a file-size limit or on a failing disk: the mode ends with 2
// and says why, in the words the generator gives. The preloaded library
// fails the calls on the log's folder alone, and ends the waits between
// the save's attempts at once.
struct EditorLogFailureRow {
  const char* Name;
  const char* Failing;  // the preloaded library's mode
  // The system's text for the error named in `Failing`; ENOSPC, for example, reads "No space left
  // on device".
  const char* Reason;
};
void PrintTo(const EditorLogFailureRow& row, std::ostream* os) { *os << row.Name; }

class EditorLogFailures : public ProgramRun, public ::testing::WithParamInterface<EditorLogFailureRow> {};

TEST_P(EditorLogFailures, NameTheLogAndWhy) {
  const EditorLogFailureRow& row = GetParam();
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument(16));
  // The log gets a folder of its own, because the failures are set for all that lies under it. The
  // files that catch the program's output lie outside and can still be written, and the check for
  // an empty folder at the end sees nothing but the log's leftovers.
  const std::filesystem::path logs = File("logs");
  std::filesystem::create_directory(logs);
  const std::filesystem::path log = logs / "log.xml";
  // AddressSanitizer refuses to start when a preloaded library is loaded ahead of its runtime, so
  // that check is switched off. This entry also takes the place of inherited sanitizer options of
  // the same name.
  const RunResult run = Run({File("set.vorpex_par").string(), "/a:check", "/l:" + log.string()},
                            {"LD_PRELOAD=" VORPEX_FAILING_WRITES, "ASAN_OPTIONS=verify_asan_link_order=0",
                             std::string("VORPEX_TEST_FAILING_WRITES=") + row.Failing,
                             "VORPEX_TEST_FAILING_WRITES_UNDER=" + logs.string(), "VORPEX_TEST_SLEEPS_END_AT_ONCE=1"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find("VorpexGUI: cannot write the editor log " + log.string() + ": " + row.Reason + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(logs)) << "a working file was left";
}

// In the last row the writes themselves succeed and only the flush to disk is refused, so the
// program must take a failed flush as a failed save.
INSTANTIATE_TEST_SUITE_P(
    Rows, EditorLogFailures,
    ::testing::Values(EditorLogFailureRow{"OnAFullDisk", "write-from:1:ENOSPC", "No space left on device"},
                      EditorLogFailureRow{"UnderAFileSizeLimit", "write-from:1:EFBIG", "File too large"},
                      EditorLogFailureRow{"OnADiskThatFailsItsFlushes", "sync-from:1:EIO", "Input/output error"}),
    [](const auto& info) { return std::string(info.param.Name); });

// In process, with the waits between attempts replaced: a log that cannot be
// written makes the mode fail after six attempts.
TEST(GuiApplicationModes, UnwritableLogGivesExit2) {
  testing::TestApplication();
  TempFolder folder;
  const std::filesystem::path source = folder.Path() / "set.vorpex_par";
  WriteFileBytes(source, ParameterDocument(16));
  CommandLine commandLine;
  commandLine.Mode = GuiMode::Validate;
  commandLine.ParameterSource = QString::fromStdString(source.string());
  // The folder in this path does not exist, so opening the log fails in the same way at each
  // attempt.
  commandLine.LogPath = QString::fromStdString((folder.Path() / "no-folder" / "log.xml").string());
  int argc = 1;
  char name[] = "VorpexGUI";
  char* argv[] = {name, nullptr};
  GuiApplication application(argc, argv, commandLine);
  int waits = 0;
  // The replacement returns at once and only counts, which saves the test the real waiting time of
  // five times 1000 ms. Six attempts have five waits between them, hence the 5 expected below.
  application.SetEditorLogSleep([&](int milliseconds) {
    EXPECT_EQ(milliseconds, 1000);
    ++waits;
  });
  EXPECT_EQ(application.Run(), 2);
  EXPECT_EQ(waits, 5);
  // The file was compared before the log was tried: version 16 still gives 2 although nothing
  // could be stored.
  EXPECT_EQ(application.EditorLogInfo().ValidationInfo, 2);
  // The program must not create the missing folder to make room for its log.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "no-folder"));
}

}  // namespace
}  // namespace VorpexGUI
