// A run that shows progress where the window's module cannot be loaded:
// the program copied alone to another folder, a module it may not read, a
// file of that name that is no module, another shared library (the
// system's libm) in its place. The run says so on standard error, naming
// the module's file and the system's reason, and goes on as without a
// display.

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

}  // namespace
}  // namespace Vorpex
