// Blobs that lie one after another in one stored blob (a zip entry, an
// SQLite stored blob) read back exactly as their references name them, in
// every container and at levels 0 and 7: never with the bytes of the blobs
// after them, and fewer bytes only as a damaged document (528).
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

using testing::TempDir;
using testing::TestBytes;

enum class Container { kZip, kSQLite, kSQLiteOneThread, kXml };

enum class Shape {
  kTwoBlobs,            // 1,000 and 3,000 bytes under one name
  kThreeBlobs,          // 100, 70,000 and 5 bytes under one name
  kBigBlobs,            // 3 MiB and 3 MiB + 1: more than a storage holds itself
  kSmallerReference,    // 1,000 and 3,000 bytes, then a reference to 500 bytes of the second
  kReferenceBeyond,     // 1,000 and 3,000 bytes, then a reference reaching beyond both
};

struct ExtentRow {
  std::string label;
  Container container;
  uint32_t level;
  Shape shape;
};

void PrintTo(const ExtentRow& row, std::ostream* out) { *out << row.label; }

std::vector<size_t> BlobSizes(Shape shape) {
  switch (shape) {
    case Shape::kThreeBlobs: return {100, 70000, 5};
    case Shape::kBigBlobs: return {3 << 20, (3 << 20) + 1};
    default: return {1000, 3000};
  }
}

// The blobs under the element "Blob", all named "shared", and a reference
// the document writes by hand where the row asks for one. Reading asks each
// blob for more bytes than it has.
struct SharedBlobs : ISAXPersist {
  std::vector<std::string> Blobs;
  std::wstring HandWritten;
  std::vector<std::string> ReadBack;

  bool Write(ISAXWriter& writer) override {
    SAXElementScope scope(&writer, L"Document");
    for (const std::string& bytes : Blobs) {
      ISAXBlobWrite* blob = writer.CreateBlob("shared");
      if (blob == nullptr) return false;
      blob->GetStream()->Write(bytes.data(), static_cast<int>(bytes.size()));
      if (!writer.WriteBlobElement(L"Blob", blob)) return false;
    }
    return HandWritten.empty() || writer.WriteTextElement(L"Blob", HandWritten);
  }
  bool StartElement(const std::wstring& name, ISAXReader& reader) override {
    ISAXBlobRead* blob = nullptr;
    if (name != L"Blob" || !reader.OpenBlob(blob)) return true;
    std::string bytes;
    std::vector<char> chunk(8 << 20);
    for (int n; (n = blob->GetStream()->Read(chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
      bytes.append(chunk.data(), static_cast<size_t>(n));
    }
    ReadBack.push_back(std::move(bytes));
    return true;
  }
};

class BlobExtent : public ::testing::TestWithParam<ExtentRow> {};

TEST_P(BlobExtent, EachReferenceReadsBackExactlyItsBytes) {
  const ExtentRow& row = GetParam();
  TempDir dir;
  const std::wstring path = dir.WideFile("shared.doc");
  std::shared_ptr<testing::TestDatabaseContext> context;
  if (row.container == Container::kSQLite || row.container == Container::kSQLiteOneThread) {
    context = std::make_shared<testing::TestDatabaseContext>();
    context->Async = row.container == Container::kSQLite;
  }
  SharedBlobs written;
  uint32_t seed = 1;
  for (const size_t size : BlobSizes(row.shape)) written.Blobs.push_back(TestBytes(size, seed++, false));
  std::vector<std::string> expected = written.Blobs;
  if (row.shape == Shape::kSmallerReference) {
    written.HandWritten = L"1000  500  shared";
    expected.push_back(written.Blobs[1].substr(0, 500));
  } else if (row.shape == Shape::kReferenceBeyond) {
    written.HandWritten = L"3500  1000  shared";
  }
  {
    SAXWriter writer(context);
    ASSERT_TRUE(row.container == Container::kXml ? writer.OpenXml(path)
                                                 : writer.OpenWithLevel(path, row.level, -1, false));
    ASSERT_TRUE(written.Write(writer));
    ASSERT_TRUE(writer.FinishSimpleSave());
  }

  SharedBlobs read;
  SAXReader reader;
  reader.SetContext(context);
  if (row.shape == Shape::kReferenceBeyond) {
    try {
      reader.Read(path, &read);
      ADD_FAILURE() << "read " << read.ReadBack.size() << " blobs, the last of "
                    << (read.ReadBack.empty() ? 0 : read.ReadBack.back().size()) << " bytes";
    } catch (const VyrSDK::FileIO::MSAXError::MParse& error) {
      EXPECT_NE(error.Detail.find(L"names 4500"), std::wstring::npos) << WStringToUtf8(error.Detail);
    }
    return;
  }
  reader.Read(path, &read);
  ASSERT_EQ(read.ReadBack.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.ReadBack[i].size(), expected[i].size());
    EXPECT_TRUE(read.ReadBack[i] == expected[i]);
  }
}

std::vector<ExtentRow> ExtentRows() {
  const std::pair<Container, const char*> containers[] = {{Container::kZip, "zip"},
                                                          {Container::kSQLite, "sqlite"},
                                                          {Container::kSQLiteOneThread, "sqlite_one_thread"},
                                                          {Container::kXml, "xml"}};
  const std::pair<Shape, const char*> shapes[] = {{Shape::kTwoBlobs, "two_blobs"},
                                                  {Shape::kThreeBlobs, "three_blobs"},
                                                  {Shape::kBigBlobs, "big_blobs"},
                                                  {Shape::kSmallerReference, "reference_smaller_than_its_stored_blob"},
                                                  {Shape::kReferenceBeyond, "reference_beyond_its_stored_blob"}};
  std::vector<ExtentRow> rows;
  for (const auto& [container, containerName] : containers) {
    for (const uint32_t level : {0u, 7u}) {
      // Plain XML is never encrypted, and embeds each blob on its own: no
      // reference names where a blob lies.
      if (container == Container::kXml && level != 0) continue;
      for (const auto& [shape, shapeName] : shapes) {
        if (container == Container::kXml && (shape == Shape::kSmallerReference || shape == Shape::kReferenceBeyond)) {
          continue;
        }
        rows.push_back({std::string(containerName) + "_level_" + std::to_string(level) + "_" + shapeName, container,
                        level, shape});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Containers, BlobExtent, ::testing::ValuesIn(ExtentRows()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace VyrSAX
