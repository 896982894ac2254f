#include "documents/tests/support/DocumentsTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "documents/TextConversion.h"

namespace VyrSAX::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/vorpex-documents-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  m_Path = buffer.data();
}

TempDir::~TempDir() {
  if (m_Path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_Path, ec);
}

std::wstring TempDir::WideFile(const std::string& name) const {
  return Utf8ToWString(File(name));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool MemoryXMLWriter::WriteBytes(const void* bytes, size_t count) {
  if (FailWrites) return false;
  Bytes.append(static_cast<const char*>(bytes), count);
  return true;
}

}  // namespace VyrSAX::testing
