// The libraries a run maps. A run that shows no progress window never
// loads Qt or the libraries below it: GLib, among them, ends the process
// itself when an allocation of its start-up fails, which no handler of the
// program could turn into "Out of memory". A run that shows the window
// loads the window's module from beside the program, and the window opens
// (Qt's offscreen platform): the run stops itself once it is shown. On an X
// server the window is made without the display's GL driver, which crashes
// where a window is made on a display that went.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/XvfbServer.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

// The file names of a process's mappings that hold `part`.
std::vector<std::string> MappedFiles(pid_t pid, const std::string& part) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    if (name.find(part) != std::string::npos && (found.empty() || found.back() != name)) found.push_back(name);
  }
  return found;
}

struct LibrariesRow {
  const char* Name;
  std::vector<std::string> Args;
  bool Display;        // Qt's offscreen platform
  const char* StopAt;  // the test hook's point (cmd/program/AbortSignals.h)
  bool WindowLoaded;
};
void PrintTo(const LibrariesRow& row, std::ostream* os) { *os << row.Name; }

class WindowLibraries : public ::testing::TestWithParam<LibrariesRow> {};

TEST_P(WindowLibraries, OnlyARunThatShowsTheWindowLoadsThem) {
  const LibrariesRow& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  if (row.Display) sandbox.ShowWindowsOffscreen();
  sandbox.ExtraEnvironment.push_back(std::string("VORPEX_TEST_STOP_AT=") + row.StopAt);
  const pid_t pid = sandbox.Start(row.Args);
  bool stopped = false;
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    if (stop != 1) return;
    stopped = true;
    EXPECT_EQ(!MappedFiles(pid, "VorpexProgressWindow.so").empty(), row.WindowLoaded);
    EXPECT_EQ(!MappedFiles(pid, "libQt5Widgets.so").empty(), row.WindowLoaded);
    if (!row.WindowLoaded) {
      EXPECT_EQ(MappedFiles(pid, "libQt5"), std::vector<std::string>{});
      EXPECT_EQ(MappedFiles(pid, "libglib"), std::vector<std::string>{});
    }
  });
  ASSERT_FALSE(result.TimedOut);
  EXPECT_TRUE(stopped) << "the program never stopped at " << row.StopAt;
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WindowLibraries,
    ::testing::Values(
        // Every library the program links is in by the time the link to a
        // front end is judged.
        LibrariesRow{"WithoutAWindow", {"default.vorpex_par", "mushroom.stl", "-t"}, false, "linked", false},
        LibrariesRow{"WithTheWindow", {"default.vorpex_par", "mushroom.stl", "-t", "-p"}, true, "window", true}),
    [](const ::testing::TestParamInfo<LibrariesRow>& info) { return std::string(info.param.Name); });

// Qt as it starts by default on an X server whose GL driver is at hand
// (Xvfb's, Mesa's): the GL libraries Qt links come in with it, but no GLX
// vendor library (libGLX_<vendor>.so, the driver) by the time the window is
// shown.
TEST(WindowLibraries, AWindowOnAnXServerLoadsNoGlDriver) {
  testing::XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << server.Problem();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.ShowWindowsOn(server.Display());
  std::erase(sandbox.ExtraEnvironment, "QT_XCB_GL_INTEGRATION=none");
  sandbox.ExtraEnvironment.push_back("VORPEX_TEST_STOP_AT=window");
  const pid_t pid = sandbox.Start({"default.vorpex_par", "mushroom.stl", "-t", "-p"});
  bool stopped = false;
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    if (stop != 1) return;
    stopped = true;
    EXPECT_FALSE(MappedFiles(pid, "libQt5XcbQpa.so").empty()) << "not a window of Qt's X platform";
    EXPECT_EQ(MappedFiles(pid, "libGLX_"), std::vector<std::string>{});
  });
  ASSERT_FALSE(result.TimedOut);
  EXPECT_TRUE(stopped) << "the program never stopped with its window shown";
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
}

}  // namespace
}  // namespace Vorpex
