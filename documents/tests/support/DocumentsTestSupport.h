#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "documents/SAXPersist.h"
#include "documents/XMLWriter.h"
#include "platform/tests/support/TempFolder.h"

namespace VyrSAX::testing {

// The project's temporary test folder (mkdtemp, mode 0700, removed with
// everything in it when the object goes), with the narrow-string paths the
// documents library's tests use.
class TempDir {
 public:
  TempDir() : m_Path(m_Folder.Path().string()) {}

  const std::string& Path() const { return m_Path; }
  // Path of `name` inside the folder, as a narrow and as a wide string.
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  std::wstring WideFile(const std::string& name) const;

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
  std::string m_Path;
};

// ThreadSanitizer keeps shadow memory beside every byte a program touches,
// so that a resident size under it does not measure the code alone.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// Calls the kernel refuses a child of RunInChild before its body runs (a
// seccomp filter), as a file system or a disk would refuse them; every
// other call runs.
struct SystemRefusals {
  bool NamelessFiles = false;  // open(O_TMPFILE): EOPNOTSUPP, a file system without such files
  bool Fsync = false;          // fsync: EIO, a disk that fails a flush
  bool Fdatasync = false;      // fdatasync: EIO
  // unlink, unlinkat: the kernel kills the child as it asks, before the
  // name goes, as a kill at that moment would.
  bool KillAtUnlink = false;
};

// Runs `body` in a child process. Its exit status is body's result (-1
// when it did not exit, as when it was killed; kRefusalsNotTaken when the
// kernel took no filter for the refusals asked); the growth is the child's
// peak resident memory above this process's.
struct ChildRun {
  int status = -1;
  long growth = 0;
};
inline constexpr int kRefusalsNotTaken = 120;
ChildRun RunInChild(const std::function<int()>& body, const SystemRefusals& refusals = {});

// Files may not grow beyond `bytes` while the object lives (SIGXFSZ
// ignored: a write beyond the limit fails with EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t m_PreviousSoft = 0;
  void (*m_Handler)(int) = nullptr;
};

std::string ReadFileBytes(const std::string& path);
// The names of the entries of `folder`.
std::set<std::string> FolderNames(const std::string& folder);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// An XML writer whose sink is a string; FailWrites makes every byte write fail.
class MemoryXMLWriter : public MXMLWriterBase {
 public:
  using MXMLWriterBase::MXMLWriterBase;
  bool WriteBytes(const void* bytes, size_t count) override;

  std::string Bytes;
  bool FailWrites = false;
};

// Writes a document of one blob named "payload" holding `bytes`, in its
// element "Blob".
bool WriteOneBlobDocument(ISAXWriter& writer, const std::string& bytes);

}  // namespace VyrSAX::testing
