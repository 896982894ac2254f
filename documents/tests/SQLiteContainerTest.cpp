/*
 * Saves graphs as documents held in SQLite databases, loads them back, and checks what was stored,
 * what a failed save leaves behind and how damaged files are refused. Save and Load go through the
 * writer and reader, while StoredNames and StoredBlob open the same file on a connection of their
 * own and so see what has been committed. Besides the graph's blobs a document has two reserved
 * entries: header.xml with the text and blob_0000 with the encryption level. A save has to be
 * finished or destroyed before the file is looked at, since its changes are not settled until
 * then.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents/Encryption.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SQLiteBlobStore.h"
#include "documents/SQLiteContainer.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
namespace Enc = VyrSDK::FileIO::Encryption;
using VyrSDK::FileIO::SQLite::SQLiteConnection;
using VyrSDK::FileIO::SQLite::SQLiteError;
using VyrSDK::FileIO::SQLite::SQLiteReader;
using testing::DatabaseSaver;
using testing::ExecuteSql;
using testing::Graph;
using testing::MakeGraph;
using testing::QueryInt;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestDatabaseContext;

// Each call makes a new context, so the Requests a test reads from it come from the saves or loads
// it was passed to and from no earlier ones.
std::shared_ptr<TestDatabaseContext> Context(bool async, uint64_t memoryLimit = 0) {
  auto context = std::make_shared<TestDatabaseContext>();
  context->Async = async;
  context->MemoryLimit = memoryLimit;
  return context;
}

// Saves in place, over whatever document is at `path`. The names in `keep` have to be passed on
// after the open, which makes the container, and before the finish, which deletes stored blobs
// that were neither written nor kept. False means that the open or the finish failed; exceptions
// pass through to the test.
bool Save(const std::wstring& path, Graph& graph, uint32_t level,
          std::shared_ptr<TestDatabaseContext> context, const std::vector<std::string>& keep = {}) {
  DatabaseSaver saver(std::move(context));
  if (!saver.OpenInPlace(path, level)) return false;
  for (const std::string& name : keep) saver.Core().GetContainer()->KeepBlob(name);
  graph.Write(saver);
  return saver.FinishSimpleSave();
}

// `level` is set only once Read has returned, so callers start it at -1 to tell a level that was
// never reported from level 0.
std::unique_ptr<Graph> Load(const std::wstring& path, int* level = nullptr) {
  auto graph = std::make_unique<Graph>();
  SAXReader reader;
  reader.Read(path, graph.get());
  if (level != nullptr) *level = reader.GetDecryptionLevel();
  return graph;
}

std::vector<std::string> StoredNames(const std::wstring& path) {
  return SQLiteReader(std::make_shared<SQLiteConnection>(path, 0)).ListNames();
}

// Loads with an empty transform, so the bytes come back as the save stored them: above level 0 the
// document's text is still encrypted here.
std::string StoredBlob(const std::wstring& path, const std::string& name) {
  const auto bytes =
      SQLiteReader(std::make_shared<SQLiteConnection>(path, 0)).LoadBlob(name, {});
  return std::string(bytes.begin(), bytes.end());
}

struct LevelRow {
  const char* label;
  uint32_t level;
  bool async;
  uint64_t memoryLimit;
};

class SQLiteDocument : public ::testing::TestWithParam<LevelRow> {};

// Takes one graph through a save and a load at the row's level, then looks at the raw storage,
// because a round trip alone would also succeed if nothing had been encrypted.
TEST_P(SQLiteDocument, SavedGraphLoadsBackAtItsLevel) {
  const LevelRow row = GetParam();
  TempDir dir;
  const std::wstring path = dir.WideFile("doc.db");
  auto graph = MakeGraph(true);
  auto context = Context(row.async, row.memoryLimit);
  ASSERT_TRUE(Save(path, *graph, row.level, context));
  ASSERT_FALSE(context->Requests.empty());
  // The save asks the context for a connection in mode 2, the one that may write; a reader asks
  // with 0.
  EXPECT_EQ(context->Requests.back().second, 2);

  int level = -1;
  auto loaded = Load(path, &level);
  testing::ExpectSameGraph(*graph, *loaded);
  EXPECT_EQ(level, static_cast<int>(row.level));
  EXPECT_EQ(StoredNames(path),
            (std::vector<std::string>{"blob_0", "blob_0000", "blob_1", "blob_2", "header.xml"}));
  const std::string header = StoredBlob(path, "blob_0000");
  ASSERT_GE(header.size(), 4u);
  // The level comes first in the header and fits one byte: level 7 is stored as 07 00 00 00.
  EXPECT_EQ(static_cast<uint8_t>(header[0]), row.level);
  // Above level 0 neither the text nor (at level 7) the blobs are stored in clear.
  const std::string text = StoredBlob(path, "header.xml");
  // Looks for the word as UTF-8 and as UTF-16 with the low byte first. The length of 11 (6 letters
  // and the 5 zeros between them) has to be given, since a string built from the literal alone
  // would end at its first zero.
  const bool clearText = text.find(WStringToUtf8(L"Weight")) != std::string::npos ||
                         text.find(std::string("W\0e\0i\0g\0h\0t", 11)) != std::string::npos;
  EXPECT_EQ(clearText, row.level == 0);
  if (row.level == 7) {
    EXPECT_EQ(StoredBlob(path, "blob_2").find("xyz"), std::string::npos);
  }
}

// Each level is saved with and without the pool. The tight budget of 1 byte is smaller than any
// blob that has content, so that save must get through although its blobs exceed the limit.
INSTANTIATE_TEST_SUITE_P(
    Levels, SQLiteDocument,
    ::testing::Values(LevelRow{"level0_async", 0, true, 0}, LevelRow{"level0_sync", 0, false, 0},
                      LevelRow{"level1_async_tight_budget", 1, true, 1},
                      LevelRow{"level1_sync", 1, false, 0}, LevelRow{"level7_async", 7, true, 0},
                      LevelRow{"level7_sync", 7, false, 0}),
    [](const ::testing::TestParamInfo<LevelRow>& info) { return std::string(info.param.label); });

TEST(SQLiteDocumentSave, ResaveKeepsWrittenAndKeptBlobsAndDeletesTheRest) {
  TempDir dir;
  const std::wstring path = dir.WideFile("resave.db");
  auto first = MakeGraph(false);
  first->Nodes[0]->BlobName = "alpha";
  first->Nodes[1]->BlobName = "beta";
  first->Nodes[3]->BlobName = "delta";
  ASSERT_TRUE(Save(path, *first, 1, Context(true)));
  EXPECT_EQ(StoredNames(path),
            (std::vector<std::string>{"alpha", "beta", "blob_0000", "delta", "header.xml"}));
  const std::string betaBefore = StoredBlob(path, "beta");

  auto second = MakeGraph(false);
  second->Nodes[0]->BlobName = "alpha";
  second->Nodes[0]->Payload = "changed";
  // Without their payloads these nodes write no blob in the second save: beta then survives only
  // through the keep list, and delta, which is not on it, goes.
  for (int i : {1, 3}) {
    second->Nodes[i]->HasPayload = false;
    second->Nodes[i]->Flags.clear();
    second->Nodes[i]->Payload.clear();
  }
  ASSERT_TRUE(Save(path, *second, 0, Context(false), {"beta"}));
  EXPECT_EQ(StoredNames(path), (std::vector<std::string>{"alpha", "beta", "blob_0000", "header.xml"}));
  // The first save was at level 1 and this one is at level 0, yet the kept blob has the same
  // bytes: keeping leaves the storage alone and does not encode it anew.
  EXPECT_EQ(StoredBlob(path, "beta"), betaBefore);
  int level = -1;
  testing::ExpectSameGraph(*second, *Load(path, &level));
  EXPECT_EQ(level, 0);
  // One part for each of the 4 names left, so the parts of delta and of the former alpha went with
  // their blobs.
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs_parts"), 4);
}

TEST(SQLiteDocumentSave, BlobNamesOfOneSave) {
  TempDir dir;
  const std::wstring path = dir.WideFile("names.db");
  {
    SQLiteConnection connection(path, 2);
    VyrSDK::FileIO::SQLite::SQLiteWriter writer(std::make_shared<SQLiteConnection>(path, 2));
    // Three empty blobs stand for an earlier document, so the writer below finds names that are
    // already taken.
    for (const char* name : {"blob_0", "blob_1", "header.xml"}) writer.WriteBlob(name, {}, {});
  }
  std::shared_ptr<ISAXEncryptor> level0(Enc::CreateEncryptor(0));
  Database::MSAXWriterDBImp writer(level0, -1, 1, Context(true));
  ASSERT_TRUE(writer.Open(path));
  EXPECT_TRUE(writer.HasBlob("blob_1"));
  EXPECT_FALSE(writer.HasBlob("blob_7"));
  // Takes ownership of the blob, writes 3 bytes to it and closes it. The offset it returns is
  // where those bytes begin in their storage, so a second blob in the same storage starts at 3.
  const auto nameOf = [](ISAXBlobWrite* blob) {
    std::unique_ptr<ISAXBlobWrite> owned(blob);
    owned->GetStream()->Write("abc", 3);
    owned->Close();
    return std::make_pair(owned->GetName(), owned->GetOffset());
  };
  // "header.xml" is the last stored name: numbering starts at 1, 1 is taken.
  EXPECT_EQ(nameOf(writer.CreateBlob()), std::make_pair(std::string("blob_2"), 0u));
  // Asking for the name of the latest storage adds to it, so the offset is 3. The next line asks
  // for a different name, which ends blob_2 and starts a storage at 0.
  EXPECT_EQ(nameOf(writer.CreateBlob("blob_2")), std::make_pair(std::string("blob_2"), 3u));
  EXPECT_EQ(nameOf(writer.CreateBlob("other")), std::make_pair(std::string("other"), 0u));
  // Committed in this save already, or reserved: a second storage would move earlier references.
  for (const char* name : {"blob_2", "header.xml", "blob_0000", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(writer.CreateBlob(name), nullptr);
  }
  // The refused requests used up no number: blob_3 follows blob_2.
  EXPECT_EQ(nameOf(writer.CreateBlob()), std::make_pair(std::string("blob_3"), 0u));
  // Of the earlier names only blob_0 is kept. Nothing writes or keeps blob_1, so Close deletes it
  // and it is absent from the list below.
  EXPECT_TRUE(writer.KeepBlob("blob_0"));
  EXPECT_THROW(writer.GetEncryptor(), std::logic_error);
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(StoredNames(path), (std::vector<std::string>{"blob_0", "blob_0000", "blob_2", "blob_3",
                                                          "header.xml", "other"}));
  EXPECT_EQ(StoredBlob(path, "blob_2"), "abcabc");
}

// An encryptor whose in-place encryption refuses.
class RefusingEncryptor : public Enc::MSAXEncryptorDummy {
 public:
  // Refuses by returning false, not by throwing, and the save reports it the same way:
  // FinishSimpleSave returns false.
  bool EncryptInPlace(void*, size_t) override { return false; }
};

// A level-7 encryptor that encrypts whole texts but refuses content handed
// over piece by piece, as a blob too big to be held is.
class RefusingPiecesEncryptor : public Enc::MSAXEncryptorAES {
 public:
  bool TransformEntryPieces(uint64_t, const Enc::PieceSource&, const Enc::PieceSink&, const std::string&) override {
    return false;
  }
};

struct FailureRow {
  const char* label;
  bool async;
  // 0: a refused blob insert, 1: refused encryption, 2: writer abandoned, 3:
  // a streamed blob's part refused as it is stored
  int how;
};

class SQLiteInterruptedSave : public ::testing::TestWithParam<FailureRow> {};

// Stores a document, makes a second save over it fail in the way the row asks, and checks that the
// first is still there, both by its stored names and by loading it.
TEST_P(SQLiteInterruptedSave, LeavesThePreviousDocument) {
  const FailureRow row = GetParam();
  TempDir dir;
  const std::wstring path = dir.WideFile("kept.db");
  auto first = MakeGraph(false);
  ASSERT_TRUE(Save(path, *first, 0, Context(true)));
  // The trigger is part of the database, so it is still there for the second save, whose
  // connection is another one. It stops only the blob named poison, and its message comes back as
  // the text of the SQLiteError.
  ExecuteSql(path, "CREATE TRIGGER refuse BEFORE INSERT ON blobs WHEN NEW.blob_name = 'poison' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<std::string> namesBefore = StoredNames(path);

  auto second = MakeGraph(false);
  // Sets the second graph apart from the first, so a partly stored second document could not pass
  // for the old one in the final comparison.
  second->Nodes[0]->Name = L"second";
  second->Nodes[0]->BlobName = "poison";
  {
    DatabaseSaver saver(Context(row.async));
    if (row.how == 1) {
      ASSERT_TRUE(saver.OpenInPlace(path, std::make_shared<RefusingEncryptor>()));
    } else if (row.how == 3) {
      ASSERT_TRUE(saver.OpenInPlace(path, std::make_shared<RefusingPiecesEncryptor>()));
    } else {
      ASSERT_TRUE(saver.OpenInPlace(path, 0));
    }
    // With a name the trigger ignores, the only thing that can stop the save is the cause the row
    // is about.
    if (row.how != 0) second->Nodes[0]->BlobName = "fine";
    // Beyond what a storage holds itself: the blob streams, and its part is
    // refused when the blob is stored.
    if (row.how == 3) second->Nodes[0]->Payload = testing::TestBytes(5 << 20, 3, false);
    // Expected to return in each case, with or without the pool: a refusal met on the way comes
    // out at FinishSimpleSave and not here.
    second->Write(saver);
    if (row.how == 0) {
      // The library's refusal is the error the save fails with.
      try {
        saver.FinishSimpleSave();
        ADD_FAILURE() << "saved";
      } catch (const SQLiteError& error) {
        EXPECT_STREQ(error.what(), "refused");
      }
    } else if (row.how == 1 || row.how == 3) {
      EXPECT_FALSE(saver.FinishSimpleSave());
    }
  }
  // Read after the block on purpose: in the abandoned rows nothing calls FinishSimpleSave, and it
  // is the saver's destructor that has to drop the changes.
  EXPECT_EQ(StoredNames(path), namesBefore);
  testing::ExpectSameGraph(*first, *Load(path));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SQLiteInterruptedSave,
    ::testing::Values(FailureRow{"refused_insert_async", true, 0},
                      FailureRow{"refused_insert_sync", false, 0},
                      FailureRow{"refused_encryption", true, 1},
                      FailureRow{"refused_streamed_part", true, 3},
                      FailureRow{"refused_streamed_part_sync", false, 3},
                      FailureRow{"abandoned_async", true, 2}, FailureRow{"abandoned_sync", false, 2}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.label); });

struct BrokenRow {
  const char* label;
  const char* sql;
  int expected;  // 0 MParse, 1 MDecrypt, 2 MDecryptUnknownLevel
};

// Reading never changes the file, whatever it holds.
TEST(SQLiteDocumentLoad, DamagedDocumentsAreRefusedWithoutChangingTheFile) {
  // Each statement damages one thing. The truncated part also has its recorded size set to 30, so
  // size and data agree and the cut has to be noticed otherwise, while the wrong part size leaves
  // the data whole and puts only the number off by one. A level header of 2 bytes, or one naming a
  // level that doesn't fit the text, counts as a decryption error and not as a parse error.
  const BrokenRow rows[] = {
      {"no document", "DELETE FROM blobs WHERE blob_name = 'header.xml'", 0},
      {"no level header", "DELETE FROM blobs WHERE blob_name = 'blob_0000'", 0},
      {"truncated document part",
       "UPDATE blobs_parts SET blob_part_data = substr(blob_part_data, 1, 30), blob_part_size = 30 "
       "WHERE blob_id = (SELECT blob_id FROM blobs WHERE blob_name = 'header.xml')",
       0},
      {"wrong part size",
       "UPDATE blobs_parts SET blob_part_size = blob_part_size + 1 WHERE blob_id = "
       "(SELECT blob_id FROM blobs WHERE blob_name = 'blob_0')",
       0},
      {"missing blob", "DELETE FROM blobs WHERE blob_name = 'blob_2'", 0},
      {"another application's database", "DROP TABLE blobs_parts; CREATE TABLE other (x)", 0},
      {"short level header",
       "UPDATE blobs_parts SET blob_part_data = x'0000', blob_part_size = 2, orig_size = 2 WHERE "
       "blob_id = (SELECT blob_id FROM blobs WHERE blob_name = 'blob_0000')",
       1},
      {"unknown level",
       "UPDATE blobs_parts SET blob_part_data = x'08000000', blob_part_size = 4, orig_size = 4 "
       "WHERE blob_id = "
       "(SELECT blob_id FROM blobs WHERE blob_name = 'blob_0000')",
       2},
      {"level 7 header over a level 1 text",
       "UPDATE blobs_parts SET blob_part_data = x'07000000', blob_part_size = 4, orig_size = 4 "
       "WHERE blob_id = (SELECT blob_id FROM blobs WHERE blob_name = 'blob_0000')",
       1},
  };
  for (const BrokenRow& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::wstring path = dir.WideFile("broken.db");
    auto graph = MakeGraph(false);
    ASSERT_TRUE(Save(path, *graph, 1, Context(true)));
    ExecuteSql(path, row.sql);
    // From here on the file has no write permission, so a load has to manage without it. The bytes
    // to compare with are taken after the damage is done.
    chmod(dir.File("broken.db").c_str(), 0444);
    const std::string before = ReadFileBytes(dir.File("broken.db"));
    try {
      Load(path);
      ADD_FAILURE() << "loaded";
    } catch (const E::MParse&) {
      EXPECT_EQ(row.expected, 0);
    } catch (const E::MDecryptUnknownLevel&) {
      EXPECT_EQ(row.expected, 2);
    } catch (const E::MDecrypt&) {
      EXPECT_EQ(row.expected, 1);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("broken.db")), before);
    EXPECT_EQ(testing::ReadFileBytes(dir.File("broken.db-journal")), "");
  }
}

TEST(SQLiteDocumentLoad, ReaderAsksTheContextAndReportsItsLevel) {
  TempDir dir;
  const std::wstring path = dir.WideFile("ctx.db");
  auto graph = MakeGraph(false);
  ASSERT_TRUE(Save(path, *graph, 7, Context(false)));
  auto context = Context(false);
  auto loaded = std::make_unique<Graph>();
  SAXReader reader;
  reader.SetContext(context);
  std::wstring name;
  reader.Read(path, loaded.get());
  testing::ExpectSameGraph(*graph, *loaded);
  ASSERT_EQ(context->Requests.size(), 1u);
  // One request for the whole load, with the document's path and mode 0, so reading does not ask
  // for write access.
  EXPECT_EQ(context->Requests[0], std::make_pair(path, 0));
  EXPECT_EQ(reader.GetDecryptionLevel(), 7);
  EXPECT_FALSE(reader.GetLevelName(name));
  EXPECT_EQ(name, L"Invalid");
  reader.GetFilePath(name);
  // The variable still held "Invalid" from the call before, so the empty text shows that
  // GetFilePath overwrote it.
  EXPECT_EQ(name, L"");
  EXPECT_THROW(reader.GetDecryptor(), std::logic_error);

  ASSERT_TRUE(Save(path, *graph, 1, Context(true)));
  // The same reader reads again after a save at another level: its level and level name must
  // follow the latest document and not stay at 7.
  reader.Read(path, loaded.get());
  EXPECT_EQ(reader.GetDecryptionLevel(), 1);
  EXPECT_TRUE(reader.GetLevelName(name));
  EXPECT_EQ(name, L"Veltrane 32 Bit");
}

TEST(SQLiteDocumentSave, ThroughTheSimpleSaveFront) {
  if (!testing::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 shell missing";
  TempDir dir;
  const std::wstring path = dir.WideFile("front.db");
  auto graph = MakeGraph(true);
  // The second round saves over the document of the first, so the checks below also show that a
  // repeated save leaves no doubled rows.
  for (int round = 0; round < 2; ++round) {
    SAXWriter writer(Context(true));
    ASSERT_TRUE(writer.OpenWithLevel(path, 1, -1, false));
    graph->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  testing::ExpectSameGraph(*graph, *Load(path));
  const std::string quoted = testing::ShellQuote(dir.File("front.db"));
  // The sqlite3 shell opens the file independently of the classes under test, so a fault shared by
  // the writer and the reader would still show here.
  EXPECT_EQ(testing::CommandOutput("sqlite3 " + quoted + " 'PRAGMA integrity_check'"), "ok\n");
  EXPECT_EQ(testing::CommandOutput("sqlite3 " + quoted +
                                   " 'SELECT blob_name, number_of_parts FROM blobs ORDER BY blob_name'"),
            "blob_0|1\nblob_0000|1\nblob_1|1\nblob_2|1\nheader.xml|1\n");
}

}  // namespace
}  // namespace VyrSAX
