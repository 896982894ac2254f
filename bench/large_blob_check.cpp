// Whether a blob of a given size saves and reads back whole through the
// documents library, in a zip and in an SQLite container (level 0, default
// compression): the blob is written and read in pieces of a mebibyte of
// zeros, so that the program itself never holds it. Not a Google Benchmark:
// each save and each read runs in a process of its own, whose peak resident
// size (wait4's ru_maxrss) and wall time are printed. Never run by CTest.
//
//   large_blob_check <zip|sqlite> <bytes>... [-in <folder>]   (default folder: $TMPDIR or /tmp)
//
// Printed per size: the save's outcome (saved, or the error's code and
// message), then the read's (the bytes read and whether all were zeros).
// Zeros deflate about a thousandfold, so a document of 4 GiB takes a few
// megabytes of disk; the SQLite writer spools a big blob to a file beside
// the document while it saves (4 GiB of disk for a blob of 4 GiB, for the
// time of the save).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents/SAXBlob.h"
#include "documents/SAXContexts.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteConnection.h"
#include "documents/TextConversion.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPiece = size_t{1} << 20;

class DatabaseContext : public SAXContexts::ISAXDatabaseContext {
 public:
  int64_t GetChunkSize() override { return 65536; }
  int64_t GetSizeHint() override { return 1 << 20; }
  std::shared_ptr<VyrSDK::FileIO::SQLite::SQLiteConnection> GetConnection(const std::wstring& path,
                                                                         int openMode) override {
    return std::make_shared<VyrSDK::FileIO::SQLite::SQLiteConnection>(path, openMode);
  }
  bool UseAsyncBlobWrites() override { return true; }
  uint64_t GetThreadCount() override { return 2; }
  uint64_t GetMemoryLimit() override { return 0; }
};

struct ZeroBlob : VyrSAX::ISAXPersist {
  uint64_t Size = 0;
  bool Opened = false;
  uint64_t Length = 0;
  bool AllZero = true;

  bool Write(VyrSAX::ISAXWriter& writer) override {
    VyrSAX::SAXElementScope scope(&writer, L"Document");
    std::unique_ptr<VyrSAX::ISAXBlobWrite> blob(writer.CreateBlob("payload"));
    if (blob == nullptr) return false;
    static const std::vector<char> zeros(kPiece, '\0');
    for (uint64_t left = Size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      blob->GetStream()->Write(zeros.data(), static_cast<int>(n));
      left -= n;
    }
    VyrSAX::ISAXBlobWrite* handed = blob.release();
    return writer.WriteBlobElement(L"Blob", handed);
  }
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override {
    VyrSAX::ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    Opened = true;
    std::vector<char> piece(kPiece);
    for (int n; (n = blob->GetStream()->Read(piece.data(), static_cast<int>(piece.size()))) > 0;) {
      Length += static_cast<uint64_t>(n);
      for (int i = 0; i < n && AllZero; ++i) AllZero = piece[static_cast<size_t>(i)] == 0;
    }
    return true;
  }
};

std::string Describe(const VyrSDK::FileIO::MSAXError::MGeneric& error) {
  return std::to_string(error.Code) + " " + VyrSAX::WStringToUtf8(error.Message);
}

// Runs `body` in a child; its text goes through a pipe. Peak memory in MB and seconds are added.
std::string InChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    const std::string text = body();
    const ssize_t written = write(pipeEnds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!WIFEXITED(status)) text += " (the process did not end normally)";
  char figures[96];
  std::snprintf(figures, sizeof figures, "  [peak %ld MB, %.1f s]", usage.ru_maxrss / 1024, seconds);
  return text + figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "zip") != 0 && std::strcmp(argv[1], "sqlite") != 0)) {
    std::fprintf(stderr, "usage: large_blob_check <zip|sqlite> <bytes>... [-in <folder>]\n");
    return 2;
  }
  const bool database = std::strcmp(argv[1], "sqlite") == 0;
  std::vector<uint64_t> sizes;
  const char* tmp = std::getenv("TMPDIR");
  fs::path folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-in") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  char pattern[] = "large-blob-XXXXXX";
  const fs::path work = folder / pattern;
  std::string workName = work.string();
  if (mkdtemp(workName.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::wstring path = VyrSAX::Utf8ToWString(workName + (database ? "/blob.db" : "/blob.vorpex"));
  int failures = 0;
  for (const uint64_t size : sizes) {
    std::error_code ignored;
    fs::remove(VyrSAX::WStringToUtf8(path), ignored);
    const std::string saved = InChild([&]() -> std::string {
      ZeroBlob document;
      document.Size = size;
      try {
        VyrSAX::SAXWriter writer(database ? std::make_shared<DatabaseContext>() : nullptr);
        if (!writer.OpenWithLevel(path, 0, -1, false)) return "not opened";
        if (!document.Write(writer)) return "write failed";
        return writer.FinishSimpleSave() ? "saved" : "save failed";
      } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
        return Describe(error);
      }
    });
    std::printf("%s %llu bytes: save: %s\n", argv[1], static_cast<unsigned long long>(size), saved.c_str());
    if (saved.rfind("saved", 0) != 0) continue;
    const std::string read = InChild([&]() -> std::string {
      ZeroBlob document;
      try {
        VyrSAX::SAXReader reader;
        if (database) reader.SetContext(std::make_shared<DatabaseContext>());
        reader.Read(path, &document);
      } catch (const VyrSDK::FileIO::MSAXError::MParse& error) {
        return Describe(error) + ": " + VyrSAX::WStringToUtf8(error.Detail);
      } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
        return Describe(error);
      }
      if (!document.Opened) return "no blob";
      const bool whole = document.Length == size && document.AllZero;
      return std::string(whole ? "read back whole" : "read other bytes") + " (" + std::to_string(document.Length) +
             " bytes)";
    });
    std::printf("%s %llu bytes: read: %s  (file %llu bytes)\n", argv[1], static_cast<unsigned long long>(size),
                read.c_str(),
                static_cast<unsigned long long>(fs::file_size(VyrSAX::WStringToUtf8(path), ignored)));
    if (read.rfind("read back whole", 0) != 0) ++failures;
    std::fflush(stdout);
  }
  fs::remove_all(workName);
  return failures == 0 ? 0 : 1;
}
