// The memory and time of reading level-7 (AES) blobs through the documents
// library: two blob bombs that a small file makes claim a gigabyte, and a
// genuine blob of 300 MB, each in a zip and in an SQLite container. Not a
// Google Benchmark: each read runs in a process of its own, whose peak
// resident size (wait4's ru_maxrss) is the figure. Never run by CTest.
//
//   blob_read_check [-only <case>] [folder]     (default folder: $TMPDIR or /tmp)
//
// Cases:
//   zip-bomb      a level-7 zip whose blob entry is 1 GiB of zeros deflated
//                 (a file of about 1 MB); the entry was never encrypted.
//   sqlite-bomb   a level-7 SQLite document whose blob is 128 parts of
//                 8 MiB of zeros, each stored deflated (is_blob_compressed 1).
//   zip-300       a genuine level-7 zip holding one blob of 300,000,000
//                 pseudo-random bytes.
//   sqlite-300    the same blob in a level-7 SQLite document.
//
// The documents are written by a process of their own before the read;
// the reading process copies the blob into a buffer of its own (300 MB of
// its peak for the genuine blob). Printed per case: the outcome (the
// error's message, or "read" and whether the bytes came back), the peak
// resident size of the reading process and its wall time. Needs about
// 1.5 GB of disk in the folder and, before the bombs are refused early,
// 3.5 GB of memory.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include "documents/ZipArchive.h"

namespace {

namespace fs = std::filesystem;
using VyrSDK::FileIO::SQLite::SQLiteConnection;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGenuineSize = 300'000'000;
constexpr uint64_t kBombSize = uint64_t{1} << 30;
constexpr uint64_t kBombPart = 8 * kMiB;
const char kBlobName[] = "payload";

// Pseudo-random bytes of the genuine blob (xorshift64*), the same in the
// writing and the reading process.
std::string GenuineBytes() {
  std::string bytes(kGenuineSize, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t word = state * 0x2545F4914F6CDD1Dull;
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, bytes.size() - i));
  }
  return bytes;
}

// A document holding one blob, named kBlobName: written from `Bytes`, read
// into `Bytes` (the reading program's own copy).
struct BlobDocument : VyrSAX::ISAXPersist {
  std::string Bytes;
  bool BlobOpened = false;

  bool Write(VyrSAX::ISAXWriter& writer) override {
    VyrSAX::SAXElementScope scope(&writer, L"Document");
    VyrSAX::ISAXBlobWrite* blob = writer.CreateBlob(kBlobName);
    if (blob == nullptr) return false;
    VyrSAX::MSAXStreamBinaryOut* stream = blob->GetStream();
    constexpr size_t kStep = size_t{1} << 30;
    for (size_t at = 0; at < Bytes.size(); at += kStep) {
      stream->Write(Bytes.data() + at, static_cast<int>(std::min(kStep, Bytes.size() - at)));
    }
    return writer.WriteBlobElement(L"Blob", blob);
  }

  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override {
    if (name != L"Blob") return true;
    VyrSAX::ISAXBlobRead* blob = nullptr;
    if (!reader.OpenBlob(blob)) return true;
    BlobOpened = true;
    VyrSAX::MSAXStreamBinaryIn* stream = blob->GetStream();
    Bytes.clear();
    Bytes.reserve(static_cast<size_t>(std::max(stream->GetSize(), 0)));
    std::vector<char> chunk(kMiB);
    for (int n; (n = stream->Read(chunk.data(), static_cast<int>(chunk.size()))) > 0;) Bytes.append(chunk.data(), n);
    return true;
  }
};

class DatabaseContext : public SAXContexts::ISAXDatabaseContext {
 public:
  int64_t GetChunkSize() override { return 1 << 20; }
  int64_t GetSizeHint() override { return 0; }
  std::shared_ptr<SQLiteConnection> GetConnection(const std::wstring& path, int openMode) override {
    return std::make_shared<SQLiteConnection>(path, openMode);
  }
  bool UseAsyncBlobWrites() override { return false; }
  uint64_t GetThreadCount() override { return 1; }
  uint64_t GetMemoryLimit() override { return 0; }
};

bool Save(const std::string& path, bool database, std::string bytes) {
  BlobDocument document;
  document.Bytes = std::move(bytes);
  std::shared_ptr<VyrSAX::ISAXContext> context;
  if (database) context = std::make_shared<DatabaseContext>();
  VyrSAX::SAXWriter writer(context);
  if (!writer.OpenWithLevel(VyrSAX::Utf8ToWString(path), 7, -1, true)) return false;
  return document.Write(writer) && writer.FinishSimpleSave();
}

std::string ReadEntry(VyrSAX::MZipArchive& archive, const char* name) {
  VyrSAX::MZipEntryHandle entry = archive.OpenEntry(name);
  std::string bytes;
  std::vector<char> chunk(kMiB);
  for (int n; (n = archive.ReadFromEntry(entry, chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
    bytes.append(chunk.data(), n);
  }
  archive.CloseEntry(entry);
  return bytes;
}

// A genuine level-7 zip with a small blob, whose blob entry is then replaced
// by 1 GiB of zeros, deflated.
bool MakeZipBomb(const std::string& path) {
  const std::string genuine = path + ".genuine";
  if (!Save(genuine, false, std::string(1000, 'g'))) return false;
  VyrSAX::MZipArchive in;
  if (!in.OpenRead(VyrSAX::Utf8ToWString(genuine).c_str())) return false;
  const std::string level = ReadEntry(in, "blob_0000");
  const std::string text = ReadEntry(in, "header.xml");
  in.Close();
  fs::remove(genuine);

  VyrSAX::MZipArchive out(true);
  if (!out.OpenWrite(VyrSAX::Utf8ToWString(path).c_str())) return false;
  VyrSAX::MZipEntryHandle bomb = out.CreateEntry(kBlobName, 9);
  const std::string zeros(kMiB, '\0');
  for (uint64_t at = 0; at < kBombSize; at += zeros.size()) {
    out.WriteToEntry(bomb, zeros.data(), static_cast<int>(zeros.size()));
  }
  out.CloseEntry(bomb);
  for (const auto& [name, bytes] : {std::pair<const char*, const std::string&>{"blob_0000", level},
                                    std::pair<const char*, const std::string&>{"header.xml", text}}) {
    VyrSAX::MZipEntryHandle entry = out.CreateEntry(name, 0);
    out.WriteToEntry(entry, bytes.data(), static_cast<int>(bytes.size()));
    out.CloseEntry(entry);
  }
  return out.Close();
}

bool Run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A genuine level-7 SQLite document with a small blob, whose parts are then
// replaced by 128 deflated parts of 8 MiB of zeros, written without the key.
bool MakeSQLiteBomb(const std::string& path) {
  if (!Save(path, true, std::string(1000, 'g'))) return false;
  const std::vector<unsigned char> zeros(kBombPart, 0);
  std::vector<unsigned char> deflated(compressBound(kBombPart));
  uLongf length = deflated.size();
  if (compress2(deflated.data(), &length, zeros.data(), zeros.size(), 9) != Z_OK) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string id = "(SELECT blob_id FROM blobs WHERE blob_name = '" + std::string(kBlobName) + "')";
  const int parts = static_cast<int>(kBombSize / kBombPart);
  bool ok = Run(db, "BEGIN") && Run(db, ("DELETE FROM blobs_parts WHERE blob_id = " + id).c_str()) &&
            Run(db, ("UPDATE blobs SET number_of_parts = " + std::to_string(parts) + " WHERE blob_id = " + id).c_str());
  sqlite3_stmt* insert = nullptr;
  const std::string sql = "INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, is_blob_compressed, "
                          "orig_size, blob_part_data) VALUES (" + id + ", ?, ?, 1, ?, ?)";
  ok = ok && sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
  for (int part = 1; ok && part <= parts; ++part) {
    sqlite3_bind_int(insert, 1, part);
    sqlite3_bind_int(insert, 2, static_cast<int>(length));
    sqlite3_bind_int(insert, 3, static_cast<int>(kBombPart));
    sqlite3_bind_blob(insert, 4, deflated.data(), static_cast<int>(length), SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && Run(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// The outcome of a read as one line.
std::string ReadOutcome(const std::string& path, bool genuine) {
  BlobDocument document;
  try {
    VyrSAX::SAXReader reader;
    reader.Read(VyrSAX::Utf8ToWString(path), &document);
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
    return "refused: " + VyrSAX::WStringToUtf8(error.Message) + " [" + std::to_string(error.Code) + "]";
  } catch (const std::exception& error) {
    return std::string("refused: ") + error.what();
  } catch (...) {
    return "refused: unknown error";
  }
  if (!document.BlobOpened) return "read, no blob";
  const std::string size = std::to_string(document.Bytes.size()) + " bytes";
  if (!genuine) return "read " + size + " (the bomb was accepted)";
  return document.Bytes == GenuineBytes() ? "read " + size + ", all as written" : "read " + size + ", DIFFERENT";
}

struct ChildResult {
  bool ok = false;
  long peakKiB = 0;
  double seconds = 0;
  std::string line;
};

// Runs `body` in a child process; its first line of output comes back.
ChildResult InChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  ChildResult result;
  if (pipe(pipeEnds) != 0) return result;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    const std::string line = body() + "\n";
    const ssize_t written = write(pipeEnds[1], line.data(), line.size());
    _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.line.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peakKiB = usage.ru_maxrss;
  if (!result.line.empty() && result.line.back() == '\n') result.line.pop_back();
  if (!WIFEXITED(status)) result.line = "killed by signal " + std::to_string(WTERMSIG(status));
  return result;
}

struct Case {
  const char* name;
  const char* file;
  bool genuine;
  std::function<bool(const std::string&)> make;
};

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = folder + "/blob_read_check.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string work = pattern;

  const Case cases[] = {
      {"zip-bomb", "bomb.vorpex", false, MakeZipBomb},
      {"sqlite-bomb", "bomb.db", false, MakeSQLiteBomb},
      {"zip-300", "genuine.vorpex", true, [](const std::string& p) { return Save(p, false, GenuineBytes()); }},
      {"sqlite-300", "genuine.db", true, [](const std::string& p) { return Save(p, true, GenuineBytes()); }},
  };
  std::printf("%-12s %10s %12s %8s  %s\n", "case", "file MB", "peak RSS MB", "seconds", "outcome");
  bool allRan = true;
  const ChildResult idle = InChild([] { return std::string("idle"); });
  for (const Case& c : cases) {
    if (!only.empty() && only != c.name) continue;
    const std::string path = work + "/" + c.file;
    const ChildResult made = InChild([&] { return std::string(c.make(path) ? "made" : "not made"); });
    if (!made.ok || made.line != "made") {
      std::printf("%-12s could not be written: %s\n", c.name, made.line.c_str());
      allRan = false;
      continue;
    }
    const double fileMB = static_cast<double>(fs::file_size(path)) / 1e6;
    const ChildResult read = InChild([&] { return ReadOutcome(path, c.genuine); });
    std::printf("%-12s %10.1f %12.0f %8.2f  %s\n", c.name, fileMB, read.peakKiB * 1024 / 1e6, read.seconds,
                read.line.c_str());
    std::fflush(stdout);
    allRan = allRan && read.ok;
    fs::remove(path);
  }
  std::printf("(a process that only forks and answers peaks at %.0f MB)\n", idle.peakKiB * 1024 / 1e6);
  std::error_code ec;
  fs::remove_all(work, ec);
  return allRan ? 0 : 1;
}
