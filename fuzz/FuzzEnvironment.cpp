/*
 * Gives the targets a private place on disk and the helpers that use it. StartFuzzing fills the
 * folder path and the registry roots that the helpers share, so it must run before any of them.
 * Inputs and seeds are then written below that folder, and a failed write ends the process through
 * Finding.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "fuzz/FuzzTargets.h"
#include "fuzz/detail/FuzzSupport.h"
#include "geometry/EngineSwitches.h"
#include "platform/Registry.h"

namespace Vorpex::Fuzz {
namespace {

std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

std::optional<Platform::ScopedRegistryRoots>& Roots() {
  static std::optional<Platform::ScopedRegistryRoots> roots;
  return roots;
}

void RemoveWorkFolder() {
  // The roots lie inside the folder, so they are let go before it is deleted.
  Roots().reset();
  std::error_code ignored;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

std::filesystem::path MakePrivateFolder() {
  const char* base = std::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so
  // pattern then holds the real path.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vorpex-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) detail::Finding("cannot make the private working folder " + pattern);
  return pattern;
}

}  // namespace

void StartFuzzing() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetEngineSwitchesForRun();
    EnableNestedParallelism();
    Folder() = MakePrivateFolder();
    std::filesystem::create_directory(Folder() / "machine");
    std::filesystem::create_directory(Folder() / "user");
    Roots().emplace(Folder() / "machine", Folder() / "user");
    // Registered after both statics are built, so at exit the handler runs before their
    // destructors.
    std::atexit(RemoveWorkFolder);
  });
}

namespace detail {

const std::filesystem::path& WorkFolder() { return Folder(); }

std::wstring InputFile(const uint8_t* data, size_t size, const std::string& name) {
  const std::filesystem::path path = Folder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // Checked after close, so that a failed flush of buffered bytes counts too.
  if (!out) Finding("cannot write the input file " + path.string());
  return path.wstring();
}

std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path path = Folder() / name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AddSeed(std::vector<Seed>& seeds, const std::string& name, const std::filesystem::path& file, bool ok) {
  std::string bytes = FileBytes(file);
  // A file that cannot be opened reads as empty, so this catches a missing one as well.
  if (!ok || bytes.empty()) Finding("the writer of seed " + name + " failed");
  seeds.push_back({name, std::move(bytes)});
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail
}  // namespace Vorpex::Fuzz
