/*
 * Exercises the SQLite layer of the document store against real database files, each in a
 * temporary folder of its own. The connection tests cover open modes, transactions, statements and
 * the schema; the store tests write blobs whole or as streams and read them back. What a writer
 * claims to have stored is checked a second way, by SQL run on the path or on the rows themselves,
 * so that a writer and reader sharing one mistake can't agree with each other. Tests that compare
 * file bytes or damage a store first close the connection that wrote it, by ending its block.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "documents/AesEncryption.h"
#include "documents/SQLiteBlobStore.h"
#include "documents/SQLiteConnection.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSDK::FileIO::SQLite {
namespace {

using VyrSAX::testing::ExecuteSql;
using VyrSAX::testing::QueryInt;
using VyrSAX::testing::ReadFileBytes;
using VyrSAX::testing::TempDir;
using VyrSAX::testing::TestBytes;
using VyrSAX::testing::WriteFileBytes;

BlobBytes Bytes(const std::string& text) { return BlobBytes(text.begin(), text.end()); }

// The default mode 2 makes the file and its tables when they are missing; mode 0 reads only, and
// fails on a missing file.
std::shared_ptr<SQLiteConnection> Open(const std::wstring& path, int mode = 2) {
  return std::make_shared<SQLiteConnection>(path, mode);
}

// Reads one column of a blob's part row by path, not through the store classes. Name and column
// are pasted into the SQL unescaped, so pass only plain literals. The join yields a row per part,
// so the answer is definite only for a blob stored in one part, or for a column of blobs such as
// number_of_parts.
int64_t PartColumn(const std::wstring& path, const std::string& name, const std::string& column) {
  return QueryInt(path, "SELECT " + column +
                            " FROM blobs_parts JOIN blobs USING (blob_id) WHERE blob_name = '" + name +
                            "'");
}

TEST(SQLiteConnection, OpenModesNeverReplaceOrChangeAFile) {
  TempDir dir;
  const std::wstring missing = dir.WideFile("missing.db");
  EXPECT_THROW(SQLiteConnection(missing, 0), SQLiteError);
  // The failed open must not have left an empty file behind, as a plain create-if-missing open
  // would.
  EXPECT_NE(access(dir.File("missing.db").c_str(), F_OK), 0);

  // Not a database: refused for reading and for writing, and left as it was.
  const std::string garbage(4096, 'g');
  WriteFileBytes(dir.File("garbage"), garbage);
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    // Caught by hand because EXPECT_THROW would check the type but not the code.
    try {
      SQLiteConnection connection(dir.WideFile("garbage"), mode);
      ADD_FAILURE() << "opened";
    } catch (const SQLiteError& error) {
      EXPECT_EQ(error.Code, SQLITE_NOTADB);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("garbage")), garbage);
  }

  // A database opened for reading cannot be written through, and its bytes stay.
  const std::wstring path = dir.WideFile("store.db");
  {
    // Writer and connection end with this block, so the bytes taken next are those of a closed
    // database.
    SQLiteWriter writer(Open(path));
    writer.WriteBlob("a", Bytes("content"), {});
  }
  const std::string before = ReadFileBytes(dir.File("store.db"));
  {
    auto reader = Open(path, 0);
    EXPECT_EQ(SQLiteReader(reader).LoadBlob("a", {}), Bytes("content"));
    // The refusal must come from the connection itself, so it is tried both with plain SQL and
    // through the writer.
    EXPECT_THROW(reader->CreateStatement()->Execute("DELETE FROM blobs"), SQLiteError);
    EXPECT_THROW(SQLiteWriter(reader).WriteBlob("b", Bytes("x"), {}), SQLiteError);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("store.db")), before);

  // The same modes against file permissions: a file without write permission still opens for
  // reading, while mode 2 must fail at the open and not at some later write.
  chmod(dir.File("store.db").c_str(), 0444);
  if (access(dir.File("store.db").c_str(), W_OK) != 0) {  // not when running as root
    EXPECT_NO_THROW(SQLiteConnection(path, 0));
    EXPECT_THROW(SQLiteConnection(path, 2), SQLiteError);
  }
}

// Three transactions on one connection, ended by a commit, by a rollback and by destruction. Only
// the blob of the first may remain.
TEST(SQLiteConnection, TransactionsAndDestructionInsideOneRollBack) {
  TempDir dir;
  const std::wstring path = dir.WideFile("t.db");
  // Asks by path, so it counts what was committed to the file and not what a connection still has
  // pending.
  const auto count = [&] { return QueryInt(path, "SELECT COUNT(*) FROM blobs"); };
  {
    auto connection = Open(path);
    connection->CommitTransaction();  // none open: nothing happens
    connection->BeginTransaction(1 << 20, 65536);
    // The second begin joins the open transaction: the single commit below ends it, as the
    // InTransaction check shows. If begins were counted, that commit would leave one open.
    connection->BeginTransaction(0, 0);  // no nesting
    SQLiteWriter(connection).WriteBlob("kept", Bytes("1"), {});
    connection->CommitTransaction();
    EXPECT_FALSE(connection->InTransaction());
    connection->BeginTransaction(0, 0);
    SQLiteWriter(connection).WriteBlob("rolled back", Bytes("2"), {});
    connection->RollbackTransaction();
    connection->BeginTransaction(0, 0);
    SQLiteWriter(connection).WriteBlob("interrupted", Bytes("3"), {});
  }  // destroyed inside the transaction
  EXPECT_EQ(count(), 1);
  auto reader = Open(path, 0);
  EXPECT_EQ(SQLiteReader(reader).ListNames(), std::vector<std::string>{"kept"});
}

// A blob write that the disk refuses fails at once, but the library ends
// the transaction only when the blob is closed again: every later step, and
// the commit, fail with that write's failure (its code and the system's
// error number), which a caller reports, not with a rollback of no reason.
TEST(SQLiteConnection, ARefusedBlobWriteIsWhatEndsTheTransaction) {
  TempDir dir;
  auto connection = Open(dir.WideFile("refused.db"));
  connection->BeginTransaction(0, 0);
  // The blobs row is written by hand inside the transaction, with the fixed id 1 that the part row
  // refers to. Its absence at the end shows that the rollback took the earlier work too.
  connection->CreateStatement()->Execute(
      "INSERT INTO blobs (blob_id, blob_name, number_of_parts) VALUES (1, 'big', 1)");
  auto part = connection->CreateStatement();
  part->Prepare(
      "INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, is_blob_compressed, orig_size, "
      "blob_part_data) VALUES (1, 1, 8388608, 0, 8388608, ?)");
  // An incremental blob can overwrite bytes but not change the length, so the full 8 MiB (8388608,
  // as in the two size columns) is reserved here as zeros.
  part->BindZeroBlob(1, 8 << 20);
  part->Step(false);
  // Taken before anything else is inserted on this connection, as a later insert would change it.
  const int64_t rowId = sqlite3_last_insert_rowid(part->Handle());
  {
    // More bytes than the page cache holds: they go to the file as they
    // come, and the file may not grow beyond a mebibyte.
    const VyrSAX::testing::FileSizeLimit limit(1 << 20);
    // Declared after the limit, hence destroyed before it: the blob is closed, and the transaction
    // ended, while the file still may not grow.
    IncrementalBlob blob(part->HandleHolder(), "blobs_parts", "blob_part_data", rowId, true);
    const std::string piece(1 << 16, 'p');
    try {
      // 8 MiB in pieces of 64 KiB would be 128 writes; the limit of 1 MiB is worth only 16 of
      // them, so one must fail well before the loop ends.
      for (uint64_t at = 0; at < blob.Size(); at += piece.size()) blob.Write(at, piece.data(), piece.size());
      FAIL() << "the file took every byte";
    } catch (const SQLiteError& error) {
      ASSERT_EQ(error.Code, SQLITE_IOERR) << error.what();
      ASSERT_EQ(error.SystemError, EFBIG) << error.what();
      // The blob is still open here, so the transaction still stands; the same question after the
      // block gets the other answer.
      EXPECT_TRUE(connection->InTransaction());
    }
  }
  EXPECT_FALSE(connection->InTransaction());
  // Runs a call that must fail and checks that it reports the blob write's code and system error,
  // not an error of its own.
  const auto expectTheWritesFailure = [](const std::function<void()>& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << " passed";
    } catch (const SQLiteError& error) {
      EXPECT_EQ(error.Code, SQLITE_IOERR) << what << ": " << error.what();
      EXPECT_EQ(error.SystemError, EFBIG) << what << ": " << error.what();
    }
  };
  // Listing names would succeed on a healthy connection; it fails here only because the lost
  // transaction is remembered.
  expectTheWritesFailure([&] { SQLiteReader(connection).ListNames(); }, "a step");
  expectTheWritesFailure([&] { connection->CommitTransaction(); }, "the commit");
  EXPECT_EQ(QueryInt(dir.WideFile("refused.db"), "SELECT COUNT(*) FROM blobs"), 0);
}

TEST(SQLiteConnection, StepsAndBoundTextsThatOutliveTheCaller) {
  TempDir dir;
  auto connection = Open(dir.WideFile("s.db"));
  auto statement = connection->CreateStatement();
  statement->Prepare("SELECT blob_id FROM blobs");
  // Step returns whether there is a row. Its argument says that one is required: on the same empty
  // table, false gives a plain "no row" and true throws.
  EXPECT_FALSE(statement->Step(false));
  statement->Prepare("SELECT blob_id FROM blobs");
  EXPECT_THROW(statement->Step(true), SQLiteError);
  EXPECT_THROW(statement->Prepare("SELECT nothing FROM nowhere"), SQLiteError);

  auto insert = connection->CreateStatement();
  insert->Prepare("INSERT INTO blobs (blob_name, number_of_parts) VALUES (?, ?)");
  {
    // 64 characters are too many for the string's inline buffer in the common libraries, and
    // assigning the same length reuses the storage. A statement that kept only the pointer would
    // therefore see the X's, or freed memory once the block ends.
    std::string name(64, 'n');
    insert->BindText(1, name);
    name.assign(64, 'X');  // the statement must have its own copy
  }
  insert->BindInt(2, 1);
  EXPECT_FALSE(insert->Step(false));
  EXPECT_EQ(SQLiteReader(connection).ListNames(), std::vector<std::string>{std::string(64, 'n')});
}

TEST(SQLiteConnection, SchemaAsTheShellSeesIt) {
  if (!VyrSAX::testing::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 shell missing";
  TempDir dir;
  { SQLiteConnection connection(dir.WideFile("schema.db"), 2); }
  const std::string quoted = VyrSAX::testing::ShellQuote(dir.File("schema.db"));
  const std::string schema = VyrSAX::testing::CommandOutput("sqlite3 " + quoted + " .schema");
  // The statements are compared as text, since SQLite keeps a CREATE statement as it was written:
  // even a change of spacing in the schema fails here.
  for (const char* expected :
       {"CREATE TABLE blobs (blob_id INTEGER PRIMARY KEY, blob_name VARCHAR(128) NOT NULL UNIQUE, "
        "number_of_parts INT NOT NULL);",
        "CREATE TABLE blobs_parts (blob_part_id INTEGER PRIMARY KEY, blob_id INTEGER NOT NULL, "
        "blob_part_number INTEGER NOT NULL, blob_part_size INT NOT NULL, is_blob_compressed INT NOT "
        "NULL, orig_size INT, blob_part_data BLOB NOT NULL, FOREIGN KEY(blob_id) REFERENCES "
        "blobs(blob_id) ON DELETE CASCADE);",
        "CREATE INDEX idx1 ON blobs(blob_name);", "CREATE INDEX idx2 ON blobs_parts(blob_id);"}) {
    EXPECT_NE(schema.find(expected), std::string::npos) << expected << "\nin\n" << schema;
  }
  EXPECT_EQ(VyrSAX::testing::CommandOutput("sqlite3 " + quoted + " 'PRAGMA encoding'"), "UTF-8\n");
}

// Sizes are divided by the part size and rounded up, with one part for an empty blob. The default
// part is 943718400 bytes (900 MiB), so one byte more needs a second; 10 bytes in parts of 4 make
// 4 + 4 + 2, three parts.
TEST(SQLiteBlobStore, PartCountsAndCompressionLevels) {
  EXPECT_EQ(NumberOfParts(0), 1u);
  EXPECT_EQ(NumberOfParts(943718400), 1u);
  EXPECT_EQ(NumberOfParts(943718401), 2u);
  EXPECT_EQ(NumberOfParts(2 * kBlobPartSize + 1), 3u);
  EXPECT_EQ(NumberOfParts(10, 4), 3u);

  TempDir dir;
  SQLiteWriter writer(Open(dir.WideFile("c.db")));
  // The nearest values outside the range at either end; the ends themselves, -1 and 9, are
  // accepted below.
  for (int32_t level : {10, -2}) {
    try {
      writer.SetCompressionLevel(level);
      ADD_FAILURE() << level;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()),
                "Expected compression level in range from -1 to 9. Got " + std::to_string(level));
    }
  }
  EXPECT_NO_THROW(writer.SetCompressionLevel(-1));
  EXPECT_NO_THROW(writer.SetCompressionLevel(9));
}

// A blob, the level it is written at, and whether its part must end up compressed.
struct StoreRow {
  const char* label;
  int32_t level;
  BlobBytes data;
  bool compressed;
};

// The rows sit on the edges of the choice to compress: 100 bytes stay as they are and 101 are
// deflated, level 0 leaves even those alone, and data that deflating doesn't shrink is stored
// plain at level 9.
std::vector<StoreRow> StoreRows() {
  return {
      {"empty", 6, {}, false},
      {"100 equal bytes", 6, BlobBytes(100, 'a'), false},
      {"101 equal bytes", 6, BlobBytes(101, 'a'), true},
      {"101 equal bytes at level 0", 0, BlobBytes(101, 'a'), false},
      {"incompressible", 9, Bytes(TestBytes(5000, 7, false)), false},
      {"text", -1, Bytes(TestBytes(50000, 3, true)), true},
  };
}

TEST(SQLiteBlobStore, BlobsComeBackWithTheirPartColumns) {
  const std::vector<StoreRow> rows = StoreRows();
  TempDir dir;
  const std::wstring path = dir.WideFile("rows.db");
  auto connection = Open(path);
  SQLiteWriter writer(connection);
  SQLiteReader reader(connection);
  for (const StoreRow& row : rows) {
    SCOPED_TRACE(row.label);
    writer.SetCompressionLevel(row.level);
    writer.WriteBlob(row.label, row.data, {});
    EXPECT_EQ(reader.LoadBlob(row.label, {}), row.data);
    EXPECT_EQ(PartColumn(path, row.label, "is_blob_compressed"), row.compressed ? 1 : 0);
    EXPECT_EQ(PartColumn(path, row.label, "orig_size"), static_cast<int64_t>(row.data.size()));
    // The size column counts the stored bytes, so for a compressed part it differs from orig_size,
    // which counts the bytes before compression.
    EXPECT_EQ(PartColumn(path, row.label, "blob_part_size"),
              PartColumn(path, row.label, "length(blob_part_data)"));
    EXPECT_EQ(reader.GetSize(row.label, 0, true), static_cast<int64_t>(row.data.size()));
    EXPECT_TRUE(reader.Exists(row.label));
  }
  EXPECT_FALSE(writer.HasWriteFailed());
  EXPECT_FALSE(reader.Exists("nothing"));
  EXPECT_THROW(reader.LoadBlob("nothing", {}), SQLiteError);
}

TEST(SQLiteBlobStore, RewritesDeletesNamesAndReadFunctions) {
  TempDir dir;
  const std::wstring path = dir.WideFile("names.db");
  auto connection = Open(path);
  SQLiteWriter writer(connection);
  SQLiteReader reader(connection);
  EXPECT_TRUE(reader.ListNames().empty());
  writer.SetCompressionLevel(6);
  for (const char* name : {"blob_2", "blob_10", "b"}) writer.WriteBlob(name, Bytes(name), {});
  // Names come in text order, not in the order written nor by number: "blob_10" precedes "blob_2"
  // because '1' sorts before '2'.
  EXPECT_EQ(reader.ListNames(), (std::vector<std::string>{"b", "blob_10", "blob_2"}));

  writer.WriteBlob("b", BlobBytes(500, 'z'), {});
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs WHERE blob_name = 'b'"), 1);
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs_parts"), 3);  // the old part went with the old row
  EXPECT_EQ(reader.LoadBlob("b", {}), BlobBytes(500, 'z'));

  // A read function decrypts and authenticates what it is given: a
  // compressed part would pass around it, so it is refused as damage and
  // never handed to the function.
  int calls = 0;
  ReadFunction upper;
  // Check sees a part before Read does, so counting its calls tells whether the function was
  // consulted at all.
  upper.Check = [&calls](Encryption::IStoredContent& part, const PartPlace&) {
    ++calls;
    return part.Size();
  };
  upper.Read = [](Encryption::IStoredContent& part, const PartPlace&, signed char* out, uint64_t length) {
    // Start from the first byte, wherever an earlier look at the part left its position.
    part.Rewind();
    ASSERT_TRUE(part.Read(out, length));
    for (uint64_t i = 0; i < length; ++i) out[i] = static_cast<signed char>(std::toupper(out[i]));
  };
  try {
    // 500 equal bytes at level 6 are stored compressed, which makes "b" the case to refuse.
    reader.LoadBlob("b", upper);
    ADD_FAILURE() << "loaded";
  } catch (const SQLiteError& error) {
    EXPECT_EQ(error.Code, SQLITE_CORRUPT);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(reader.LoadBlob("blob_2", upper), Bytes("BLOB_2"));
  EXPECT_EQ(calls, 1);
  // An empty blob is written without its transform, so it is read without the function.
  writer.WriteBlob("empty", {}, [](BlobBytes& bytes, const PartPlace&) {
    bytes.assign(40, 'e');
    return false;
  });
  EXPECT_TRUE(reader.LoadBlob("empty", upper).empty());
  EXPECT_EQ(calls, 1);
  // Removed so that the part count at the end is about the first three names alone: three parts
  // less that of "b" leaves two.
  writer.DeleteBlob("empty");

  writer.DeleteBlob("b");
  // Deleting an unknown name is no error.
  writer.DeleteBlob("never stored");
  EXPECT_EQ(reader.ListNames(), (std::vector<std::string>{"blob_10", "blob_2"}));
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs_parts"), 2);
}

// Rows as WriteBlob writes them: a blob written as it comes is stored so.
TEST(SQLiteBlobStore, StreamedBlobsAreStoredAsWholeOnes) {
  const std::vector<StoreRow> rows = StoreRows();
  TempDir dir;
  const std::wstring path = dir.WideFile("streamed.db");
  auto connection = Open(path);
  SQLiteWriter writer(connection);
  SQLiteReader reader(connection);
  for (const StoreRow& row : rows) {
    SCOPED_TRACE(row.label);
    writer.SetCompressionLevel(row.level);
    // Both names are reused for each row, so from the second row on each write also replaces an
    // earlier blob, perhaps one stored the other way.
    writer.WriteBlob("whole", row.data, {});
    const auto stream = writer.OpenBlobStream("streamed", {});
    // Writes of 999 bytes match no boundary of the data: 50000 bytes take 50 full writes and one
    // of 50. The empty row makes no write at all, so Finish alone must store it.
    for (size_t at = 0; at < row.data.size(); at += 999) {
      stream->Write(row.data.data() + at, std::min<size_t>(999, row.data.size() - at));
    }
    stream->Finish();
    EXPECT_EQ(reader.LoadBlob("streamed", {}), row.data);
    for (const char* column : {"is_blob_compressed", "orig_size", "blob_part_size", "number_of_parts"}) {
      EXPECT_EQ(PartColumn(path, "streamed", column), PartColumn(path, "whole", column)) << column;
    }
  }
  EXPECT_FALSE(writer.HasWriteFailed());
}

// Cut into parts as WriteBlob cuts them, each transformed knowing its place
// among all of them, which only the end of the blob tells.
TEST(SQLiteBlobStore, StreamedBlobsAreCutIntoPartsWhereWholeOnesAre) {
  TempDir dir;
  const std::wstring path = dir.WideFile("parts.db");
  auto connection = Open(path);
  SQLiteWriter writer(connection);
  writer.SetPartSize(1 << 20);
  writer.SetCompressionLevel(-1);
  // 5 << 19 is 2.5 MiB; with 3 bytes more, the parts hold 1048576, 1048576 and 524291 bytes.
  const std::string text = TestBytes((5 << 19) + 3, 11, true);  // two full parts and a half
  const auto write = [&](const std::string& name, PartStreamTransform transform) {
    const auto stream = writer.OpenBlobStream(name, std::move(transform));
    // The whole text goes in with one write, so the cuts can come only from the part size.
    stream->Write(text.data(), text.size());
    stream->Finish();
  };
  write("deflated", {});
  std::vector<PartPlace> places;
  write("transformed", [&places](const PartPlace& place, uint64_t length, const Encryption::PieceSource& in,
                                 const Encryption::PieceSink& out) {
    places.push_back(place);
    std::string part;
    const uint8_t* piece = nullptr;
    // The source hands out the part piece by piece, and a length of 0 ends it.
    for (size_t n; (n = in(piece)) > 0;) part.append(reinterpret_cast<const char*>(piece), n);
    EXPECT_EQ(part.size(), length);
    // The brackets make the stored form two bytes longer than the part and mark where each part
    // begins and ends.
    const std::string stored = "<" + part + ">";
    out(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    // The value returned lands in is_blob_compressed, which is read back as 0 below.
    return false;
  });
  // Each part's stored form is made twice, to be counted, then into its row.
  ASSERT_EQ(places.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    // Each part comes twice in a row: calls 0 and 1 are part 1, calls 2 and 3 part 2, calls 4 and
    // 5 part 3.
    EXPECT_EQ(places[i].Number, i / 2 + 1);
    EXPECT_EQ(places[i].Count, 3u);
  }
  EXPECT_EQ(QueryInt(path, "SELECT number_of_parts FROM blobs WHERE blob_name = 'transformed'"), 3);
  auto statement = connection->CreateStatement();
  // Ordered by part number within each name, so that appending the parts as they come rebuilds the
  // text.
  statement->Prepare(
      "SELECT blob_name, blob_part_number, is_blob_compressed, orig_size, blob_part_data FROM blobs_parts JOIN blobs "
      "USING (blob_id) ORDER BY blob_name, blob_part_number");
  std::string deflated, transformed;
  while (statement->Step(false)) {
    const std::string name = statement->ColumnText(0);
    const int64_t number = statement->ColumnInt64(1);
    // Built with an explicit length, since deflated data may contain zero bytes.
    const std::string data(static_cast<const char*>(statement->ColumnBlob(4)),
                           static_cast<size_t>(statement->ColumnBytes(4)));
    // Part 1 starts at offset 0; substr cuts the last part short at the end of the text.
    const std::string part = text.substr(static_cast<size_t>(number - 1) << 20, size_t{1} << 20);
    // The original size leaves out the transform's two brackets.
    EXPECT_EQ(statement->ColumnInt64(3), static_cast<int64_t>(part.size())) << name << number;
    if (name == "transformed") {
      EXPECT_EQ(statement->ColumnInt64(2), 0);
      // A plain truth check keeps a failure from printing a mebibyte of text.
      EXPECT_TRUE(data == "<" + part + ">") << number;
      transformed += data.substr(1, data.size() - 2);
      continue;
    }
    EXPECT_EQ(statement->ColumnInt64(2), 1);
    std::string inflated(part.size(), '\0');
    ASSERT_TRUE(Crypto::UncompressBuffer(inflated.data(), static_cast<uint32_t>(inflated.size()), data.data(),
                                         data.size()));
    deflated += inflated;
  }
  EXPECT_TRUE(deflated == text);
  EXPECT_TRUE(transformed == text);
}

// One way to damage a store: SQL run on a database that holds a single blob in a single compressed
// part.
struct DamageRow {
  const char* label;
  const char* sql;
};

// Every damage is refused with SQLiteError; none reads or writes past a buffer.
TEST(SQLiteBlobStore, DamagedStoresAreRefused) {
  // Several rows keep the other columns consistent, so that one check alone can notice. The
  // truncated data has a matching size column and shows only when inflated; the duplicate part
  // agrees with a count of 2, so only its number betrays it; the huge original size is still below
  // the 943718400 bytes a part may hold.
  const DamageRow rows[] = {
      {"size column too large", "UPDATE blobs_parts SET blob_part_size = blob_part_size + 10"},
      {"size column too small", "UPDATE blobs_parts SET blob_part_size = blob_part_size - 10"},
      {"negative size", "UPDATE blobs_parts SET blob_part_size = -5"},
      {"truncated data", "UPDATE blobs_parts SET blob_part_data = substr(blob_part_data, 1, 20), "
                         "blob_part_size = 20"},
      {"original size one more", "UPDATE blobs_parts SET orig_size = orig_size + 1"},
      {"original size one less", "UPDATE blobs_parts SET orig_size = orig_size - 1"},
      {"original size huge", "UPDATE blobs_parts SET orig_size = 900000000"},
      {"original size missing", "UPDATE blobs_parts SET orig_size = NULL"},
      {"not deflated", "UPDATE blobs_parts SET blob_part_data = zeroblob(64), blob_part_size = 64"},
      {"missing part", "UPDATE blobs SET number_of_parts = 2"},
      {"no parts", "UPDATE blobs SET number_of_parts = 0"},
      {"duplicate part",
       "INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, is_blob_compressed, "
       "orig_size, blob_part_data) SELECT blob_id, 1, 3, 0, 3, x'414243' FROM blobs; "
       "UPDATE blobs SET number_of_parts = 2"},
      {"part numbered 2", "UPDATE blobs_parts SET blob_part_number = 2"},
  };
  // Text that deflates, as the damage to sizes and data is meant for a compressed part.
  const BlobBytes data = Bytes(TestBytes(20000, 5, true));
  for (const DamageRow& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::wstring path = dir.WideFile("damaged.db");
    {
      // Closed again before the damage is done, so the reader below starts from the file and not
      // from anything this connection held.
      SQLiteWriter writer(Open(path));
      writer.SetCompressionLevel(6);
      writer.WriteBlob("blob", data, {});
    }
    ExecuteSql(path, row.sql);
    // Outside the expectation on purpose: the damaged database still opens, and it is the load
    // that must refuse it.
    SQLiteReader reader(Open(path, 0));
    EXPECT_THROW(reader.LoadBlob("blob", {}), SQLiteError);
  }
}

}  // namespace
}  // namespace VyrSDK::FileIO::SQLite
