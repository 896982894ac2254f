// Seeds of the documents targets, written by the documents library: zip
// archives, documents in the three containers at every level, level headers
// with the content their encryptors make, and XML texts.
#include <memory>
#include <string>
#include <vector>

#include "documents/Encryption.h"
#include "documents/SAXContexts.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteConnection.h"
#include "documents/XMLWriter.h"
#include "documents/ZipArchive.h"
#include "fuzz/detail/FuzzDocument.h"
#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/Targets.h"

namespace Vorpex::Fuzz::detail {
namespace {

namespace Encryption = VyrSDK::FileIO::Encryption;
using VyrSDK::FileIO::SQLite::SQLiteConnection;

// Data of `length` bytes that deflate only partly.
std::string Bytes(size_t length, unsigned seed) {
  // Every seventh byte is an 'a' and the others come from a generator that depends only on the
  // seed, so each run makes the same bytes.
  std::string bytes;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes += static_cast<char>((i % 7 == 0) ? 'a' : (seed >> 16) & 0xFF);
  }
  return bytes;
}

struct ArchiveEntry {
  std::string Name;
  std::string Bytes;
  int Level;  // 0 stored, otherwise deflated
};

bool WriteArchive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, bool alternative) {
  VyrSAX::MZipArchive archive(alternative);
  if (!archive.OpenWrite(path.wstring().c_str())) return false;
  bool ok = true;
  for (const ArchiveEntry& entry : entries) {
    VyrSAX::MZipEntryHandle handle = archive.CreateEntry(entry.Name.c_str(), entry.Level);
    // An empty entry is created and closed without a write.
    if (!entry.Bytes.empty()) {
      archive.WriteToEntry(handle, entry.Bytes.data(), static_cast<int>(entry.Bytes.size()));
    }
    // CloseEntry stands first so that it also runs after an earlier entry has failed; the failure
    // is remembered and the other entries are still written. The return below closes the archive
    // in the same way.
    ok = archive.CloseEntry(handle) && ok;
  }
  return archive.Close() && ok;
}

// Opens every connection the container asks for at the requested path.
class SeedDatabaseContext : public SAXContexts::ISAXDatabaseContext {
 public:
  int64_t GetChunkSize() override { return 65536; }
  int64_t GetSizeHint() override { return 1 << 16; }
  std::shared_ptr<SQLiteConnection> GetConnection(const std::wstring& path, int openMode) override {
    return std::make_shared<SQLiteConnection>(path, openMode);
  }
  // No asynchronous writes and a single thread are asked for, which keeps the making of a seed
  // simple and repeatable.
  bool UseAsyncBlobWrites() override { return false; }
  uint64_t GetThreadCount() override { return 1; }
  uint64_t GetMemoryLimit() override { return 0; }
};

enum class Kind { Zip, Xml, SQLite };

// The sample document saved in the container at the level; compression as
// the container takes it (-1 default, 0 stored).
bool SaveSample(const std::filesystem::path& path, Kind kind, uint32_t level, int compression, bool alternative,
                int textEncoding) {
  std::shared_ptr<VyrSAX::ISAXContext> context;
  // Only SQLite needs a context; for the other two it stays null, and OpenXml or OpenWithLevel is
  // chosen below.
  if (kind == Kind::SQLite) context = std::make_shared<SeedDatabaseContext>();
  VyrSAX::SAXWriter writer(context);
  writer.SetTextEncoding(textEncoding);
  // Plain XML takes neither level, compression nor signature choice, so those arguments have no
  // effect for it.
  const bool opened = kind == Kind::Xml ? writer.OpenXml(path.wstring())
                                        : writer.OpenWithLevel(path.wstring(), level, compression, alternative);
  if (!opened) return false;
  const std::unique_ptr<DocumentRoot> sample = SampleDocument();
  // The save is finished only when the whole document was written; a failure in either gives
  // false.
  return sample->Write(writer) && writer.FinishSimpleSave();
}

// Saves the sample once for each variant of the container and collects the files as seeds. Names
// such as "level0" come back for zip and SQLite, so each kind has a folder of its own.
std::vector<Seed> ContainerSeeds(Kind kind, const char* folderName) {
  const std::filesystem::path folder = FreshFolder(folderName);
  std::vector<Seed> seeds;
  const auto add = [&](const std::string& name, uint32_t level, int compression, bool alternative, int encoding) {
    const auto path = folder / name;
    // SaveSample is an argument, so the file is written before AddSeed runs, and AddSeed learns
    // whether that worked.
    AddSeed(seeds, name, path, SaveSample(path, kind, level, compression, alternative, encoding));
  };
  // XML has no levels, so the text encoding is all that varies.
  if (kind == Kind::Xml) {
    add("utf16", 0, -1, false, VyrSAX::MXMLWriterBase::kUtf16);
    add("utf8", 0, -1, false, VyrSAX::MXMLWriterBase::kUtf8);
    return seeds;
  }
  // Level 0 stored as well, so that mutations reach the document text.
  add("level0_stored", 0, 0, false, VyrSAX::MXMLWriterBase::kUtf8);
  for (uint32_t level = 0; level <= Encryption::kHighestLevel; ++level) {
    // Odd levels take the alternative form and even levels the usual one, so both are covered
    // without saving every level twice.
    add("level" + std::to_string(level), level, -1, level % 2 == 1, VyrSAX::MXMLWriterBase::kUtf16);
  }
  return seeds;
}

// An XML writer into a string.
class TextXMLWriter : public VyrSAX::MXMLWriterBase {
 public:
  using MXMLWriterBase::MXMLWriterBase;
  // Appending to a string has no failure to report, so the answer is true each time.
  bool WriteBytes(const void* bytes, size_t count) override {
    Text.append(static_cast<const char*>(bytes), count);
    return true;
  }
  std::string Text;
};

// Puts the things an XML reader has to tell apart into one short text: attributes, a comment,
// nested elements, escaped characters and text outside ASCII. Callers vary only the encoding.
std::string XmlText(int encoding) {
  TextXMLWriter writer(encoding);
  writer.StartDocument();
  writer.StartElement(L"Root");
  writer.WriteAttribute(L"id", L"17");
  writer.WriteComment(L"a comment");
  writer.StartElement(L"Item");
  // The value holds a less-than sign, an ampersand and a quote, which need escaping in an
  // attribute, and a letter outside ASCII.
  writer.WriteAttribute(L"name", L"<\u00e4>&\"");
  // A negative number with a space after it, so that the reader meets content that is not trimmed.
  writer.WriteContent(L"-42 ", true);
  writer.EndElement(L"Item");
  writer.WriteElement(L"Skip", L"not delivered");
  writer.StartElement(L"Nest");
  // The largest value of an unsigned 32-bit number, 2^32 - 1.
  writer.WriteElement(L"Leaf", L"4294967295");
  writer.WriteElement(L"Text", L"mixed \u2603 text");
  writer.EndElement(L"Nest");
  writer.EndElement(L"Root");
  // Flushed before Text is read, so that nothing the writer may still hold is left out.
  writer.Flush();
  return writer.Text;
}

}  // namespace

std::vector<Seed> ZipArchiveSeeds() {
  const std::filesystem::path folder = FreshFolder("seeds-zip");
  std::vector<Seed> seeds;
  // One archive with a stored, a deflated and an empty entry, and a name with a folder and UTF-8
  // bytes. The 70000 bytes are more than deflate's window of 32 KiB.
  const std::vector<ArchiveEntry> mixed = {{"stored.txt", "plain stored text", 0},
                                           {"deflated.bin", Bytes(70000, 3), 6},
                                           {"empty", "", 6},
                                           {"dir/n\xC3\xA4me.txt", "named", 9}};
  const auto add = [&](const std::string& name, const std::vector<ArchiveEntry>& entries, bool alternative) {
    const auto path = folder / name;
    AddSeed(seeds, name, path, WriteArchive(path, entries, alternative));
  };
  add("mixed", mixed, false);
  // The same entries as "mixed", so the two seeds differ in the signature choice alone.
  add("mixed_qz", mixed, true);
  add("single_stored", {{"header.xml", "<a/>", 0}}, false);
  // An archive without entries holds just the closing records.
  add("no_entries", {}, false);
  return seeds;
}

std::vector<Seed> ZipDocumentSeeds() { return ContainerSeeds(Kind::Zip, "seeds-zip-document"); }
std::vector<Seed> XmlDocumentSeeds() { return ContainerSeeds(Kind::Xml, "seeds-xml-document"); }
std::vector<Seed> SQLiteDocumentSeeds() { return ContainerSeeds(Kind::SQLite, "seeds-sqlite-document"); }

// Per level: the header an encryptor writes and a document text it
// encrypted for "header.xml".
std::vector<Seed> LevelHeaderSeeds() {
  const std::string text = XmlText(VyrSAX::MXMLWriterBase::kUtf8);
  std::vector<Seed> seeds;
  for (unsigned level = 0; level <= Encryption::kHighestLevel; ++level) {
    std::unique_ptr<Encryption::ISAXEncryptor> encryptor(Encryption::CreateEncryptor(level));
    // Header and content come from the same encryptor, so that they belong together.
    const std::vector<uint8_t> header = encryptor->GetHeader();
    std::string content;
    // The entry name goes into the transformation, so a reader of the seed has to use "header.xml"
    // as well.
    Check(encryptor->TransformEntry(content, text, "header.xml"), "an encryptor refused a seed text");
    // A seed is one length byte, the header, then the encrypted text: a header of 20 bytes starts
    // with 0x14. One byte can state at most 255.
    std::string bytes(1, static_cast<char>(header.size()));
    bytes.append(header.begin(), header.end());
    seeds.push_back({"level" + std::to_string(level), bytes + content});
  }
  return seeds;
}

std::vector<Seed> XmlReaderSeeds() {
  // The same document in both encodings, handed over as bytes without going through a file.
  return {{"utf8", XmlText(VyrSAX::MXMLWriterBase::kUtf8)}, {"utf16", XmlText(VyrSAX::MXMLWriterBase::kUtf16)}};
}

}  // namespace Vorpex::Fuzz::detail
