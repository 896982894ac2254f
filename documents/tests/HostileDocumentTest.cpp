// Small documents built to cost a reader gigabytes or minutes, or to pass
// moved content off as genuine: each is refused quickly, with an error that
// names the cause, while the reader's memory stays small.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "documents/AesEncryption.h"
#include "documents/DocumentLimits.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteBlobStore.h"
#include "documents/SQLiteConnection.h"
#include "documents/TextConversion.h"
#include "documents/ZipArchive.h"
#include "documents/detail/ZipRecords.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/StoredBlobFixtures.h"
#include "documents/detail/SQLiteBlob.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
using VyrSDK::FileIO::SQLite::SQLiteConnection;
using VyrSDK::FileIO::SQLite::SQLiteError;
using testing::Graph;
using testing::MakeGraph;
using testing::TempDir;

constexpr long kMiB = 1 << 20;

using testing::ChildRun;
using testing::kUnderThreadSanitizer;
using testing::RunInChild;
using testing::LoadGraph;

// The error a load raises, as text: its message and detail.
std::wstring LoadError(const std::wstring& path) {
  try {
    LoadGraph(path);
  } catch (const E::MParse& error) {
    return error.Message + L": " + error.Detail;
  } catch (const E::MGeneric& error) {
    return error.Message;
  } catch (const SQLiteError& error) {
    return Utf8ToWString(error.what());
  }
  return L"loaded";
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// A document saved straight into an SQLite store, then changed by `sql`.
std::wstring SQLiteDocument(TempDir& dir, uint32_t level, const std::string& sql) {
  const std::wstring path = dir.WideFile("hostile.db");
  auto graph = MakeGraph(false);
  testing::DatabaseSaver saver(std::make_shared<testing::TestDatabaseContext>());
  EXPECT_TRUE(saver.OpenInPlace(path, level));
  graph->Write(saver);
  EXPECT_TRUE(saver.FinishSimpleSave());
  if (!sql.empty()) testing::ExecuteSql(path, sql);
  return path;
}

const char kHeaderPart[] =
    "(SELECT blob_id FROM blobs WHERE blob_name = 'header.xml')";
const char kDataPart[] = "(SELECT blob_id FROM blobs WHERE blob_name = 'blob_0')";

struct StoreRow {
  const char* label;
  std::string sql;
  const wchar_t* cause;  // a part of the error text
};

void PrintTo(const StoreRow& row, std::ostream* out) { *out << row.label; }

class HostileStore : public ::testing::TestWithParam<StoreRow> {};

// Default limits throughout: the file is refused before the memory it claims
// is asked for.
TEST_P(HostileStore, IsRefusedNamingTheCauseWithoutItsClaimedMemory) {
  const StoreRow row = GetParam();
  TempDir dir;
  const std::wstring path = SQLiteDocument(dir, 1, row.sql);
  std::wstring error;
  const auto started = std::chrono::steady_clock::now();
  const ChildRun run = RunInChild([&] { return Contains(LoadError(path), row.cause) ? 0 : 1; });
  EXPECT_EQ(run.status, 0) << WStringToUtf8(LoadError(path));
  EXPECT_LT(run.growth, 64 * kMiB);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, HostileStore,
    ::testing::Values(
        StoreRow{"part_claiming_2_gigabytes",
                 std::string("UPDATE blobs_parts SET blob_part_size = 2000000000 WHERE blob_id = ") + kDataPart,
                 L"part size differs from its data"},
        StoreRow{"compressed_part_claiming_900_megabytes",
                 std::string("UPDATE blobs_parts SET is_blob_compressed = 1, orig_size = 900000000 WHERE "
                             "blob_id = ") +
                     kDataPart,
                 L"out of proportion"},
        StoreRow{"document_claiming_300_megabytes",
                 std::string("UPDATE blobs_parts SET blob_part_data = zeroblob(300000), blob_part_size = 300000, "
                             "is_blob_compressed = 1, orig_size = 300000000 WHERE blob_id = ") +
                     kHeaderPart,
                 L"exceeds the limit"},
        StoreRow{"view_named_like_the_parts_table",
                 "ALTER TABLE blobs_parts RENAME TO parts; CREATE VIEW blobs_parts AS SELECT * FROM parts",
                 L"blobs_parts is a view"},
        StoreRow{"endless_view",
                 "ALTER TABLE blobs_parts RENAME TO parts; CREATE VIEW blobs_parts AS WITH RECURSIVE "
                 "r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS blob_part_id, n AS blob_id, 1 "
                 "AS blob_part_number, 1 AS blob_part_size, 0 AS is_blob_compressed, 1 AS orig_size, "
                 "zeroblob(1) AS blob_part_data FROM r",
                 L"blobs_parts is a view"},
        StoreRow{"generated_column",
                 "ALTER TABLE blobs_parts ADD COLUMN padding AS (zeroblob(2000000000))",
                 L"generated column"}),
    [](const auto& info) { return std::string(info.param.label); });

// A step that would never end on its own is interrupted.
TEST(HostileStore, RunawayQueryOfAReaderIsInterrupted) {
  TempDir dir;
  const std::wstring path = SQLiteDocument(dir, 0, "");
  SQLiteConnection reader(path, 0);
  auto statement = reader.CreateStatement();
  statement->Prepare(
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r");
  const auto started = std::chrono::steady_clock::now();
  try {
    statement->Step(true);
    ADD_FAILURE() << "ended";
  } catch (const SQLiteError& error) {
    EXPECT_EQ(error.Code, SQLITE_INTERRUPT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A level-0 zip document whose text is `header`.
std::wstring ZipDocument(TempDir& dir, const std::string& header, int compression) {
  const std::wstring path = dir.WideFile("hostile.vorpex");
  EXPECT_TRUE(testing::WriteArchive(path, {{"blob_0000", std::string(4, '\0')}, {"header.xml", header}},
                                    compression, true));
  return path;
}

std::string OneLongElement(size_t characters) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><Node><Name>" +
         std::string(characters, 'a') + "</Name></Node></vyr:ProjectFile>";
}

TEST(HostileZip, LongElementTextIsRefusedOnceItPassesTheLimit) {
  TempDir dir;
  DocumentLimits limits;
  limits.MaxElementText = 1 << 20;
  const ScopedDocumentLimits scoped(limits);
  // 4 MiB of text deflates to a few kilobytes.
  const std::wstring zip = ZipDocument(dir, OneLongElement(4 << 20), 9);
  ASSERT_LT(std::filesystem::file_size(WStringToUtf8(zip)), 64u << 10);
  try {
    LoadGraph(zip);
    ADD_FAILURE() << "loaded";
  } catch (const E::MDocumentLimit& error) {
    EXPECT_EQ(error.Code, 533);
    EXPECT_EQ(error.What, L"the text of element Name");
    EXPECT_EQ(error.Limit, limits.MaxElementText);
  }
  // Plain XML holds to the same limit; a text just below it loads.
  testing::WriteFileBytes(dir.File("long.xml"), OneLongElement(limits.MaxElementText + 1));
  EXPECT_THROW(LoadGraph(dir.WideFile("long.xml")), E::MDocumentLimit);
  testing::WriteFileBytes(dir.File("fits.xml"), OneLongElement(limits.MaxElementText));
  EXPECT_EQ(LoadGraph(dir.WideFile("fits.xml"))->Nodes.at(0)->Name.size(), limits.MaxElementText);
}

// One token of markup holding `length` bytes of filler, in a document whose
// first node is named "n".
enum class Token { Attribute, Comment, ProcessingInstruction, Name };

std::string OneLongToken(Token token, size_t length) {
  const std::string filler(length, 'a');
  const std::string node = "<Node><Name>n</Name></Node>";
  std::string body;
  switch (token) {
    case Token::Attribute: body = "<Node a=\"" + filler + "\"><Name>n</Name></Node>"; break;
    case Token::Comment: body = "<!--" + filler + "-->" + node; break;
    case Token::ProcessingInstruction: body = "<?pi " + filler + "?>" + node; break;
    case Token::Name: body = "<" + filler + "/>" + node; break;
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">" + body +
         "</vyr:ProjectFile>";
}

struct TokenRow {
  const char* label;
  Token token;
  size_t length;
  bool loads;
};

void PrintTo(const TokenRow& row, std::ostream* out) { *out << row.label; }

class HostileToken : public ::testing::TestWithParam<TokenRow> {};

// Seconds of processor time this thread has used: what the work costs,
// however busy the machine is.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Default limits. The parser scans an unfinished token again whenever it is
// fed more: fed in small blocks, one token of 16 MiB took the better part of
// a minute. A zip of a few kilobytes holds it. Each is refused, or read,
// in time that grows with its length alone.
TEST_P(HostileToken, IsRefusedOrReadInLinearTime) {
  const TokenRow& row = GetParam();
  TempDir dir;
  const std::wstring zip = ZipDocument(dir, OneLongToken(row.token, row.length), 9);
  ASSERT_LT(std::filesystem::file_size(WStringToUtf8(zip)), 64u << 10);
  const double started = ThreadSeconds();
  try {
    EXPECT_EQ(LoadGraph(zip)->Nodes.at(0)->Name, L"n");
    EXPECT_TRUE(row.loads);
  } catch (const E::MDocumentLimit& error) {
    EXPECT_FALSE(row.loads);
    EXPECT_EQ(error.What, L"a single tag, comment, processing instruction or declaration");
    EXPECT_EQ(error.Limit, GetDocumentLimits().MaxToken);
  }
  // Read quadratically, each of these took over half a minute; read
  // linearly, a few seconds at most (the longest: the name, which the
  // reader converts and copies several times).
  EXPECT_LT(ThreadSeconds() - started, 15.0);
}

constexpr size_t k16MiB = size_t{16} << 20;

INSTANTIATE_TEST_SUITE_P(
    Tokens, HostileToken,
    ::testing::Values(TokenRow{"attribute_16MiB", Token::Attribute, k16MiB, false},
                      TokenRow{"comment_16MiB", Token::Comment, k16MiB, false},
                      TokenRow{"processing_instruction_16MiB", Token::ProcessingInstruction, k16MiB, false},
                      TokenRow{"name_16MiB", Token::Name, k16MiB, false},
                      TokenRow{"attribute_just_below_the_limit", Token::Attribute, k16MiB - 64, true},
                      TokenRow{"comment_just_below_the_limit", Token::Comment, k16MiB - 64, true},
                      TokenRow{"processing_instruction_just_below_the_limit", Token::ProcessingInstruction,
                               k16MiB - 64, true},
                      TokenRow{"name_just_below_the_limit", Token::Name, k16MiB - 64, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Default limits: the entry claims 300 MB, which this reader refuses before
// it inflates a byte (the claim is one a real deflate stream could make).
TEST(HostileZip, TextEntryClaimingMoreThanTheLimitIsRefusedBeforeReading) {
  TempDir dir;
  const std::wstring zip = ZipDocument(dir, testing::TestBytes(300000, 3, false), 0);
  std::string bytes = testing::ReadFileBytes(WStringToUtf8(zip));
  const auto u32 = [&](size_t at) { return detail::GetU32(reinterpret_cast<const unsigned char*>(bytes.data()) + at); };
  const auto put16 = [&](size_t at, uint16_t value) {
    std::string le;
    detail::PutU16(le, value);
    bytes.replace(at, 2, le);
  };
  const size_t local = 30 + 9 + 4;                        // after the level header entry
  const size_t central = u32(bytes.size() - 22 + 16) + 46 + 9;  // the second central record
  ASSERT_EQ(bytes.substr(central + 46, 10), "header.xml");
  put16(local + 8, 8);  // said to be deflated ...
  put16(central + 10, 8);
  std::string size;
  detail::PutU32(size, 300'000'000);  // ... to 300 MB
  bytes.replace(central + 24, 4, size);
  testing::WriteFileBytes(WStringToUtf8(zip), bytes);

  const ChildRun run = RunInChild([&] {
    try {
      LoadGraph(zip);
    } catch (const E::MDocumentLimit& error) {
      return error.What == L"entry header.xml" ? 0 : 2;
    } catch (...) {
      return 3;
    }
    return 1;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.growth, 64 * kMiB);
}

TEST(HostileZip, TwoEntriesOfOneNameAreRefused) {
  TempDir dir;
  const std::wstring path = dir.WideFile("twice.vorpex");
  const std::string header = OneLongElement(3);
  ASSERT_TRUE(testing::WriteArchive(
      path, {{"blob_0000", std::string(4, '\0')}, {"header.xml", header}, {"Header.XML", header}}, 6, true));
  try {
    LoadGraph(path);
    ADD_FAILURE() << "loaded";
  } catch (const E::MFileOpenRead& error) {
    EXPECT_EQ(error.Reason, L"two entries are named header.xml");
  }
}

std::vector<std::pair<std::string, std::string>> Entries(const std::wstring& path) {
  MZipArchive archive;
  EXPECT_TRUE(archive.OpenRead(path.c_str()));
  EXPECT_TRUE(archive.LoadEntryList());
  std::vector<std::pair<std::string, std::string>> entries;
  for (const MZipEntryInfo& info : *archive.GetEntryList())
    entries.emplace_back(info.Name, testing::ReadEntry(archive, info.Name));
  return entries;
}

std::wstring SaveZip(TempDir& dir, const std::string& name, Graph& graph, uint32_t level) {
  const std::wstring path = dir.WideFile(name);
  SAXWriter writer;
  EXPECT_TRUE(writer.OpenWithLevel(path, level, -1, true));
  graph.Write(writer);
  EXPECT_TRUE(writer.FinishSimpleSave());
  return path;
}

// Level 7 binds each entry to its name: the bytes of a blob entry from
// another document, or from another entry, are refused.
TEST(Level7, ContentMovedToAnotherEntryIsRefused) {
  TempDir dir;
  auto mine = MakeGraph(false);
  auto theirs = MakeGraph(false);
  theirs->Nodes[3]->Payload = "their payload";
  auto entries = Entries(SaveZip(dir, "mine.vorpex", *mine, 7));
  const auto other = Entries(SaveZip(dir, "theirs.vorpex", *theirs, 7));
  ASSERT_EQ(entries.size(), other.size());
  ASSERT_EQ(entries[2].first, "blob_0003");  // node 3's blob

  const struct {
    const char* label;
    std::string bytes;
  } rows[] = {
      {"unchanged", entries[2].second},
      {"another document's entry of another name", other[0].second},
      {"an entry of the same document", entries[0].second},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto moved = entries;
    moved[2].second = row.bytes;
    const std::wstring path = dir.WideFile("moved.vorpex");
    ASSERT_TRUE(testing::WriteArchive(path, moved, 0, true));
    if (row.bytes == entries[2].second) {
      testing::ExpectSameGraph(*mine, *LoadGraph(path));
    } else {
      EXPECT_THROW(LoadGraph(path), E::MDecrypt);
    }
  }
}

TEST(Level7, SQLiteBlobMovedToAnotherNameIsRefused) {
  TempDir dir;
  const std::wstring path = SQLiteDocument(
      dir, 7,
      "UPDATE blobs_parts SET (blob_part_data, blob_part_size, orig_size, is_blob_compressed) = (SELECT "
      "blob_part_data, blob_part_size, orig_size, is_blob_compressed FROM blobs_parts WHERE blob_id = "
      "(SELECT blob_id FROM blobs WHERE blob_name = 'blob_1')) WHERE blob_id = " +
          std::string(kDataPart));
  EXPECT_THROW(LoadGraph(path), E::MDecrypt);
}

// The parts of a stored blob replaced by `copies` parts each holding
// `bytes`, deflated as one zlib stream when `compressed`: what anyone can
// write into the file without the key.
void ReplaceBlob(const std::wstring& path, const std::string& name, const std::string& bytes, bool compressed,
                 int copies = 1) {
  std::string stored = bytes;
  if (compressed) {
    stored.resize(compressBound(bytes.size()));
    uLongf length = stored.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stored.data()), &length,
                        reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9),
              Z_OK);
    stored.resize(length);
  }
  testing::PutParts(path, name,
                     std::vector<testing::StoredPartRow>(
                         copies, testing::StoredPartRow{stored, compressed, static_cast<int64_t>(bytes.size())}));
}

// Level 7 decrypts and authenticates every blob part: bytes put in without
// the key are refused however the part says they are stored. Our writer
// never marks a part of such a document compressed, so one that is must
// have been put there: the store is damaged.
TEST(Level7, SQLiteBlobPutInWithoutTheKeyIsRefused) {
  // Node 0's blob as the reader expects it (no flags, then the payload),
  // as plain text.
  const std::string forged = std::string(4, '\0') + std::string(60000, 'f');
  const struct {
    const char* label;
    bool compressed;
    const wchar_t* cause;
  } rows[] = {
      {"compressed part", true, L"damaged blob store"},
      {"stored part", false, L"Decryption Error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::wstring path = SQLiteDocument(dir, 7, "");
    ASSERT_EQ(LoadGraph(path)->Nodes.at(0)->Payload.size(), 50000u);
    ReplaceBlob(path, "blob_0", forged, row.compressed);
    const std::wstring error = LoadError(path);
    EXPECT_TRUE(Contains(error, row.cause)) << WStringToUtf8(error);
  }
}

// One blob named "payload": written from Bytes, read back without a copy
// (its length and FNV-1a digest), so that the reader's own memory shows.
struct OneBlob : ISAXPersist {
  std::string Bytes;
  bool Opened = false;
  uint64_t Length = 0;
  uint64_t Digest = 14695981039346656037ull;

  bool Write(ISAXWriter& writer) override { return testing::WriteOneBlobDocument(writer, Bytes); }
  bool StartElement(const std::wstring& name, ISAXReader& reader) override {
    ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    Opened = true;
    char chunk[65536];
    for (int n; (n = blob->GetStream()->Read(chunk, sizeof chunk)) > 0;) {
      Length += static_cast<uint64_t>(n);
      for (int i = 0; i < n; ++i) Digest = (Digest ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
    }
    return true;
  }
};

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t digest = 14695981039346656037ull;
  for (char c : bytes) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return digest;
}

// A level-7 document holding one blob of `bytes`.
std::wstring SaveOneBlob(TempDir& dir, bool database, const std::string& bytes) {
  const std::wstring path = dir.WideFile(database ? "blob.db" : "blob.vorpex");
  OneBlob document;
  document.Bytes = bytes;
  SAXWriter writer(database ? std::make_shared<testing::TestDatabaseContext>() : nullptr);
  EXPECT_TRUE(writer.OpenWithLevel(path, 7, -1, true));
  EXPECT_TRUE(document.Write(writer));
  EXPECT_TRUE(writer.FinishSimpleSave());
  return path;
}

constexpr uint64_t kBombBytes = 96 * kMiB;
constexpr uint64_t kBombPart = 8 * kMiB;

// The blob entry of a level-7 zip replaced by `bytes` zeros, deflated: the
// file stays small, the entry declares its full size.
void PutZipBomb(const std::wstring& path, uint64_t bytes) {
  MZipArchive genuine;
  ASSERT_TRUE(genuine.OpenRead(path.c_str()));
  const std::string level = testing::ReadEntry(genuine, "blob_0000");
  const std::string text = testing::ReadEntry(genuine, "header.xml");
  genuine.Close();
  MZipArchive bomb(true);
  ASSERT_TRUE(bomb.OpenWrite(path.c_str()));
  MZipEntryHandle entry = bomb.CreateEntry("payload", 9);
  const std::string zeros(kMiB, '\0');
  for (uint64_t at = 0; at < bytes; at += zeros.size()) {
    bomb.WriteToEntry(entry, zeros.data(), static_cast<int>(zeros.size()));
  }
  ASSERT_TRUE(bomb.CloseEntry(entry));
  for (const auto& [name, content] : {std::pair<const char*, const std::string*>{"blob_0000", &level},
                                      std::pair<const char*, const std::string*>{"header.xml", &text}}) {
    entry = bomb.CreateEntry(name, 0);
    bomb.WriteToEntry(entry, content->data(), static_cast<int>(content->size()));
    ASSERT_TRUE(bomb.CloseEntry(entry));
  }
  ASSERT_TRUE(bomb.Close());
}

// The blob entry of a level-7 zip replaced by the stored `bytes`.
void PutZipEntry(const std::wstring& path, const std::string& bytes) {
  MZipArchive genuine;
  ASSERT_TRUE(genuine.OpenRead(path.c_str()));
  const std::string level = testing::ReadEntry(genuine, "blob_0000");
  const std::string text = testing::ReadEntry(genuine, "header.xml");
  genuine.Close();
  ASSERT_TRUE(testing::WriteArchive(path, {{"payload", bytes}, {"blob_0000", level}, {"header.xml", text}}, 0, true));
}

enum class BlobCase {
  kBomb,
  kGenuine,
  // An authentic record (made with the built-in key) stating 512 MiB of
  // text from a few hundred bytes.
  kOverstated,
  // Two authentic parts as the writer cuts a blob, 900 MiB and 200 MiB of
  // zeros: each within a limit of 1000 MiB, together beyond it.
  kTogetherOverTheLimit,
};

struct BlobReadRow {
  const char* label;
  bool database;
  BlobCase content;
  uint64_t maxBlobEntry;    // DocumentLimits::MaxBlobEntry; 0: the default
  const wchar_t* refusal;   // a part of the error text; null: the blob reads back
  long heldBeyondTheBlob;   // memory the read may take beyond the blob it delivers
};

void PrintTo(const BlobReadRow& row, std::ostream* out) { *out << row.label; }

class Level7Blob : public ::testing::TestWithParam<BlobReadRow> {};

// A level-7 blob is authenticated before it is held, and held once: a bomb
// (an entry that inflates to 96 MiB of zeros from a file of a tenth of a
// megabyte; parts deflated from a few kilobytes each) is refused with the
// memory of a few buffers, and a genuine blob costs its own size. Read
// whole first, the bomb took twice its size and the genuine blob three
// (zip) or five (SQLite) times its own.
TEST_P(Level7Blob, IsAuthenticatedBeforeItIsHeld) {
  const BlobReadRow& row = GetParam();
  TempDir dir;
  const std::string genuine = testing::TestBytes(48 * kMiB, 41, false);
  const bool bomb = row.content == BlobCase::kBomb;
  const std::wstring path =
      SaveOneBlob(dir, row.database, row.content != BlobCase::kGenuine ? std::string(1000, 'g') : genuine);
  if (bomb && row.database) {
    ReplaceBlob(path, "payload", std::string(kBombPart, '\0'), true, static_cast<int>(kBombBytes / kBombPart));
  } else if (bomb) {
    PutZipBomb(path, kBombBytes);
  } else if (row.content == BlobCase::kOverstated) {
    const std::string record = testing::ZerosRecord(1000, 512 << 20);
    if (row.database) {
      testing::PutParts(path, "payload",
                        {{testing::Seal(record, Database::PartBoundName("payload", {1, 1})), false, 512 << 20}});
    } else {
      PutZipEntry(path, testing::Seal(record, "payload"));
    }
  } else if (row.content == BlobCase::kTogetherOverTheLimit) {
    constexpr uint64_t kFull = VyrSDK::FileIO::SQLite::kBlobPartSize;
    constexpr uint64_t kRest = 200 * kMiB;
    testing::PutParts(
        path, "payload",
        {{testing::Seal(testing::ZerosRecord(kFull, kFull), Database::PartBoundName("payload", {1, 2})), false, kFull},
         {testing::Seal(testing::ZerosRecord(kRest, kRest), Database::PartBoundName("payload", {2, 2})), false,
          kRest}});
  }
  ASSERT_LT(std::filesystem::file_size(WStringToUtf8(path)), row.content != BlobCase::kGenuine ? 2 * kMiB : 49 * kMiB);
  const uint64_t digest = Fnv1a(genuine);
  DocumentLimits limits;
  if (row.maxBlobEntry != 0) limits.MaxBlobEntry = row.maxBlobEntry;
  const ScopedDocumentLimits scoped(limits);

  // The outcome as text: the error, or what was read.
  const auto read = [&] {
    OneBlob document;
    try {
      SAXReader reader;
      reader.Read(path, &document);
    } catch (const E::MParse& error) {
      return error.Message + L": " + error.Detail;
    } catch (const E::MGeneric& error) {
      return error.Message;
    }
    if (!document.Opened) return std::wstring(L"no blob");
    return document.Length == genuine.size() && document.Digest == digest ? std::wstring(L"read")
                                                                          : std::wstring(L"other bytes");
  };
  const ChildRun run = RunInChild([&] { return Contains(read(), row.refusal != nullptr ? row.refusal : L"read") ? 0 : 1; });
  EXPECT_EQ(run.status, 0) << WStringToUtf8(read());
  const long delivered = row.refusal == nullptr ? static_cast<long>(genuine.size()) : 0;
  if (!kUnderThreadSanitizer) {
    EXPECT_LT(run.growth, delivered + row.heldBeyondTheBlob);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, Level7Blob,
    ::testing::Values(
        BlobReadRow{"zip_bomb", false, BlobCase::kBomb, 0, L"Decryption Error", 24 * kMiB},
        BlobReadRow{"sqlite_bomb", true, BlobCase::kBomb, 0, L"damaged blob store", 24 * kMiB},
        BlobReadRow{"zip_bomb_over_the_blob_limit", false, BlobCase::kBomb, 64 * kMiB,
                    L"entry payload exceeds the limit of 67108864", 24 * kMiB},
        BlobReadRow{"zip_genuine", false, BlobCase::kGenuine, 0, nullptr, 24 * kMiB},
        BlobReadRow{"sqlite_genuine", true, BlobCase::kGenuine, 0, nullptr, 24 * kMiB},
        BlobReadRow{"zip_genuine_over_the_blob_limit", false, BlobCase::kGenuine, 32 * kMiB,
                    L"entry payload exceeds the limit of 33554432", 24 * kMiB},
        BlobReadRow{"sqlite_genuine_over_the_blob_limit", true, BlobCase::kGenuine, 32 * kMiB,
                    L"entry payload exceeds the limit of 33554432", 24 * kMiB},
        // Refused from its size before anything is held for the length it states.
        BlobReadRow{"zip_record_stating_far_more_than_it_holds", false, BlobCase::kOverstated, 0,
                    L"Decryption Error", 24 * kMiB},
        BlobReadRow{"sqlite_record_stating_far_more_than_it_holds", true, BlobCase::kOverstated, 0,
                    L"Decryption Error", 24 * kMiB},
        BlobReadRow{"sqlite_parts_each_within_the_limit_together_beyond", true, BlobCase::kTogetherOverTheLimit,
                    1000 * kMiB, L"entry payload exceeds the limit of 1048576000", 24 * kMiB}),
    [](const auto& info) { return std::string(info.param.label); });

// A level-7 text entry as anyone holding the program could make one: an
// authenticated record whose text deflates 200:1.
struct Level7Text {
  std::string text = OneLongElement(200000);
  std::string record;
  Level7Text() {
    VyrSDK::FileIO::Crypto::AESEncryptionParameters parameters;
    parameters.CompressionLevel = 9;
    EXPECT_TRUE(VyrSDK::FileIO::Crypto::EncryptAes(record, text, parameters, "header.xml"));
  }
};

// The stored text entry is judged before it is read, the length the
// authenticated record states before it is inflated.
TEST(Level7, TextEntriesOverTheLimitAreRefusedBeforeInflating) {
  TempDir dir;
  const Level7Text level7;
  const std::string levelHeader("\x07\0\0\0", 4);
  const std::wstring zip = dir.WideFile("crafted.vorpex");
  ASSERT_TRUE(testing::WriteArchive(zip, {{"blob_0000", levelHeader}, {"header.xml", level7.record}}, 0, true));
  const std::wstring db = dir.WideFile("crafted.db");
  {
    using VyrSDK::FileIO::SQLite::BlobBytes;
    VyrSDK::FileIO::SQLite::SQLiteWriter store(std::make_shared<SQLiteConnection>(db, 2));
    store.WriteBlob("blob_0000", BlobBytes(levelHeader.begin(), levelHeader.end()), {});
    store.WriteBlob("header.xml", BlobBytes(level7.record.begin(), level7.record.end()), {});
  }
  const uint64_t any = DocumentLimits().MaxHeaderEntry;
  const struct {
    const char* label;
    uint64_t limit;           // MaxHeaderEntry
    uint64_t encryptedLimit;  // MaxEncryptedHeaderEntry
    uint64_t refusedAt;       // 0: loads
  } rows[] = {
      {"stored entry over the limit", level7.record.size() - 1, any, level7.record.size() - 1},
      {"stored entry over the encrypted entry limit", any, level7.record.size() - 1, level7.record.size() - 1},
      {"stored entry at the encrypted entry limit", any, level7.record.size(), 0},
      {"text over the limit", level7.text.size() - 1, any, level7.text.size() - 1},
      {"text at the limit", level7.text.size(), level7.record.size(), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    DocumentLimits limits;
    limits.MaxHeaderEntry = row.limit;
    limits.MaxEncryptedHeaderEntry = row.encryptedLimit;
    const ScopedDocumentLimits scoped(limits);
    for (const std::wstring& path : {zip, db}) {
      SCOPED_TRACE(WStringToUtf8(path));
      try {
        EXPECT_EQ(LoadGraph(path)->Nodes.at(0)->Name.size(), 200000u);
        EXPECT_EQ(row.refusedAt, 0u);
      } catch (const E::MDocumentLimit& error) {
        EXPECT_EQ(error.What, L"entry header.xml");
        EXPECT_EQ(error.Limit, row.refusedAt);
      }
    }
  }
}

// What the library saves it reads back: a level-7 document whose stored
// text entry would pass the limit a reader holds it to is refused at the
// save, naming both sizes, and the file keeps the document it held; within
// the limit it saves and loads. The limit is lowered so that a few thousand
// nodes pass it.
TEST(Level7, ASaveTheReaderWouldRefuseIsRefused) {
  auto big = std::make_unique<Graph>();
  for (int i = 0; i < 6000; ++i) {
    big->Nodes.push_back(std::make_unique<testing::Node>());
    // Names that do not deflate away.
    big->Nodes.back()->Name = Utf8ToWString(testing::TestBytes(12, static_cast<uint32_t>(i), true));
  }
  DocumentLimits limits;
  limits.MaxEncryptedHeaderEntry = 32 << 10;
  const ScopedDocumentLimits scoped(limits);
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "SQLite container" : "zip container");
    TempDir dir;
    const std::wstring path = dir.WideFile("doc.vorpex");
    auto context = database ? std::make_shared<testing::TestDatabaseContext>() : nullptr;
    const auto save = [&](Graph& graph) {
      SAXWriter writer(context);
      EXPECT_TRUE(writer.OpenWithLevel(path, 7, -1, false));
      graph.Write(writer);
      return writer.FinishSimpleSave();
    };
    const auto previous = MakeGraph(false);
    ASSERT_TRUE(save(*previous));
    const std::string bytes = testing::ReadFileBytes(WStringToUtf8(path));
    testing::ExpectSameGraph(*previous, *LoadGraph(path));

    try {
      save(*big);
      ADD_FAILURE() << "saved";
    } catch (const E::MDocumentTooLarge& error) {
      EXPECT_EQ(error.Code, 534);
      EXPECT_EQ(error.What, L"entry header.xml");
      EXPECT_GT(error.Size, limits.MaxEncryptedHeaderEntry);
      EXPECT_EQ(error.Limit, limits.MaxEncryptedHeaderEntry);
    }
    EXPECT_TRUE(testing::ReadFileBytes(WStringToUtf8(path)) == bytes) << "the previous document changed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
              1);
  }
}

// A level-7 document whose text entry is 250 MiB of zeros, deflated into a
// file of a quarter of a megabyte. Level 7 checks an entry only once it has
// read and inflated all of it: the entry is judged by the size it states,
// and the zip reader inflates no more than that. Default limits.
TEST(Level7, TextEntryBombIsRefusedBeforeInflating) {
  TempDir dir;
  const std::wstring path = dir.WideFile("bomb.vorpex");
  {
    MZipArchive archive(true);
    ASSERT_TRUE(archive.OpenWrite(path.c_str()));
    MZipEntryHandle header = archive.CreateEntry("blob_0000", 0);
    archive.WriteToEntry(header, "\x07\0\0\0", 4);
    MZipEntryHandle text = archive.CreateEntry("header.xml", 9);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 250; ++i) archive.WriteToEntry(text, zeros.data(), static_cast<int>(zeros.size()));
    ASSERT_TRUE(archive.Close());
  }
  const std::string bomb = testing::ReadFileBytes(WStringToUtf8(path));
  ASSERT_LT(bomb.size(), 1u << 20);
  // The same bomb stating 1 MiB, within the limit: the reader stops at what
  // the entry states.
  std::string understated = bomb;
  const auto u32 = [&](size_t at) {
    return detail::GetU32(reinterpret_cast<const unsigned char*>(understated.data()) + at);
  };
  const size_t local = 30 + 9 + 4;
  const size_t central = u32(understated.size() - 22 + 16) + 46 + 9;
  ASSERT_EQ(understated.substr(central + 46, 10), "header.xml");
  std::string size;
  detail::PutU32(size, 1 << 20);
  understated.replace(local + 22, 4, size);
  understated.replace(central + 24, 4, size);

  const struct {
    const char* label;
    const std::string& bytes;
    std::wstring error;
  } rows[] = {
      {"stating its size", bomb,
       E::MDocumentLimit(L"entry header.xml", DocumentLimits().MaxEncryptedHeaderEntry).Message},
      {"stating 1 MiB", understated, E::MDeflate(std::wstring()).Message},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    testing::WriteFileBytes(WStringToUtf8(path), row.bytes);
    const auto started = std::chrono::steady_clock::now();
    const ChildRun run = RunInChild([&] { return LoadError(path) == row.error ? 0 : 1; });
    EXPECT_EQ(run.status, 0) << WStringToUtf8(LoadError(path));
    EXPECT_LT(run.growth, 32 * kMiB);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace VyrSAX
