// Blobs of the SQLite container read back only as they were written, and a
// small file never costs a reader what its parts claim: blob references up
// to 4 GiB, parts dropped, repeated, emptied or reordered, and parts that
// inflate to gigabytes. The large blobs are zeros deflated in pieces, so
// that a blob of gigabytes is a few megabytes on disk and made at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "documents/AesEncryption.h"
#include "documents/DocumentLimits.h"
#include "documents/SAXBlob.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteBlobStore.h"
#include "documents/SQLiteConnection.h"
#include "documents/TextConversion.h"
#include "documents/detail/SQLiteBlob.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/StoredBlobFixtures.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
namespace Crypto = VyrSDK::FileIO::Crypto;
using VyrSDK::FileIO::SQLite::BlobBytes;
using VyrSDK::FileIO::SQLite::PartPlace;
using VyrSDK::FileIO::SQLite::SQLiteConnection;
using VyrSDK::FileIO::SQLite::SQLiteError;
using testing::PutParts;
using testing::Seal;
using testing::StoredPartRow;
using testing::TempDir;
using testing::ZerosRecord;
using testing::ZerosStream;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kPart = 943718400;  // the bytes of every part but a blob's last

// ---------------------------------------------------------------------------
// Blob references

struct ReferenceRow {
  const char* label;
  const wchar_t* text;
  bool valid;
  uint32_t offset;
  uint32_t size;
  const wchar_t* name;
};

void PrintTo(const ReferenceRow& row, std::ostream* out) { *out << row.label; }

class BlobReference : public ::testing::TestWithParam<ReferenceRow> {};

// Offsets and sizes are unsigned 32-bit numbers; the zip writer stores those
// from 2 GiB on as the negative numbers of the same bits.
TEST_P(BlobReference, OffsetAndSizeAreUnsigned32BitNumbers) {
  const ReferenceRow& row = GetParam();
  uint32_t offset = 7;
  uint32_t size = 7;
  std::wstring name;
  ASSERT_EQ(ParseBlobReference(row.text, offset, size, name), row.valid);
  if (!row.valid) return;
  EXPECT_EQ(offset, row.offset);
  EXPECT_EQ(size, row.size);
  EXPECT_EQ(name, row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BlobReference,
    ::testing::Values(ReferenceRow{"small", L"16  1000  blob_0001", true, 16, 1000, L"blob_0001"},
                      ReferenceRow{"size_2_GiB_less_1", L"0  2147483647  b", true, 0, 2147483647u, L"b"},
                      ReferenceRow{"size_2_GiB", L"0  2147483648  b", true, 0, 2147483648u, L"b"},
                      ReferenceRow{"size_2049_MiB_as_zip_stores_it", L"0  -2146435072  blob_0001", true, 0,
                                   2148532224u, L"blob_0001"},
                      ReferenceRow{"offset_2_GiB", L"2147483648  16  b", true, 2147483648u, 16, L"b"},
                      ReferenceRow{"offset_2_GiB_as_zip_stores_it", L"-2147483648  16  b", true, 2147483648u, 16,
                                   L"b"},
                      ReferenceRow{"size_4_GiB_less_1", L"0  4294967295  b", true, 0, 4294967295u, L"b"},
                      ReferenceRow{"size_4_GiB_less_1_as_zip_stores_it", L"0  -1  b", true, 0, 4294967295u, L"b"},
                      ReferenceRow{"size_4_GiB", L"0  4294967296  b", false, 0, 0, L""},
                      ReferenceRow{"below_32_bits", L"0  -2147483649  b", false, 0, 0, L""},
                      ReferenceRow{"no_name", L"0  16", false, 0, 0, L""},
                      ReferenceRow{"not_a_number", L"x  16  b", false, 0, 0, L""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Fixtures: stored blobs made without the writer

// One blob named "payload" under the element "Blob". Reading takes at most
// the first `Probe` bytes of it, so that a blob of gigabytes is opened
// without being read through.
struct BlobHead : ISAXPersist {
  std::string Bytes;
  uint64_t Probe = 64 << 10;
  bool Opened = false;
  std::string Head;

  bool Write(ISAXWriter& writer) override { return testing::WriteOneBlobDocument(writer, Bytes); }
  bool StartElement(const std::wstring& name, ISAXReader& reader) override {
    ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    Opened = true;
    Head.assign(Probe, '\0');
    uint64_t got = 0;
    for (int n; got < Probe && (n = blob->GetStream()->Read(Head.data() + got, static_cast<int>(Probe - got))) > 0;) {
      got += static_cast<uint64_t>(n);
    }
    Head.resize(got);
    return true;
  }
};

// A level-0 or level-7 SQLite document holding "payload" with `bytes`.
std::wstring SaveBlobDocument(TempDir& dir, uint32_t level, const std::string& bytes) {
  const std::wstring path = dir.WideFile("blob.db");
  BlobHead document;
  document.Bytes = bytes;
  SAXWriter writer(std::make_shared<testing::TestDatabaseContext>());
  EXPECT_TRUE(writer.OpenWithLevel(path, level, -1, false));
  EXPECT_TRUE(document.Write(writer));
  EXPECT_TRUE(writer.FinishSimpleSave());
  return path;
}

// The document's reference to its blob replaced by `reference`, its text
// stored as the writer of its level stores it.
void RewriteReference(const std::wstring& path, uint32_t level, const std::string& reference) {
  auto connection = std::make_shared<SQLiteConnection>(path, 2);
  VyrSDK::FileIO::SQLite::SQLiteReader reader(connection);
  const BlobBytes stored = reader.LoadBlob("header.xml", {});
  std::string text(stored.begin(), stored.end());
  const Crypto::AESEncryptionParameters parameters;
  if (level == 7) {
    std::string plain;
    ASSERT_TRUE(Crypto::DecryptAes(plain, text, parameters, "header.xml"));
    text = plain;
  }
  // The writers store the text as UTF-16, little-endian.
  const auto utf16 = [](const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
  };
  const size_t begin = text.find(utf16("<Blob>"));
  const size_t end = text.find(utf16("</Blob>"));
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  text.replace(begin + 12, end - begin - 12, utf16(reference));
  if (level == 7) {
    std::string sealed;
    ASSERT_TRUE(Crypto::EncryptAes(sealed, text, parameters, "header.xml"));
    text = sealed;
  }
  VyrSDK::FileIO::SQLite::SQLiteWriter(connection).WriteBlob("header.xml", BlobBytes(text.begin(), text.end()), {});
}

// The outcome of reading the document as text: the error, or what the head
// of the blob was.
std::wstring ReadHead(const std::wstring& path, const std::string& expectedHead, uint64_t probe = 64 << 10) {
  BlobHead document;
  document.Probe = probe;
  try {
    SAXReader reader;
    reader.Read(path, &document);
  } catch (const E::MParse& error) {
    return error.Message + L": " + error.Detail;
  } catch (const E::MGeneric& error) {
    return error.Message;
  }
  if (!document.Opened) return L"no blob";
  return document.Head == expectedHead ? L"read" : L"other bytes (" + std::to_wstring(document.Head.size()) + L")";
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// ---------------------------------------------------------------------------
// References beyond 2 GiB into an SQLite store

struct LargeRow {
  const char* label;
  uint64_t blobSize;
  std::string reference;  // the document's reference to the blob
  uint64_t readFrom;      // where the reference starts, for the bytes expected
  const wchar_t* refusal;  // a part of the error text; null: the head reads back
};

void PrintTo(const LargeRow& row, std::ostream* out) { *out << row.label; }

class SQLiteLargeBlob : public ::testing::TestWithParam<LargeRow> {};

constexpr uint64_t kMarkerAt = (uint64_t{1} << 31) + 4096;
const std::string kMarker = "marker beyond 2 GiB";

// A stored blob of several gigabytes of zeros, with a marker beyond 2 GiB,
// in parts as the writer cuts it; the document refers to it as the row
// says. Default limits.
TEST_P(SQLiteLargeBlob, ReadsBackWhereTheReferenceSays) {
  const LargeRow& row = GetParam();
  TempDir dir;
  const std::wstring path = SaveBlobDocument(dir, 0, std::string(1000, 'g'));
  std::vector<StoredPartRow> parts;
  for (uint64_t at = 0; at < row.blobSize; at += kPart) {
    const uint64_t n = std::min(kPart, row.blobSize - at);
    const uint64_t marker = kMarkerAt >= at && kMarkerAt < at + n ? kMarkerAt - at : UINT64_MAX;
    parts.push_back({ZerosStream(n, marker, kMarker), true, static_cast<int64_t>(n)});
  }
  PutParts(path, "payload", parts);
  RewriteReference(path, 0, row.reference);
  ASSERT_LT(std::filesystem::file_size(WStringToUtf8(path)), 16 * kMiB);

  std::string expected(64 << 10, '\0');
  if (row.readFrom <= kMarkerAt && kMarkerAt < row.readFrom + expected.size()) {
    expected.replace(kMarkerAt - row.readFrom, kMarker.size(), kMarker);
  }
  const std::wstring outcome = ReadHead(path, expected);
  EXPECT_TRUE(Contains(outcome, row.refusal != nullptr ? row.refusal : L"read")) << WStringToUtf8(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    References, SQLiteLargeBlob,
    ::testing::Values(
        LargeRow{"size_2_GiB_less_1", (uint64_t{1} << 31) - 1, "0  2147483647  payload", 0, nullptr},
        LargeRow{"size_2_GiB_and_1_MiB", (uint64_t{1} << 31) + kMiB, "0  2148532224  payload", 0, nullptr},
        LargeRow{"size_2_GiB_and_1_MiB_as_zip_stores_it", (uint64_t{1} << 31) + kMiB, "0  -2146435072  payload", 0,
                 nullptr},
        LargeRow{"offset_beyond_2_GiB", (uint64_t{1} << 31) + kMiB, "2147487744  65536  payload", kMarkerAt, nullptr},
        LargeRow{"size_4_GiB_less_1", (uint64_t{1} << 32) - 1, "0  4294967295  payload", 0, nullptr},
        LargeRow{"reference_beyond_the_blob", (uint64_t{1} << 31) + kMiB, "0  2148532225  payload", 0,
                 L"the document names 2148532225"},
        LargeRow{"blob_of_4_GiB", uint64_t{1} << 32, "0  4294967295  payload", 0,
                 L"entry payload exceeds the limit of 4294967295"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Parts dropped, emptied, repeated and reordered

enum class Shape {
  kOnePart,   // 4 MiB, as the writer stored it
  kTwoParts,  // 1000 MiB of zeros: a full part and 100 MiB
};

enum class Binding {
  kPlace,     // as this program writes level-7 parts
  kNameOnly,  // as it wrote them before
  kMixed,     // the first part bound to its place, the second to the name only
};

struct ForgeryRow {
  const char* label;
  uint32_t level;
  Shape shape;
  std::string change;  // SQL run on the genuine document; {} stands for the blob's id
  const wchar_t* outcome;  // a part of the error text, or "read"
  Binding binding = Binding::kPlace;
  const char* reference = "0  1048576000  payload";  // two parts: the document's reference to the blob
};

void PrintTo(const ForgeryRow& row, std::ostream* out) { *out << row.label; }

class SQLitePartForgery : public ::testing::TestWithParam<ForgeryRow> {};

std::string WithBlobId(std::string sql) {
  const std::string id = "(SELECT blob_id FROM blobs WHERE blob_name = 'payload')";
  for (size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, id);
  return sql;
}

const char kEmptied[] =
    "UPDATE blobs_parts SET blob_part_data = x'', blob_part_size = 0, orig_size = 0 WHERE blob_id = {}";
const char kRepeatedAsPart2[] =
    "INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, is_blob_compressed, orig_size, "
    "blob_part_data) SELECT blob_id, 2, blob_part_size, is_blob_compressed, orig_size, blob_part_data FROM "
    "blobs_parts WHERE blob_id = {} AND blob_part_number = 1; UPDATE blobs SET number_of_parts = 2 WHERE blob_id = {}";
// The last of two parts emptied, as a plain part, so that no other part
// check sees it.
const char kLastEmptied[] =
    "UPDATE blobs_parts SET blob_part_data = x'', blob_part_size = 0, orig_size = 0, is_blob_compressed = 0 "
    "WHERE blob_id = {} AND blob_part_number = 2";
const char kSwapped[] = "UPDATE blobs_parts SET blob_part_number = 3 - blob_part_number WHERE blob_id = {}";
const char kLastDropped[] =
    "DELETE FROM blobs_parts WHERE blob_id = {} AND blob_part_number = 2; UPDATE blobs SET number_of_parts = 1 "
    "WHERE blob_id = {}";
const char kRepeatedAsPart3[] =
    "INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, is_blob_compressed, orig_size, "
    "blob_part_data) SELECT blob_id, 3, blob_part_size, is_blob_compressed, orig_size, blob_part_data FROM "
    "blobs_parts WHERE blob_id = {} AND blob_part_number = 2; UPDATE blobs SET number_of_parts = 3 WHERE blob_id = {}";

// A level-7 blob reads back only as it was written, and at either level a
// blob whose parts do not add up to what the document names is refused:
// never a shorter, longer or reordered blob.
TEST_P(SQLitePartForgery, IsRefused) {
  const ForgeryRow& row = GetParam();
  TempDir dir;
  const std::string genuine = testing::TestBytes(4 * kMiB, 77, false);
  std::string head;
  std::wstring path;
  // Two parts are opened without being read: opening checks every part
  // (level 7: authenticates it) and the size the document names, and the
  // reading of large blobs has rows of its own.
  uint64_t probe = 64 << 10;
  if (row.shape == Shape::kOnePart) {
    path = SaveBlobDocument(dir, row.level, genuine);
    head = genuine.substr(0, 64 << 10);
  } else {
    path = SaveBlobDocument(dir, row.level, std::string(1000, 'g'));
    const uint64_t sizes[] = {kPart, 100 * kMiB};
    std::vector<StoredPartRow> parts;
    for (uint32_t number = 1; number <= 2; ++number) {
      const uint64_t n = sizes[number - 1];
      if (row.level == 0) {
        parts.push_back({ZerosStream(n), true, static_cast<int64_t>(n)});
        continue;
      }
      const bool bound = row.binding == Binding::kPlace || (row.binding == Binding::kMixed && number == 1);
      const std::string boundTo = bound ? Database::PartBoundName("payload", PartPlace{number, 2}) : "payload";
      parts.push_back({Seal(ZerosRecord(n, static_cast<uint32_t>(n)), boundTo), false, static_cast<int64_t>(n)});
    }
    PutParts(path, "payload", parts);
    RewriteReference(path, row.level, row.reference);
    probe = 0;
  }
  if (!row.change.empty()) testing::ExecuteSql(path, WithBlobId(row.change));
  const std::wstring outcome = ReadHead(path, head, probe);
  EXPECT_TRUE(Contains(outcome, row.outcome)) << WStringToUtf8(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SQLitePartForgery,
    ::testing::Values(
        ForgeryRow{"level_7_unchanged", 7, Shape::kOnePart, "", L"read"},
        ForgeryRow{"level_7_emptied", 7, Shape::kOnePart, kEmptied, L"damaged blob store"},
        ForgeryRow{"level_7_repeated_as_part_2", 7, Shape::kOnePart, kRepeatedAsPart2, L"Decryption Error"},
        ForgeryRow{"level_7_two_parts_unchanged", 7, Shape::kTwoParts, "", L"read"},
        ForgeryRow{"level_7_two_parts_swapped", 7, Shape::kTwoParts, kSwapped, L"Decryption Error"},
        ForgeryRow{"level_7_two_parts_last_dropped", 7, Shape::kTwoParts, kLastDropped, L"Decryption Error"},
        ForgeryRow{"level_7_two_parts_repeated_as_part_3", 7, Shape::kTwoParts, kRepeatedAsPart3,
                   L"Decryption Error"},
        ForgeryRow{"level_7_two_parts_emptied", 7, Shape::kTwoParts, kEmptied, L"damaged blob store"},
        // The reference names the first part's bytes only: no size check
        // sees the emptied last part, its own check does.
        ForgeryRow{"level_7_two_parts_last_emptied", 7, Shape::kTwoParts, kLastEmptied, L"damaged blob store",
                   Binding::kPlace, "0  943718400  payload"},
        // Parts written before they were bound to their place still read,
        // and still do not add up once moved.
        ForgeryRow{"level_7_name_bound_unchanged", 7, Shape::kTwoParts, "", L"read", Binding::kNameOnly},
        ForgeryRow{"level_7_name_bound_swapped", 7, Shape::kTwoParts, kSwapped, L"damaged blob store",
                   Binding::kNameOnly},
        ForgeryRow{"level_7_name_bound_last_dropped", 7, Shape::kTwoParts, kLastDropped, L"damaged blob store",
                   Binding::kNameOnly},
        ForgeryRow{"level_7_name_bound_repeated_as_part_3", 7, Shape::kTwoParts, kRepeatedAsPart3,
                   L"damaged blob store", Binding::kNameOnly},
        // A part bound to the name only never follows one bound to its place.
        ForgeryRow{"level_7_name_bound_part_after_a_placed_one", 7, Shape::kTwoParts, "", L"Decryption Error",
                   Binding::kMixed},
        ForgeryRow{"level_0_unchanged", 0, Shape::kOnePart, "", L"read"},
        ForgeryRow{"level_0_emptied", 0, Shape::kOnePart, kEmptied, L"damaged blob store"},
        ForgeryRow{"level_0_repeated_as_part_2", 0, Shape::kOnePart, kRepeatedAsPart2, L"damaged blob store"},
        ForgeryRow{"level_0_two_parts_unchanged", 0, Shape::kTwoParts, "", L"read"},
        ForgeryRow{"level_0_two_parts_swapped", 0, Shape::kTwoParts, kSwapped, L"damaged blob store"},
        ForgeryRow{"level_0_two_parts_last_dropped", 0, Shape::kTwoParts, kLastDropped, L"damaged blob store"},
        ForgeryRow{"level_0_two_parts_repeated_as_part_3", 0, Shape::kTwoParts, kRepeatedAsPart3,
                   L"damaged blob store"},
        ForgeryRow{"level_0_two_parts_emptied", 0, Shape::kTwoParts, kEmptied, L"damaged blob store"},
        ForgeryRow{"level_0_two_parts_last_emptied", 0, Shape::kTwoParts, kLastEmptied, L"damaged blob store",
                   Binding::kPlace, "0  943718400  payload"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Small files whose parts inflate to gigabytes

struct InflateRow {
  const char* label;
  std::function<std::vector<StoredPartRow>()> parts;
  const wchar_t* outcome;  // a part of the error text, or "read"
};

void PrintTo(const InflateRow& row, std::ostream* out) { *out << row.label; }

class SmallSQLiteFile : public ::testing::TestWithParam<InflateRow> {};

// The reader's memory stays within a few buffers whatever the parts claim:
// a blob is inflated as it is read, never held whole. The document refers
// to its first mebibyte.
TEST_P(SmallSQLiteFile, CostsTheReaderLittleMemory) {
  const InflateRow& row = GetParam();
  TempDir dir;
  const std::wstring path = SaveBlobDocument(dir, 0, std::string(1000, 'g'));
  PutParts(path, "payload", row.parts());
  RewriteReference(path, 0, "0  1048576  payload");
  ASSERT_LT(std::filesystem::file_size(WStringToUtf8(path)), 16 * kMiB);
  const std::string head(64 << 10, '\0');
  const auto started = std::chrono::steady_clock::now();
  const testing::ChildRun run = testing::RunInChild([&] { return Contains(ReadHead(path, head), row.outcome) ? 0 : 1; });
  EXPECT_EQ(run.status, 0) << WStringToUtf8(ReadHead(path, head));
  RecordProperty("growth", std::to_string(run.growth));
  if (!testing::kUnderThreadSanitizer) {
    EXPECT_LT(run.growth, long{24 << 20});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SmallSQLiteFile,
    ::testing::Values(
        // 511 parts of 8 MiB each: not parts the writer cuts.
        InflateRow{"511_parts_of_8_MiB",
                   [] {
                     const StoredPartRow part{ZerosStream(8 * kMiB), true, int64_t{8} << 20};
                     return std::vector<StoredPartRow>(511, part);
                   },
                   L"damaged blob store"},
        // As the writer cuts 4 GiB less a byte: a blob within the limits,
        // of which only what is read is inflated.
        InflateRow{"4_GiB_less_1_in_five_parts",
                   [] {
                     std::vector<StoredPartRow> parts(4, StoredPartRow{ZerosStream(kPart), true,
                                                                       static_cast<int64_t>(kPart)});
                     const uint64_t last = (uint64_t{1} << 32) - 1 - 4 * kPart;
                     parts.push_back({ZerosStream(last), true, static_cast<int64_t>(last)});
                     return parts;
                   },
                   L"read"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
