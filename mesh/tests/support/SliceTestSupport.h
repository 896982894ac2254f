#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vorpex::testing {

// A private scratch folder (0700) removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Wide path of a file inside the folder, as the file object takes it.
  std::wstring File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadAllBytes(const std::filesystem::path& path);
void WriteAllBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Little-endian byte builder for expected file images.
class ByteImage {
 public:
  ByteImage& Text(const std::string& text);
  ByteImage& U8(uint8_t v);
  ByteImage& U32(uint32_t v);
  ByteImage& F32(float v);
  ByteImage& Zeros(size_t count);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace Vorpex::testing
