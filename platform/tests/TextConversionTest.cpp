/*
 * Checks the conversions between wide text, UTF-8, UTF-16 and the bytes of file names, mostly with
 * tables of rows. The text conversions answer input they cannot convert with an empty string, so a
 * refusal looks the same as empty input. The path conversions go further: bytes outside UTF-8
 * survive as marked wide characters, and the way back reports failure by its result. Ill-formed
 * wide text is put together by Chars, and the rows expect one wchar_t to hold a whole character.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/TextConversion.h"

namespace Vorpex::Platform {
namespace {

// Decoded is kept apart from Wide because the way back need not give the input again: the pair
// D83D DE00 becomes four bytes of UTF-8, which decode to the single character 1F600.
struct WideUtf8Row {
  const char* Label;
  std::wstring Wide;
  std::string Utf8;      // expected UTF-8 form ("" = cannot be converted)
  std::wstring Decoded;  // what the UTF-8 form converts back to
};

class WideToUtf8 : public ::testing::TestWithParam<WideUtf8Row> {};

// The string form and the pointer form with a length must agree, also where a zero inside the
// length cuts the text. For refused rows the last check only turns an empty string into an empty
// one.
TEST_P(WideToUtf8, ConvertsAndReturns) {
  const WideUtf8Row& row = GetParam();
  EXPECT_EQ(WStringToUtf8(row.Wide), row.Utf8);
  EXPECT_EQ(WStringToUtf8(row.Wide.c_str(), row.Wide.size()), row.Utf8);
  EXPECT_EQ(Utf8ToWString(row.Utf8), row.Decoded);
}

std::wstring Chars(std::initializer_list<uint32_t> codes) {
  std::wstring s;
  for (uint32_t c : codes) s += static_cast<wchar_t>(c);
  return s;
}

// The pair row works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The row of 0xFFFFFFFF is
// negative where wchar_t is signed, so a bare "greater than 10FFFF" test on the signed value would
// let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, WideToUtf8,
    ::testing::Values(
        WideUtf8Row{"empty", L"", "", L""},
        WideUtf8Row{"ascii", L"abc", "abc", L"abc"},
        WideUtf8Row{"two_byte", L"\u00FC", "\xC3\xBC", L"\u00FC"},
        WideUtf8Row{"three_byte", L"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD", L"\u20AC\uFFFD"},
        WideUtf8Row{"four_byte", Chars({0x1F600, 0x10FFFF}), "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                    Chars({0x1F600, 0x10FFFF})},
        // A pair held in two wchar_t is the character it encodes.
        WideUtf8Row{"surrogate_pair", Chars({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80",
                    Chars({0x1F600})},
        WideUtf8Row{"lone_high", Chars({'a', 0xD83D, 'b'}), "", L""},
        WideUtf8Row{"lone_low", Chars({0xDE00}), "", L""},
        WideUtf8Row{"reversed_pair", Chars({0xDE00, 0xD83D}), "", L""},
        WideUtf8Row{"beyond_unicode", Chars({0x110000}), "", L""},
        WideUtf8Row{"negative_wchar", Chars({0xFFFFFFFF}), "", L""},
        WideUtf8Row{"embedded_zero_cuts", std::wstring(L"ab\0cd", 5), "ab", L"ab"}),
    [](const auto& info) { return std::string(info.param.Label); });

struct Utf8Row {
  const char* Label;
  std::string Utf8;
  std::wstring Wide;
};

class Utf8ToWide : public ::testing::TestWithParam<Utf8Row> {};

// One bad sequence refuses the whole text: "ab" followed by a truncated character gives nothing,
// not "ab".
TEST_P(Utf8ToWide, RejectsMalformedInput) {
  EXPECT_EQ(Utf8ToWString(GetParam().Utf8), GetParam().Wide);
}

// The last row holds a byte that is never valid UTF-8, but behind a zero: the text ends at the
// zero, so what follows must not cause a refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToWide,
    ::testing::Values(Utf8Row{"overlong_nul", "a\xC0\x80", L""},
                      Utf8Row{"overlong_slash", "\xE0\x80\xAF", L""},
                      Utf8Row{"encoded_surrogate", "\xED\xA0\x80", L""},
                      Utf8Row{"beyond_unicode", "\xF4\x90\x80\x80", L""},
                      Utf8Row{"lone_continuation", "\x80", L""},
                      Utf8Row{"truncated", "ab\xE2\x82", L""},
                      Utf8Row{"bad_continuation", "\xC3\x41", L""},
                      Utf8Row{"five_byte_lead", "\xF8\x88\x80\x80\x80", L""},
                      Utf8Row{"embedded_zero_cuts", std::string("ok\0\xFF", 4), L"ok"}),
    [](const auto& info) { return std::string(info.param.Label); });

// Lengths count units of the input, not characters. In the narrow text the second character takes
// two bytes, so a length of 3 gives two characters and a length of 2 ends inside one and is
// refused. A null pointer reads as empty text, with a length or without.
TEST(TextConversion, PointerFormsStopAtLengthOrTerminator) {
  const wchar_t* wide = L"hello";
  EXPECT_EQ(WStringToUtf8(wide, 3), "hel");
  EXPECT_EQ(WStringToUtf8(wide, kUpToTerminator), "hello");
  EXPECT_EQ(WStringToUtf8(nullptr, kUpToTerminator), "");
  const char* narrow = "w\xC3\xBCrld";
  EXPECT_EQ(Utf8ToWString(narrow, 3), L"w\u00FC");
  EXPECT_EQ(Utf8ToWString(narrow, 2), L"");  // cuts a character in half
  EXPECT_EQ(Utf8ToWString(narrow, kUpToTerminator), L"w\u00FCrld");
  EXPECT_EQ(Utf8ToWString(nullptr, 4), L"");
}

// The character 1F600 takes two units, so four wide characters become five units and come back as
// four. A lone surrogate is refused in both directions, also a high one with nothing after it.
TEST(TextConversion, Utf16UsesSurrogatePairsAboveTheBasicPlane) {
  const std::wstring wide = Chars({'A', 0xE9, 0x1F600, 0xFFFD});
  const std::u16string units = u"A\u00E9\U0001F600\uFFFD";
  EXPECT_EQ(WStringToUtf16(wide), units);
  EXPECT_EQ(Utf16ToWString(units), wide);
  EXPECT_EQ(WStringToUtf16(Chars({0xD800})), u"");
  EXPECT_EQ(WStringToUtf16(Chars({0x110000})), u"");
  EXPECT_EQ(Utf16ToWString(std::u16string(1, char16_t(0xDC00))), L"");
  EXPECT_EQ(Utf16ToWString(u"a\xD800"), L"");
  EXPECT_EQ(WStringToUtf16(L""), u"");
}

// File names are bytes: every byte string comes back as the same bytes,
// through the wide form and through std::filesystem::path, whatever the
// locale, and well-formed UTF-8 reads as its characters.
struct PathRow {
  const char* Label;
  std::string Bytes;
  // A byte outside well-formed UTF-8 is held as 0xDC00 plus the byte: E9 becomes DCE9.
  std::wstring Wide;
};

class PathBytes : public ::testing::TestWithParam<PathRow> {};

// The output starts out filled, so the empty row shows that it is replaced and not appended to.
TEST_P(PathBytes, RoundTripUnchanged) {
  const PathRow& row = GetParam();
  EXPECT_EQ(PathBytesToWString(row.Bytes), row.Wide);
  std::string bytes = "left over";
  EXPECT_TRUE(WStringToPathBytes(row.Wide, bytes));
  EXPECT_EQ(bytes, row.Bytes);
  const std::filesystem::path native = ToFileSystemPath(row.Wide);
  EXPECT_EQ(native.native(), row.Bytes);
  EXPECT_EQ(FromFileSystemPath(native), row.Wide);
}

// Overlong and surrogate sequences must be kept byte by byte. If C0 AF were read as the slash it
// spells, it would come back as the one byte 2F and name another file. After a bad byte decoding
// goes on, so a valid character behind it still reads as itself.
INSTANTIATE_TEST_SUITE_P(
    Table, PathBytes,
    ::testing::Values(PathRow{"empty", "", L""},
                      PathRow{"ascii", "/jobs/part.stl", L"/jobs/part.stl"},
                      PathRow{"utf8", "/jobs/supp_\xC3\xA9\xE2\x82\xAC.stl", L"/jobs/supp_\u00E9\u20AC.stl"},
                      PathRow{"four_byte", "\xF0\x9F\x98\x80", Chars({0x1F600})},
                      // Latin-1 and other bytes outside UTF-8 stand for themselves.
                      PathRow{"latin1_byte", "supp_\xE9.stl", Chars({'s', 'u', 'p', 'p', '_', 0xDCE9, '.', 's', 't', 'l'})},
                      PathRow{"truncated_sequence", "a\xC3", Chars({'a', 0xDCC3})},
                      PathRow{"lone_continuation", "\x80\xBF", Chars({0xDC80, 0xDCBF})},
                      PathRow{"encoded_surrogate", "\xED\xA0\x80", Chars({0xDCED, 0xDCA0, 0xDC80})},
                      PathRow{"overlong", "\xC0\xAF", Chars({0xDCC0, 0xDCAF})},
                      PathRow{"invalid_then_valid", "\xFF\xC3\xA9", Chars({0xDCFF, 0xE9})}),
    [](const auto& info) { return std::string(info.param.Label); });

// Only DC80 to DCFF stand for bytes. DC41 would be a second spelling of the plain letter A, so it
// is refused. A refusal must also clear the output, so that a caller who misses the result does
// not use an old name.
TEST(PathBytes, NamesWithoutBytesFail) {
  const std::wstring bad[] = {Chars({'a', 0xD800, 'b'}),  // a lone high surrogate
                              Chars({0xDC41}),            // a lone low one that stands for no byte
                              Chars({0x110000}),
                              std::wstring(L"part\0.stl", 10)};  // would name "part"
  for (const std::wstring& path : bad) {
    std::string bytes = "left over";
    EXPECT_FALSE(WStringToPathBytes(path, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_TRUE(ToFileSystemPath(path).empty());
  }
  // A surrogate pair is its character; a zero byte ends a name.
  std::string bytes;
  EXPECT_TRUE(WStringToPathBytes(Chars({0xD83D, 0xDE00}), bytes));
  EXPECT_EQ(bytes, "\xF0\x9F\x98\x80");
  // The two directions treat a zero differently: bytes are cut there, while a wide name holding
  // one is refused above.
  EXPECT_EQ(PathBytesToWString(std::string("ab\0cd", 5)), L"ab");
}

}  // namespace
}  // namespace Vorpex::Platform
