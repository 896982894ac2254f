// Saves in a process whose private temporary folder cannot be made (the
// system temporary folder takes no new folder, names no folder, holds a
// file where the root should be, or is read-only): a zip or plain-XML save,
// which stages its text and blobs there, fails with 535 naming the folder
// that could not be made and the system's reason, whatever the locale, and
// leaves the previous document; an SQLite save needs no such folder, also
// where the document's file system has no nameless files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;
using testing::DatabaseSaver;
using testing::Graph;
using testing::MakeGraph;
using testing::TempDir;
using testing::FolderNames;
using testing::LoadGraph;

constexpr const char* kDocument = "part.vorpex";

enum class Container { kZip, kSQLite, kXml };

// How the private temporary folder cannot be made.
enum class Folder {
  kProc,      // TMPDIR=/proc: the kernel makes no folder there
  kMissing,   // TMPDIR names no folder
  kTaken,     // a file where the root "VeltraneTempFiles-<uid>" should be
  kReadOnly,  // the root exists in a read-only file system: the process's own folder cannot be made
};

struct FolderRow {
  const char* label;
  Container container;
  uint32_t level;  // not for plain XML
  bool inPlace;    // straight into the target, no working file beside it
  Folder folder;
};

void PrintTo(const FolderRow& row, std::ostream* out) { *out << row.label; }

// A read-only file system over `folder` holding an empty folder `inside`,
// for the object's lifetime; Mounted() is false where this process may not
// mount.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder(const std::string& folder, const std::string& inside) : m_Folder(folder) {
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) return;
    m_Mounted = true;
    m_ReadOnly = ::mkdir((folder + "/" + inside).c_str(), 0700) == 0 &&
                 mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (m_Mounted) umount2(m_Folder.c_str(), MNT_DETACH);
  }
  bool ReadOnly() const { return m_ReadOnly; }

 private:
  std::string m_Folder;
  bool m_Mounted = false;
  bool m_ReadOnly = false;
};

// Saves `graph` at `path` as the row says; a failure's code and message go
// to `outcome`. 0 saved, 1 false, 2 a library error, 3 any other exception.
int SaveReporting(const FolderRow& row, const std::wstring& path, Graph& graph, const std::string& outcome) {
  std::shared_ptr<testing::TestDatabaseContext> context;
  if (row.container == Container::kSQLite) context = std::make_shared<testing::TestDatabaseContext>();
  try {
    DatabaseSaver writer(context);
    bool opened = false;
    if (row.container == Container::kXml) {
      opened = row.inPlace ? writer.Core().OpenXml(path) : writer.OpenXml(path);
    } else {
      opened = row.inPlace ? writer.OpenInPlace(path, row.level) : writer.OpenWithLevel(path, row.level, -1, false);
    }
    if (!opened) return 1;
    graph.Write(writer);
    return writer.FinishSimpleSave() ? 0 : 1;
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
    testing::WriteFileBytes(outcome, std::to_string(error.Code) + " " + WStringToUtf8(error.Message));
    return 2;
  } catch (const std::exception& error) {
    testing::WriteFileBytes(outcome, std::string("std::exception: ") + error.what());
    return 3;
  }
}

class WithoutATemporaryFolder : public ::testing::TestWithParam<FolderRow> {};

TEST_P(WithoutATemporaryFolder, ASaveFailsWith535NamingTheFolderAndTheReasonOrNeedsNone) {
  const FolderRow& row = GetParam();
  TempDir dir;
  TempDir temporary;
  TempDir reports;
  const std::wstring path = dir.WideFile(kDocument);
  const std::string root = "VeltraneTempFiles-" + std::to_string(::geteuid());
  // The system temporary folder the save is given, and the start of the
  // message that names what could not be made in it, before its reason.
  std::string system = temporary.Path();
  std::string expected;
  std::optional<ReadOnlyFolder> readOnly;
  switch (row.folder) {
    case Folder::kProc:
      system = "/proc";
      expected = "535 Couldn't write /proc/" + root + ": No such file or directory";
      break;
    case Folder::kMissing:
      system = temporary.File("missing");
      expected = "535 Couldn't write " + system + ": No such file or directory";
      break;
    case Folder::kTaken:
      std::ofstream(temporary.File(root)) << "not a folder";
      expected = "535 Couldn't write " + temporary.File(root) + ": Not a directory";
      break;
    case Folder::kReadOnly: {
      readOnly.emplace(temporary.Path(), root);
      if (!readOnly->ReadOnly()) GTEST_SKIP() << "no permission to mount a read-only file system";
      // This process's own folder is named after the program, its id and
      // its start: the id is the child's.
      const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
      expected = "535 Couldn't write " + temporary.File(root) + "/" + program + "_";
      break;
    }
  }
  const std::set<std::string> systemBefore = fs::is_directory(system) && row.folder != Folder::kProc
                                                 ? FolderNames(system)
                                                 : std::set<std::string>{};

  auto previous = MakeGraph(false);
  ASSERT_EQ(SaveReporting(row, path, *previous, reports.File("first")), 0)
      << testing::ReadFileBytes(reports.File("first"));
  auto next = MakeGraph(false);
  // Beyond what an SQLite save holds in memory: its blob spools to a file
  // beside the document, which has to be given a name there.
  next->Nodes[3]->Payload = testing::TestBytes(row.container == Container::kSQLite ? 6 << 20 : 5000, 9, false);
  const testing::ChildRun run = testing::RunInChild(
      [&] {
        ::setenv("TMPDIR", system.c_str(), 1);
        // The reason reads the same in every language.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
          if (std::setlocale(LC_MESSAGES, name) != nullptr) break;
        }
        return SaveReporting(row, path, *next, reports.File("outcome"));
      },
      {.NamelessFiles = row.container == Container::kSQLite});
  if (run.status == testing::kRefusalsNotTaken) GTEST_SKIP() << "the kernel takes no filter of calls here";
  const std::string outcome = testing::ReadFileBytes(reports.File("outcome"));

  if (row.container == Container::kSQLite) {
    ASSERT_EQ(run.status, 0) << outcome;
    testing::ExpectSameGraph(*next, *LoadGraph(path));
  } else {
    ASSERT_EQ(run.status, 2) << outcome;
    if (row.folder == Folder::kReadOnly) {
      EXPECT_TRUE(outcome.starts_with(expected) && outcome.ends_with(": Read-only file system")) << outcome;
    } else {
      EXPECT_EQ(outcome, expected);
    }
    // A plain-XML text written in place is the target itself: it is gone
    // by the time a blob asks for the folder.
    if (!(row.container == Container::kXml && row.inPlace)) testing::ExpectSameGraph(*previous, *LoadGraph(path));
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{kDocument});
  // Nothing was made where the folder could not be.
  if (row.folder != Folder::kProc) {
    EXPECT_EQ(fs::is_directory(system) ? FolderNames(system) : std::set<std::string>{}, systemBefore);
  }
  if (row.folder == Folder::kReadOnly) {
    EXPECT_TRUE(fs::is_empty(temporary.File(root)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, WithoutATemporaryFolder,
    ::testing::Values(
        FolderRow{"zip_level_0_proc", Container::kZip, 0, false, Folder::kProc},
        FolderRow{"zip_level_7_in_place_proc", Container::kZip, 7, true, Folder::kProc},
        FolderRow{"zip_level_0_in_place_missing", Container::kZip, 0, true, Folder::kMissing},
        FolderRow{"zip_level_7_taken", Container::kZip, 7, false, Folder::kTaken},
        FolderRow{"zip_level_1_read_only", Container::kZip, 1, false, Folder::kReadOnly},
        FolderRow{"xml_proc", Container::kXml, 0, false, Folder::kProc},
        FolderRow{"xml_in_place_taken", Container::kXml, 0, true, Folder::kTaken},
        FolderRow{"xml_missing", Container::kXml, 0, false, Folder::kMissing},
        FolderRow{"xml_read_only", Container::kXml, 0, false, Folder::kReadOnly},
        FolderRow{"sqlite_level_0_missing", Container::kSQLite, 0, false, Folder::kMissing},
        FolderRow{"sqlite_level_7_in_place_taken", Container::kSQLite, 7, true, Folder::kTaken},
        FolderRow{"sqlite_level_0_in_place_read_only", Container::kSQLite, 0, true, Folder::kReadOnly}),
    [](const auto& info) { return std::string(info.param.label); });

// Reads in a process whose private temporary folder cannot be made: the
// system temporary folder takes no new folder (TMPDIR=/proc), or the disk
// refuses the folder's holder count (a file-size limit below its 8 bytes).
// A plain-XML document without a blob needs no such folder and reads
// whole; one with a blob, which is decoded into a side file there, fails
// with 535 naming the folder and the system's reason.
enum class ReadRefusal { kProc, kCountCutShort };

struct ReadRow {
  const char* label;
  bool blobs;
  ReadRefusal refusal;
};

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.label; }

class ReadWithoutATemporaryFolder : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadWithoutATemporaryFolder, NeedsNoneWithoutABlobAndFailsWith535WithOne) {
  const ReadRow& row = GetParam();
  TempDir dir;
  TempDir temporary;
  TempDir reports;
  const std::wstring path = dir.WideFile(kDocument);
  const std::string root = "VeltraneTempFiles-" + std::to_string(::geteuid());
  auto graph = MakeGraph(false);
  if (!row.blobs) {
    for (auto& node : graph->Nodes) {
      node->HasPayload = false;
      node->Flags.clear();
      node->Payload.clear();
    }
  }
  {
    SAXWriter writer;
    ASSERT_TRUE(writer.OpenXml(path));
    graph->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  const std::string system = row.refusal == ReadRefusal::kProc ? std::string("/proc") : temporary.Path();
  const testing::ChildRun run = testing::RunInChild([&] {
    ::setenv("TMPDIR", system.c_str(), 1);
    std::string outcome = "read";
    std::unique_ptr<Graph> read;
    {
      std::optional<testing::FileSizeLimit> limit;
      if (row.refusal == ReadRefusal::kCountCutShort) limit.emplace(4);
      try {
        read = LoadGraph(path);
      } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
        outcome = std::to_string(error.Code) + " " + WStringToUtf8(error.Message);
      } catch (const std::exception& error) {
        outcome = std::string("std::exception: ") + error.what();
      }
    }
    testing::WriteFileBytes(reports.File("outcome"), outcome);
    if (read == nullptr) return 2;
    testing::ExpectSameGraph(*graph, *read);
    return ::testing::Test::HasFailure() ? 3 : 0;
  });
  const std::string outcome = testing::ReadFileBytes(reports.File("outcome"));
  if (!row.blobs) {
    EXPECT_EQ(run.status, 0) << outcome;
  } else if (row.refusal == ReadRefusal::kProc) {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(outcome, "535 Couldn't write /proc/" + root + ": No such file or directory");
  } else {
    // The process's own folder, named after the child, which it could not
    // count itself a holder of.
    const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(outcome.starts_with("535 Couldn't write " + temporary.File(root) + "/" + program + "_") &&
                outcome.ends_with(": File too large"))
        << outcome;
  }
  // Nothing was left where the folder could not be made.
  if (row.refusal == ReadRefusal::kCountCutShort) {
    EXPECT_TRUE(!fs::exists(temporary.File(root)) || fs::is_empty(temporary.File(root)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadWithoutATemporaryFolder,
    ::testing::Values(ReadRow{"xml_without_blobs_proc", false, ReadRefusal::kProc},
                      ReadRow{"xml_without_blobs_count_cut_short", false, ReadRefusal::kCountCutShort},
                      ReadRow{"xml_with_blobs_proc", true, ReadRefusal::kProc},
                      ReadRow{"xml_with_blobs_count_cut_short", true, ReadRefusal::kCountCutShort}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VyrSAX
