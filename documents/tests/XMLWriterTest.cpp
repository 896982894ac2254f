/*
 * Checks the XML writers by the exact bytes they produce, mostly through an in-memory writer whose
 * sink can be told to fail. Text is checked and escaped first, then encoded as UTF-8 or UTF-16,
 * and passed through an encryptor if one is given. An encryptor that needs the whole text holds
 * the output back until Flush. Characters that XML forbids raise an exception, while text that
 * cannot be encoded and failed writes make the call return false. The last tests cover the file
 * writer and the level-zero encryptor and decryptor, which leave text unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "documents/Encryption.h"
#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/XMLWriter.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace VyrSAX {
namespace {

using testing::MemoryXMLWriter;
using testing::ReadFileBytes;
using testing::TempDir;
using VyrSDK::FileIO::MSAXError::MInvalidXMLChar;
using VyrSDK::FileIO::MSAXError::MGeneric;

constexpr const char* kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

std::wstring Chars(std::initializer_list<uint32_t> codes) {
  std::wstring s;
  for (uint32_t c : codes) s += static_cast<wchar_t>(c);
  return s;
}

struct EscapeRow {
  const char* Label;
  std::wstring Text;
  wchar_t Replacement;            // 0 = none set
  std::optional<std::wstring> Out;  // nullopt: MInvalidXMLChar
};

class Escaping : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(Escaping, TextAttributeAndCommentEscapeAlike) {
  const EscapeRow& row = GetParam();
  MemoryXMLWriter writer(MXMLWriterBase::kUtf8);
  if (row.Replacement != 0) writer.SetReplacementChar(row.Replacement);
  if (!row.Out) {
    EXPECT_THROW(writer.WriteEscaped(row.Text, true), MInvalidXMLChar);
    EXPECT_THROW(writer.WriteAttribute(L"k", row.Text), MInvalidXMLChar);
    EXPECT_THROW(writer.WriteComment(row.Text), MInvalidXMLChar);
    // The check has to run over the text before any output, so not even the opening of the
    // attribute or of the comment may appear.
    EXPECT_EQ(writer.Bytes, "") << "nothing of a refused text may be written";
    return;
  }
  ASSERT_TRUE(writer.WriteEscaped(row.Text, false));
  EXPECT_EQ(Utf8ToWString(writer.Bytes), *row.Out);
  // The sink only appends, so it is emptied before the next form is written.
  writer.Bytes.clear();
  ASSERT_TRUE(writer.WriteAttribute(L"k", row.Text));
  EXPECT_EQ(Utf8ToWString(writer.Bytes), L" k=\"" + *row.Out + L"\"");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Escaping,
    ::testing::Values(
        EscapeRow{"five_entities", L"\"&'<>", 0, L"&quot;&amp;&apos;&lt;&gt;"},
        EscapeRow{"plain", L"a b\tc\nd\re", 0, L"a b\tc\nd\re"},
        EscapeRow{"bmp_edges", Chars({0x20, 0xD7FF, 0xE000, 0xFFFD}), 0,
                  Chars({0x20, 0xD7FF, 0xE000, 0xFFFD})},
        EscapeRow{"astral", Chars({0x1F600, 0x10FFFF}), 0, Chars({0x1F600, 0x10FFFF})},
        EscapeRow{"pair_in_two_units", Chars({0xD83D, 0xDE00}), 0, Chars({0x1F600})},
        EscapeRow{"empty", L"", 0, L""},
        EscapeRow{"nul", Chars({'a', 0x0}), 0, std::nullopt},
        EscapeRow{"control_1", Chars({0x1}), 0, std::nullopt},
        EscapeRow{"vertical_tab", Chars({0xB}), 0, std::nullopt},
        EscapeRow{"form_feed", Chars({0xC}), 0, std::nullopt},
        EscapeRow{"control_1f", Chars({0x1F}), 0, std::nullopt},
        EscapeRow{"fffe", Chars({0xFFFE}), 0, std::nullopt},
        EscapeRow{"ffff", Chars({0xFFFF}), 0, std::nullopt},
        EscapeRow{"lone_high_at_end", Chars({'a', 0xD800}), 0, std::nullopt},
        EscapeRow{"lone_low", Chars({0xDC00, 'a'}), 0, std::nullopt},
        EscapeRow{"beyond_unicode", Chars({0x110000}), 0, std::nullopt},
        EscapeRow{"replaced_control", Chars({'a', 0x1, 'b'}), L'?', L"a?b"},
        EscapeRow{"replaced_lone_high_at_end", Chars({'a', 0xD800}), L'?', L"a?"},
        // The unit after a lone high surrogate is handled on its own.
        EscapeRow{"replaced_high_then_entity", Chars({0xD800, '<'}), L'_', L"_&lt;"},
        EscapeRow{"replaced_two_highs", Chars({0xD800, 0xD800, 0xDC00}), L'_',
                  L"_" + Chars({0x10000})},
        EscapeRow{"replacement_is_not_escaped_again", Chars({0x2}), L'\u00E9', L"\u00E9"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(XMLWriter, ReplacementCharacterMustBeAllowedAndSticks) {
  MemoryXMLWriter writer(MXMLWriterBase::kUtf8);
  // The replacement has to be valid by itself as one 16-bit unit, which rules out surrogates and
  // also 0x1F600, although that character is allowed in text.
  for (uint32_t bad : {0x0u, 0x1u, 0xBu, 0xD800u, 0xDC00u, 0xFFFEu, 0xFFFFu, 0x1F600u}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(writer.SetReplacementChar(static_cast<wchar_t>(bad)), MInvalidXMLChar);
  }
  // The refused calls must not have set anything, so a forbidden character still raises the error.
  EXPECT_THROW(writer.WriteEscaped(Chars({0x1}), false), MInvalidXMLChar);
  writer.SetReplacementChar(L'#');
  // Zero does not switch the replacement off; the call is refused and "#" stays in force, as the
  // next write shows.
  EXPECT_THROW(writer.SetReplacementChar(0), MInvalidXMLChar);
  ASSERT_TRUE(writer.WriteEscaped(Chars({0x1}), false));
  EXPECT_EQ(writer.Bytes, "#");
}

TEST(XMLWriter, InvalidCharErrorCarriesItsCodeAndText) {
  MemoryXMLWriter writer(MXMLWriterBase::kUtf8);
  try {
    // The text is checked before the start tag goes out, so the sink holds no half-written <a>
    // after the exception. Catching the base type shows that general handlers also see the code
    // and the message.
    writer.WriteElement(L"a", Chars({0x7}));
    FAIL() << "no error raised";
  } catch (const MGeneric& e) {
    EXPECT_EQ(e.Code, 820);
    EXPECT_EQ(e.Message, L"Invalid XML char in string ");
  }
  EXPECT_EQ(writer.Bytes, "");
}

TEST(XMLWriter, WritesCompactMarkupInDocumentOrder) {
  MemoryXMLWriter writer(MXMLWriterBase::kUtf8);
  ASSERT_TRUE(writer.StartDocument());
  ASSERT_TRUE(writer.StartElement(L"Root"));
  // The start tag is still open for attributes after StartElement. Its closing bracket appears
  // before the next comment, child, content or end tag.
  ASSERT_TRUE(writer.WriteAttribute(L"v", L"a&b"));
  ASSERT_TRUE(writer.WriteComment(L"c<"));
  ASSERT_TRUE(writer.WriteElement(L"Empty", L""));
  ASSERT_TRUE(writer.WriteElement(L"Less", L"x<y"));
  ASSERT_TRUE(writer.StartElement(L"Value"));
  // With true the trailing blank is removed, so "1.5 " becomes 1.5; with false, as for Kept below,
  // both blanks stay.
  ASSERT_TRUE(writer.WriteContent(L"1.5 ", true));
  ASSERT_TRUE(writer.EndElement(L"Value"));
  ASSERT_TRUE(writer.StartElement(L"Kept"));
  ASSERT_TRUE(writer.WriteContent(L"two  ", false));
  ASSERT_TRUE(writer.EndElement(L"Kept"));
  ASSERT_TRUE(writer.StartElement(L"Open"));
  // An element without content still gets separate start and end tags, never the short form
  // <Open/>.
  ASSERT_TRUE(writer.EndElement(L"Open"));
  ASSERT_TRUE(writer.EndElement(L"Root"));
  EXPECT_EQ(writer.Bytes, std::string(kUtf8Declaration) +
                              "<Root v=\"a&amp;b\"><!--c&lt;--><Empty></Empty>"
                              "<Less>x&lt;y</Less><Value>1.5</Value><Kept>two  </Kept>"
                              "<Open></Open></Root>");
}

TEST(XMLWriter, Utf16OutputIsTheUtf8OutputInOtherBytes) {
  // Runs the same calls on both writers and returns the result of Flush, so a difference in the
  // output can only come from the encoding.
  auto write = [](MemoryXMLWriter& w) {
    w.StartDocument();
    w.StartElement(L"r\u00E9");
    w.WriteAttribute(L"a", Chars({'<', 0x1F600}));
    w.WriteElement(L"t", L"\u20AC & " + Chars({0x10400}));
    w.WriteComment(L"note");
    w.EndElement(L"r\u00E9");
    return w.Flush();
  };
  MemoryXMLWriter utf16(MXMLWriterBase::kUtf16);
  MemoryXMLWriter utf8(MXMLWriterBase::kUtf8);
  ASSERT_TRUE(write(utf16));
  ASSERT_TRUE(write(utf8));

  ASSERT_GE(utf16.Bytes.size(), 6u);
  // The length is given because the literal contains NULs. The bytes are the byte order mark FF
  // FE, then "<" and "?" with the low byte first.
  EXPECT_EQ(utf16.Bytes.substr(0, 6), std::string("\xFF\xFE<\0?\0", 6));
  ASSERT_EQ(utf16.Bytes.size() % 2, 0u);
  std::u16string units;
  for (size_t i = 2; i < utf16.Bytes.size(); i += 2) {
    // The low byte comes first, so AC 20 becomes 0x20AC. The casts to unsigned char keep a byte of
    // 0x80 or more from being sign-extended and spoiling the other half.
    units += static_cast<char16_t>(static_cast<unsigned char>(utf16.Bytes[i]) |
                                   static_cast<unsigned char>(utf16.Bytes[i + 1]) << 8);
  }
  std::string fromUtf16 = WStringToUtf8(Utf16ToWString(units));
  const std::string utf16Declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\" ?>";
  ASSERT_EQ(fromUtf16.rfind(utf16Declaration, 0), 0u);
  ASSERT_EQ(utf8.Bytes.rfind(kUtf8Declaration, 0), 0u);
  // The two declarations name different encodings, so they are cut off before the rest is
  // compared.
  EXPECT_EQ(fromUtf16.substr(utf16Declaration.size()),
            utf8.Bytes.substr(std::string(kUtf8Declaration).size()));
  // The astral characters are surrogate pairs in the UTF-16 bytes.
  EXPECT_NE(units.find(u"\U0001F600"), std::u16string::npos);
}

TEST(XMLWriter, UnwritableTextFailsInsteadOfVanishing) {
  MemoryXMLWriter writer(MXMLWriterBase::kUtf8);
  // A lone surrogate in an element name is reported by the return value, not by an exception as in
  // escaped text. Empty text succeeds, since there is nothing to encode, and an encoding number
  // the writer does not know makes every write fail.
  EXPECT_FALSE(writer.StartElement(Chars({'a', 0xD800})));
  EXPECT_TRUE(writer.WriteText(L""));
  MemoryXMLWriter unknown(7);
  EXPECT_FALSE(unknown.WriteText(L"x"));
  EXPECT_FALSE(unknown.StartDocument());
}

TEST(XMLWriter, FailedByteWritesFailTheOperation) {
  MemoryXMLWriter writer(MXMLWriterBase::kUtf16);
  // Set before the first call, so each operation meets the failing sink by itself and has to
  // report it.
  writer.FailWrites = true;
  EXPECT_FALSE(writer.StartDocument());
  EXPECT_FALSE(writer.StartElement(L"a"));
  EXPECT_FALSE(writer.WriteAttribute(L"k", L"v"));
  EXPECT_FALSE(writer.WriteElement(L"b", L"t"));
  EXPECT_FALSE(writer.WriteComment(L"c"));
  EXPECT_FALSE(writer.EndElement(L"a"));
}

// An encryptor that needs the whole text and marks what it transformed.
class WholeTextEncryptor : public VyrSDK::FileIO::Encryption::SAXEncryptorBase {
 public:
  explicit WholeTextEncryptor(bool succeed)
      : SAXEncryptorBase(Parameters()), m_Succeed(succeed) {}
  bool Transform(std::string& out, const std::string& in) override {
    ++Calls;
    // The brackets mark the limits of one transform, so text handed over in two parts would show
    // as two bracketed pieces.
    out = "[" + in + "]";
    return m_Succeed;
  }
  bool EncryptInPlace(void*, size_t) override { return false; }
  std::vector<uint8_t> GetHeader() override { return {}; }
  bool WriteHeaderFile(const wchar_t*) override { return false; }
  int Calls = 0;

 private:
  // Static because it runs while the base class is being constructed, before the members of this
  // object exist.
  static std::shared_ptr<const VyrSDK::FileIO::Crypto::EncryptionParameters> Parameters() {
    auto p = std::make_shared<VyrSDK::FileIO::Crypto::EncryptionParameters>();
    // This flag makes the writer collect the text until Flush instead of transforming it piece by
    // piece.
    p->NeedsWholeText = true;
    return p;
  }
  bool m_Succeed;
};

TEST(XMLWriter, WholeTextEncryptorSeesEverythingOnceAtFlush) {
  auto encryptor = std::make_shared<WholeTextEncryptor>(true);
  MemoryXMLWriter writer(encryptor, MXMLWriterBase::kUtf8);
  ASSERT_TRUE(writer.StartDocument());
  ASSERT_TRUE(writer.WriteElement(L"a", L"1"));
  EXPECT_EQ(writer.Bytes, "") << "nothing may reach the sink before Flush";
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(writer.Bytes, "[" + std::string(kUtf8Declaration) + "<a>1</a>]");
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(encryptor->Calls, 1) << "a second Flush must not add a transform of nothing";
}

TEST(XMLWriter, FlushReportsTransformAndWriteFailures) {
  // This encryptor fills its output and still returns false, so the empty sink shows that the
  // writer discards the result of a failed transform.
  auto refusing = std::make_shared<WholeTextEncryptor>(false);
  MemoryXMLWriter rejected(refusing, MXMLWriterBase::kUtf8);
  ASSERT_TRUE(rejected.WriteElement(L"a", L"1"));
  EXPECT_FALSE(rejected.Flush());
  EXPECT_EQ(rejected.Bytes, "");

  MemoryXMLWriter failing(std::make_shared<WholeTextEncryptor>(true), MXMLWriterBase::kUtf8);
  ASSERT_TRUE(failing.WriteElement(L"a", L"1"));
  // The element is still held in the writer at this point, so Flush is the first call to reach the
  // failing sink.
  failing.FailWrites = true;
  EXPECT_FALSE(failing.Flush());
}

TEST(XMLWriterFile, WritesUtf16FileWithByteOrderMark) {
  TempDir dir;
  {
    MXMLWriter writer(MXMLWriterBase::kUtf16);
    ASSERT_TRUE(writer.Open(dir.WideFile("log.xml")));
    // A second Open on an open writer is refused and must leave the first file usable, as the
    // write that follows shows.
    EXPECT_FALSE(writer.Open(dir.WideFile("other.xml"))) << "already open";
    ASSERT_TRUE(writer.WriteElement(L"r", L"\u00E9"));
  }  // the destructor flushes and closes
  const std::string bytes = ReadFileBytes(dir.File("log.xml"));
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE<\0?\0", 6));
  // Eight units of two bytes make the 16 compared here: <r>, the letter U+00E9 and </r>.
  EXPECT_EQ(bytes.substr(bytes.size() - 16), std::string("<\0r\0>\0\xE9\0<\0/\0r\0>\0", 16));
}

TEST(XMLWriterFile, OpenAndFlushReportFailures) {
  TempDir dir;
  MXMLWriter missingFolder(MXMLWriterBase::kUtf8);
  EXPECT_FALSE(missingFolder.Open(dir.WideFile("no/such/folder.xml")));
  EXPECT_FALSE(missingFolder.StartElement(L"a")) << "a closed writer writes nothing";
  EXPECT_FALSE(missingFolder.Flush());

  // Writes to /dev/full are accepted into the stream buffer and fail on flush.
  MXMLWriter full(MXMLWriterBase::kUtf8);
  if (!full.Open(L"/dev/full")) GTEST_SKIP() << "/dev/full not available";
  full.WriteElement(L"a", L"text");
  EXPECT_FALSE(full.Flush());
}

TEST(LevelZeroEncryptor, PassesTextThroughWithAZeroHeader) {
  VyrSDK::FileIO::Encryption::MSAXEncryptorDummy encryptor;
  EXPECT_EQ(encryptor.GetLevel(), 0);
  EXPECT_EQ(encryptor.GetVariant(), 0);
  EXPECT_FALSE(encryptor.NeedsWholeText());
  EXPECT_FALSE(encryptor.IsOutputCompressed());
  std::string out;
  // The embedded NUL shows that the length comes from the string and not from a terminator.
  ASSERT_TRUE(encryptor.Transform(out, std::string("a\0b", 3)));
  EXPECT_EQ(out, std::string("a\0b", 3));
  char chunk[5] = "abcd";
  // Only the 4 letters are passed; the fifth byte holds the terminator that the string comparison
  // needs.
  ASSERT_TRUE(encryptor.EncryptInPlace(chunk, 4));
  EXPECT_STREQ(chunk, "abcd");
  // The header is four zero bytes; WriteHeaderFile puts the same four into a file, and the
  // decryptor below accepts them.
  EXPECT_EQ(encryptor.GetHeader(), std::vector<uint8_t>(4, 0));

  TempDir dir;
  ASSERT_TRUE(encryptor.WriteHeaderFile(dir.WideFile("blob_0000").c_str()));
  EXPECT_EQ(ReadFileBytes(dir.File("blob_0000")), std::string(4, '\0'));
  EXPECT_FALSE(encryptor.WriteHeaderFile(dir.WideFile("missing/blob_0000").c_str()));

  VyrSDK::FileIO::Encryption::MSAXDecryptorDummy decryptor;
  EXPECT_EQ(decryptor.GetLevel(), 0);
  EXPECT_FALSE(decryptor.NeedsWholeText());
  EXPECT_TRUE(decryptor.ReadHeader("\0\0\0\0", 4));
  ASSERT_TRUE(decryptor.Transform(out, "xyz"));
  EXPECT_EQ(out, "xyz");
}

}  // namespace
}  // namespace VyrSAX
