// Writes zip entries of more than 4 GiB through the documents library and
// checks that this library and Info-ZIP's unzip read them back whole.
// Needs about 4.2 GB of free disk and a few minutes; never run by CTest.
//
//   zip64_entry_check [folder]      (default: $TMPDIR or /tmp)
//
// Two archives: "stored.zip" holds a stored entry of 4 GiB + 100 KiB of
// varied bytes followed by a small entry (whose header lies beyond 4 GiB);
// "deflated.zip" holds 4 GiB + 100 KiB of zeros deflated. Exit status 0
// when every check passed.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "documents/TextConversion.h"
#include "documents/ZipArchive.h"

namespace {

constexpr uint64_t kEntrySize = (uint64_t{4} << 30) + 100 * 1024;
constexpr int kChunk = 1 << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The bytes of the entry at `offset`: a fixed pseudo-random chunk repeated,
// or zeros.
struct Content {
  std::vector<unsigned char> chunk;
  explicit Content(bool zeros) : chunk(kChunk, 0) {
    if (zeros) return;
    std::mt19937 random(12345);
    for (auto& byte : chunk) byte = static_cast<unsigned char>(random());
  }
};

bool WriteArchive(const std::string& path, const Content& content, int level, uint32_t& crc) {
  VyrSAX::MZipArchive archive;
  if (!archive.OpenWrite(VyrSAX::Utf8ToWString(path).c_str())) return false;
  crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  try {
    VyrSAX::MZipEntryHandle entry = archive.CreateEntry("big", level);
    for (uint64_t written = 0; written < kEntrySize;) {
      const int n = static_cast<int>(std::min<uint64_t>(kChunk, kEntrySize - written));
      archive.WriteToEntry(entry, content.chunk.data(), n);
      crc = static_cast<uint32_t>(crc32(crc, content.chunk.data(), static_cast<uInt>(n)));
      written += static_cast<uint64_t>(n);
    }
    if (!archive.CloseEntry(entry)) return false;
    VyrSAX::MZipEntryHandle after = archive.CreateEntry("after", 0);
    archive.WriteToEntry(after, "after", 5);
    archive.CloseEntry(after);
  } catch (...) {
    return false;
  }
  return archive.Close();
}

// Reads "big" back through this library: its size and CRC.
bool ReadBack(const std::string& path, uint32_t expectedCrc) {
  VyrSAX::MZipArchive archive;
  if (!archive.OpenRead(VyrSAX::Utf8ToWString(path).c_str())) return false;
  try {
    VyrSAX::MZipEntryHandle entry = archive.OpenEntry("big");
    std::vector<unsigned char> buffer(kChunk);
    uint64_t total = 0;
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    for (int n; (n = archive.ReadFromEntry(entry, buffer.data(), kChunk)) > 0;) {
      crc = static_cast<uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
      total += static_cast<uint64_t>(n);
    }
    archive.CloseEntry(entry);
    VyrSAX::MZipEntryHandle after = archive.OpenEntry("after");
    char small[8] = {};
    const int n = archive.ReadFromEntry(after, small, sizeof small);
    return total == kEntrySize && crc == expectedCrc && n == 5 && std::string(small, 5) == "after";
  } catch (...) {
    return false;
  }
}

bool Check(const std::string& path, bool zeros, int level) {
  const Content content(zeros);
  uint32_t crc = 0;
  auto start = std::chrono::steady_clock::now();
  if (!WriteArchive(path, content, level, crc)) {
    std::printf("%s: writing failed\n", path.c_str());
    return false;
  }
  std::printf("%s: written, %llu bytes, %.1f s\n", path.c_str(),
              static_cast<unsigned long long>(std::filesystem::file_size(path)), Seconds(start));
  start = std::chrono::steady_clock::now();
  const bool ours = ReadBack(path, crc);
  std::printf("%s: read back by this library: %s, %.1f s\n", path.c_str(), ours ? "ok" : "FAILED", Seconds(start));
  start = std::chrono::steady_clock::now();
  const std::string command = "unzip -tqq '" + path + "'";
  const int status = std::system(command.c_str());
  const bool unzip = status == 0;
  std::printf("%s: unzip -t: %s (status %d), %.1f s\n", path.c_str(), unzip ? "ok" : "FAILED", status,
              Seconds(start));
  return ours && unzip;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path folder = argc > 1 ? argv[1] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  bool ok = true;
  for (const auto& [name, zeros, level] : {std::tuple{"stored.zip", false, 0}, std::tuple{"deflated.zip", true, 1}}) {
    const std::string path = (folder / name).string();
    ok = Check(path, zeros, level) && ok;
    std::filesystem::remove(path);
  }
  std::printf("%s\n", ok ? "all checks passed" : "some checks FAILED");
  return ok ? 0 : 1;
}
