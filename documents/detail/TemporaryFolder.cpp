#include "documents/detail/TemporaryFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "documents/TextConversion.h"

namespace VyrSAX::detail {
namespace {

class WorkingFolder {
 public:
  WorkingFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "vorpex-work-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      throw std::runtime_error("Could not create temporary directory");
    }
    m_Native = buffer.data();
    m_Path = Utf8ToWString(m_Native);
  }
  ~WorkingFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_Native, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::wstring& Path() const { return m_Path; }

 private:
  std::string m_Native;
  std::wstring m_Path;
};

}  // namespace

const std::wstring& ProcessWorkingFolder() {
  static const WorkingFolder folder;
  return folder.Path();
}

std::wstring MakeTemporaryPath() { return ProcessWorkingFolder() + L"/" + NewUuidText(); }

std::wstring NewUuidText() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  unsigned char bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t value = generator();
    for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += L'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace VyrSAX::detail
