/*
 * Runs the SAX writer and reader as a program would use them, through string streams and through
 * files and zip archives in a temporary directory. Writer tests run a body between opening a
 * stream and FinishSimpleSave, then compare the text that follows the XML declaration. Reader
 * tests feed XML to a handler that logs its events, so order, depth and text are compared as one
 * list. The level header tests store a blob_0000 entry in an archive and check which decryptor or
 * error ReadLevelHeader gives for it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "documents/EncryptionLevels.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/ZipArchive.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
using testing::TempDir;
using testing::WriteFileBytes;

// Overrides nothing, so it serves where only the object's address counts, as the target of ids and
// references, or where the events read do not matter.
struct Item : ISAXPersist {};

// The UTF-8 text a writer produces for `body` on a stream.
template <class Body>
std::string WrittenText(SAXWriter& writer, Body&& body) {
  std::ostringstream out;
  writer.SetTextEncoding(0);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
  EXPECT_TRUE(writer.OpenXmlStream(&out));
  body(writer);
  // Has to run before the text is taken: the closing tag of the document element is written here,
  // not by the body.
  EXPECT_TRUE(writer.FinishSimpleSave());
  const std::string text = out.str();
  const size_t declarationEnd = text.find("?>");
  // The 2 steps over "?>" itself; text without a declaration is returned whole.
  return declarationEnd == std::string::npos ? text : text.substr(declarationEnd + 2);
}

// A prefix without a URI is dropped, a URI without a prefix becomes the default namespace, and an
// empty root name leaves out the document element whatever the other two hold. The body also
// changes the root name midway, which must not alter the closing tag.
TEST(WriterCore, DocumentElementFollowsRootNamePrefixAndURI) {
  struct Row {
    const wchar_t* root;
    const wchar_t* prefix;
    const wchar_t* uri;
    std::string expected;
  } rows[] = {
      {L"ProjectFile", L"vyr", L"urn:veltrane",
       "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><x>1</x></vyr:ProjectFile>"},
      {L"Settings", L"vyr", L"", "<Settings><x>1</x></Settings>"},
      {L"Settings", L"", L"urn:a", "<Settings xmlns=\"urn:a\"><x>1</x></Settings>"},
      {L"", L"vyr", L"urn:a", "<x>1</x>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // A new writer for each row, so no name set for one row carries over to the next.
    SAXWriter writer;
    writer.SetRootElementName(row.root);
    writer.SetNamespacePrefix(row.prefix);
    writer.SetNamespaceURI(row.uri);
    EXPECT_EQ(WrittenText(writer, [](SAXWriter& w) {
                w.SetRootElementName(L"Ignored");  // a container is open now
                w.WriteTextElement(L"x", L"1");
              }),
              row.expected);
  }
}

TEST(WriterCore, ValueTextsIdsAndReferences) {
  SAXWriter writer;
  Item a;
  Item b;
  writer.SetReplacementChar(L'?');  // kept for containers opened later
  const std::string text = WrittenText(writer, [&](SAXWriter& w) {
    w.WriteDoubleElement(L"d", 1.5, 6, false);
    w.WriteFloatElement(L"f", 1.5f, 3, true);
    w.WriteValueText(L"7 ");
    w.WriteReference(L"toB", &b);  // referred to before it is written
    w.WriteReference(L"none", nullptr);
    w.WriteId(&a);
    w.WriteId(&b);
    // The z ends the hex escape; a letter from a to f in its place would be read as part of the
    // character code.
    w.WriteTextElement(L"t", std::wstring(L"a\x01z"));
  });
  // The root name, prefix and URI here are the writer's defaults, since the test sets none.
  EXPECT_EQ(text,
            "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><d>1.50000</d><f>1.500</f>7<toB>1</toB>"
            "<none>0</none><id>2</id><id>1</id><t>a?z</t></vyr:ProjectFile>");
  // A second document starts its ids again.
  uint32_t id = 0;
  WrittenText(writer, [&](SAXWriter& w) {
    w.GetId(&a, id);
    w.WriteId(&a);
  });
  // Object a had id 2 in the first document, so 1 shows that both the numbering and the remembered
  // objects were cleared.
  EXPECT_EQ(id, 1u);
}

// Neither object is written, so both references are still open at the finish. The one mentioned
// first holds the smaller id and is the one the error must carry.
TEST(WriterCore, AnUnwrittenReferenceIsReportedWithTheSmallestId) {
  SAXWriter writer;
  Item first;
  Item second;
  std::ostringstream out;
  ASSERT_TRUE(writer.OpenXmlStream(&out));
  writer.WriteReference(L"r", &first);
  writer.WriteReference(L"r", &second);
  try {
    writer.FinishSimpleSave();
    ADD_FAILURE() << "no error";
  } catch (const E::MMissingReference& error) {
    EXPECT_EQ(error.Object, &first);
    EXPECT_EQ(error.Code, 536);
  }
}

// Records the events it receives; declines the names it is told to.
struct Recorder : ISAXPersist {
  // Borrowed, and must be set before the first event. A nested handler shares it, so the events of
  // both land in one sequence.
  std::vector<std::wstring>* Log = nullptr;
  std::vector<std::wstring> Declined;
  std::wstring StopAt;
  bool Resolved = false;
  bool AfterLoadCalled = false;

  // Logs before it throws or declines, so a stopping or declined element still leaves its S entry,
  // in the form name@depth=text.
  bool StartElement(const std::wstring& name, ISAXReader& reader) override {
    Log->push_back(L"S:" + name + L"@" + std::to_wstring(reader.GetDepth()) + L"=" + reader.CurrentText());
    if (name == StopAt) throw E::MStopParsing{L"stop", 1, L""};
    if (name == L"own") {
      auto* owned = new Recorder();
      owned->Log = Log;
      reader.SetOwnedHandler(owned);
      reader.RegisterForResolve(owned);
      // Puts the root on the resolve list as well, so that its Resolved flag can show whether
      // resolving took place.
      reader.RegisterForResolve(this);
    }
    return std::find(Declined.begin(), Declined.end(), name) == Declined.end();
  }
  void EndElement(const std::wstring& name) override { Log->push_back(L"E:" + name); }
  void OnId(uint32_t id) override { Log->push_back(L"id:" + std::to_wstring(id)); }
  // Sets a flag instead of logging, so the expected event lists stay free of resolve calls.
  void ResolveReferences(ISAXReader&) override { Resolved = true; }
  void AfterLoad() override { Log->push_back(L"after"); }
};

// Declining a hides its child b and its id 3, yet its end event still arrives. A plain id element
// comes through OnId, while vyr:id is an ordinary element. Text is already known at the start
// event, as S:c@1=text shows, and a repeated id 4 is reported twice.
TEST(ReaderDispatch, DeclinedElementsIdsAndDepths) {
  const std::string xml =
      "<r><a><b/><id>3</id></a><c>text</c><vyr:id>5</vyr:id><own><k/></own><id>4</id><id>4</id></r>";
  std::vector<std::wstring> log;
  Recorder root;
  root.Log = &log;
  root.Declined = {L"r", L"a"};  // declining the document element skips nothing
  SAXReader reader;
  std::istringstream in(xml);
  reader.ReadStream(in, &root);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"S:r@0=", L"S:a@1=", L"E:a", L"S:c@1=text", L"E:c",
                                            L"S:vyr:id@1=5", L"E:vyr:id", L"S:own@1=", L"S:k@2=",
                                            L"E:k", L"E:own", L"id:4", L"id:4", L"E:r"}));
  ISAXReference* object = nullptr;
  EXPECT_TRUE(reader.GetObjectForId(object, 4));
  EXPECT_EQ(object, root.AsReference());
  EXPECT_FALSE(reader.GetObjectForId(object, 3));  // plain XML: no stand-in for a skipped id
  log.clear();
  reader.CallAfterLoad();
  // The nested Recorder shares this log, so a single entry means that just one of the two was
  // called.
  EXPECT_EQ(log, std::vector<std::wstring>{L"after"});
  EXPECT_FALSE(reader.SetObjectForId(99, nullptr));
  ISAXReference* null = nullptr;
  // A null reference has nothing to look up, which counts as success and leaves it null.
  EXPECT_TRUE(reader.ResolveId(null));
  EXPECT_EQ(null, nullptr);
}

// The handler throws with an empty element name and the reader fills in d. The log ends at the
// start of d, so neither end events nor e follow, but references registered at own are still
// resolved. The same XML is read plain and from a zip entry.
TEST(ReaderDispatch, StopParsingNamesTheElementAndResolvesWhatWasRead) {
  TempDir dir;
  const std::string xml = "<r><own/><c><d>x</d></c><e/></r>";
  WriteFileBytes(dir.File("doc.xml"), xml);
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("doc.zip"), {{"header.xml", xml}}, -1, false));
  for (const char* file : {"doc.xml", "doc.zip"}) {
    SCOPED_TRACE(file);
    std::vector<std::wstring> log;
    Recorder root;
    root.Log = &log;
    root.StopAt = L"d";
    SAXReader reader;
    try {
      reader.Read(dir.WideFile(file), &root);
      ADD_FAILURE() << "no stop";
    } catch (const E::MStopParsing& stop) {
      EXPECT_EQ(stop.ElementName, L"d");
    }
    EXPECT_EQ(log.back(), L"S:d@2=x");
    EXPECT_TRUE(root.Resolved);
  }
}

TEST(ReaderCore, ContainerRecognitionByFirstBytes) {
  TempDir dir;
  Item root;
  SAXReader reader;
  // The explicit length keeps the NUL: 16 signature bytes plus 4 for "rest" make 20. The next file
  // differs only in the sixteenth byte and must go to the XML parser instead.
  WriteFileBytes(dir.File("sqlite"), std::string("SQLite format 3\0rest", 20));
  EXPECT_THROW(reader.Read(dir.WideFile("sqlite"), &root), std::runtime_error);
  WriteFileBytes(dir.File("almost"), std::string("SQLite format 3Xrest", 20));
  EXPECT_THROW(reader.Read(dir.WideFile("almost"), &root), E::MParse);
  WriteFileBytes(dir.File("empty"), "");
  EXPECT_THROW(reader.Read(dir.WideFile("empty"), &root), E::MParse);
  // A lone P is also how a zip signature starts, so one matching byte must not be enough to choose
  // that container.
  WriteFileBytes(dir.File("p"), "P");
  EXPECT_THROW(reader.Read(dir.WideFile("p"), &root), E::MParse);
}

TEST(LevelHeader, LevelsWithoutDecryptorAndShortHeadersAreRefused) {
  namespace Enc = VyrSDK::FileIO::Encryption;
  // The encryptor side answers an unknown level with null, while the decryptor side below throws.
  EXPECT_EQ(std::unique_ptr<Enc::ISAXEncryptor>(Enc::CreateEncryptor(8)), nullptr);
  TempDir dir;
  struct Row {
    const char* label;
    std::string header;
  } rows[] = {{"level 8", std::string("\x08\0\0\0", 4)},
              {"negative", std::string("\xFF\xFF\xFF\xFF", 4)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(testing::WriteArchive(dir.WideFile("l.zip"), {{"blob_0000", row.header}}, 0, true));
    // Local to the loop body, so it is destroyed before the next row writes l.zip again.
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("l.zip").c_str()));
    EXPECT_THROW(Enc::ReadLevelHeader(archive), E::MDecryptUnknownLevel);
  }
  {
    // Shorter than its level field: a damaged header, not an unknown level.
    ASSERT_TRUE(testing::WriteArchive(dir.WideFile("l.zip"), {{"blob_0000", std::string(3, '\0')}}, 0, true));
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("l.zip").c_str()));
    EXPECT_THROW(Enc::ReadLevelHeader(archive), E::MDecrypt);
  }
  // Four bytes are enough for the level field; level 0 yields a real decryptor, not null.
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("l.zip"), {{"blob_0000", std::string(4, '\0')}}, 0, true));
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("l.zip").c_str()));
  std::unique_ptr<Enc::ISAXDecryptor> decryptor(Enc::ReadLevelHeader(archive));
  EXPECT_EQ(decryptor->GetLevel(), 0);
}

}  // namespace
}  // namespace VyrSAX

namespace VyrSAX {
namespace {

// Calls with a result must report false or null. WriteId and WriteDoubleElement are called without
// checking a result; for them the test is that they return normally.
TEST(WriterCore, OperationsBeforeAnOpenFailWithoutEffect) {
  SAXWriter writer;
  Item item;
  EXPECT_FALSE(writer.StartElement(L"a"));
  EXPECT_FALSE(writer.WriteTextElement(L"a", L"b"));
  EXPECT_FALSE(writer.WriteText(L"b"));
  EXPECT_FALSE(writer.WriteValueText(L"b"));
  EXPECT_FALSE(writer.WriteAttribute(L"a", L"b"));
  EXPECT_EQ(writer.CreateBlob(), nullptr);
  EXPECT_EQ(writer.GetEncryptor(), nullptr);
  EXPECT_FALSE(writer.FinishSimpleSave());
  writer.WriteId(&item);
  writer.WriteDoubleElement(L"d", 1.0, 3, false);
}

}  // namespace
}  // namespace VyrSAX
