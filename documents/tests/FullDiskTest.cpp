// Saves that run out of disk, in a zip, an SQLite and a plain-XML container: the save
// fails saying so, with the system's text for it whatever the locale and
// naming the file it could not write; the previous document loads, no
// working file or journal stays behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <clocale>
#include <filesystem>
#include <set>

#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteConnection.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;
using VyrSDK::FileIO::SQLite::SQLiteError;
using testing::FileSizeLimit;
using testing::Graph;
using testing::MakeGraph;
using testing::TempDir;
using testing::FolderNames;
using testing::LoadGraph;

// A file system of `bytes` mounted over the folder for the object's
// lifetime; Mounted() is false where this process may not mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes) : m_Folder(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_Mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_Mounted) umount2(m_Folder.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_Mounted; }

 private:
  std::string m_Folder;
  bool m_Mounted = false;
};

enum class Limit { kSmallDisk, kFileSize };
enum class Container { kZip, kSQLite, kXml };

struct FullRow {
  const char* label;
  Limit limit;
  Container container;
  bool inPlace;  // straight into the database, as an application with its own context saves
  bool async;
  size_t payload = 0;  // bytes of the blob that meets the limit; 0: three times the room
  size_t room = 3 << 20;  // the disk's size or the file size limit
  uint32_t level = 1;
};

void PrintTo(const FullRow& row, std::ostream* out) { *out << row.label; }

// Messages of the system in another language, where that locale exists.
class GermanMessages {
 public:
  GermanMessages() : m_Previous(std::setlocale(LC_MESSAGES, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_MESSAGES, name) != nullptr) return;
    }
  }
  ~GermanMessages() { std::setlocale(LC_MESSAGES, m_Previous.c_str()); }

 private:
  std::string m_Previous;
};

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

class FullDisk : public ::testing::TestWithParam<FullRow> {};

TEST_P(FullDisk, SaveFailsSayingSoAndThePreviousDocumentLoads) {
  const FullRow row = GetParam();
  TempDir dir;
  const size_t kRoom = row.room;
  std::optional<SmallDisk> disk;
  if (row.limit == Limit::kSmallDisk) {
    disk.emplace(dir.Path(), kRoom);
    if (!disk->Mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  }
  const std::wstring path = dir.WideFile("part.vorpex");
  std::shared_ptr<testing::TestDatabaseContext> context;
  if (row.container == Container::kSQLite) {
    context = std::make_shared<testing::TestDatabaseContext>();
    context->Async = row.async;
  }
  const bool xml = row.container == Container::kXml;
  const auto open = [&](SAXWriter& writer) {
    return xml ? writer.OpenXml(path) : writer.OpenWithLevel(path, row.level, -1, false);
  };
  auto previous = MakeGraph(false);
  {
    SAXWriter writer(context);
    ASSERT_TRUE(open(writer));
    previous->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }

  // Random bytes: they do not compress below the room there is.
  auto next = MakeGraph(false);
  next->Nodes[0]->Payload = testing::TestBytes(row.payload != 0 ? row.payload : 3 * kRoom, 17, false);
  std::wstring error = L"saved";
  int32_t code = 0;
  {
    std::optional<FileSizeLimit> limit;
    if (row.limit == Limit::kFileSize) limit.emplace(kRoom);
    const GermanMessages german;
    testing::DatabaseSaver writer(context);
    const bool opened = row.inPlace ? writer.OpenInPlace(path, row.level) : open(writer);
    ASSERT_TRUE(opened);
    // The failure shows where the library meets it: a blob's bytes, a blob
    // name asked for, or the end of the save.
    try {
      next->Write(writer);
      if (!writer.FinishSimpleSave()) error = L"failed without an error";
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric& e) {
      error = e.Message;
      code = e.Code;
    } catch (const VyrSDK::FileIO::MZipArchiveError::MGeneric& e) {
      error = e.Message + L": " + e.Detail;
    } catch (const SQLiteError& e) {
      error = Utf8ToWString(e.what());
    }
  }
  EXPECT_EQ(code, 535) << WStringToUtf8(error);
  // A write the system cut short is a full disk to SQLite; one it refused
  // beyond the file size limit is too large a file.
  if (row.limit == Limit::kSmallDisk) {
    EXPECT_TRUE(Contains(error, L": No space left on device")) << WStringToUtf8(error);
  } else {
    EXPECT_TRUE(Contains(error, L": File too large") || Contains(error, L": No space left on device"))
        << WStringToUtf8(error);
  }
  // The file is the document's, or its working file beside it; a plain-XML
  // blob's side file under a file size limit is in the private working folder.
  EXPECT_TRUE(Contains(error, L"Couldn't write " + Utf8ToWString(dir.Path() + "/")) ||
              (xml && row.limit == Limit::kFileSize && Contains(error, L"Couldn't write /")))
      << WStringToUtf8(error);
  testing::ExpectSameGraph(*previous, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"part.vorpex"});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FullDisk,
    ::testing::Values(FullRow{"zip_small_disk", Limit::kSmallDisk, Container::kZip, false, false},
                      FullRow{"zip_file_size_limit", Limit::kFileSize, Container::kZip, false, false},
                      FullRow{"small_disk", Limit::kSmallDisk, Container::kSQLite, false, true},
                      FullRow{"small_disk_one_thread", Limit::kSmallDisk, Container::kSQLite, false, false},
                      FullRow{"small_disk_in_place", Limit::kSmallDisk, Container::kSQLite, true, true},
                      FullRow{"file_size_limit", Limit::kFileSize, Container::kSQLite, false, true},
                      FullRow{"file_size_limit_in_place", Limit::kFileSize, Container::kSQLite, true, false},
                      // A document a little larger than the limit: the limit meets the last writes.
                      FullRow{"file_size_limit_just_passed", Limit::kFileSize, Container::kSQLite, false, true,
                              (3 << 20) + (1 << 18)},
                      FullRow{"file_size_limit_just_passed_in_place", Limit::kFileSize, Container::kSQLite, true,
                              false, (3 << 20) + (1 << 18)},
                      FullRow{"file_size_limit_2_MiB_document_2_3_MB", Limit::kFileSize, Container::kSQLite, false,
                              true, 2300000, 2 << 20},
                      FullRow{"file_size_limit_2_MiB_document_2_6_MB", Limit::kFileSize, Container::kSQLite, false,
                              true, 2600000, 2 << 20},
                      FullRow{"file_size_limit_2_MiB_document_2_9_MB_in_place", Limit::kFileSize, Container::kSQLite,
                              true, false, 2900000, 2 << 20},
                      FullRow{"file_size_limit_2_MiB_document_2_1_MB_one_thread", Limit::kFileSize,
                              Container::kSQLite, false, false, 2100000, 2 << 20},
                      // Documents the library's page cache holds whole: the limit is
                      // met when the commit writes them.
                      FullRow{"file_size_limit_2_MiB_document_2_MiB_level_0_in_place", Limit::kFileSize,
                              Container::kSQLite, true, false, 2 << 20, 2 << 20, 0},
                      FullRow{"file_size_limit_2_MiB_document_2_MiB_level_7", Limit::kFileSize, Container::kSQLite,
                              false, true, 2 << 20, 2 << 20, 7},
                      FullRow{"file_size_limit_2_MiB_document_3_MiB_level_0", Limit::kFileSize, Container::kSQLite,
                              false, true, 3 << 20, 2 << 20, 0},
                      FullRow{"file_size_limit_2_MiB_document_3_MiB_level_7_in_place", Limit::kFileSize,
                              Container::kSQLite, true, false, 3 << 20, 2 << 20, 7},
                      FullRow{"file_size_limit_1_MiB_document_1_5_MB_level_0", Limit::kFileSize, Container::kSQLite,
                              false, false, 1500000, 1 << 20, 0},
                      FullRow{"file_size_limit_64_KiB_document_100_kB_level_7_in_place", Limit::kFileSize,
                              Container::kSQLite, true, true, 100000, 64 << 10, 7},
                      // A blob written as it comes meets the limit in its spool.
                      FullRow{"file_size_limit_2_MiB_document_8_MiB_level_0_in_place", Limit::kFileSize,
                              Container::kSQLite, true, true, 8 << 20, 2 << 20, 0},
                      FullRow{"file_size_limit_2_MiB_document_8_MiB_level_7", Limit::kFileSize, Container::kSQLite,
                              false, false, 8 << 20, 2 << 20, 7},
                      FullRow{"zip_file_size_limit_64_KiB_document_100_kB", Limit::kFileSize, Container::kZip, false,
                              false, 100000, 64 << 10},
                      FullRow{"xml_small_disk", Limit::kSmallDisk, Container::kXml, false, false},
                      FullRow{"xml_file_size_limit", Limit::kFileSize, Container::kXml, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct FilledRow {
  const char* label;
  // kSmallDisk: an empty disk of `room` bytes; kFileSize: files may not
  // grow beyond `room` bytes from the moment the save is finished on.
  Limit limit;
  bool inPlace;
  bool async;
  uint32_t level;
  size_t room;
};

void PrintTo(const FilledRow& row, std::ostream* out) { *out << row.label; }

class BlobFilledShortOfRoom : public ::testing::TestWithParam<FilledRow> {};

// The last blob of the document goes beyond what a blob is held in memory:
// it is spooled beside the document and stored as the save finishes, each
// part inserted at its size and then filled. A disk that refuses a write
// while the part is filled fails that write, and the library ends the
// save's transaction only when the part is closed again: the save still
// fails with 535, naming the file and the reason.
TEST_P(BlobFilledShortOfRoom, FailsWith535NamingTheFileAndTheReason) {
  const FilledRow row = GetParam();
  TempDir dir;
  std::optional<SmallDisk> disk;
  if (row.limit == Limit::kSmallDisk) {
    disk.emplace(dir.Path(), row.room);
    if (!disk->Mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  }
  const std::wstring path = dir.WideFile("part.vorpex");
  auto context = std::make_shared<testing::TestDatabaseContext>();
  context->Async = row.async;
  auto previous = MakeGraph(false);
  {
    SAXWriter writer(context);
    ASSERT_TRUE(writer.OpenWithLevel(path, row.level, -1, false));
    previous->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  auto next = MakeGraph(false);
  next->Nodes[3]->Payload = testing::TestBytes(6 << 20, 23, false);
  std::string outcome = "saved";
  {
    testing::DatabaseSaver writer(context);
    ASSERT_TRUE(row.inPlace ? writer.OpenInPlace(path, row.level) : writer.OpenWithLevel(path, row.level, -1, false));
    next->Write(writer);
    std::optional<FileSizeLimit> limit;
    if (row.limit == Limit::kFileSize) limit.emplace(row.room);
    try {
      if (!writer.FinishSimpleSave()) outcome = "failed without an error";
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric& e) {
      outcome = std::to_string(e.Code) + " " + WStringToUtf8(e.Message);
    } catch (const std::exception& e) {
      outcome = std::string("std::exception: ") + e.what();
    }
  }
  const std::string reason = row.limit == Limit::kSmallDisk ? ": No space left on device" : ": File too large";
  EXPECT_TRUE(outcome.starts_with("535 Couldn't write " + dir.Path() + "/")) << outcome;
  EXPECT_TRUE(outcome.ends_with(reason)) << outcome;
  testing::ExpectSameGraph(*previous, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"part.vorpex"});
}

INSTANTIATE_TEST_SUITE_P(
    Saves, BlobFilledShortOfRoom,
    ::testing::Values(
        // The part's row (6 MiB) is inserted, the library writing what its
        // page cache cannot hold (about 4.5 MiB of the file); the filling
        // meets the limit (refused there from 4.5 to 6 MiB).
        FilledRow{"file_size_limit_level_0", Limit::kFileSize, false, true, 0, 5 << 20},
        FilledRow{"file_size_limit_level_7_in_place", Limit::kFileSize, true, false, 7, 5 << 20},
        // The spool, the document and (through a working file) the previous
        // document: the filling meets the end of the disk from 10.5 to 12
        // MiB through a working file, from 9.5 to 11 MiB in place.
        FilledRow{"small_disk_level_0", Limit::kSmallDisk, false, true, 0, 11520 << 10},
        FilledRow{"small_disk_level_7_in_place_one_thread", Limit::kSmallDisk, true, false, 7, 10496 << 10}),
    [](const auto& info) { return std::string(info.param.label); });

struct RoomRow {
  const char* label;
  uint32_t level;
  bool inPlace;
  bool async;
};

void PrintTo(const RoomRow& row, std::ostream* out) { *out << row.label; }

class BigBlobRoom : public ::testing::TestWithParam<RoomRow> {};

// A blob too big to be held is spooled beside the document and stored from
// there: the disk needs room for the document and for the spool, once.
TEST_P(BigBlobRoom, TheDocumentAndOneSpoolOfItsBlobFit) {
  const RoomRow row = GetParam();
  constexpr size_t kBlob = 6 << 20;
  TempDir dir;
  // Random bytes, which do not deflate: the document holds the blob whole.
  // A few mebibytes short of room for a second copy of the blob.
  SmallDisk disk(dir.Path(), 2 * kBlob + (3 << 20));
  if (!disk.Mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  const std::wstring path = dir.WideFile("part.vorpex");
  auto context = std::make_shared<testing::TestDatabaseContext>();
  context->Async = row.async;
  auto graph = MakeGraph(false);
  graph->Nodes[0]->Payload = testing::TestBytes(kBlob, 29, false);
  {
    testing::DatabaseSaver writer(context);
    ASSERT_TRUE(row.inPlace ? writer.OpenInPlace(path, row.level) : writer.OpenWithLevel(path, row.level, -1, false));
    try {
      graph->Write(writer);
      ASSERT_TRUE(writer.FinishSimpleSave());
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric& e) {
      FAIL() << WStringToUtf8(e.Message);
    }
  }
  testing::ExpectSameGraph(*graph, *LoadGraph(path));
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"part.vorpex"});
}

INSTANTIATE_TEST_SUITE_P(
    Saves, BigBlobRoom,
    ::testing::Values(RoomRow{"level_0", 0, false, true}, RoomRow{"level_7", 7, false, false},
                      RoomRow{"level_0_in_place", 0, true, false}, RoomRow{"level_7_in_place", 7, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

struct FirstRow {
  const char* label;
  Limit limit;
  bool async;
  uint32_t level;
  size_t payload;  // random bytes of the document's one blob
  size_t room;     // the disk's size or the file size limit
};

void PrintTo(const FirstRow& row, std::ostream* out) { *out << row.label; }

class FirstSaveInPlace : public ::testing::TestWithParam<FirstRow> {};

// Where there was no document, a save straight into the database that the
// disk refuses leaves nothing at the name: not the database it made, not
// its journal, not a spool. It still says why it failed.
TEST_P(FirstSaveInPlace, ThatFailsLeavesNothingAtTheName) {
  const FirstRow row = GetParam();
  TempDir dir;
  std::optional<SmallDisk> disk;
  if (row.limit == Limit::kSmallDisk) {
    disk.emplace(dir.Path(), row.room);
    if (!disk->Mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  }
  const std::wstring path = dir.WideFile("d.db");
  auto context = std::make_shared<testing::TestDatabaseContext>();
  context->Async = row.async;
  auto graph = MakeGraph(false);
  graph->Nodes[0]->Payload = testing::TestBytes(row.payload, 31, false);
  std::string outcome = "saved";
  {
    std::optional<FileSizeLimit> limit;
    if (row.limit == Limit::kFileSize) limit.emplace(row.room);
    testing::DatabaseSaver writer(context);
    try {
      if (!writer.OpenInPlace(path, row.level)) {
        outcome = "not opened";
      } else {
        graph->Write(writer);
        if (!writer.FinishSimpleSave()) outcome = "failed without an error";
      }
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric& e) {
      outcome = std::to_string(e.Code) + " " + WStringToUtf8(e.Message);
    } catch (const std::exception& e) {
      outcome = std::string("std::exception: ") + e.what();
    }
  }
  const std::string reason = row.limit == Limit::kSmallDisk ? ": No space left on device" : ": File too large";
  EXPECT_TRUE(outcome.starts_with("535 Couldn't write " + dir.Path() + "/d.db")) << outcome;
  EXPECT_TRUE(outcome.ends_with(reason)) << outcome;
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FirstSaveInPlace,
    ::testing::Values(
        // A blob spooled beside the database: the spool and the database
        // do not both fit, the commit meets the end of the disk and leaves
        // its journal.
        FirstRow{"small_disk_6_MiB_blob_level_0", Limit::kSmallDisk, true, 0, 6 << 20, 11264 << 10},
        FirstRow{"small_disk_6_MiB_blob_level_7_one_thread", Limit::kSmallDisk, false, 7, 6 << 20, 11264 << 10},
        // A blob held in memory that the disk refuses as it is stored.
        FirstRow{"small_disk_3_MiB_blob_level_0", Limit::kSmallDisk, true, 0, 3 << 20, 2 << 20},
        FirstRow{"file_size_limit_2_MiB_document_3_MiB_level_0", Limit::kFileSize, true, 0, 3 << 20, 2 << 20},
        FirstRow{"file_size_limit_2_MiB_document_2_MiB_level_0_one_thread", Limit::kFileSize, false, 0, 2 << 20,
                 2 << 20},
        FirstRow{"file_size_limit_2_MiB_document_8_MiB_level_7", Limit::kFileSize, true, 7, 8 << 20, 2 << 20},
        FirstRow{"file_size_limit_64_KiB_document_100_kB_level_7", Limit::kFileSize, false, 7, 100000, 64 << 10},
        // Not even the new database's schema fits: the save fails as it opens.
        FirstRow{"file_size_limit_1_KiB_schema_refused", Limit::kFileSize, true, 0, 1000, 1 << 10}),
    [](const auto& info) { return std::string(info.param.label); });

struct ShortRow {
  const char* label;
  size_t blob;  // random bytes of the new document's one blob
  size_t room;  // the disk's size
};

void PrintTo(const ShortRow& row, std::ostream* out) { *out << row.label; }

class InPlaceShortOfRoom : public ::testing::TestWithParam<ShortRow> {};

// A big blob saved straight into an earlier document of 1 MiB on a disk
// just short of room: the library writes pages of the database before the
// disk refuses, and cannot play its journal back at once. The save has
// rolled back when it fails: the file alone, as a copy or a backup takes
// it, is the earlier document byte for byte, with no journal beside it.
TEST_P(InPlaceShortOfRoom, FailsAndLeavesTheEarlierDocumentByteForByte) {
  const ShortRow row = GetParam();
  TempDir dir;
  SmallDisk disk(dir.Path(), row.room);
  if (!disk.Mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  const std::wstring path = dir.WideFile("doc.vorpex");
  auto context = std::make_shared<testing::TestDatabaseContext>();
  auto earlier = MakeGraph(false);
  earlier->Nodes[0]->Payload = testing::TestBytes(1 << 20, 37, false);
  {
    testing::DatabaseSaver writer(context);
    ASSERT_TRUE(writer.OpenInPlace(path, 0));
    earlier->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  const std::string before = testing::ReadFileBytes(dir.File("doc.vorpex"));
  auto next = MakeGraph(false);
  next->Nodes[0]->Payload = testing::TestBytes(row.blob, 41, false);
  std::string outcome = "saved";
  {
    testing::DatabaseSaver writer(context);
    try {
      if (!writer.OpenInPlace(path, 0)) {
        outcome = "not opened";
      } else {
        next->Write(writer);
        if (!writer.FinishSimpleSave()) outcome = "failed without an error";
      }
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric& e) {
      outcome = std::to_string(e.Code) + " " + WStringToUtf8(e.Message);
    }
  }
  EXPECT_EQ(outcome, "535 Couldn't write " + dir.File("doc.vorpex") + ": No space left on device");
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"doc.vorpex"});
  const std::string after = testing::ReadFileBytes(dir.File("doc.vorpex"));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the document changed";
  TempDir copy;
  testing::WriteFileBytes(copy.File("doc.vorpex"), after);
  testing::ExpectSameGraph(*earlier, *LoadGraph(copy.WideFile("doc.vorpex")));
}

INSTANTIATE_TEST_SUITE_P(Saves, InPlaceShortOfRoom,
                         ::testing::Values(ShortRow{"blob_6_MiB_disk_8064_KiB", 6 << 20, 8064 << 10},
                                           ShortRow{"blob_6_MiB_disk_9088_KiB", 6 << 20, 9088 << 10},
                                           ShortRow{"blob_12_MiB_disk_12416_KiB", 12 << 20, 12416 << 10},
                                           ShortRow{"blob_12_MiB_disk_12800_KiB", 12 << 20, 12800 << 10}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
