#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace Vorpex::Platform::testing {

// The whole content of `path`, read as bytes; empty when the file cannot be
// opened. The one read-a-file helper of every test folder.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

// Writes `bytes` to `path` unchanged (binary), replacing any content. False
// when the file cannot be opened or not all bytes reach it.
inline bool WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace Vorpex::Platform::testing
