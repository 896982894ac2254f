#include "documents/tests/support/DocumentsTestSupport.h"

#include "documents/SAXBlob.h"
#include "documents/SAXWriter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "documents/TextConversion.h"

namespace VyrSAX::testing {

std::wstring TempDir::WideFile(const std::string& name) const {
  return Utf8ToWString(File(name));
}

namespace {

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

ChildRun RunInChild(const std::function<int()>& body) {
  const long before = ResidentBytes();
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  ChildRun run;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return run;
  run.status = WEXITSTATUS(status);
  run.growth = usage.ru_maxrss * 1024 - before;
  return run;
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

bool WriteOneBlobDocument(ISAXWriter& writer, const std::string& bytes) {
  SAXElementScope scope(&writer, L"Document");
  ISAXBlobWrite* blob = writer.CreateBlob("payload");
  if (blob == nullptr) return false;
  blob->GetStream()->Write(bytes.data(), static_cast<int>(bytes.size()));
  return writer.WriteBlobElement(L"Blob", blob);
}

}  // namespace VyrSAX::testing
