// A settings file means what Qt's own reader reads in it, also when it was
// edited by hand or damaged: groups and keys are found where Qt finds them
// (a form feed or vertical tab before a header, a leading, trailing or
// doubled '/' or '\' in a name, a byte-order mark, several places of one
// key), values read as Qt reads them, a value written reads back in Qt at
// its key and a removed group is gone for Qt, everything else reading as it
// did. Each file is judged by Qt's reader (tests/qt/QtSettingsReader.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/detail/IniText.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/QtSettingsReading.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::QtReading;
using testing::ReadFileBytes;
using testing::TempRegistry;
using testing::WriteFileBytes;

// This key is kept in Veltrane/Vorpex.conf below the user root, the file the table test writes and
// hands to Qt.
const std::wstring kProgramKey = L"SOFTWARE\\Veltrane\\Vorpex";

// UTF-16 units as the Qt reader shows them: "0061 0062".
std::string Units(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    char hex[8];
    // A char16_t is at most ffff, so a unit needs four digits; with the blank and the final zero
    // that is 6 of the 8 bytes. A character beyond U+FFFF shows as two units, and half of such a
    // pair can still be shown and compared.
    std::snprintf(hex, sizeof hex, "%s%04x", out.empty() ? "" : " ", static_cast<unsigned>(unit));
    out += hex;
  }
  return out;
}

std::u16string FromUnits(const std::string& units) {
  std::u16string text;
  // Each unit takes five places, four digits and a blank, and the last one has no blank: for "0061
  // 0062", nine characters long, the loop reads at 0 and at 5 and gives "ab". An empty string
  // gives an empty text.
  for (size_t at = 0; at + 4 <= units.size(); at += 5)
    text += static_cast<char16_t>(std::stoul(units.substr(at, 4), nullptr, 16));
  return text;
}

// What a key reads as, said alike for both readers: "text:<units>", "other"
// for anything that is no single text (a list, a typed value), "none" for no
// such key.
std::string Shown(const std::string& qtValue) { return qtValue.starts_with("text:") ? qtValue : "other"; }

// A key missing from Qt's listing becomes "none", the word OursShows uses for NotFound, so absence
// is compared like any other answer.
std::string QtShows(const QtReading& reading, const std::string& key) {
  const auto found = reading.Values.find(key);
  return found == reading.Values.end() ? "none" : Shown(found->second);
}

// A key Qt lists but cannot be asked for (one with an empty part): Qt shows
// the value of the key it is asked for instead, so only the listing counts.
template <class Text>
bool Reachable(const Text& key) {
  // Text(2, '/') builds "//" in the key's own character type, so the template serves both UTF-8
  // and UTF-16 paths. "g/k" passes; "/k", "g/", "g//k" and the empty key do not.
  return !key.empty() && key.front() != '/' && key.back() != '/' &&
         key.find(Text(2, typename Text::value_type('/'))) == Text::npos;
}

// Puts a reading into a form that can be compared as a whole. Every key stays in, so a lost or
// added one still shows, but the value of an unreachable key becomes the same fixed text on both
// sides. keysAsUnits must match how the reading spells its keys: "0067 002f" stands for "g/" yet
// contains no slash character, so it has to be decoded before Reachable looks at it.
std::map<std::string, std::string> Listing(const QtReading& reading, bool keysAsUnits) {
  std::map<std::string, std::string> listing;
  for (const auto& [key, value] : reading.Values)
    listing[key] = (keysAsUnits ? Reachable(FromUnits(key)) : Reachable(key)) ? value : "(not asked)";
  return listing;
}

// ---------------------------------------------------------------- rows

struct AgreementRow {
  // Also becomes the name of the generated test, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* Label;
  std::string File;
  std::wstring Group;  // the sub key written and removed ("" for the program's key itself)
  std::wstring Name;   // the value written there
  std::vector<std::pair<std::wstring, std::wstring>> Probes;  // sub key and value name read by both
};

// GoogleTest finds this function through the row's namespace and prints the label where it would
// otherwise dump the bytes of the struct.
void PrintTo(const AgreementRow& row, std::ostream* os) { *os << row.Label; }

// Gives the path as Qt lists it: sub key "V\GUI" and name "Width" become "V/GUI/Width". With an
// empty name the slash stays at the end, "V/GUI/", which the removal step uses as a prefix.
// Without a group the name stands alone.
std::string Utf8Path(const std::wstring& group, const std::wstring& name) {
  std::wstring path = group.empty() ? name : group + L"/" + name;
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return WStringToUtf8(path);
}

// Answers in the words of QtShows, apart from "no key", which QtShows does not return. A key that
// cannot be opened therefore fails the comparison even where Qt finds nothing.
std::string OursShows(const std::wstring& group, const std::wstring& name) {
  const auto key =
      RegistryKey::Open(RegistryHive::CurrentUser, group.empty() ? kProgramKey : kProgramKey + L"\\" + group);
  if (!key) return "no key";
  std::wstring text;
  // Results other than Ok and NotFound become "other", the word Shown uses for Qt's lists and
  // typed values, so both sides only have to agree that there is no single text.
  switch (key->ReadString(name, text)) {
    case RegistryResult::Ok:
      return "text:" + Units(WStringToUtf16(text));
    case RegistryResult::NotFound:
      return "none";
    default:
      return "other";
  }
}

class FoundWhereQtFindsIt : public ::testing::TestWithParam<AgreementRow> {};

// Takes one file through three stages, each judged by a new Qt reading: as found, after one write,
// and after the group is removed. The expected listing starts from the first reading and is
// carried forward through both changes, so a side effect on an unrelated key shows up as a
// difference.
TEST_P(FoundWhereQtFindsIt, ReadWrittenAndRemovedAsQtSeesIt) {
#ifndef VORPEX_QT_SETTINGS_READER
  GTEST_SKIP() << "built without Qt: no reader to compare with";
#else
  const AgreementRow& row = GetParam();
  TempRegistry registry;
  const auto file = registry.UserRoot() / "Veltrane" / "Vorpex.conf";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(WriteFileBytes(file, row.File));
  // Must be taken before the write below, because both later listings are derived from it.
  const std::optional<QtReading> before = testing::ReadThroughQt(file);
  ASSERT_TRUE(before) << "the Qt reader did not run";
  for (const auto& [group, name] : row.Probes)
    EXPECT_EQ(OursShows(group, name), QtShows(*before, Utf8Path(group, name))) << Utf8Path(group, name);

  const auto key =
      RegistryKey::Create(RegistryHive::CurrentUser, row.Group.empty() ? kProgramKey : kProgramKey + L"\\" + row.Group);
  ASSERT_TRUE(key);
  // The number is stored as its decimal digits, so Qt reads 7 as a text of one unit, 0037. No row
  // holds a 7 under the name it writes, so an old value cannot pass for the new one.
  ASSERT_EQ(key->WriteDword(row.Name, 7), RegistryResult::Ok);
  const std::string written = ReadFileBytes(file);
  const std::optional<QtReading> afterWrite = testing::ReadThroughQt(file);
  ASSERT_TRUE(afterWrite) << "the Qt reader did not run";
  std::map<std::string, std::string> expected = Listing(*before, false);
  const std::string writtenKey = Utf8Path(row.Group, row.Name);
  // Replaces the entry where the file already had the key and adds it where it had not. A path has
  // one entry here however many places of the file hold it, so the write must take effect at the
  // place Qt reads.
  expected[writtenKey] = "text:0037";
  EXPECT_EQ(Listing(*afterWrite, false), expected) << "written:\n" << written;
  // Compared with the earlier status and not with a fixed one, because a damaged file may have a
  // format error from the start; the write must leave that verdict as it was.
  EXPECT_EQ(afterWrite->Status, before->Status) << written;
  EXPECT_EQ(OursShows(row.Group, row.Name), "text:0037") << written;

  ASSERT_EQ(key->DeleteTree(), RegistryResult::Ok);
  const std::string removed = ReadFileBytes(file);
  const std::optional<QtReading> afterRemoval = testing::ReadThroughQt(file);
  ASSERT_TRUE(afterRemoval) << "the Qt reader did not run";
  const std::string group = Utf8Path(row.Group, L"");
  // Works out what DeleteTree should leave. An empty group means the program's whole key, so every
  // entry goes. Otherwise the value that bears the group's own name goes along with all keys below
  // the group. The slash in the prefix keeps a neighbour such as "Vorpex 7.3.0.1760/x". The empty
  // case comes first because there is then no final slash to cut off.
  std::erase_if(expected, [&](const auto& entry) {
    return row.Group.empty() || entry.first == group.substr(0, group.size() - 1) || entry.first.starts_with(group);
  });
  EXPECT_EQ(Listing(*afterRemoval, false), expected) << "left:\n" << removed;
  // "none" and not "no key" is expected: opening a removed group still succeeds, and only the
  // value is missing.
  EXPECT_EQ(OursShows(row.Group, row.Name), "none") << removed;
#endif
}

// The files spell this name Vorpex%207.3.0.176. The escape takes the two digits 20, the blank, and
// the 7 after them already belongs to the version.
const std::wstring kVersion = L"Vorpex 7.3.0.176";

// In sub_key_under_two_headers, Width below the GUI header and GUI\Width below the program's
// header are one path, so a single probe covers both places and Qt's choice decides. In
// byte_order_mark_read_into_the_first_name the bytes EF BB BF count as the three characters
// U+00EF, U+00BB and U+00BF before the g, which makes that group a different one from plain "g".
INSTANTIATE_TEST_SUITE_P(
    Table, FoundWhereQtFindsIt,
    ::testing::Values(
        AgreementRow{"form_feed_before_the_group_header",
                     "[Other]\nx=1\n\f[Vorpex%207.3.0.176]\nEnableTelemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{L"Other", L"x"}, {L"Other", L"EnableTelemetry"}, {kVersion, L"EnableTelemetry"}}},
        AgreementRow{"vertical_tab_before_the_group_header",
                     "[Other]\nx=1\n\v[Vorpex%207.3.0.176]\nEnableTelemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{L"Other", L"EnableTelemetry"}, {kVersion, L"EnableTelemetry"}}},
        AgreementRow{"form_feed_before_the_key",
                     "[Vorpex%207.3.0.176]\n\fEnableTelemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}}},
        // Qt drops white space at the ends of a header's name.
        AgreementRow{"tab_inside_the_group_header",
                     "[Other]\nx=1\n[\tVorpex%207.3.0.176]\nEnableTelemetry=0\nBuild%20Info=3\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{L"Other", L"x"}, {kVersion, L"EnableTelemetry"}, {kVersion, L"Build Info"}}},
        AgreementRow{"tabs_around_names_and_values",
                     "[Vorpex%207.3.0.176]\nEnableTelemetry\t=\t0\t\nBuild%20Info\t=\t\"a\"\\tb\t\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}, {kVersion, L"Build Info"}}},
        AgreementRow{"group_name_with_a_trailing_backslash",
                     "[Vorpex%207.3.0.176\\]\nEnableTelemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}}},
        AgreementRow{"group_name_with_a_leading_slash",
                     "[/Vorpex%207.3.0.176]\nEnableTelemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}}},
        AgreementRow{"key_name_with_a_leading_slash",
                     "[Vorpex%207.3.0.176]\n/EnableTelemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}}},
        AgreementRow{"key_name_with_a_trailing_slash",
                     "[Vorpex%207.3.0.176]\nEnableTelemetry/=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}}},
        AgreementRow{"sub_key_with_a_doubled_backslash",
                     "[Vorpex%207.3.0.176]\nGUI\\\\ParametersFilePath=/a.vorpex_par\n",
                     kVersion + L"\\GUI",
                     L"ParametersFilePath",
                     {{kVersion + L"\\GUI", L"ParametersFilePath"}}},
        AgreementRow{"group_with_an_empty_name",
                     "[]\nEnableTelemetry=1\n[ ]\nBuild%20Info=3\n",
                     L"",
                     L"EnableTelemetry",
                     {{L"", L"EnableTelemetry"}, {L"", L"Build Info"}}},
        AgreementRow{"byte_order_mark_before_the_group",
                     "\xEF\xBB\xBF[Vorpex%207.3.0.176]\nEnableTelemetry=1\nInstallation%20Folder=/opt/v\xC3\xB6rpex\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}, {kVersion, L"Installation Folder"}}},
        AgreementRow{"byte_order_mark_before_a_top_level_value",
                     "\xEF\xBB\xBF EnableTelemetry=1\nOther=2\n[Vorpex%207.3.0.176]\nBuild%20Info=3\n",
                     L"",
                     L"EnableTelemetry",
                     {{L"", L"EnableTelemetry"}, {L"", L"Other"}, {kVersion, L"Build Info"}}},
        // Qt reads the mark into the first name: a group named so loses that
        // value and keeps the next line's.
        AgreementRow{"byte_order_mark_read_into_the_first_name",
                     "\xEF\xBB\xBFg\\k=1\nm=2\n",
                     L"\u00ef\u00bb\u00bfg",
                     L"EnableTelemetry",
                     {{L"\u00ef\u00bb\u00bfg", L"k"}, {L"", L"m"}, {L"g", L"k"}}},
        AgreementRow{"sub_key_under_two_headers",
                     "[Vorpex%207.3.0.176\\GUI]\nWidth=2\n[Vorpex%207.3.0.176]\nGUI\\Width=1\n",
                     kVersion + L"\\GUI",
                     L"Width",
                     {{kVersion + L"\\GUI", L"Width"}}},
        AgreementRow{"percent_escape_with_a_sign",
                     "[Vorpex%207.3.0.176]\nEnable%U+054elemetry=0\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"EnableTelemetry"}}},
        AgreementRow{"values_with_unknown_escapes_quotes_and_control_blanks",
                     "[Vorpex%207.3.0.176]\nUnknown=a\\q\\%\nQuoted=\"a\" b \nControls=\v1\f\nCut=\\xg1\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"Unknown"}, {kVersion, L"Quoted"}, {kVersion, L"Controls"}, {kVersion, L"Cut"}}},
        AgreementRow{"typed_values_whose_arguments_qt_does_not_take",
                     "[Vorpex%207.3.0.176]\nRect=@Rect(1 2)\nSize=@Size(1 2)\n",
                     kVersion,
                     L"EnableTelemetry",
                     {{kVersion, L"Rect"}, {kVersion, L"Size"}}}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---------------------------------------------------------------- sweep

// Pieces of hand-edited and damaged files: names, escapes of every kind,
// headers, blanks and line breaks of every kind, a byte-order mark, bytes
// that are no UTF-8.
const std::vector<std::string>& Pieces() {
  // Built once, on the first call. Neighbouring pieces can join into new forms: "%2" and "0" make
  // "%20", "\x4" and "1" make "\x41". The two pieces with a zero byte are given with a length,
  // since a plain literal would end at that byte. Pieces are picked by index modulo the list's
  // size, so adding, removing or moving one changes the generated files.
  static const std::vector<std::string> pieces = {"[",
                                                  "]",
                                                  "g",
                                                  "h",
                                                  "k",
                                                  "\\",
                                                  "/",
                                                  "%",
                                                  "%2",
                                                  "%U",
                                                  "0",
                                                  "x",
                                                  "=",
                                                  "\"",
                                                  ";",
                                                  ",",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\r",
                                                  "\f",
                                                  "\v",
                                                  "\xEF\xBB\xBF",
                                                  "\xC3",
                                                  "\xA9",
                                                  "\xE9",
                                                  "@",
                                                  "(",
                                                  ")",
                                                  "General",
                                                  "%20",
                                                  "1",
                                                  "a",
                                                  "\\x4",
                                                  "\\0",
                                                  "\\q",
                                                  "\n[g]\n",
                                                  "\n[h]\n",
                                                  "k=",
                                                  "\ng\\k=",
                                                  "\n[g\\h]\n",
                                                  "+",
                                                  "-",
                                                  "%U00e9",
                                                  "%+1",
                                                  "% 1",
                                                  "%-1",
                                                  "0x",
                                                  "\xE2\x82",
                                                  "\xED\xA0\x80",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xE0\x80\x80",
                                                  "\xF4\x90\x80\x80",
                                                  "@Rect(1 2 3 4)",
                                                  "@Size(",
                                                  "@String(",
                                                  "@@",
                                                  "\\\n",
                                                  "\\\r\n",
                                                  "\\\r",
                                                  "\\x41",
                                                  "\\101",
                                                  "GENERAL",
                                                  "%General",
                                                  "\n[General]\n",
                                                  "\n[%General]\n",
                                                  "\n[]\n",
                                                  "%5C",
                                                  "%2F",
                                                  "\n[/g]\n",
                                                  "\n[g\\]\n",
                                                  "\n[g/h]\n",
                                                  "\n/k=",
                                                  "\nk/=",
                                                  "\\xd83d",
                                                  "\\xde00",
                                                  std::string(1, '\0'),
                                                  std::string("%1\0", 3),
                                                  "%U0x41",
                                                  "\n\f[g]\n",
                                                  "\n\v[g]\n"};
  return pieces;
}

// The paths both readers are asked for in every file, besides every key Qt lists.
const std::vector<std::u16string> kAskedPaths = {u"k", u"g/k", u"h/k", u"g/h/k", u"g/g/k", u"General/k", u"1"};

// Parses the bytes directly, without a registry key or a file. No value means that the path was
// not found; "other" means that it was found but does not decode to a single text. The decoder is
// given the document's own Utf8 flag, so the value is decoded as this document requires.
std::optional<std::string> OursReads(const std::string& bytes, const std::u16string& path) {
  const detail::IniDocument document(bytes);
  const auto stored = document.Find(path);
  if (!stored) return std::nullopt;
  const auto text = detail::DecodeString(*stored, document.Utf8());
  return text ? "text:" + Units(*text) : "other";
}

// Each generated file is written as three copies: F stays as it is, W gets a value and D loses a
// group. The changes to all files are made first, then Qt reads the 900 copies in one call, and
// the last loop compares. F is the baseline from which the expected listings of W and D are
// derived.
TEST(RegistryQtAgreement, GeneratedFilesAreReadWrittenAndLoseGroupsAsQtSeesThem) {
#ifndef VORPEX_QT_SETTINGS_READER
  GTEST_SKIP() << "built without Qt: no reader to compare with";
#else
  constexpr int kFiles = 300;
  // Where each file's value is written and which group is removed from a copy.
  const std::vector<std::pair<std::wstring, std::u16string>> places = {
      {L"g", u"g/"}, {L"", u""}, {L"g\\h", u"g/h/"}, {L"h", u"h/"}};
  TempRegistry registry(testing::MemoryBackedTempBase());
  const auto folder = registry.UserRoot() / "Veltrane";
  std::filesystem::create_directories(folder);
  std::vector<std::string> files;
  std::vector<std::filesystem::path> paths;
  uint32_t state = 20240611;  // a fixed sequence: every run sees the same files
  // A linear congruential step; the unsigned product wraps modulo 2^32, which is well defined.
  // Multiplier and increment are odd, so the lowest bit of the state merely alternates. The shift
  // drops the eight lowest bits, as the callers take small remainders that would show such
  // patterns.
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < kFiles; ++i) {
    // About one file in four starts with the mark. It is in the piece list too, but a random pick
    // would seldom put it at the very start.
    std::string bytes = next() % 4 == 0 ? "\xEF\xBB\xBF" : "";
    // Adds 0 to 23 pieces, so an empty file is among the possible inputs.
    for (uint32_t n = next() % 24; n > 0; --n) bytes += Pieces()[next() % Pieces().size()];
    // Kept in memory because OursReads parses these bytes later and the failure trace prints them.
    files.push_back(bytes);
    // The order F, W, D fixes the positions 3i, 3i + 1 and 3i + 2 in paths, by which the
    // comparison below finds the readings. Changing it here means changing it there.
    for (const char* kind : {"F", "W", "D"}) {
      paths.push_back(folder / (kind + std::to_string(i) + ".conf"));
      ASSERT_TRUE(WriteFileBytes(paths.back(), bytes));
    }
    const auto& [group, prefix] = places[static_cast<size_t>(i) % places.size()];
    // An empty group addresses the file's own key, so no backslash may follow the number. For file
    // 14 the place is g\h, and the writer's key ends in W14\g\h, which is group g/h in W14.conf.
    const std::wstring sub = group.empty() ? L"" : L"\\" + group;
    const auto writer =
        RegistryKey::Create(RegistryHive::CurrentUser, L"SOFTWARE\\Veltrane\\W" + std::to_wstring(i) + sub);
    const auto remover =
        RegistryKey::Create(RegistryHive::CurrentUser, L"SOFTWARE\\Veltrane\\D" + std::to_wstring(i) + sub);
    ASSERT_TRUE(writer && remover);
    ASSERT_EQ(writer->WriteDword(L"k", 1), RegistryResult::Ok);
    // Runs on the D copy, which never got the written value, so a fault in writing cannot disturb
    // the check of the removal.
    ASSERT_EQ(remover->DeleteTree(), RegistryResult::Ok);
  }
  const auto readings = testing::ReadEachThroughQt(paths);
  ASSERT_TRUE(readings) << "the Qt reader did not run";

  // Counts files, not failed checks, and ends the loop after five such files to keep the output
  // readable.
  int disagreements = 0;
  for (int i = 0; i < kFiles && disagreements < 5; ++i) {
    const QtReading& original = (*readings)[static_cast<size_t>(3 * i)];
    const QtReading& written = (*readings)[static_cast<size_t>(3 * i + 1)];
    const QtReading& removed = (*readings)[static_cast<size_t>(3 * i + 2)];
    // Attached to every failure in this round. PrintToString escapes control bytes, so the file's
    // content can be copied from the message into a row of the table above.
    SCOPED_TRACE("file " + std::to_string(i) + ": " + ::testing::PrintToString(files[static_cast<size_t>(i)]));
    // A passing EXPECT adds no part to the result, so this count grows only when a check fails.
    // The end of the round compares against it.
    const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();

    // The fixed paths also test absence: where Qt lists no "g/k", this reader must not find one
    // either. Paths Qt lists are added if Qt can be asked for them, and a path may then be asked
    // for twice, which does no harm.
    std::vector<std::u16string> asked = kAskedPaths;
    for (const auto& [key, value] : original.Values)
      if (Reachable(FromUnits(key))) asked.push_back(FromUnits(key));
    for (const std::u16string& path : asked) {
      // Readings of this test list their keys as units, so "g/k" is looked up as "0067 002f 006b".
      const auto qt = original.Values.find(Units(path));
      const std::string theirs = qt == original.Values.end() ? "none" : Shown(qt->second);
      // The iterator may be used here because theirs is "other" only when the key was found; an
      // absent key has become "none" above.
      if (theirs == "other" && qt->second == "type:QByteArray") continue;  // read here as its text
      EXPECT_EQ(OursReads(files[static_cast<size_t>(i)], path).value_or("none"), theirs) << Units(path);
    }

    // Must pick the place with the same remainder as the loop that changed the files, or the wrong
    // group would be expected to change.
    const std::u16string& prefix = places[static_cast<size_t>(i) % places.size()].second;
    std::map<std::string, std::string> expected = Listing(original, true);
    // The written 1 reads back as the text "1", unit 0031. The entry is replaced if the file
    // already had this key and added if not; the rest of the listing must be unchanged.
    expected[Units(prefix + u"k")] = "text:0031";
    EXPECT_EQ(Listing(written, true), expected)
        << "written:\n"
        << ::testing::PrintToString(ReadFileBytes(paths[static_cast<size_t>(3 * i + 1)]));
    // Starts again from the original listing, since the value written to W never reached D.
    expected = Listing(original, true);
    std::erase_if(expected, [&](const auto& entry) {
      // Decoded first because the prefix is text, not units. With prefix "g/" the keys "g", "g/k"
      // and "g/h/k" go and "gh/k" stays; an empty prefix removes everything and is tested before
      // the cut of the final slash.
      const std::u16string key = FromUnits(entry.first);
      return prefix.empty() || key == prefix.substr(0, prefix.size() - 1) || key.starts_with(prefix);
    });
    EXPECT_EQ(Listing(removed, true), expected)
        << "left:\n"
        << ::testing::PrintToString(ReadFileBytes(paths[static_cast<size_t>(3 * i + 2)]));
    // However many checks failed for this file, it adds one to the count.
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failuresBefore)
      ++disagreements;
  }
#endif
}

}  // namespace
}  // namespace Vorpex::Platform
