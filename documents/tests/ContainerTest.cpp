/*
 * Saves documents through the zip, plain XML and SQLite container writers and reads the zip and
 * XML ones back, checking the content, the layout of the stored bytes and what stays on disk
 * afterwards. Most tests build a graph of nodes, write it through a SAXWriter, finish the save and
 * load it into a second graph for comparison. Others drive a container writer directly or feed the
 * reader hand-made files. The save tests also watch the target's folder and the process's working
 * folder, since a failed save must leave the previous file as it was. Small encryptors defined
 * here prove which transform path a container takes.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/SQLiteContainer.h"
#include "documents/TextConversion.h"
#include "documents/XMLContainer.h"
#include "documents/ZipArchive.h"
#include "documents/ZipContainer.h"
#include "documents/detail/TemporaryFolder.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/GraphTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
namespace Enc = VyrSDK::FileIO::Encryption;
namespace fs = std::filesystem;
using testing::Graph;
using testing::MakeGraph;
using testing::Node;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestBytes;
using testing::WriteFileBytes;
using testing::LoadGraph;

enum class Container { kZip, kXmlFile, kXmlStream };

// The alternative flag selects the "QZ" signature instead of "PK". It and the compression matter
// to the zip rows only; the XML rows just fill the fields.
struct SaveRow {
  const char* label;
  Container container;
  bool alternative;
  int compression;
};

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before tests compare them
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string WorkingFolder() { return WStringToUtf8(detail::ProcessWorkingFolder()); }

// What saves and loads left in the working folder, without the folder's own
// usage counter and the file whose lock its process holds.
std::vector<std::string> WorkingFiles() {
  std::vector<std::string> names = FolderEntries(WorkingFolder());
  std::erase(names, ".usage");
  std::erase(names, ".live");
  return names;
}

// A complete save as the savers do it, at level 0.
bool SaveZip(const std::wstring& path, Graph& graph, bool alternative = true, int compression = -1) {
  // An open or finish that is refused gives false, while an exception passes to the caller, so a
  // test of failures must allow for both.
  SAXWriter writer;
  if (!writer.OpenWithLevel(path, 0, compression, alternative)) return false;
  graph.Write(writer);
  return writer.FinishSimpleSave();
}

class DocumentRoundTrip : public ::testing::TestWithParam<SaveRow> {};

TEST_P(DocumentRoundTrip, GraphComesBackWithReferencesBlobsAndPlaceholders) {
  const SaveRow row = GetParam();
  TempDir dir;
  const std::wstring path = dir.WideFile("doc.vorpex");
  auto graph = MakeGraph(true);
  std::ostringstream streamed;
  {
    SAXWriter writer;
    bool opened = false;
    switch (row.container) {
      case Container::kZip: opened = writer.OpenWithLevel(path, 0, row.compression, row.alternative); break;
      case Container::kXmlFile: opened = writer.OpenXml(path); break;
      case Container::kXmlStream: opened = writer.OpenXmlStream(&streamed); break;
    }
    ASSERT_TRUE(opened);
    ASSERT_TRUE(graph->Write(writer));
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  // Checked after the writer's scope has ended, so files that only its destructor removes do not
  // count as left over.
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});  // no staging file left

  auto loaded = std::make_unique<Graph>();
  {
    SAXReader reader;
    if (row.container == Container::kXmlStream) {
      std::istringstream in(streamed.str());
      reader.ReadStream(in, loaded.get());
    } else {
      reader.Read(path, loaded.get());
    }
    EXPECT_EQ(loaded->RootSeen, L"vyr:ProjectFile");
    testing::ExpectSameGraph(*graph, *loaded);
    std::wstring levelName;
    EXPECT_TRUE(reader.GetLevelName(levelName));
    EXPECT_EQ(levelName, L"No Encryption");
    const ISAXReference* legacyPartner = loaded->Nodes[2]->PartnerRef;
    if (row.container == Container::kZip) {
      // The declined element's identity resolves to a stand-in, not to a node.
      EXPECT_NE(legacyPartner, nullptr);
      EXPECT_EQ(dynamic_cast<const Node*>(legacyPartner), nullptr);
    } else {
      EXPECT_EQ(legacyPartner, nullptr);
    }
    // Starts from a value that is not null, so the null below proves that the call stored a
    // result. Looking up id 0 succeeds and yields no object.
    ISAXReference* object = reinterpret_cast<ISAXReference*>(1);
    EXPECT_TRUE(reader.GetObjectForId(object, 0));
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  if (row.container != Container::kZip) return;

  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(path.c_str()));
  ASSERT_TRUE(archive.LoadEntryList());
  std::vector<std::string> names;
  for (const auto& info : *archive.GetEntryList()) names.push_back(info.Name);
  // The list also fixes the order of the entries: the numbered blobs come first, then "blob_0000",
  // and the document text is last.
  EXPECT_EQ(names, (std::vector<std::string>{"blob_0001", "blob_0002", "blob_0003", "blob_0000",
                                             "header.xml"}));
  EXPECT_EQ(testing::ReadEntry(archive, "blob_0000"), std::string(4, '\0'));
  // FF FE is the byte order mark of little-endian UTF-16, so the text in the zip is not UTF-8.
  EXPECT_EQ(testing::ReadEntry(archive, "header.xml").substr(0, 2), "\xFF\xFE");
  const std::string bytes = ReadFileBytes(dir.File("doc.vorpex"));
  EXPECT_EQ(bytes.substr(0, 2), row.alternative ? "QZ" : "PK");
  if (!testing::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::string pk = dir.File("pk.zip");
  // The unzip tool knows only the "PK" signatures, so a "QZ" archive is patched in a copy first.
  // Its test run then checks the structure and the checksums independently of this library's
  // reader.
  WriteFileBytes(pk, row.alternative ? testing::PatchSignaturesToPK(bytes) : bytes);
  EXPECT_EQ(testing::RunQuiet("unzip -t " + testing::ShellQuote(pk)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DocumentRoundTrip,
    ::testing::Values(SaveRow{"ZipQz", Container::kZip, true, -1},
                      SaveRow{"ZipPk", Container::kZip, false, -1},
                      SaveRow{"ZipStored", Container::kZip, true, 0},
                      SaveRow{"XmlFile", Container::kXmlFile, false, 0},
                      SaveRow{"XmlStream", Container::kXmlStream, false, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// An object whose Write fails half-way by throwing, as an XML writer error would.
struct Exploding : ISAXPersist {
  // Stops at an awkward moment: the element is still open and a blob has already been handed over,
  // so the cleanup has both text and blob data to drop.
  bool Write(ISAXWriter& writer) override {
    writer.StartElement(L"Partial");
    ISAXBlobWrite* blob = writer.CreateBlob();
    blob->GetStream()->Write("abc", 3);
    writer.WriteBlobElement(L"Data", blob);
    throw E::MInvalidXMLChar();
  }
};

// Restores the file-size limit and the signal it raises.
class FileSizeLimit {
 public:
  // Writing past the limit raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with an error instead. Only the soft limit is lowered, because an
  // unprivileged process could not raise the hard one again. The limit holds for the whole
  // process, so keep the object's scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_Previous);
    m_Handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_Previous;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Lifts the limit before the signal gets its old handling back, so no write in between can end
  // the process.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_Previous);
    std::signal(SIGXFSZ, m_Handler);
  }

 private:
  rlimit m_Previous{};
  void (*m_Handler)(int) = nullptr;
};

TEST(SimpleSave, AFailedSaveLeavesThePreviousFileAndNoWorkingFile) {
  TempDir dir;
  const std::wstring path = dir.WideFile("doc.vorpex");
  auto small = MakeGraph(false);
  // Without this payload the first document differs from the large one saved later, so an unwanted
  // replacement shows in the bytes.
  small->Nodes[0]->Payload.clear();
  ASSERT_TRUE(SaveZip(path, *small));
  const std::string previous = ReadFileBytes(dir.File("doc.vorpex"));

  auto big = MakeGraph(false);
  big->Nodes[0]->Payload = TestBytes(150000, 41, false);
  rlim_t full = 0;  // the size of the complete document, to fail at chosen points of the save
  {
    // The probe is saved in a folder of its own, so the folder under test holds nothing but the
    // document.
    TempDir probe;
    ASSERT_TRUE(SaveZip(probe.WideFile("probe"), *big));
    full = static_cast<rlim_t>(fs::file_size(probe.File("probe")));
  }
  // Compares with == inside EXPECT_TRUE so that a mismatch does not print whole binary files. Call
  // it only once the writer is gone, because an abandoned save is cleaned up by the end of the
  // writer's life.
  const auto expectIntact = [&] {
    EXPECT_TRUE(ReadFileBytes(dir.File("doc.vorpex")) == previous) << "the previous file changed";
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"doc.vorpex"});
    EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  };

  {
    SCOPED_TRACE("object throws half-way");
    Exploding exploding;
    SAXWriter writer;
    ASSERT_TRUE(writer.OpenWithLevel(path, 0, -1, true));
    EXPECT_THROW(exploding.Write(writer), E::MInvalidXMLChar);
  }
  expectIntact();
  {
    SCOPED_TRACE("referenced object never written");
    // This node is referred to but never written. That can be known only when the document is
    // complete, so the error comes from FinishSimpleSave and not from the write.
    Node lonely;
    Node referrer;
    referrer.Partner = &lonely;
    SAXWriter writer;
    ASSERT_TRUE(writer.OpenWithLevel(path, 0, -1, true));
    referrer.Write(writer);
    EXPECT_THROW(writer.FinishSimpleSave(), E::MMissingReference);
  }
  expectIntact();
  // The disk fills at the blob entry, the document text, the level header,
  // and the last bytes of the central directory.
  for (rlim_t limit : {rlim_t{20000}, rlim_t{150000}, full - 3000, full - 400, full - 1}) {
    SCOPED_TRACE(limit);
    bool saved = true;
    {
      // The guard ends with this block, so the checks and the test output below run without the
      // limit.
      FileSizeLimit guard(limit);
      try {
        saved = SaveZip(path, *big);
      } catch (const E::MGeneric&) {
        saved = false;
      } catch (const VyrSDK::FileIO::MZipArchiveError::MGeneric&) {
        saved = false;
      }
    }
    EXPECT_FALSE(saved);
    expectIntact();
  }
}

TEST(SimpleSave, UnknownLevelsAndReadOnlyTargetsFailAtOpen) {
  TempDir dir;
  const std::wstring path = dir.WideFile("doc.vorpex");
  WriteFileBytes(dir.File("doc.vorpex"), "previous");
  // Level 7 is the highest that opens, so 8 is the first unknown one. 0x80000000 turns negative as
  // a signed 32-bit number and would slip through a signed "at most 7" check.
  for (uint32_t level : {8u, 0x80000000u}) {
    SCOPED_TRACE(level);
    SAXWriter writer;
    EXPECT_FALSE(writer.OpenWithLevel(path, level, -1, true));
  }
  chmod(dir.File("doc.vorpex").c_str(), 0444);
  // Root may write despite the mode, so the refusal can be expected only where access confirms
  // that the file is not writable.
  if (access(dir.File("doc.vorpex").c_str(), W_OK) != 0) {  // not when running as root
    SAXWriter writer;
    EXPECT_FALSE(writer.OpenWithLevel(path, 0, -1, true));
  }
  EXPECT_EQ(ReadFileBytes(dir.File("doc.vorpex")), "previous");
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"doc.vorpex"});
}

TEST(SimpleSave, ReplacingKeepsTheTargetsPermissions) {
  TempDir dir;
  const std::wstring path = dir.WideFile("doc.vorpex");
  auto graph = MakeGraph(false);
  ASSERT_TRUE(SaveZip(path, *graph));
  // Mode 0640 means read and write for the owner and read for the group. The second save must give
  // this mode to the file it puts in place, not whatever a new file would get.
  chmod(dir.File("doc.vorpex").c_str(), 0640);
  ASSERT_TRUE(SaveZip(path, *graph));
  EXPECT_EQ(fs::status(dir.File("doc.vorpex")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  testing::ExpectSameGraph(*graph, *LoadGraph(path));
}

// False, or an error of the library: anything but success.
template <class Body>
bool Fails(Body&& body) {
  // Only errors derived from this base count as a failure. Any other exception leaves the helper
  // and fails the test.
  try {
    return !body();
  } catch (const E::MGeneric&) {
    return true;
  }
}

TEST(SimpleSave, ALinkedTargetKeepsItsLinkAndTheFileItNamesIsReplaced) {
  TempDir dir;
  fs::create_directories(dir.File("real"));
  WriteFileBytes(dir.File("real/doc.vorpex"), "previous");
  // The link's target is relative, so it resolves from the folder of the link and not from the
  // current directory.
  fs::create_symlink("real/doc.vorpex", dir.File("link.vorpex"));
  auto graph = MakeGraph(false);
  ASSERT_TRUE(SaveZip(dir.WideFile("link.vorpex"), *graph));
  // Renaming a finished file onto the link's own path would turn the link into an ordinary file
  // and leave the real document old. Both halves are checked: the link survives, and the file
  // behind it now starts with "QZ".
  EXPECT_TRUE(fs::is_symlink(dir.File("link.vorpex")));
  EXPECT_EQ(ReadFileBytes(dir.File("real/doc.vorpex")).substr(0, 2), "QZ");
  testing::ExpectSameGraph(*graph, *LoadGraph(dir.WideFile("link.vorpex")));
}

TEST(ContainerWriters, CloseReportsDataThatNeverReachedTheFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
  {
    SCOPED_TRACE("zip");
    // The container writer is opened on the device directly, without a SAXWriter. Opening succeeds
    // and the few bytes of text fit into buffers, so Close is the last chance to report that
    // nothing could be stored.
    MSAXWriterImp zip(std::make_shared<Enc::MSAXEncryptorDummy>(), -1, 1, true);
    ASSERT_TRUE(zip.Open(L"/dev/full"));
    zip.StartElement(L"Root");
    zip.EndElement(L"Root");
    EXPECT_TRUE(Fails([&] { return zip.Close(); }));  // the data sat in buffers until the end
  }
  {
    SCOPED_TRACE("plain XML");
    MSAXWriterXMLImp xml(1);
    ASSERT_TRUE(xml.Open(L"/dev/full"));
    xml.StartElement(L"Root");
    xml.EndElement(L"Root");
    EXPECT_TRUE(Fails([&] { return xml.Close(); }));
  }
}

struct TextCallRow {
  const char* label;
  // A plain function pointer is enough because the lambdas in the table capture nothing. Each test
  // run makes its own writer, so no state passes between rows.
  std::unique_ptr<ISAXWriterImp> (*make)();
  const char* file;
};

// Without this, googletest prints the raw bytes of the row, and these contain pointers that change
// from run to run.
void PrintTo(const TextCallRow& row, std::ostream* out) { *out << row.label; }

// The document-text calls of every container writer reach the text writer of
// the open container only: before Open and after Close they fail, and a
// replacement character set then is not kept.
class ContainerTextCalls : public ::testing::TestWithParam<TextCallRow> {};

TEST_P(ContainerTextCalls, GoToTheOpenContainersTextOnly) {
  const TextCallRow row = GetParam();
  TempDir dir;
  std::unique_ptr<ISAXWriterImp> writer = row.make();
  // Shared by the states before Open and after Close, which must behave alike: each call returns
  // false and does not throw.
  const auto expectAllFail = [&] {
    EXPECT_FALSE(writer->StartElement(L"Root"));
    EXPECT_FALSE(writer->WriteAttribute(L"a", L"1"));
    EXPECT_FALSE(writer->WriteValueText(L"x ", true));
    EXPECT_FALSE(writer->WriteText(L"x"));
    EXPECT_FALSE(writer->EndElement(L"Root"));
  };
  const std::wstring bad(L"a\x01");  // no character XML allows
  expectAllFail();
  // Must have no lasting effect. If it were kept for the container opened next, the first write of
  // the bad text would succeed instead of throwing.
  writer->SetReplacementChar(L'?');

  ASSERT_TRUE(writer->Open(dir.WideFile(row.file)));
  ASSERT_TRUE(writer->StartElement(L"Root"));
  EXPECT_TRUE(writer->WriteAttribute(L"a", L"1"));
  EXPECT_THROW(writer->WriteValueText(bad, false), E::MInvalidXMLChar);
  writer->SetReplacementChar(L'?');
  // The same text passes once the character is set on the open container. It also shows that the
  // earlier exception left the writer usable.
  EXPECT_TRUE(writer->WriteValueText(bad, false));
  EXPECT_TRUE(writer->WriteText(bad));
  EXPECT_TRUE(writer->EndElement(L"Root"));
  ASSERT_TRUE(writer->Close());

  expectAllFail();
  writer->SetReplacementChar(L'?');
}

INSTANTIATE_TEST_SUITE_P(
    AllContainers, ContainerTextCalls,
    ::testing::Values(
        TextCallRow{"Zip",
                    [] {
                      return std::unique_ptr<ISAXWriterImp>(std::make_unique<MSAXWriterImp>(
                          std::make_shared<Enc::MSAXEncryptorDummy>(), -1, 0, true));
                    },
                    "c.zip"},
        TextCallRow{"PlainXml",
                    [] { return std::unique_ptr<ISAXWriterImp>(std::make_unique<MSAXWriterXMLImp>(1)); },
                    "c.xml"},
        TextCallRow{"SQLite",
                    [] {
                      return std::unique_ptr<ISAXWriterImp>(std::make_unique<Database::MSAXWriterDBImp>(
                          std::shared_ptr<ISAXEncryptor>(Enc::CreateEncryptor(0)), -1, 1,
                          std::make_shared<testing::TestDatabaseContext>()));
                    },
                    "c.db"}),
    [](const ::testing::TestParamInfo<TextCallRow>& info) { return std::string(info.param.label); });

TEST(ZipContainer, LayoutOfBlobEntriesAndReferences) {
  TempDir dir;
  {
    MSAXWriterImp zip(std::make_shared<Enc::MSAXEncryptorDummy>(), -1, 0, false);
    ASSERT_TRUE(zip.Open(dir.WideFile("c.zip")));
    zip.StartElement(L"Root");
    ISAXBlobWrite* first = zip.CreateBlob("shared");
    first->GetStream()->Write("12345", 5);
    EXPECT_TRUE(zip.WriteBlobElement(L"First", first));
    // The call takes the blob over and clears the caller's pointer, so a blob cannot be used after
    // its element is written.
    EXPECT_EQ(first, nullptr);
    ISAXBlobWrite* second = zip.CreateBlob("shared");  // continues the open entry
    second->GetStream()->Write("678", 3);
    EXPECT_TRUE(zip.WriteBlobElement(L"Second", second));
    // Starting a blob with another name finishes the "shared" entry. Its name stays known, as
    // HasBlob shows, but the entry takes no further blobs.
    ISAXBlobWrite* automatic = zip.CreateBlob();
    EXPECT_EQ(automatic->GetStream()->Write("a", 1), 1);
    EXPECT_EQ(zip.CreateBlob("shared"), nullptr);  // that entry is finished
    EXPECT_EQ(zip.CreateBlob(""), nullptr);
    EXPECT_TRUE(zip.HasBlob("shared"));
    EXPECT_TRUE(zip.WriteBlobElement(L"Third", automatic));
    // A blob made for the plain XML container is refused here, yet the pointer is cleared just as
    // on success. Callers must not touch the blob after a false result either.
    ISAXBlobWrite* foreign = new MXMLBlobWrite(dir.WideFile("side"), "x");
    EXPECT_FALSE(zip.WriteBlobElement(L"Foreign", foreign));
    EXPECT_EQ(foreign, nullptr);
    zip.EndElement(L"Root");
    ASSERT_TRUE(zip.Close());
  }
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("c.zip").c_str()));
  EXPECT_EQ(testing::ReadEntry(archive, "shared"), "12345678");
  // Two blobs named "shared" were made before this one, so its automatic number is 3 although it
  // is only the second entry.
  EXPECT_EQ(testing::ReadEntry(archive, "blob_0003"), "a");  // counts every blob made
  const std::string text = testing::ReadEntry(archive, "header.xml");
  SCOPED_TRACE(text);
  EXPECT_NE(text.find("<First>0  5  shared</First>"), std::string::npos);
  // A reference holds offset, size and entry name, separated by two spaces. The second blob
  // follows the 5 bytes of the first, so it reads 5, 3 and "shared".
  EXPECT_NE(text.find("<Second>5  3  shared</Second>"), std::string::npos);
  EXPECT_NE(text.find("<Third>0  1  blob_0003</Third>"), std::string::npos);
}

// A hand-made document in both containers: a plain XML file and a zip
// archive whose "header.xml" holds the same text.
void WriteBothContainers(const TempDir& dir, const std::string& xml) {
  WriteFileBytes(dir.File("doc.xml"), xml);
  // A failed ASSERT leaves only this helper, which is why it returns void; the calling test goes
  // on.
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("doc.zip"), {{"header.xml", xml}}, -1, true));
}

TEST(DocumentReaders, IdZeroOrNonNumericNeverRemapsAnObject) {
  TempDir dir;
  WriteBothContainers(dir,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">"
                      "<Node><id>0</id><Name>zero</Name><Partner>0</Partner></Node>"
                      "<Node><id>x1</id><Name>text</Name><Partner>0</Partner></Node>"
                      "<Node><id>7</id><Name>seven</Name><Partner>7</Partner></Node>"
                      "<Legacy><id>0</id></Legacy>"
                      "</vyr:ProjectFile>");
  for (const char* file : {"doc.xml", "doc.zip"}) {
    SCOPED_TRACE(file);
    Graph graph;
    SAXReader reader;
    reader.Read(dir.WideFile(file), &graph);
    ASSERT_EQ(graph.Nodes.size(), 3u);
    // An id that is not a number is seen as 0, the same as a written 0. If 0 were entered in the
    // map, the partners of the first two nodes would point to a node instead of being null.
    EXPECT_EQ(graph.Nodes[0]->IdSeen, 0u);
    EXPECT_EQ(graph.Nodes[1]->IdSeen, 0u);
    EXPECT_EQ(graph.Nodes[0]->Partner, nullptr);
    EXPECT_EQ(graph.Nodes[1]->Partner, nullptr);
    // Id 7 is an ordinary one, and the node refers to itself, so a real id still resolves within
    // the same document.
    EXPECT_EQ(graph.Nodes[2]->Partner, graph.Nodes[2].get());
    ISAXReference* object = reinterpret_cast<ISAXReference*>(1);
    ASSERT_TRUE(reader.GetObjectForId(object, 0));
    EXPECT_EQ(object, nullptr);
  }
}

TEST(DocumentReaders, ZipWithoutHeaderIsRefusedAndWithoutLevelHeaderIsLevelZero) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("none.zip"), {{"other", "x"}}, 0, false));
  Graph graph;
  SAXReader reader;
  // The three refusals differ: an archive without "header.xml" is not a project file, while a
  // missing file and one that merely begins with "PK" cannot be opened. The same reader is used
  // throughout, so an error must not spoil the next read.
  EXPECT_THROW(reader.Read(dir.WideFile("none.zip"), &graph), E::MNotAVyrProjectFile);
  EXPECT_THROW(reader.Read(dir.WideFile("absent.zip"), &graph), E::MFileOpenRead);
  WriteFileBytes(dir.File("fake.zip"), "PK but no archive");
  EXPECT_THROW(reader.Read(dir.WideFile("fake.zip"), &graph), E::MFileOpenRead);
  WriteBothContainers(dir, "<a><b>not closed</a>");
  EXPECT_THROW(reader.Read(dir.WideFile("doc.zip"), &graph), E::MParse);
  // The hand-made archive contains only "header.xml", so the level was not read from a header but
  // is the default of 0.
  EXPECT_EQ(reader.GetDecryptionLevel(), 0);
  EXPECT_THROW(reader.Read(dir.WideFile("doc.xml"), &graph), E::MParse);
}

// Level-0 headers, but the text is scrambled: only a preset decryptor reads it.
struct XorEncryptor : Enc::MSAXEncryptorDummy {
  bool EncryptInPlace(void* buffer, size_t length) override {
    // XOR with a fixed byte undoes itself, so the decryptor below runs the same loop. The header
    // comes from the base class, so the file claims level 0 and nothing in it tells a reader that
    // the text is scrambled.
    for (size_t i = 0; i < length; ++i) static_cast<unsigned char*>(buffer)[i] ^= 0x5A;
    return true;
  }
};
struct XorDecryptor : Enc::MSAXDecryptorDummy {
  bool DecryptInPlace(void* buffer, size_t length) override {
    for (size_t i = 0; i < length; ++i) static_cast<unsigned char*>(buffer)[i] ^= 0x5A;
    return true;
  }
};

TEST(DocumentReaders, AReusedReaderTakesEachFilesOwnDecryptorAndContainer) {
  TempDir dir;
  auto graph = MakeGraph(false);
  {
    SAXWriter writer;
    ASSERT_TRUE(writer.Open(dir.WideFile("xor.zip"), std::make_shared<XorEncryptor>(), -1, true));
    graph->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  ASSERT_TRUE(SaveZip(dir.WideFile("plain.zip"), *graph));
  {
    SAXWriter writer;
    ASSERT_TRUE(writer.OpenXml(dir.WideFile("plain.xml")));
    graph->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  SAXReader reader;
  // Set once, and it serves only the first read. If it stayed in force, "plain.zip" would be
  // scrambled while reading. The XML file between the two plain archives makes the reader change
  // its container type both ways.
  reader.SetDecryptor(std::make_shared<XorDecryptor>());
  for (const char* file : {"xor.zip", "plain.zip", "plain.xml", "plain.zip"}) {
    SCOPED_TRACE(file);
    Graph loaded;
    reader.Read(dir.WideFile(file), &loaded);
    testing::ExpectSameGraph(*graph, loaded);
  }
}

TEST(PlainXmlContainer, BlobNamesAutomaticNamesAndElementsWithoutBlob) {
  TempDir dir;
  std::ostringstream text;
  {
    MSAXWriterXMLImp xml(0);
    ASSERT_TRUE(xml.OpenStream(text));
    xml.StartElement(L"Root");
    ISAXBlobWrite* a = xml.CreateBlob();
    ISAXBlobWrite* b = xml.CreateBlob();
    a->GetStream()->Write("A", 1);
    b->GetStream()->Write("BB", 2);
    EXPECT_EQ(xml.CreateBlob("blob_1.bin"), b);  // a held name hands out its writer
    EXPECT_TRUE(xml.WriteBlobElement(L"First", a));
    // After the first blob is written only b is held. A name built from the number of held blobs
    // would be "blob_1.bin" again and return b's writer.
    ISAXBlobWrite* c = xml.CreateBlob();  // must not collide with the held "blob_1.bin"
    EXPECT_NE(c, b);
    c->GetStream()->Write("CCC", 3);
    // The name contains steps to parent folders. It must not lead to files outside the working
    // folder, which is checked below, and the blob must still be written normally.
    ISAXBlobWrite* escaping = xml.CreateBlob("../../escape/../x");
    escaping->GetStream()->Write("D", 1);
    EXPECT_TRUE(xml.WriteBlobElement(L"Second", b));
    EXPECT_TRUE(xml.WriteBlobElement(L"Third", c));
    EXPECT_TRUE(xml.WriteBlobElement(L"Fourth", escaping));
    ISAXBlobWrite* empty = xml.CreateBlob();
    EXPECT_TRUE(xml.WriteBlobElement(L"Empty", empty));
    ISAXBlobWrite* foreign = new MSAXBlobWrite(nullptr);
    EXPECT_FALSE(xml.WriteBlobElement(L"Foreign", foreign));
    EXPECT_EQ(foreign, nullptr);
    xml.EndElement(L"Root");
    ASSERT_TRUE(xml.Close());
  }
  EXPECT_FALSE(fs::exists(fs::path(WorkingFolder()).parent_path() / "escape"));
  // The elements follow the order of the WriteBlobElement calls, not that of creation. One byte,
  // "A" (41 hex), splits into the six-bit values 16 and 16 and becomes "QQ==".
  EXPECT_EQ(text.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Root>"
            "<First><VyrBase64Data>QQ==</VyrBase64Data></First>"
            "<Second><VyrBase64Data>QkI=</VyrBase64Data></Second>"
            "<Third><VyrBase64Data>Q0ND</VyrBase64Data></Third>"
            "<Fourth><VyrBase64Data>RA==</VyrBase64Data></Fourth>"
            "<Empty><VyrBase64Data></VyrBase64Data></Empty></Root>");
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});

  // Reading: the second payload element has no blob of its own.
  WriteFileBytes(dir.File("doc.xml"),
                 "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">"
                 "<Node><id>1</id><Payload><VyrBase64Data>AwAAAA\nUA\r\n AAB4 eXo=</VyrBase64Data>"
                 "</Payload></Node><Node><id>2</id><Payload/></Node></vyr:ProjectFile>");
  Graph graph;
  SAXReader reader;
  // Line breaks and spaces inside the base64 text are skipped. It decodes to 03 00 00 00, 05 00 00
  // 00 and "xyz": a count of 3, a word whose bits 1, 0, 1 are the flags, and the payload.
  reader.Read(dir.WideFile("doc.xml"), &graph);
  ASSERT_EQ(graph.Nodes.size(), 2u);
  EXPECT_EQ(graph.Nodes[0]->Flags, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(graph.Nodes[0]->Payload, "xyz");
  EXPECT_TRUE(graph.Nodes[1]->PayloadMissing);
  EXPECT_EQ(graph.Nodes[1]->Payload, "");
}

}  // namespace
}  // namespace VyrSAX

namespace VyrSAX {
namespace {

// A level that transforms whole texts and compresses its own output, as the
// AES level does; its header says level 0, so readers need it preset.
std::shared_ptr<const Enc::EncryptionParameters> WholeTextParameters() {
  auto parameters = std::make_shared<Enc::EncryptionParameters>();
  parameters->OutputCompressed = true;
  parameters->NeedsWholeText = true;
  return parameters;
}

// Inverts every bit and adds one mark at the end: four zero bytes become four FF bytes and "!".
// The mark appears once per call, so it also shows whether a text was transformed as a whole.
std::string Flipped(const std::string& in) {
  std::string out = in;
  for (char& c : out) c = static_cast<char>(~c);
  return out + "!";  // the transform changes the length too
}

struct WholeTextEncryptor : Enc::SAXEncryptorBase {
  WholeTextEncryptor() : SAXEncryptorBase(WholeTextParameters()) {}
  bool Transform(std::string& out, const std::string& in) override {
    out = Flipped(in);
    return true;
  }
  // Refuses, so a container that tried to encrypt this level piece by piece would get a failure
  // instead of quietly wrong data.
  bool EncryptInPlace(void*, size_t) override { return false; }
  std::vector<uint8_t> GetHeader() override { return std::vector<uint8_t>(4, 0); }
  bool WriteHeaderFile(const wchar_t* path) override {
    return Enc::MSAXEncryptorDummy().WriteHeaderFile(path);
  }
};

struct WholeTextDecryptor : Enc::SAXDecryptorBase {
  WholeTextDecryptor() : SAXDecryptorBase(WholeTextParameters()) {}
  bool Transform(std::string& out, const std::string& in) override {
    // Requires the end mark, so a text that was cut short or never transformed is refused rather
    // than decoded to garbage.
    if (in.empty() || in.back() != '!') return false;
    out = in.substr(0, in.size() - 1);
    for (char& c : out) c = static_cast<char>(~c);
    return true;
  }
  bool DecryptInPlace(void*, size_t) override { return false; }
  bool ReadHeader(const void*, size_t) override { return true; }
};

TEST(ZipContainer, WholeTextLevelsTransformEntriesAndStoreThem) {
  TempDir dir;
  auto graph = MakeGraph(true);
  {
    SAXWriter writer;
    // Asks for compression 9 although the parameters say that the output is already compressed.
    // The container has to follow the parameters and store the entries.
    ASSERT_TRUE(writer.Open(dir.WideFile("w.zip"), std::make_shared<WholeTextEncryptor>(), 9, true));
    graph->Write(writer);
    ASSERT_TRUE(writer.FinishSimpleSave());
  }
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("w.zip").c_str()));
  ASSERT_TRUE(archive.LoadEntryList());
  for (const auto& info : *archive.GetEntryList()) {
    SCOPED_TRACE(info.Name);
    EXPECT_EQ(info.CompressedSize, info.UncompressedSize);  // stored, not deflated
  }
  EXPECT_EQ(testing::ReadEntry(archive, "header.xml").back(), '!');
  // A single mark at the end proves that the four count bytes went through Transform together.
  EXPECT_EQ(testing::ReadEntry(archive, "blob_0002"), "\xFF\xFF\xFF\xFF!");  // the empty payload: a zero count

  SAXReader reader;
  reader.SetDecryptor(std::make_shared<WholeTextDecryptor>());
  Graph loaded;
  reader.Read(dir.WideFile("w.zip"), &loaded);
  testing::ExpectSameGraph(*graph, loaded);
  // Without the level's decryptor the text is not readable.
  Graph again;
  // The preset decryptor was used up by the previous read. The file's header says level 0, so the
  // reader now parses the transformed text as it stands and fails.
  EXPECT_THROW(reader.Read(dir.WideFile("w.zip"), &again), E::MParse);
}

}  // namespace
}  // namespace VyrSAX

namespace VyrSAX {
namespace {

// Every encryption level carries a document with references and blobs through
// the zip container, with either signature family, and the reader finds the
// level from the container's level header.
TEST(ZipContainerLevels, EveryLevelRoundTrips) {
  // Covers the levels from 0 to 7, each with both signatures, which makes 16 complete saves and
  // loads.
  for (uint32_t level = 0; level <= 7; ++level) {
    for (bool alternative : {false, true}) {
      SCOPED_TRACE("level " + std::to_string(level) + (alternative ? " QZ" : " PK"));
      TempDir dir;
      const std::wstring path = dir.WideFile("doc.vorpex");
      auto graph = MakeGraph(true);
      {
        SAXWriter writer;
        ASSERT_TRUE(writer.OpenWithLevel(path, level, -1, alternative));
        ASSERT_TRUE(graph->Write(writer));
        ASSERT_TRUE(writer.FinishSimpleSave());
      }
      auto loaded = std::make_unique<Graph>();
      SAXReader reader;
      // The reader is given neither a level nor a decryptor, so whatever it needs to read the
      // document has to come from the file.
      reader.Read(path, loaded.get());
      testing::ExpectSameGraph(*graph, *loaded);
    }
  }
}

}  // namespace
}  // namespace VyrSAX
