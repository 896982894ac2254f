// Content made and kept piece by piece, so that a writer never holds a big
// blob whole: the level-7 record and the zlib stream made from pieces are
// the ones made from the whole text, and a spool gives back what it took,
// from memory or from a file that no name leads to and that holds nothing
// in clear.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "documents/AesEncryption.h"
#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/detail/ByteSpool.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSDK::FileIO::Crypto {
namespace {

using Encryption::PieceSink;
using Encryption::PieceSource;
using VyrSAX::testing::TempDir;
using VyrSAX::testing::TestBytes;

// Hands `text` over in pieces of `piece` bytes, the last one shorter; `extra`
// bytes more than the text when asked on, or `missing` fewer in all.
PieceSource InPieces(const std::string& text, size_t piece, size_t missing = 0, size_t extra = 0) {
  auto at = std::make_shared<size_t>(0);
  auto tail = std::make_shared<std::string>(extra, 'x');
  return [&text, piece, missing, at, tail](const uint8_t*& out) -> size_t {
    const size_t end = text.size() - missing;
    if (*at >= end) {
      if (tail->empty()) return 0;
      out = reinterpret_cast<const uint8_t*>(tail->data());
      const size_t n = tail->size();
      tail->clear();
      return n;
    }
    const size_t n = std::min(piece, end - *at);
    out = reinterpret_cast<const uint8_t*>(text.data() + *at);
    *at += n;
    return n;
  };
}

PieceSink Into(std::string& out) {
  return [&out](const uint8_t* bytes, size_t n) { out.append(reinterpret_cast<const char*>(bytes), n); };
}

struct PieceRow {
  const char* label;
  std::string text;
  size_t piece;
  int32_t compression;
};

void PrintTo(const PieceRow& row, std::ostream* out) { *out << row.label; }

class InPiecesRecord : public ::testing::TestWithParam<PieceRow> {};

// The record made from pieces is one DecryptAes reads, under its name only,
// as the text (zlib may cut its stored blocks elsewhere than for the whole
// text, so the bytes may differ).
TEST_P(InPiecesRecord, IsARecordOfTheWholeText) {
  const PieceRow& row = GetParam();
  AESEncryptionParameters parameters;
  parameters.CompressionLevel = row.compression;
  std::string record;
  ASSERT_TRUE(EncryptAesPieces(row.text.size(), InPieces(row.text, row.piece), Into(record), parameters, "blob"));
  std::string back;
  ASSERT_TRUE(DecryptAes(back, record, parameters, "blob"));
  EXPECT_TRUE(back == row.text);
  EXPECT_FALSE(DecryptAes(back, record, parameters, "other"));

  std::string stream;
  ASSERT_TRUE(DeflatePieces(row.text.size(), InPieces(row.text, row.piece), Into(stream), 6));
  std::string inflated(row.text.size(), '\0');
  if (!row.text.empty()) {
    ASSERT_TRUE(UncompressBuffer(inflated.data(), static_cast<uint32_t>(inflated.size()), stream.data(), stream.size()));
  }
  EXPECT_TRUE(inflated == row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, InPiecesRecord,
    ::testing::Values(PieceRow{"empty", "", 1, 0}, PieceRow{"one_piece", TestBytes(1000, 1, true), 1000, 0},
                      PieceRow{"pieces_of_7_bytes", TestBytes(100000, 2, false), 7, 0},
                      PieceRow{"pieces_beyond_a_buffer", TestBytes((3 << 20) + 5, 3, false), (1 << 20) + 3, 0},
                      PieceRow{"deflated_text", TestBytes(500000, 4, true), 4096, 9}),
    [](const auto& info) { return std::string(info.param.label); });

// Content that ends before or goes on after the length announced in the
// record's prefix makes no record.
TEST(InPiecesRecord, ContentOfAnotherLengthIsRefused) {
  const std::string text = TestBytes(70000, 5, false);
  const AESEncryptionParameters parameters;
  std::string record;
  EXPECT_FALSE(EncryptAesPieces(text.size(), InPieces(text, 4096, 1), Into(record), parameters, "b"));
  record.clear();
  EXPECT_FALSE(EncryptAesPieces(text.size(), InPieces(text, 4096, 0, 1), Into(record), parameters, "b"));
  std::string stream;
  EXPECT_FALSE(DeflatePieces(text.size(), InPieces(text, 4096, 1), Into(stream), 6));
  stream.clear();
  EXPECT_FALSE(DeflatePieces(text.size(), InPieces(text, 4096, 0, 1), Into(stream), 6));
}

}  // namespace
}  // namespace VyrSDK::FileIO::Crypto

namespace VyrSAX::detail {
namespace {

using testing::TempDir;
using testing::TestBytes;

namespace fs = std::filesystem;

std::string ReadAll(ByteSpool& spool, uint64_t offset, uint64_t length) {
  std::string out;
  const auto pieces = spool.Pieces(offset, length);
  const uint8_t* piece = nullptr;
  for (size_t n; (n = pieces(piece)) > 0;) out.append(reinterpret_cast<const char*>(piece), n);
  return out;
}

// The bytes of the files this process has open in `folder`, whether or not
// a name leads to them.
std::vector<std::string> OpenFilesIn(const std::string& folder) {
  std::vector<std::string> contents;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(folder + "/", 0) == 0) {
      contents.push_back(testing::ReadFileBytes(entry.path().string()));
    }
  }
  return contents;
}

struct SpoolRow {
  const char* label;
  uint64_t memoryLimit;
  bool inFile;
};

void PrintTo(const SpoolRow& row, std::ostream* out) { *out << row.label; }

class Spool : public ::testing::TestWithParam<SpoolRow> {};

TEST_P(Spool, GivesBackWhatItTookFromAnyOffset) {
  const SpoolRow& row = GetParam();
  TempDir dir;
  const std::string bytes = TestBytes((5 << 20) + 77, 9, false);
  ByteSpool spool(row.memoryLimit, Utf8ToWString(dir.Path()), L"document");
  for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 1) {
    spool.Append(bytes.data() + at, std::min(step, bytes.size() - at));
  }
  ASSERT_EQ(spool.Size(), bytes.size());
  EXPECT_EQ(spool.InFile(), row.inFile);
  EXPECT_TRUE(ReadAll(spool, 0, bytes.size()) == bytes);
  EXPECT_TRUE(ReadAll(spool, (1 << 20) - 3, (2 << 20) + 9) == bytes.substr((1 << 20) - 3, (2 << 20) + 9));
  std::string some(1000, '\0');
  spool.ReadAt(bytes.size() - 1000, some.data(), some.size());
  EXPECT_TRUE(some == bytes.substr(bytes.size() - 1000));

  // No name leads to the file, and it holds nothing in clear.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  const std::vector<std::string> files = OpenFilesIn(dir.Path());
  EXPECT_EQ(files.size(), row.inFile ? 1u : 0u);
  for (const std::string& file : files) {
    EXPECT_GE(file.size(), bytes.size() - (1 << 20));
    EXPECT_EQ(file.find(bytes.substr(3 << 20, 64)), std::string::npos);
  }

  spool.Clear();
  EXPECT_EQ(spool.Size(), 0u);
  spool.Append("again", 5);
  EXPECT_EQ(ReadAll(spool, 0, 5), "again");
}

INSTANTIATE_TEST_SUITE_P(
    Spools, Spool,
    ::testing::Values(SpoolRow{"in_memory", UINT64_MAX, false}, SpoolRow{"in_a_file_from_the_start", 0, true},
                      SpoolRow{"moved_to_a_file_beyond_a_mebibyte", 1 << 20, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder that cannot take the file: the document's path and the system's reason.
TEST(Spool, AFileThatCannotBeMadeIsAWriteErrorOfTheDocument) {
  ByteSpool spool(16, L"/proc/no-such-folder", L"/somewhere/document.db");
  try {
    spool.Append(std::string(100, 'x').data(), 100);
    ADD_FAILURE() << "appended";
  } catch (const VyrSDK::FileIO::MSAXError::MFileWrite& error) {
    EXPECT_EQ(error.Path, L"/somewhere/document.db");
    EXPECT_NE(error.Error, 0);
  }
}

}  // namespace
}  // namespace VyrSAX::detail
