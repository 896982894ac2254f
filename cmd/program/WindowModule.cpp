#include "cmd/program/WindowModule.h"

#include <dlfcn.h>

#include <filesystem>

#include "cmd/StartUp.h"

namespace Vorpex {
namespace {

// Loaded once, at the first use; never unloaded (Qt's objects live until
// the program ends).
void* Module() {
  static void* const module = []() -> void* {
    const std::filesystem::path program = ProgramFile();
    if (program.empty()) return nullptr;
    const std::filesystem::path path = program.parent_path() / kWindowModuleName;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }();
  return module;
}

template <class Function>
Function Entry(const char* name) {
  void* module = Module();
  return module != nullptr ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

}  // namespace

WindowOpensFunction WindowOpensEntry() { return Entry<WindowOpensFunction>(kWindowOpensEntry); }

ShowWindowFunction ShowWindowEntry() { return Entry<ShowWindowFunction>(kShowWindowEntry); }

}  // namespace Vorpex
