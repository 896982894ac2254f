// One document action per process, for measuring saves of big blobs from
// the outside (`/usr/bin/time -v`, see bench/blob-save-figures.sh): the
// program itself never holds the blob, it writes and checks it in pieces of
// a mebibyte of a seeded pseudo-random pattern (which does not compress).
// Not a Google Benchmark; never run by CTest.
//
//   blob_save_check save <zip|sqlite|xml> <level> <bytes> <file> [-in-place] [-sync] [-compressible]
//       Saves a document holding one blob of <bytes> bytes at encryption
//       level <level> (0 to 7, default compression; a plain-XML document has
//       no level), into a working file renamed over <file> or (-in-place)
//       straight into <file>. SQLite: through a database context with two
//       pool workers (-sync: blobs written at once), as an application with
//       its own database saves.
//       -compressible: a pattern deflate shrinks a hundredfold.
//   blob_save_check read <zip|sqlite> <bytes> <file> [-compressible]
//       Reads the document back and checks the blob's length and bytes.
//   blob_save_check shared <zip|sqlite|xml> <level> <file>
//       Two blobs written under one name (CreateBlob("shared") with 1,000,
//       then 3,000 bytes); prints the references and what each reads back.
//
// Prints one line: the outcome ("saved", the error's code and message, or
// what was read), the wall time and the process's own peak resident size.
// Exit status 0 when the action did what it should.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr size_t kPiece = size_t{1} << 20;

// xorshift64* from a fixed seed: the n-th piece is the same in every run.
// Compressible: every piece is its first 4 KiB over and over, which deflate
// shrinks about a hundredfold at speed.
class Pattern {
 public:
  static bool Compressible;

  void Next(std::vector<unsigned char>& piece) {
    const size_t drawn = Compressible ? std::min<size_t>(piece.size(), 4096) : piece.size();
    for (size_t i = 0; i < drawn; i += 8) {
      m_State ^= m_State >> 12;
      m_State ^= m_State << 25;
      m_State ^= m_State >> 27;
      const uint64_t word = m_State * 0x2545F4914F6CDD1Dull;
      std::memcpy(piece.data() + i, &word, std::min<size_t>(8, drawn - i));
    }
    for (size_t i = drawn; i < piece.size(); i += drawn) {
      std::memcpy(piece.data() + i, piece.data(), std::min(drawn, piece.size() - i));
    }
  }

 private:
  uint64_t m_State = 0x9E3779B97F4A7C15ull;
};

bool Pattern::Compressible = false;

class DatabaseContext : public SAXContexts::ISAXDatabaseContext {
 public:
  explicit DatabaseContext(bool async) : m_Async(async) {}
  int64_t GetChunkSize() override { return 65536; }
  int64_t GetSizeHint() override { return 1 << 20; }
  std::shared_ptr<VyrSDK::FileIO::SQLite::SQLiteConnection> GetConnection(const std::wstring& path,
                                                                         int openMode) override {
    return std::make_shared<VyrSDK::FileIO::SQLite::SQLiteConnection>(path, openMode);
  }
  bool UseAsyncBlobWrites() override { return m_Async; }
  uint64_t GetThreadCount() override { return 2; }
  uint64_t GetMemoryLimit() override { return 0; }

 private:
  bool m_Async;
};

// Saves straight into the file, as an application that keeps its documents
// in a database of its own does (no working file beside it).
class InPlaceWriter : public VyrSAX::SAXWriter {
 public:
  using VyrSAX::SAXWriter::SAXWriter;
  bool OpenInPlace(const std::wstring& path, uint32_t level) {
    m_Replacement.reset();
    m_TargetPath = m_WorkingPath = path;
    m_Finished = false;
    return m_Core->OpenWithLevel(path, static_cast<int>(level), -1, false, nullptr);
  }
  bool OpenXmlInPlace(const std::wstring& path) {
    m_Replacement.reset();
    m_TargetPath = m_WorkingPath = path;
    m_Finished = false;
    return m_Core->OpenXml(path);
  }
};

struct PatternBlob : VyrSAX::ISAXPersist {
  uint64_t Size = 0;
  bool Opened = false;
  uint64_t Length = 0;
  bool Same = true;

  bool Write(VyrSAX::ISAXWriter& writer) override {
    VyrSAX::SAXElementScope scope(&writer, L"Document");
    std::unique_ptr<VyrSAX::ISAXBlobWrite> blob(writer.CreateBlob("payload"));
    if (blob == nullptr) return false;
    Pattern pattern;
    std::vector<unsigned char> piece(kPiece);
    for (uint64_t left = Size; left > 0;) {
      pattern.Next(piece);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      if (blob->GetStream()->Write(piece.data(), static_cast<int>(n)) != static_cast<int>(n)) return false;
      left -= n;
    }
    VyrSAX::ISAXBlobWrite* handed = blob.release();
    return writer.WriteBlobElement(L"Blob", handed);
  }
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override {
    VyrSAX::ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    Opened = true;
    Pattern pattern;
    std::vector<unsigned char> expected(kPiece);
    std::vector<unsigned char> piece(kPiece);
    for (;;) {
      size_t got = 0;
      for (int n; got < kPiece && (n = blob->GetStream()->Read(piece.data() + got, static_cast<int>(kPiece - got))) > 0;)
        got += static_cast<size_t>(n);
      if (got == 0) break;
      pattern.Next(expected);
      Same = Same && std::memcmp(piece.data(), expected.data(), got) == 0;
      Length += got;
      if (got < kPiece) break;
    }
    return true;
  }
};

// Two blobs under one name, then what each reference reads back.
struct SharedBlobs : VyrSAX::ISAXPersist {
  std::vector<std::wstring> References;
  std::vector<std::string> ReadBack;

  static std::string Bytes(size_t size, char first) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + static_cast<char>(i % 23));
    return bytes;
  }
  bool Write(VyrSAX::ISAXWriter& writer) override {
    VyrSAX::SAXElementScope scope(&writer, L"Document");
    const std::pair<size_t, char> blobs[] = {{1000, 'a'}, {3000, 'A'}};
    for (const auto& [size, first] : blobs) {
      VyrSAX::ISAXBlobWrite* blob = writer.CreateBlob("shared");
      if (blob == nullptr) return false;
      const std::string bytes = Bytes(size, first);
      blob->GetStream()->Write(bytes.data(), static_cast<int>(bytes.size()));
      if (!writer.WriteBlobElement(L"Blob", blob)) return false;
    }
    return true;
  }
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override {
    VyrSAX::ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    References.push_back(reader.CurrentText());
    std::string bytes;
    char chunk[4096];
    for (int n; (n = blob->GetStream()->Read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    ReadBack.push_back(bytes);
    return true;
  }
};

std::string Describe(const VyrSDK::FileIO::MSAXError::MGeneric& error) {
  std::string text = std::to_string(error.Code) + " " + VyrSAX::WStringToUtf8(error.Message);
  if (const auto* parse = dynamic_cast<const VyrSDK::FileIO::MSAXError::MParse*>(&error);
      parse != nullptr && !parse->Detail.empty()) {
    text += ": " + VyrSAX::WStringToUtf8(parse->Detail);
  }
  return text;
}

// Runs the action, turning whatever it throws into the outcome's text.
template <class Action>
std::string Outcome(Action&& action) {
  try {
    return action();
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
    return Describe(error);
  } catch (const VyrSDK::FileIO::MZipArchiveError::MGeneric& error) {
    return "zip error: " + VyrSAX::WStringToUtf8(error.Message) + ": " + VyrSAX::WStringToUtf8(error.Detail);
  } catch (const std::exception& error) {
    return std::string("std::exception: ") + error.what();
  }
}

std::shared_ptr<VyrSAX::ISAXContext> ContextFor(const std::string& container, bool async) {
  if (container == "sqlite") return std::make_shared<DatabaseContext>(async);
  return nullptr;
}

int Usage() {
  std::fprintf(stderr,
               "usage: blob_save_check save <zip|sqlite|xml> <level> <bytes> <file> [-in-place] [-sync] [-compressible]\n"
               "       blob_save_check read <zip|sqlite> <bytes> <file> [-compressible]\n"
               "       blob_save_check shared <zip|sqlite|xml> <level> <file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string action = argv[1];
  const std::string container = argv[2];
  if (container != "zip" && container != "sqlite" && container != "xml") return Usage();
  for (int i = 1; i < argc; ++i) Pattern::Compressible = Pattern::Compressible || std::strcmp(argv[i], "-compressible") == 0;
  const auto started = std::chrono::steady_clock::now();
  std::string outcome;
  bool ok = false;
  if (action == "save" && argc >= 6) {
    const auto level = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    PatternBlob document;
    document.Size = std::strtoull(argv[4], nullptr, 10);
    const std::wstring path = VyrSAX::Utf8ToWString(argv[5]);
    bool inPlace = false;
    bool async = true;
    for (int i = 6; i < argc; ++i) {
      inPlace = inPlace || std::strcmp(argv[i], "-in-place") == 0;
      async = async && std::strcmp(argv[i], "-sync") != 0;
    }
    outcome = Outcome([&]() -> std::string {
      InPlaceWriter writer(ContextFor(container, async));
      bool opened = false;
      if (container == "xml") {
        opened = inPlace ? writer.OpenXmlInPlace(path) : writer.OpenXml(path);
      } else {
        opened = inPlace ? writer.OpenInPlace(path, level) : writer.OpenWithLevel(path, level, -1, false);
      }
      if (!opened) return "not opened";
      if (!document.Write(writer)) return "write failed";
      return writer.FinishSimpleSave() ? "saved" : "save failed";
    });
    ok = outcome == "saved";
  } else if (action == "read") {
    PatternBlob document;
    const uint64_t size = std::strtoull(argv[3], nullptr, 10);
    outcome = Outcome([&]() -> std::string {
      VyrSAX::SAXReader reader;
      reader.SetContext(ContextFor(container, true));
      reader.Read(VyrSAX::Utf8ToWString(argv[4]), &document);
      if (!document.Opened) return "no blob";
      ok = document.Length == size && document.Same;
      return std::string(ok ? "read back whole" : "read other bytes") + " (" + std::to_string(document.Length) +
             " bytes)";
    });
  } else if (action == "shared") {
    const auto level = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const std::wstring path = VyrSAX::Utf8ToWString(argv[4]);
    SharedBlobs written;
    outcome = Outcome([&]() -> std::string {
      VyrSAX::SAXWriter writer(ContextFor(container, true));
      const bool opened = container == "xml" ? writer.OpenXml(path) : writer.OpenWithLevel(path, level, -1, false);
      if (!opened || !written.Write(writer) || !writer.FinishSimpleSave()) return "not saved";
      SharedBlobs read;
      VyrSAX::SAXReader reader;
      reader.SetContext(ContextFor(container, true));
      reader.Read(path, &read);
      std::string text;
      ok = read.ReadBack.size() == 2;
      for (size_t i = 0; i < read.ReadBack.size(); ++i) {
        const std::string expected = SharedBlobs::Bytes(i == 0 ? 1000 : 3000, i == 0 ? 'a' : 'A');
        const bool same = read.ReadBack[i] == expected;
        ok = ok && same;
        text += (i == 0 ? "" : "; ") + std::string("\"") +
                (i < read.References.size() ? VyrSAX::WStringToUtf8(read.References[i]) : std::string("?")) +
                "\" reads " + std::to_string(read.ReadBack[i].size()) + " bytes" + (same ? "" : " (not as written)");
      }
      return text;
    });
  } else {
    return Usage();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s  [%.1f s, peak %ld MB]\n", outcome.c_str(), seconds, usage.ru_maxrss / 1024);
  return ok ? 0 : 1;
}
