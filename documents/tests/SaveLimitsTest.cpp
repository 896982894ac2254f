// What the writer saves, the reader opens: for each limit a reader holds a
// document to (DocumentLimits.h), in every container and at every level,
// the writer refuses exactly the documents the reader would refuse, with
// MDocumentTooLarge (534) naming the limit as the reader's MDocumentLimit
// (533) names it, and the previous file stays. The limits are lowered so
// that small documents meet them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "documents/DocumentLimits.h"
#include "documents/SAXBlob.h"
#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/TextConversion.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
namespace fs = std::filesystem;
using testing::TempDir;
using testing::FolderNames;

enum class Container { kZip, kSQLite, kXml };
// The part of a document that is made large.
enum class Part { kElementText, kElementName, kAttribute, kHeader, kBlob };

uint64_t& LimitOf(DocumentLimits& limits, Part part) {
  switch (part) {
    case Part::kElementText: return limits.MaxElementText;
    case Part::kElementName:
    case Part::kAttribute: return limits.MaxToken;
    case Part::kHeader: return limits.MaxHeaderEntry;
    case Part::kBlob: return limits.MaxBlobEntry;
  }
  return limits.MaxToken;
}

// Line breaks, a character beyond U+FFFF and characters that need escaping,
// so that characters, bytes and the reader's count of them differ.
std::wstring Filler(size_t pieces) {
  std::wstring text;
  for (size_t i = 0; i < pieces; ++i) text += L"ab\r\nc\u00e9&<\U0001F600 \r";
  return text;
}

// One large part, the others small; read back into the same fields.
struct LimitDocument : ISAXPersist {
  std::wstring Text = L"t";
  std::wstring Name = L"Named";
  std::wstring Attribute = L"a";
  std::string Blob = "b";
  std::wstring Filler;  // more text elsewhere, for the document's size

  bool Write(ISAXWriter& writer) override {
    SAXElementScope root(&writer, L"Document");
    writer.WriteTextElement(L"Text", Text);
    writer.WriteTextElement(Name, L"n");
    writer.StartElement(L"Tagged");
    writer.WriteAttribute(L"a", Attribute);
    writer.EndElement(L"Tagged");
    writer.WriteTextElement(L"Filler", Filler);
    std::unique_ptr<ISAXBlobWrite> owned(writer.CreateBlob("payload"));  // ours until written, also when a write throws
    if (owned == nullptr) return false;
    owned->GetStream()->Write(Blob.data(), static_cast<int>(Blob.size()));
    ISAXBlobWrite* blob = owned.release();
    return writer.WriteBlobElement(L"Blob", blob);
  }

  bool StartElement(const std::wstring& name, ISAXReader& reader) override {
    if (reader.GetDepth() == 0) return true;
    if (name == L"Text") {
      reader.GetText(Text);
    } else if (name == L"Tagged") {
      reader.GetAttribute(Attribute, L"a");
    } else if (name == L"Filler") {
      reader.GetText(Filler);
    } else if (name == L"Blob") {
      ISAXBlobRead* blob = nullptr;
      Blob.clear();
      if (!reader.OpenBlob(blob)) return true;
      char chunk[4096];
      for (int n; (n = blob->GetStream()->Read(chunk, sizeof chunk)) > 0;) Blob.append(chunk, n);
    } else {
      Name = name;
    }
    return true;
  }
};

// The reader turns each "\r\n" and each lone "\r" of a text into "\n".
std::wstring AsRead(std::wstring text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != L'\n') {
      out += L'\n';
    }
  }
  return out;
}

// In an attribute value every line break becomes a blank.
std::wstring AsReadInAttribute(const std::wstring& text) {
  std::wstring out = AsRead(text);
  for (wchar_t& c : out) {
    if (c == L'\n') c = L' ';
  }
  return out;
}

void ExpectSameDocument(const LimitDocument& written, const LimitDocument& read) {
  EXPECT_TRUE(AsRead(written.Text) == read.Text);
  EXPECT_TRUE(written.Name == read.Name);
  EXPECT_TRUE(AsReadInAttribute(written.Attribute) == read.Attribute);
  EXPECT_TRUE(AsRead(written.Filler) == read.Filler);
  EXPECT_TRUE(written.Blob == read.Blob) << read.Blob.size() << " bytes read";
}

LimitDocument MakeDocument(Part part) {
  LimitDocument document;
  switch (part) {
    case Part::kElementText: document.Text = Filler(200); break;
    case Part::kElementName: document.Name = L"N" + std::wstring(300, L'\u00e9'); break;
    case Part::kAttribute: document.Attribute = Filler(60); break;
    case Part::kHeader: document.Filler = Filler(400); break;
    case Part::kBlob: document.Blob = testing::TestBytes(5000, 7, false); break;
  }
  return document;
}

struct LimitRow {
  Container container;
  uint32_t level;  // zip and SQLite
  Part part;
};

std::string RowName(const LimitRow& row) {
  static const char* const kContainers[] = {"zip", "sqlite", "xml"};
  static const char* const kParts[] = {"element_text", "element_name", "attribute", "header_entry", "blob"};
  std::string name = kContainers[static_cast<int>(row.container)];
  if (row.container != Container::kXml) name += "_level_" + std::to_string(row.level);
  return name + "_" + kParts[static_cast<int>(row.part)];
}

void PrintTo(const LimitRow& row, std::ostream* out) { *out << RowName(row); }

// Where a save was refused; none when it was not.
enum class Refused { kNo, kWhileWriting, kAtTheEnd };

struct SaveOutcome {
  Refused refused = Refused::kNo;
  std::optional<E::MDocumentTooLarge> error;
};

SaveOutcome Save(const LimitRow& row, const std::wstring& path, LimitDocument& document) {
  std::shared_ptr<ISAXContext> context;
  if (row.container == Container::kSQLite) context = std::make_shared<testing::TestDatabaseContext>();
  SAXWriter writer(context);
  SaveOutcome outcome;
  Refused stage = Refused::kWhileWriting;
  try {
    if (row.container == Container::kXml) {
      writer.SetTextEncoding(0);  // UTF-8: bytes differ from characters otherwise than in UTF-16
      EXPECT_TRUE(writer.OpenXml(path));
    } else {
      EXPECT_TRUE(writer.OpenWithLevel(path, row.level, -1, true));
    }
    EXPECT_TRUE(document.Write(writer));
    stage = Refused::kAtTheEnd;
    EXPECT_TRUE(writer.FinishSimpleSave());
  } catch (const E::MDocumentTooLarge& error) {
    outcome.refused = stage;
    outcome.error = error;
  }
  return outcome;
}

// Reads the file under the current limits: the document, or the limit's error.
std::optional<LimitDocument> Read(const std::wstring& path, std::optional<E::MDocumentLimit>& refusal) {
  LimitDocument read;
  read.Text = read.Name = read.Attribute = read.Filler = L"";
  read.Blob.clear();
  try {
    SAXReader reader;
    reader.Read(path, &read);
  } catch (const E::MDocumentLimit& error) {
    refusal = error;
    return std::nullopt;
  }
  return read;
}

std::optional<LimitDocument> ReadUnder(const std::wstring& path, Part part, uint64_t limit,
                                       std::optional<E::MDocumentLimit>& refusal) {
  DocumentLimits limits;
  LimitOf(limits, part) = limit;
  const ScopedDocumentLimits scoped(limits);
  return Read(path, refusal);
}

class SaveLimits : public ::testing::TestWithParam<LimitRow> {};

// The smallest limit under which the reader opens a saved copy is found by
// halving; the writer must save under that limit and refuse under one
// less. Where the reader opens the copy under a limit of 0, the container
// holds that part to no limit, and neither may the writer.
TEST_P(SaveLimits, TheWriterRefusesExactlyWhatTheReaderRefuses) {
  const LimitRow& row = GetParam();
  TempDir dir;
  const std::wstring previous = dir.WideFile("previous.doc");
  LimitDocument document = MakeDocument(row.part);
  ASSERT_EQ(Save(row, previous, document).refused, Refused::kNo);
  std::optional<E::MDocumentLimit> refusal;
  ASSERT_TRUE(ReadUnder(previous, row.part, uint64_t{1} << 20, refusal)) << "a small limit still far above the part";

  uint64_t threshold = 0;
  if (!ReadUnder(previous, row.part, 0, refusal)) {
    uint64_t below = 0;                 // refused
    uint64_t reads = uint64_t{1} << 20;  // opens
    while (reads - below > 1) {
      const uint64_t middle = below + (reads - below) / 2;
      (ReadUnder(previous, row.part, middle, refusal) ? reads : below) = middle;
    }
    threshold = reads;
  }
  SCOPED_TRACE("the reader opens the document from a limit of " + std::to_string(threshold));

  // Under the limit the reader needs, the writer saves, and what it saved reads back.
  DocumentLimits limits;
  LimitOf(limits, row.part) = threshold;
  {
    const ScopedDocumentLimits scoped(limits);
    const std::wstring fits = dir.WideFile("fits.doc");
    EXPECT_EQ(Save(row, fits, document).refused, Refused::kNo);
    std::optional<E::MDocumentLimit> none;
    const std::optional<LimitDocument> read = Read(fits, none);
    ASSERT_TRUE(read.has_value()) << (none ? WStringToUtf8(none->Message) : "");
    ExpectSameDocument(document, *read);
  }
  if (threshold == 0) return;

  // One less: the reader refuses the document, and the writer refuses to
  // save it, naming the same limit, while it writes the part (the text
  // entry is passed by the root's end tag, which the end of the save
  // writes); the file keeps the document it held and nothing is left
  // beside it.
  fs::remove(dir.File("fits.doc"));
  const std::string bytes = testing::ReadFileBytes(WStringToUtf8(previous));
  if (row.part == Part::kHeader) {
    // Far below the text entry's size, the save stops where the entry passes the limit.
    LimitOf(limits, row.part) = threshold / 2;
    const ScopedDocumentLimits scoped(limits);
    EXPECT_EQ(Save(row, previous, document).refused, Refused::kWhileWriting);
  }
  LimitOf(limits, row.part) = threshold - 1;
  const ScopedDocumentLimits scoped(limits);
  std::optional<E::MDocumentLimit> readerRefusal;
  ASSERT_FALSE(Read(previous, readerRefusal).has_value());
  const SaveOutcome outcome = Save(row, previous, document);
  EXPECT_EQ(outcome.refused, row.part == Part::kHeader ? Refused::kAtTheEnd : Refused::kWhileWriting);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->Code, 534);
  EXPECT_EQ(outcome.error->What, readerRefusal->What);
  EXPECT_EQ(outcome.error->Limit, threshold - 1);
  EXPECT_GT(outcome.error->Size, threshold - 1);
  EXPECT_TRUE(testing::ReadFileBytes(WStringToUtf8(previous)) == bytes) << "the previous document changed";
  EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"previous.doc"});
}

std::vector<LimitRow> AllRows() {
  std::vector<LimitRow> rows;
  const Part parts[] = {Part::kElementText, Part::kElementName, Part::kAttribute, Part::kHeader, Part::kBlob};
  for (const Part part : parts) {
    for (const Container container : {Container::kZip, Container::kSQLite}) {
      for (uint32_t level = 0; level <= 7; ++level) rows.push_back({container, level, part});
    }
    rows.push_back({Container::kXml, 0, part});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryContainerAndLevel, SaveLimits, ::testing::ValuesIn(AllRows()),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
}  // namespace VyrSAX
