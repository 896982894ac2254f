#include "cmd/program/WindowModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "cmd/StartUp.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

// Why the module at `path` did not load: the error of opening it, in the
// same words in every locale, else the loader's words without the file's
// name, which the fault gives before them (dlopen's, or dlsym's for a
// library without the module's entry points).
std::string LoadFault(const std::filesystem::path& path) {
  const std::string loader = [] {
    const char* text = dlerror();
    return std::string(text != nullptr ? text : "");
  }();
  std::string reason;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = Platform::WStringToUtf8(Platform::ErrorText(errno));
  } else {
    close(fd);
    const std::string named = path.string() + ": ";
    reason = loader.compare(0, named.size(), named) == 0 ? loader.substr(named.size()) : loader;
  }
  return path.string() + " cannot be loaded (" + reason + ")";
}

struct LoadedModule {
  void* Handle = nullptr;
  std::string Fault;
};

// Loaded once, at the first use; never unloaded (Qt's objects live until
// the program ends).
const LoadedModule& Module() {
  static const LoadedModule module = []() {
    LoadedModule loaded;
    const std::filesystem::path path = WindowModuleFile();
    if (path.empty()) return loaded;
    loaded.Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Another library of that name (a copy of a system library, an older
    // build's) loads as well: the module is the one with the window's entry
    // points, and one without them is no module.
    if (loaded.Handle != nullptr && (dlsym(loaded.Handle, kWindowOpensEntry) == nullptr ||
                                     dlsym(loaded.Handle, kShowWindowEntry) == nullptr)) {
      try {
        loaded.Fault = LoadFault(path);
      } catch (const std::bad_alloc&) {
      }
      dlclose(loaded.Handle);
      loaded.Handle = nullptr;
      return loaded;
    }
    try {
      if (loaded.Handle == nullptr) loaded.Fault = LoadFault(path);
    } catch (const std::bad_alloc&) {
      // The fault goes untold; the module is still known to be missing.
    }
    return loaded;
  }();
  return module;
}

template <class Function>
Function Entry(const char* name) {
  void* module = Module().Handle;
  return module != nullptr ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

}  // namespace

WindowOpensFunction WindowOpensEntry() { return Entry<WindowOpensFunction>(kWindowOpensEntry); }

ShowWindowFunction ShowWindowEntry() { return Entry<ShowWindowFunction>(kShowWindowEntry); }

std::string WindowModuleFault() { return Module().Fault; }

std::string WindowModuleFile() {
  const std::filesystem::path program = ProgramFile();
  if (program.empty()) return {};
  return (program.parent_path() / kWindowModuleName).string();
}

}  // namespace Vorpex
