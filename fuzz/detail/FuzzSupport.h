#pragma once

// What the targets share: the process's private working folder, inputs
// handed to readers that take a path, and findings of broken invariants.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace Vorpex::Fuzz::detail {

// The folder StartFuzzing made (private to the user).
const std::filesystem::path& WorkFolder();

// Writes the input as the file `name` of the working folder (replacing what
// was there) and returns its path.
std::wstring InputFile(const uint8_t* data, size_t size, const std::string& name);

// A new empty folder `name` inside the working folder (replacing one of that
// name), for writers that make seed files.
std::filesystem::path FreshFolder(const std::string& name);

// The whole file; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& path);

// Adds the file a writer made as the seed `name`; aborts when the writer
// failed (ok false) or left no file, since a seed tool must not quietly lose
// seeds.
void AddSeed(std::vector<Seed>& seeds, const std::string& name, const std::filesystem::path& file, bool ok);

// A broken invariant: prints what broke and aborts.
[[noreturn]] void Finding(const std::string& what);
inline void Check(bool condition, const char* what) {
  if (!condition) Finding(what);
}

}  // namespace Vorpex::Fuzz::detail
