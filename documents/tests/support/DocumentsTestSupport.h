#pragma once

#include <cstdint>
#include <string>

#include "documents/XMLWriter.h"

namespace VyrSAX::testing {

// A private temporary folder (mkdtemp, mode 0700), removed with everything in
// it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_Path; }
  // Path of `name` inside the folder, as a narrow and as a wide string.
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  std::wstring WideFile(const std::string& name) const;

 private:
  std::string m_Path;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// An XML writer whose sink is a string; FailWrites makes every byte write fail.
class MemoryXMLWriter : public MXMLWriterBase {
 public:
  using MXMLWriterBase::MXMLWriterBase;
  bool WriteBytes(const void* bytes, size_t count) override;

  std::string Bytes;
  bool FailWrites = false;
};

}  // namespace VyrSAX::testing
