#include "documents/tests/support/DocumentsTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "documents/TextConversion.h"

namespace VyrSAX::testing {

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
