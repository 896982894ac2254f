/*
 * Makes models and parameter files in memory, and starts a program with its folders, environment,
 * signals and limits set by the sandbox, then collects what it left behind. Start builds the
 * arguments and environment, changes the test's own process for the moment of the spawn, puts it
 * back and returns the process id, which Wait takes to reap the run and gather its output. Both
 * share the run counter, which names the output files, and the terminal's descriptor, so a run is
 * waited for before the next one starts. The remaining methods read or prepare the sandbox's
 * folders between runs, and some can look on while one is going.
 */
#include "cmd/tests/support/ProgramSandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "documents/ZipArchive.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "runlog/LoggerInfoFile.h"

extern char** environ;

namespace Vorpex::testing {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;

constexpr wchar_t kProgramKey[] = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176";
constexpr char kHistoryPassword[] = "Pwrtn bLod4 yVeqM";  // the program's built-in one

// The names carry their "=", so the prefix test matches a whole name: "HOME=/x" is taken,
// "HOMEPAGE=/x" is not.
bool Redirected(const std::string& entry) {
  for (const char* name : {"XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "TMPDIR=", "HOME=", "DISPLAY=",
                           "WAYLAND_DISPLAY="}) {
    if (entry.rfind(name, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string MushroomStl(double scale, int sectors, double cx, double cy) {
  // The profile (radius, z) from the bottom centre to the top of the dome.
  const double foot = 5, stem = 4 * scale, neck = foot + 12 * scale, dome = 12 * scale;
  // Two points share the height `neck`, which gives the flat underside. With scale 1 the stem goes
  // from z 5 to 17 and the dome's top is at 29.
  std::vector<std::pair<double, double>> profile{{0, foot}, {stem, foot}, {stem, neck}, {dome, neck}};
  const int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    const double angle = M_PI / 2 * i / steps;
    // The last radius is a literal 0: the cosine of a rounded pi/2 is a tiny positive number,
    // which would pass the `rb > 0` test below and add sliver facets at the top.
    profile.emplace_back(i < steps ? dome * std::cos(angle) : 0.0, neck + dome * std::sin(angle));
  }
  auto at = [&](double r, double z, int sector) {
    // The remainder brings the last sector's far edge back to angle 0, so both sides of the seam
    // get identical coordinates and the solid closes without a gap.
    const double angle = 2 * M_PI * (sector % sectors) / sectors;
    return std::array<float, 3>{static_cast<float>(cx + r * std::cos(angle)),
                                static_cast<float>(cy + r * std::sin(angle)), static_cast<float>(z)};
  };
  std::vector<test::Facet> facets;
  for (size_t k = 0; k + 1 < profile.size(); ++k) {
    const auto [ra, za] = profile[k];
    const auto [rb, zb] = profile[k + 1];
    for (int j = 0; j < sectors; ++j) {
      // Each profile segment and sector make a four-cornered patch, cut into two triangles. Where
      // one end lies on the axis, the triangle with two corners there would have no area and is
      // left out. The 16 profile points make 15 segments, so a sector has 2 * 15 - 2 = 28 facets.
      if (rb > 0) facets.push_back(test::Facet{{at(ra, za, j), at(rb, zb, j + 1), at(rb, zb, j)}});
      if (ra > 0) facets.push_back(test::Facet{{at(ra, za, j), at(ra, za, j + 1), at(rb, zb, j + 1)}});
    }
  }
  return test::BinaryStl(facets);
}

std::string SphereStl(double radius, int sectors, int rings, double cx, double cy, double cz) {
  auto at = [&](int ring, int sector) {
    // Ring 0 is the lowest point, cz - radius, and ring `rings` the highest; the minus sign before
    // the cosine below turns it that way.
    const double polar = M_PI * ring / rings;
    const double angle = 2 * M_PI * (sector % sectors) / sectors;
    return std::array<float, 3>{static_cast<float>(cx + radius * std::sin(polar) * std::cos(angle)),
                                static_cast<float>(cy + radius * std::sin(polar) * std::sin(angle)),
                                static_cast<float>(cz - radius * std::cos(polar))};
  };
  std::vector<test::Facet> facets;
  for (int ring = 0; ring < rings; ++ring) {
    for (int sector = 0; sector < sectors; ++sector) {
      // The poles' rings are fans of triangles.
      if (ring > 0) facets.push_back(test::Facet{{at(ring, sector), at(ring, sector + 1), at(ring + 1, sector)}});
      // The ring's number decides here, not its radius, because the sine of a rounded pi is not
      // exactly 0. Each pole's ring gives one triangle a sector and the others two, so 4 rings of
      // 8 sectors make 2 * 8 * 3 = 48 facets.
      if (ring + 1 < rings) {
        facets.push_back(test::Facet{{at(ring, sector + 1), at(ring + 1, sector + 1), at(ring + 1, sector)}});
      }
    }
  }
  return test::BinaryStl(facets);
}

std::string CubeStl(float size, float x, float y, float z) { return test::BinaryStl(test::Cube(size, {x, y, z})); }

std::string ParameterFile(const std::string& records) {
  // The records go in as they are, without escaping, so they have to be well-formed XML already.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">"
         "<VorpexParameterFile><Version><ParameterFileVersion>16 </ParameterFileVersion></Version>" +
         records + "</VorpexParameterFile></vyr:ProjectFile>\n";
}

std::string WideEnvelope(const std::string& maxX, const std::string& maxY, const std::string& maxZ) {
  return "<Machine><BuildEnvelope><RectangularBuildEnvelope><MaxX>" + maxX + "</MaxX><MaxY>" + maxY +
         "</MaxY><MaxZ>" + maxZ + "</MaxZ></RectangularBuildEnvelope></BuildEnvelope></Machine>";
}

ProgramSandbox::ProgramSandbox() : ProgramSandbox(fs::temp_directory_path()) {}

ProgramSandbox::ProgramSandbox(const fs::path& base) : folder_(base) {
  // These folders have to exist before a run: Start makes "work" the current folder of the program
  // and names the other four in its environment.
  for (const char* name : {"work", "config", "data", "tmp", "home"}) fs::create_directory(folder_.Path() / name);
}

ProgramSandbox::~ProgramSandbox() {
  // Still open only when a run on a terminal was started and Wait did not get to its end.
  if (terminal_ >= 0) close(terminal_);
}

void ProgramSandbox::Write(const std::string& name, const std::string& bytes) const {
  const fs::path path = Work() / name;
  // A name may hold folders, as "parts/a.stl" does; they are made on the way.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // The flush brings a failed open or a full disk to light here; the stream's destructor would
  // keep silent about it, and the run would then read a short file.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void ProgramSandbox::CopySample(const std::string& name) const {
  // copy_file throws when the target exists, so a sample goes in once under its name.
  fs::copy_file(fs::path(VORPEX_SAMPLES_DIR) / name, Work() / name);
}

std::string ProgramSandbox::Expand(const std::string& text) const {
  std::string out;
  // Each "@" is replaced, wherever it stands and with no way to escape it: "@/a.stl" becomes the
  // working folder's path followed by "/a.stl".
  for (char c : text) out += c == '@' ? Work().string() : std::string(1, c);
  return out;
}

fs::path ProgramSandbox::BuiltProgram() { return VORPEX_CMD_PROGRAM; }

pid_t ProgramSandbox::Start(const std::vector<std::string>& args, bool stderrOnTerminal) {
  std::vector<std::string> expanded{ProgramFile.empty() ? BuiltProgram().string() : ProgramFile.string()};
  for (const std::string& a : args) expanded.push_back(Expand(a));
  std::vector<char*> argv;
  // argv points into the strings of `expanded`, so that list must be complete before this loop; a
  // later push_back could move them. The same holds for `environment` and envp below.
  for (std::string& a : expanded) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The display entries are dropped and not replaced, so a run sees a display only when
    // ExtraEnvironment names one. The same goes for Qt's platform.
    if (Redirected(entry) || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
    // An extra entry replaces the inherited one of its name.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    // Without this the inherited entry would stand before the extra one, and a lookup that takes
    // the first match would find the old value.
    const bool replaced = std::any_of(ExtraEnvironment.begin(), ExtraEnvironment.end(),
                                      [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
    if (!replaced) environment.push_back(entry);
  }
  for (const std::string& own : {"XDG_CONFIG_HOME=" + (folder_.Path() / "config").string(),
                                 "XDG_DATA_HOME=" + DataFolder().string(), "TMPDIR=" + Temporary().string(),
                                 "HOME=" + (folder_.Path() / "home").string()}) {
    const std::string name = own.substr(0, own.find('=') + 1);
    const bool replaced = std::any_of(ExtraEnvironment.begin(), ExtraEnvironment.end(),
                                      [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
    if (!replaced) environment.push_back(own);
  }
  environment.insert(environment.end(), ExtraEnvironment.begin(), ExtraEnvironment.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A new number for each run keeps the output files of earlier ones. Wait and StderrSoFar read
  // the files of the latest number, whatever process id they are concerned with.
  ++runs_;
  const std::string out = (folder_.Path() / ("stdout" + std::to_string(runs_))).string();
  const std::string err = (folder_.Path() / ("stderr" + std::to_string(runs_))).string();
  int closedPipe[2] = {-1, -1};
  // With its only reader closed, each write to the pipe fails with EPIPE or raises SIGPIPE.
  // O_CLOEXEC keeps the original descriptor out of the program; the copy made by dup2 below stays
  // open there.
  if (StderrToClosedPipe && pipe2(closedPipe, O_CLOEXEC) == 0) close(closedPipe[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (StdinClosed) {
    // Descriptor 0 is then free in the program, and a file it opens may be given that number.
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string terminal;
  if (stderrOnTerminal) {
    if (terminal_ >= 0) close(terminal_);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    // ptsname returns a buffer that its next call overwrites, so the name is copied.
    terminal = ptsname(terminal_);
  }
  // The closed pipe goes before the terminal when both are asked for.
  if (closedPipe[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, closedPipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrOnTerminal ? terminal.c_str() : err.c_str(),
                                     stderrOnTerminal ? O_RDWR | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The program file is executed after this step, so a relative ProgramFile would be looked for
  // from the working folder, not from the test's.
  posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
  // Dispositions and the affinity go to the child from this thread: set
  // here for the spawn, and put back.
  std::vector<int> handedOn = IgnoredSignals;
  handedOn.insert(handedOn.end(), DefaultSignals.begin(), DefaultSignals.end());
  std::vector<struct sigaction> dispositions(handedOn.size());
  for (size_t i = 0; i < handedOn.size(); ++i) {
    struct sigaction given {};
    // The ignored signals come first in the joined list: with SIGINT to ignore and SIGHUP at
    // default, index 0 gets SIG_IGN and index 1 SIG_DFL. An ignored signal stays ignored across
    // exec, which is why the default has to be set explicitly.
    given.sa_handler = i < IgnoredSignals.size() ? SIG_IGN : SIG_DFL;
    sigaction(handedOn[i], &given, &dispositions[i]);
  }
  sigset_t blocked, ownMask;
  sigemptyset(&blocked);
  for (const int signal : BlockedSignals) sigaddset(&blocked, signal);
  // Adds to the thread's mask rather than replacing it, and saves the old mask even when the set
  // is empty, since it is put back below in either case.
  pthread_sigmask(SIG_BLOCK, &blocked, &ownMask);
  // The soft limit only, which the test's process can raise back.
  struct rlimit ownFileSize {};
  const bool limitFileSize = FileSizeLimit.has_value() && getrlimit(RLIMIT_FSIZE, &ownFileSize) == 0;
  if (limitFileSize) {
    // A soft limit above the hard one would be refused, so the request is cut down to it. Until it
    // is put back, the limit holds for the test's own writes too.
    const struct rlimit limited {std::min(*FileSizeLimit, ownFileSize.rlim_max), ownFileSize.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("cannot limit the run's file size");
  }
  cpu_set_t ownProcessors;
  CPU_ZERO(&ownProcessors);
  // Process id 0 stands for the calling thread, so the test's other threads keep their processors.
  const bool bind = !Processors.empty() && sched_getaffinity(0, sizeof ownProcessors, &ownProcessors) == 0;
  if (bind) {
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (const int cpu : Processors) CPU_SET(cpu, &chosen);
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) throw std::runtime_error("cannot bind the run");
  }
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno, so the value survives the calls that
  // follow. It is looked at only after they have put the test's process back, so a failed start
  // leaves no limit, mask or disposition behind.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (limitFileSize) setrlimit(RLIMIT_FSIZE, &ownFileSize);
  pthread_sigmask(SIG_SETMASK, &ownMask, nullptr);
  if (bind) sched_setaffinity(0, sizeof ownProcessors, &ownProcessors);
  for (size_t i = 0; i < handedOn.size(); ++i) sigaction(handedOn[i], &dispositions[i], nullptr);
  posix_spawn_file_actions_destroy(&actions);
  // The test's own copy of the write end is of no more use once the program has its own.
  if (closedPipe[1] >= 0) close(closedPipe[1]);
  if (error != 0) throw std::runtime_error("cannot start " + expanded[0]);
  return pid;
}

namespace {

// The leak checker's options for a run that opens a window: told about Qt's
// platforms' own leaks.
std::string WindowLeakOptions() {
  const char* inherited = std::getenv("LSAN_OPTIONS");
  // An entry in ExtraEnvironment replaces the inherited one, so the inherited options are carried
  // over in front: "a=1" gives "LSAN_OPTIONS=a=1:suppressions=...".
  std::string leakOptions = inherited != nullptr && inherited[0] != '\0' ? std::string(inherited) + ":" : "";
  return "LSAN_OPTIONS=" + leakOptions + "suppressions=" VORPEX_LSAN_SUPPRESSIONS ":fast_unwind_on_malloc=0";
}

}  // namespace

void ProgramSandbox::ShowWindowsOffscreen() {
  // The list is assigned, not extended: entries of a test's own are to be added after this call.
  ExtraEnvironment = {"DISPLAY=:0", "QT_QPA_PLATFORM=offscreen", WindowLeakOptions()};
}

void ProgramSandbox::ShowWindowsOn(const std::string& display) {
  // Qt's platform makes its runtime folder in the temporary folder unless
  // it is given one.
  const fs::path runtime = folder_.Path() / "runtime";
  fs::create_directories(runtime);
  // Qt expects a runtime folder that only its owner can enter.
  fs::permissions(runtime, fs::perms::owner_all);
  // The window needs no OpenGL: the driver's start-up is left out of the 5 s
  // the program gives a display to show a window, on a loaded machine too.
  ExtraEnvironment = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_XCB_GL_INTEGRATION=none",
                      "XDG_RUNTIME_DIR=" + runtime.string(), WindowLeakOptions()};
}

::testing::AssertionResult ProgramSandbox::AwaitStage(const std::string& logName, const std::wstring& stage,
                                                      std::chrono::milliseconds timeout) const {
  // The log is read before the clock is looked at, so even a zero timeout gives one try. A log
  // that is missing or cannot be read yet is simply tried again.
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::wstring seen;
  bool read = false;
  for (;;) {
    if (const auto log = ReadLog(logName)) {
      read = true;
      seen = log->Status.OperationInfo;
      // A part of the status text is enough: the stage "Slice" is found in "Slice 3 of 9". A stage
      // that comes and goes between two reads is missed.
      if (seen.find(stage) != std::wstring::npos) return ::testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionFailure()
         << "the run log " << logName << " did not show the stage \"" << Platform::WStringToUtf8(stage) << "\" within "
         << timeout.count() << " ms; "
         << (read ? "its last status was \"" + Platform::WStringToUtf8(seen) + "\"" : std::string("it was never read"));
}

std::chrono::microseconds ProcessorTimeSoFar(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::chrono::microseconds(-1);
  // The name in parentheses may hold blanks: fields are counted after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::chrono::microseconds(-1);
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // utime and stime are the 14th and 15th fields; "state" is the 3rd.
  for (int k = 3; k < 14 && fields >> field; ++k) {
  }
  // The loop has used up fields 3 to 13, so the next two numbers are utime and stime.
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::chrono::microseconds(-1);
  const long ticks = sysconf(_SC_CLK_TCK);
  // Multiplying first keeps the fractions of a second: 150 + 53 ticks at 100 a second are
  // 2,030,000 us.
  return std::chrono::microseconds((user + system) * 1000000LL / (ticks > 0 ? ticks : 100));
}

ProgramResult ProgramSandbox::Wait(pid_t pid, std::chrono::milliseconds timeout,
                                   const std::function<void(int)>& onStop) {
  ProgramResult result;
  // The end is fixed once, so the time spent in `onStop` counts towards the timeout as well.
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  int stops = 0;
  struct rusage usage {};
  for (;;) {
    // WNOHANG gives 0 while the program runs. Stops are reported only when `onStop` is there to
    // handle them; without it a stopped program stays stopped until the timeout kills it.
    const pid_t done = wait4(pid, &status, WNOHANG | (onStop ? WUNTRACED : 0), &usage);
    if (done == pid && WIFSTOPPED(status)) {
      onStop(++stops);
      kill(pid, SIGCONT);
      continue;
    }
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // An unknown processor time is -1 us and so never exceeds the bound.
    if (std::chrono::steady_clock::now() > end ||
        (ProcessorBound.count() > 0 && ProcessorTimeSoFar(pid) > ProcessorBound)) {
      result.TimedOut = true;
      kill(pid, SIGKILL);
      // The blocking wait reaps the killed program, so no zombie is left, and fills in the status
      // and usage read below. A run killed here normally shows Signal 9 and ExitCode -1.
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  result.ProcessorTime = time(usage.ru_utime) + time(usage.ru_stime);
  // Only one of the two applies, and the other field keeps its starting value.
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  result.Stdout = ReadFileBytes(folder_.Path() / ("stdout" + std::to_string(runs_)));
  // No open terminal means that standard error did not go to one.
  if (terminal_ < 0) {
    result.Stderr = ReadFileBytes(folder_.Path() / ("stderr" + std::to_string(runs_)));
    return result;
  }
  // What the program wrote on the terminal; its end reads as EIO once the
  // program has closed its side.
  std::array<char, 4096> buffer{};
  for (;;) {
    // Unless the program changes its settings, the terminal turns "\n" into "\r\n", and Stderr
    // holds it that way.
    const ssize_t n = read(terminal_, buffer.data(), buffer.size());
    if (n > 0) {
      result.Stderr.append(buffer.data(), static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(terminal_);
  // Back at -1, so that the destructor does not close the descriptor again and the next run's
  // standard error is read from its file.
  terminal_ = -1;
  return result;
}

std::string ProgramSandbox::StderrSoFar() const {
  // Reading the terminal here would take the bytes away from Wait, which collects them at the end.
  if (terminal_ >= 0) return {};
  return ReadFileBytes(folder_.Path() / ("stderr" + std::to_string(runs_)));
}

ProgramResult ProgramSandbox::Run(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                  bool stderrOnTerminal) {
  return Wait(Start(args, stderrOnTerminal), timeout);
}

std::vector<std::string> ProgramSandbox::WorkFiles() const {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Work())) {
    // Lexically: a link is listed under its own name, not its file's.
    std::string name = entry.path().lexically_relative(Work()).string();
    // is_directory follows links, so a link to a folder gets the "/" too.
    if (entry.is_directory()) name += "/";
    files.push_back(name);
  }
  // The iterator's order is unspecified; sorting lets lists from two runs be compared.
  std::sort(files.begin(), files.end());
  return files;
}

std::map<std::string, std::string> ProgramSandbox::WorkSnapshot() const {
  std::map<std::string, std::string> entries;
  for (const std::string& name : WorkFiles()) {
    const fs::path path = Work() / name;
    // The link test comes first because the tests and the read below follow links: a link to a
    // file would otherwise show its target's bytes.
    if (fs::is_symlink(path)) {
      entries[name] = "-> " + fs::read_symlink(path).string();
    } else if (name.ends_with("/")) {
      entries[name] = "/";
    } else if (fs::is_fifo(path)) {
      entries[name] = "(pipe)";  // reading it would wait for a writer
    } else if (fs::is_socket(path)) {
      entries[name] = "(socket)";
    } else {
      entries[name] = Platform::testing::ReadFileBytes(path);
    }
  }
  return entries;
}

std::vector<std::string> ProgramSandbox::TemporaryFilesLeft() const {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Temporary())) {
    const std::string name = entry.path().filename().string();
    // The size test leaves out a file named just "~vxw"; "a~vxw" counts.
    if (name.rfind("tsg", 0) == 0 || (name.size() > 4 && name.ends_with("~vxw"))) {
      files.push_back(fs::relative(entry.path(), Temporary()).string());
    }
  }
  return files;
}

std::vector<std::string> ProgramSandbox::TemporaryEntriesLeft() const {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(Temporary())) {
    const fs::path relative = fs::relative(entry.path(), Temporary());
    // All three conditions must hold: the folder "VeltraneTempFiles-1000" directly below is left
    // out, but "VeltraneTempFiles-1000/x" has a parent path and is listed, as is a plain file of
    // the root's name.
    const bool privateRoot = relative.parent_path().empty() && entry.is_directory() &&
                             relative.string().rfind("VeltraneTempFiles-", 0) == 0;
    if (!privateRoot) entries.push_back(relative.string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<uint32_t> ProgramSandbox::BuildInfo() const {
  // The roots are set before the key is opened. "config" is the folder that Start hands over as
  // XDG_CONFIG_HOME.
  Platform::ScopedRegistryRoots roots(folder_.Path() / "machine", folder_.Path() / "config");
  const auto key = Platform::RegistryKey::Open(Platform::RegistryHive::CurrentUser, kProgramKey);
  uint32_t value = 0;
  // A missing key, a missing value and a failed read all give nullopt.
  if (!key || key->ReadDword(L"Build Info", value) != Platform::RegistryResult::Ok) return std::nullopt;
  return value;
}

void ProgramSandbox::SetBuildInfo(uint32_t value) const {
  Platform::ScopedRegistryRoots roots(folder_.Path() / "machine", folder_.Path() / "config");
  const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser, kProgramKey);
  // Throws rather than returning a result, so a test cannot go on with a value that was not
  // stored.
  if (!key || key->WriteDword(L"Build Info", value) != Platform::RegistryResult::Ok) {
    throw std::runtime_error("cannot set Build Info");
  }
}

void ProgramSandbox::SetSettingDword(const std::wstring& name, uint32_t value) const {
  Platform::ScopedRegistryRoots roots(folder_.Path() / "machine", folder_.Path() / "config");
  const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser, kProgramKey);
  if (!key || key->WriteDword(name, value) != Platform::RegistryResult::Ok) {
    throw std::runtime_error("cannot write a setting");
  }
}

bool ProgramSandbox::SettingsFileExists() const {
  // Looks at the file itself and opens no key, so asking leaves the store untouched.
  return fs::exists(folder_.Path() / "config" / "Veltrane" / "Vorpex.conf");
}

std::vector<std::string> ProgramSandbox::UserFiles() const {
  std::vector<std::string> files;
  for (const char* root : {"config", "data"}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path() / root)) {
      // Relative to the sandbox's folder, so each name begins with "config/" or "data/" and tells
      // its root.
      std::string name = entry.path().lexically_relative(folder_.Path()).string();
      if (entry.is_directory()) name += "/";
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ProgramSandbox::TelemetryText() const {
  return ReadFileBytes(DataFolder() / "Veltrane" / "telemetry.log");
}

std::string ProgramSandbox::HistoryText() const {
  std::error_code ec;
  // With the error code, a missing folder gives an iterator at its end instead of an exception,
  // and the result is empty.
  for (const auto& entry : fs::recursive_directory_iterator(DataFolder() / "Veltrane", ec)) {
    if (entry.path().filename() != "log.vhl") continue;
    VyrSAX::MZipArchive zip;
    if (!zip.OpenRead(Platform::FromFileSystemPath(entry.path()).c_str())) return {};
    // Extracted beside the working folder, not into it, so WorkFiles does not list it.
    const fs::path out = folder_.Path() / "history.xml";
    // An archive that cannot be opened or extracted reads as no history. The first log.vhl found
    // decides; no other is tried.
    try {
      zip.ExtractEntry("history.xml", Platform::FromFileSystemPath(out).c_str(), kHistoryPassword);
    } catch (...) {
      return {};
    }
    return ReadFileBytes(out);
  }
  return {};
}

std::optional<VyrVorpexLoggerInfo> ProgramSandbox::ReadLog(const std::string& name) const {
  VyrVorpexLoggerInfo record;
  VyrVorpexLoggerInfoFile file(record);
  // May be called while the run still writes the log: AwaitStage relies on nullopt for a failed
  // read and asks again.
  if (!file.Load(Platform::FromFileSystemPath(Work() / name))) return std::nullopt;
  return record;
}

}  // namespace Vorpex::testing
