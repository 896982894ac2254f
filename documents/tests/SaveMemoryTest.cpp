// What a save of a big blob holds: no more than the reader of the document
// holds. At level 0 and in SQLite at level 7 a few buffers (the SQLite
// writer spools the blob and stores it part by part), in a level-7 zip the
// entry once (the reader decrypts it into one copy). Each save runs in a
// child process, whose growth is measured; times of big saves are in
// bench/blob_save_check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/SAXBlob.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

using testing::TempDir;

constexpr size_t kPiece = size_t{1} << 20;
constexpr size_t kPieces = 40;

// A blob of kPieces times the same mebibyte of text, written and checked a
// piece at a time, so that the test itself never holds it.
struct RepeatedPiece : ISAXPersist {
  std::string Piece;
  size_t PiecesRead = 0;
  bool Same = true;

  bool Write(ISAXWriter& writer) override {
    SAXElementScope scope(&writer, L"Document");
    ISAXBlobWrite* blob = writer.CreateBlob("big");
    if (blob == nullptr) return false;
    for (size_t i = 0; i < kPieces; ++i) blob->GetStream()->Write(Piece.data(), static_cast<int>(Piece.size()));
    return writer.WriteBlobElement(L"Blob", blob);
  }
  bool StartElement(const std::wstring& name, ISAXReader& reader) override {
    ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    std::string piece(kPiece, '\0');
    for (;;) {
      size_t got = 0;
      for (int n; got < kPiece && (n = blob->GetStream()->Read(piece.data() + got, static_cast<int>(kPiece - got))) > 0;)
        got += static_cast<size_t>(n);
      if (got == 0) break;
      Same = Same && got == kPiece && piece == Piece;
      ++PiecesRead;
    }
    return true;
  }
};

struct MemoryRow {
  const char* label;
  bool database;
  bool async;
  uint32_t level;
  long heldBeyondTheBlob;  // what the save may hold beside one copy of the blob; -1: not even that copy
};

void PrintTo(const MemoryRow& row, std::ostream* out) { *out << row.label; }

class BigBlobSave : public ::testing::TestWithParam<MemoryRow> {};

TEST_P(BigBlobSave, HoldsNoMoreThanItsReader) {
  const MemoryRow& row = GetParam();
  TempDir dir;
  const std::wstring path = dir.WideFile("big.doc");
  std::shared_ptr<testing::TestDatabaseContext> context;
  if (row.database) {
    context = std::make_shared<testing::TestDatabaseContext>();
    context->Async = row.async;
  }
  RepeatedPiece document;
  document.Piece = testing::TestBytes(kPiece, 31, true);
  const testing::ChildRun run = testing::RunInChild([&] {
    SAXWriter writer(context);
    if (!writer.OpenWithLevel(path, row.level, -1, false) || !document.Write(writer)) return 1;
    return writer.FinishSimpleSave() ? 0 : 2;
  });
  ASSERT_EQ(run.status, 0);
  RecordProperty("growth", std::to_string(run.growth));
  const long blob = static_cast<long>(kPiece * kPieces);
  const long allowed = row.heldBeyondTheBlob < 0 ? long{24 << 20} : blob + row.heldBeyondTheBlob;
  if (!testing::kUnderThreadSanitizer) {
    EXPECT_LT(run.growth, allowed) << "a blob of " << blob << " bytes";
  }

  RepeatedPiece read;
  read.Piece = document.Piece;
  SAXReader reader;
  reader.SetContext(context);
  reader.Read(path, &read);
  EXPECT_EQ(read.PiecesRead, kPieces);
  EXPECT_TRUE(read.Same);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, BigBlobSave,
    ::testing::Values(MemoryRow{"sqlite_level_0", true, true, 0, -1},
                      MemoryRow{"sqlite_level_0_one_thread", true, false, 0, -1},
                      MemoryRow{"sqlite_level_7", true, true, 7, -1},
                      MemoryRow{"zip_level_0", false, false, 0, -1},
                      MemoryRow{"zip_level_7", false, false, 7, long{24 << 20}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
