// A run that shows progress where the window's module cannot be loaded:
// the program copied alone to another folder, a module it may not read, a
// file of that name that is no module, another shared library (the
// system's libm) in its place; or where the module loads but gives no
// window when the display is asked: its VorpexWindowOpens returns false,
// crashes or never returns. The run says so on standard error, naming
// the module's file and why, and goes on as without a display: with the
// bar of its terminal where it has one.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kModule[] = "VorpexProgressWindow.so";
// Drops the powers by which root reads any file: the program then meets
// the module's mode as any user does.
constexpr char kWithoutOverride[] = "--inh-caps=-all --bounding-set=-dac_override,-dac_read_search";

enum class Module { Missing, Unreadable, NotAModule, ForeignLibrary };

// The file of the system's libm, which this process has loaded.
fs::path LibmFile() {
  void* cosine = dlsym(RTLD_DEFAULT, "cos");
  Dl_info info{};
  if (cosine == nullptr || dladdr(cosine, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

struct ModuleRow {
  const char* Name;
  Module State;
  const char* Reason;  // as the warning gives it
};
void PrintTo(const ModuleRow& row, std::ostream* os) { *os << row.Name; }

class WindowModule : public ::testing::TestWithParam<ModuleRow> {};

TEST_P(WindowModule, ARunThatCannotLoadItSaysWhyAndGoesOn) {
  const ModuleRow& row = GetParam();
  const Platform::testing::TempFolder programFolder;
  const fs::path folder = fs::canonical(programFolder.Path());
  const fs::path program = folder / "VorpexCMD";
  const fs::path module = folder / kModule;
  fs::copy_file(ProgramSandbox::BuiltProgram(), program);
  ProgramSandbox sandbox;
  std::vector<std::string> args{"default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml", "-p"};
  sandbox.ProgramFile = program;
  if (row.State == Module::NotAModule) {
    ASSERT_TRUE(Platform::testing::WriteFileBytes(module, std::string(200, 'x')));
  } else if (row.State == Module::ForeignLibrary) {
    const fs::path libm = LibmFile();
    ASSERT_FALSE(libm.empty()) << "libm is not loaded";
    ASSERT_NE(libm.filename().string().find("libm"), std::string::npos) << libm;
    fs::copy_file(libm, module);
  } else if (row.State == Module::Unreadable) {
    fs::copy_file(ProgramSandbox::BuiltProgram().parent_path() / kModule, module);
    fs::permissions(module, fs::perms::none);
    if (geteuid() == 0) {
      // Root reads the file whatever its mode, unless it gives that up.
      const std::string check = std::string("setpriv ") + kWithoutOverride + " -- /bin/sh -c 'test ! -r \"$0\"' " +
                                module.string() + " 2>/dev/null";
      if (std::system(check.c_str()) != 0) GTEST_SKIP() << "root cannot be kept from reading the module here";
      // (The sandbox reads "@" in arguments as its working folder.)
      sandbox.ProgramFile = "/bin/sh";
      std::string script = std::string("exec setpriv ") + kWithoutOverride + " -- \"$0\"";
      for (size_t i = 1; i <= args.size(); ++i) script += " \"$" + std::to_string(i) + "\"";
      args.insert(args.begin(), {"-c", script, program.string()});
    }
  }
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.ShowWindowsOffscreen();
  const ProgramResult result = sandbox.Run(args, std::chrono::seconds(120));

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "VorpexCMD: warning: Progress window not shown: " + module.string() +
                               " cannot be loaded (" + row.Reason + ")\n");
  EXPECT_EQ(sandbox.WorkFiles(),
            (std::vector<std::string>{"default.vorpex_par", "mushroom.stl", "run.xml", "supports.stl"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowModule,
    ::testing::Values(ModuleRow{"MissingBesideTheProgram", Module::Missing, "No such file or directory"},
                      ModuleRow{"Unreadable", Module::Unreadable, "Permission denied"},
                      // The loader's own words.
                      ModuleRow{"NotAModule", Module::NotAModule, "invalid ELF header"},
                      // A library that loads, without the window's entry points.
                      ModuleRow{"AnotherLibrary", Module::ForeignLibrary, "undefined symbol: VorpexWindowOpens"}),
    [](const ::testing::TestParamInfo<ModuleRow>& info) { return std::string(info.param.Name); });

// The stand-in module (cmd/tests/preload/StandInWindow.cpp) in the
// module's place beside a copy of the program; the environment variable
// says what its VorpexWindowOpens does.
struct OpensRow {
  const char* Name;
  const char* Does;  // VORPEX_TEST_WINDOW_OPENS
  bool Terminal;     // standard error is a terminal
  const char* Why;   // the warning after the module's file
};
void PrintTo(const OpensRow& row, std::ostream* os) { *os << row.Name; }

class WindowModuleThatOpensNoWindow : public ::testing::TestWithParam<OpensRow> {};

// An option list that a sanitizer's runtime reads, with `option` added.
std::string WithOption(const char* variable, const std::string& option) {
  const char* inherited = std::getenv(variable);
  return std::string(variable) + "=" + (inherited != nullptr && inherited[0] != '\0' ? std::string(inherited) + ":" : "") +
         option;
}

TEST_P(WindowModuleThatOpensNoWindow, TheRunSaysWhyAndShowsTheBar) {
  const OpensRow& row = GetParam();
  const Platform::testing::TempFolder programFolder;
  const fs::path folder = fs::canonical(programFolder.Path());
  const fs::path program = folder / "VorpexCMD";
  const fs::path module = folder / kModule;
  fs::copy_file(ProgramSandbox::BuiltProgram(), program);
  fs::copy_file(VORPEX_STAND_IN_WINDOW, module);
  ProgramSandbox sandbox;
  sandbox.ProgramFile = program;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.ShowWindowsOffscreen();
  sandbox.ExtraEnvironment.push_back(std::string("VORPEX_TEST_WINDOW_OPENS=") + row.Does);
  // A sanitizer's own handler would end a crash with an exit status.
  sandbox.ExtraEnvironment.push_back(WithOption("ASAN_OPTIONS", "handle_segv=0"));
  sandbox.ExtraEnvironment.push_back(WithOption("TSAN_OPTIONS", "handle_segv=0"));
  const ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml", "-p"},
                                           std::chrono::seconds(120), row.Terminal);

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  // On a terminal the warning's line ends as the terminal ends it.
  const std::string warning = "VorpexCMD: warning: Progress window not shown: " + module.string() + " " + row.Why +
                              (row.Terminal ? "\r\n" : "\n");
  if (row.Terminal) {
    EXPECT_EQ(result.Stderr.substr(0, warning.size()), warning) << result.Stderr;
    EXPECT_NE(result.Stderr.find("\rPreparing input ["), std::string::npos) << result.Stderr;
  } else {
    EXPECT_EQ(result.Stderr, warning);
  }
  EXPECT_EQ(sandbox.WorkFiles(),
            (std::vector<std::string>{"default.vorpex_par", "mushroom.stl", "run.xml", "supports.stl"}));
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowModuleThatOpensNoWindow,
    ::testing::Values(
        OpensRow{"ReturnsFalse", "false", true, "opened no window on the display (VorpexWindowOpens returned false)"},
        OpensRow{"ReturnsFalseWithoutATerminal", "false", false,
                 "opened no window on the display (VorpexWindowOpens returned false)"},
        OpensRow{"RaisesAnException", "throw", false,
                 "opened no window on the display (VorpexWindowOpens raised an exception)"},
        OpensRow{"CrashesWithASegmentationFault", "segv", true,
                 "crashed as it opened the display (Segmentation fault)"},
        OpensRow{"Aborts", "abort", true, "crashed as it opened the display (Aborted)"},
        OpensRow{"NeverReturns", "hang", true, "did not open the display within 5 s"}),
    [](const ::testing::TestParamInfo<OpensRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
