/*
 * Pins the codes, messages and extra fields of the error types, the identity a persistable object
 * hands out, and the calls behind the writer's number elements. Errors are really thrown, so the
 * base type that catches them is tested along with what they carry. The writer helpers run against
 * a stub that logs element and number calls and answers them with false, which shows their order
 * and result without a file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/SAXErrors.h"
#include "documents/SAXPersist.h"

namespace VyrSAX {
namespace {

namespace E = VyrSDK::FileIO::MSAXError;
namespace Z = VyrSDK::FileIO::MZipArchiveError;

// Throws the error by value as the library does and catches it by its branch.
template <class Error>
std::pair<int32_t, std::wstring> Caught(const Error& error, bool read) {
  // The throw copies by the static type Error, so callers must pass the concrete type; through a
  // base reference the copy would be sliced. An error of neither branch leaves this function and
  // fails the test.
  try {
    throw error;
  } catch (const E::MGenericRead& e) {
    // A wrong branch is reported here, yet the code and message are still returned for comparison.
    EXPECT_TRUE(read);
    return {e.Code, e.Message};
  } catch (const E::MGenericWrite& e) {
    EXPECT_FALSE(read);
    return {e.Code, e.Message};
  }
}

TEST(SAXErrors, CodesTextsAndBranches) {
  // Rows pair with those of the second table by position, so a new error needs its row at the same
  // index in both.
  const std::pair<int32_t, std::wstring> expected[] = {
      {525, L"Failed to open file for reading /x/y.vorpex_par"},
      {527, L"Not a valid project file"},
      {528, L"Internal Parsing Error"},
      {529, L"Deflating Error"},
      {530, L"Decryption Error"},
      {531, L"Unknown Encryption level"},
      {526, L"Incorrect SAX context for simple save"},
      {532, L"Couldn't open file for encrypting"},
      {536, L"An object referenced in the file hasn't been resolved. The resulting file is "
            L"invalid."},
      {567, L"Inflating Error"},
      {820, L"Invalid XML char in string "},
  };
  // MFileOpenRead puts its path into the message, while MDeflate, MEncryptOpen and MInflate keep
  // their arguments out of it; those are checked through their own fields further down.
  const std::pair<int32_t, std::wstring> actual[] = {
      Caught(E::MFileOpenRead(L"/x/y.vorpex_par"), true),
      Caught(E::MNotAVyrProjectFile(), true),
      Caught(E::MParse(), true),
      Caught(E::MDeflate(L"detail"), true),
      Caught(E::MDecrypt(), true),
      Caught(E::MDecryptUnknownLevel(), true),
      Caught(E::MWrongContextForSimpleSAXSave(), false),
      Caught(E::MEncryptOpen(L"f"), false),
      Caught(E::MMissingReference(nullptr), false),
      Caught(E::MInflate(L"p", L"e"), false),
      Caught(E::MInvalidXMLChar(), false),
  };
  // Stops the test before the loop could index past the end of a shorter table.
  ASSERT_EQ(std::size(expected), std::size(actual));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i], expected[i]);
  }
  EXPECT_EQ(E::MDeflate(L"d").Detail, L"d");
  EXPECT_EQ(E::MEncryptOpen(L"f").FileName, L"f");
  const E::MInflate inflate(L"p", L"e");
  EXPECT_EQ(inflate.FilePath + L"|" + inflate.EntryName, L"p|e");

  const std::pair<std::wstring, std::wstring> zip[] = {
      {Z::MFileNotFound(L"a").Message, L"File not Found"},
      {Z::MFileNotCreated(L"a").Message, L"Error while creating file"},
      {Z::MDeflate(L"a").Message, L"Error while decompressing"},
      {Z::MInflate(L"a").Message, L"Error while compressing"},
  };
  for (const auto& [message, text] : zip) EXPECT_EQ(message, text);
  // Caught by the base type, to show that a general handler can still read the name given to the
  // constructor.
  try {
    throw Z::MFileNotFound(L"header.xml");
  } catch (const Z::MGeneric& e) {
    EXPECT_EQ(e.Detail, L"header.xml");
  }
}

// A persistable object with a second persistable interface: both answer the
// same identity.
class Record : public ISAXPersist {};
class Other : public virtual ISAXReference, public ISAXPersistBase {
 public:
  ISAXReference* AsReference() override { return this; }
};
class Both : public Record, public Other {
 public:
  // Replaces the versions inherited from both bases; without it, a call on a Both would be
  // ambiguous.
  ISAXReference* AsReference() override { return Record::AsReference(); }
};

TEST(SAXPersist, OneIdentityWhateverTheInterface) {
  Both both;
  // Each cast names the base to go through, so the two references reach AsReference by different
  // interfaces of the same object.
  ISAXPersistBase& asRecord = static_cast<Record&>(both);
  ISAXPersistBase& asOther = static_cast<Other&>(both);
  EXPECT_EQ(asRecord.AsReference(), asOther.AsReference());
  // This conversion compiles because the virtual inheritance leaves a single ISAXReference inside
  // Both.
  EXPECT_EQ(asRecord.AsReference(), static_cast<ISAXReference*>(&both));
}

// Records the element calls a writer receives; everything else is inert.
class RecordingWriter : public ISAXWriter {
 public:
  // Entries are "<name" for a start, ">name" for an end, and for a number its type, precision and
  // format: WriteDouble(1.5, 6, true) logs "d6f". The value itself is not logged.
  std::vector<std::wstring> Calls;
  void SetTextEncoding(int) override {}
  void SetRootElementName(const std::wstring&) override {}
  void SetNamespacePrefix(const std::wstring&) override {}
  void SetNamespaceURI(const std::wstring&) override {}
  bool Open(const std::wstring&, std::shared_ptr<ISAXEncryptor>, int, bool) override {
    return false;
  }
  bool OpenWithLevel(const std::wstring&, uint32_t, int, bool) override { return false; }
  void SetContext(std::shared_ptr<ISAXContext>) override {}
  std::shared_ptr<ISAXContext> GetContext() override { return nullptr; }
  std::wstring GetFileName() override { return {}; }
  bool OpenXml(const std::wstring&) override { return false; }
  bool OpenXmlStream(std::ostream*) override { return false; }
  bool FinishSimpleSave() override { return false; }
  bool StartElement(const std::wstring& name) override {
    Calls.push_back(L"<" + name);
    return false;
  }
  bool EndElement(const std::wstring& name) override {
    Calls.push_back(L">" + name);
    return false;
  }
  bool WriteReference(const std::wstring&, const ISAXReference*) override { return true; }
  bool WriteId(const ISAXReference*) override { return true; }
  // The caller's variable is set even here, so it is never left uninitialized.
  void GetId(const ISAXReference*, uint32_t& id) override { id = 0; }
  ISAXBlobWrite* CreateBlob(const std::string&) override { return nullptr; }
  ISAXBlobWrite* CreateBlob() override { return nullptr; }
  bool HasSeparateBlobStore() override { return false; }
  std::shared_ptr<ISAXEncryptor> GetEncryptor() override { return nullptr; }
  void SetEncryptor(std::shared_ptr<ISAXEncryptor>) override {}
  bool WriteBlobElement(const std::wstring&, ISAXBlobWrite*&) override { return false; }
  bool WriteTextElement(const std::wstring&, const std::wstring&) override { return false; }
  bool WriteDouble(double, int precision, bool fixed) override {
    Calls.push_back(L"d" + std::to_wstring(precision) + (fixed ? L"f" : L"g"));
    return false;
  }
  bool WriteFloat(float, int precision, bool fixed) override {
    Calls.push_back(L"f" + std::to_wstring(precision) + (fixed ? L"f" : L"g"));
    return false;
  }
  bool WriteText(const std::wstring&) override { return false; }
  bool WriteAttribute(const std::wstring&, const std::wstring&) override { return false; }
  void SetReplacementChar(wchar_t) override {}
  bool WriteValueText(const std::wstring&) override { return false; }
};

TEST(SAXPersist, ScopesAndNumberElementsWrapTheirElement) {
  RecordingWriter writer;
  {
    // The scope writes its end element when destroyed, so the block must close before Calls is
    // compared; otherwise ">Outer" would be absent.
    SAXElementScope outer(&writer, L"Outer");
    // StartElement has already returned false when the number and the end element are written, so
    // a failed part does not cut the sequence short.
    EXPECT_TRUE(writer.WriteDoubleElement(L"D", 1.5, 6, true)) << "true whatever the parts say";
    EXPECT_TRUE(writer.WriteFloatElement(L"F", 2.5f, 3, false));
  }
  const std::vector<std::wstring> expected = {L"<Outer", L"<D", L"d6f", L">D",
                                              L"<F",     L"f3g", L">F", L">Outer"};
  EXPECT_EQ(writer.Calls, expected);
}

}  // namespace
}  // namespace VyrSAX
