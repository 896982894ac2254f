// A settings file whose last line runs to the end of the file (inside a
// quote, or with a backslash that would take the next line break), as a
// hand-edited or damaged file may: a value added after it reads back, the
// bytes the file held stay in front of it, and everything the file held
// reads as it did, by this program's reader and by Qt's.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/Registry.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/QtSettingsReading.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::QtReading;
using testing::ReadFileBytes;
using testing::TempRegistry;
#ifdef VORPEX_QT_SETTINGS_READER
using testing::ReadThroughQt;
#endif

const std::wstring kProgramKey = L"SOFTWARE\\Veltrane\\Vorpex";

struct LastLineRow {
  const char* Label;
  std::string File;
  std::wstring Group;     // of the value written, as the generator writes "EnableTelemetry"
  std::wstring HeldName;  // a value the file holds in that group
};

void PrintTo(const LastLineRow& row, std::ostream* os) { *os << row.Label; }

class LastLineLeftOpen : public ::testing::TestWithParam<LastLineRow> {};

TEST_P(LastLineLeftOpen, AValueAddedAfterItChangesNothingBeforeIt) {
  const LastLineRow& row = GetParam();
  TempRegistry registry;
  const auto file = registry.UserRoot() / "Veltrane" / "Vorpex.conf";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(testing::WriteFileBytes(file, row.File));
  const auto key = RegistryKey::Create(RegistryHive::CurrentUser, kProgramKey + L"\\" + row.Group);
  ASSERT_TRUE(key);
  std::wstring heldBefore, heldAfter;
  const RegistryResult heldResult = key->ReadString(row.HeldName, heldBefore);
#ifdef VORPEX_QT_SETTINGS_READER
  const std::optional<QtReading> qtBefore = ReadThroughQt(file);
  ASSERT_TRUE(qtBefore) << "the Qt reader did not run";
#endif

  ASSERT_EQ(key->WriteDword(L"EnableTelemetry", 1), RegistryResult::Ok);

  const std::string written = ReadFileBytes(file);
  EXPECT_EQ(written.substr(0, row.File.size()), row.File) << "now:\n" << written;
  uint32_t number = 0;
  EXPECT_EQ(key->ReadDword(L"EnableTelemetry", number), RegistryResult::Ok) << written;
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(key->ReadString(row.HeldName, heldAfter), heldResult) << written;
  EXPECT_EQ(heldAfter, heldBefore) << written;
#ifdef VORPEX_QT_SETTINGS_READER
  const std::optional<QtReading> qtAfter = ReadThroughQt(file);
  ASSERT_TRUE(qtAfter) << "the Qt reader did not run";
  std::map<std::string, std::string> values = qtAfter->Values;
  const std::string added = std::string(row.Group.begin(), row.Group.end()) + "/EnableTelemetry";
  EXPECT_EQ(values[added], "text:0031") << written;
  values.erase(added);
  EXPECT_EQ(values, qtBefore->Values) << written;
  EXPECT_EQ(qtAfter->Status, "0") << "Qt finds a format error in\n" << written;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, LastLineLeftOpen,
    ::testing::Values(
        LastLineRow{"typed_value_ending_in_an_unpaired_backslash",
                    "[Vorpex%207.3.0.176]\ny=@Variant(\\0)\\", L"Vorpex 7.3.0.176", L"y"},
        LastLineRow{"text_ending_in_a_blank_and_an_unpaired_backslash", "[g]\nHeld=a \\", L"g", L"Held"},
        LastLineRow{"backslash_that_took_a_lone_carriage_return", "[g]\nHeld=abc\\\r", L"g", L"Held"},
        LastLineRow{"list_ending_inside_an_open_quote_after_a_line_break",
                    "[Vorpex%207.3.0.176]\nRecent=a.stl,\"b.stl\n", L"Vorpex 7.3.0.176", L"Recent"},
        LastLineRow{"text_ending_in_a_backslash_inside_an_open_quote", "[g]\nHeld=\"abc\\", L"g", L"Held"},
        LastLineRow{"text_ending_in_blanks_inside_an_open_quote", "[g]\nHeld=\"abc \t", L"g", L"Held"},
        LastLineRow{"list_ending_inside_an_open_quote_in_another_group",
                    "[Other]\nRecent=a.stl,\"b.stl\n", L"Vorpex 7.3.0.176", L"Recent"},
        LastLineRow{"group_header_with_an_open_quote", "[s\"", L"s\"", L"Held"},
        LastLineRow{"group_header_with_an_open_quote_and_a_line_break", "[s\"\n", L"s\"", L"Held"},
        LastLineRow{"group_header_with_an_open_quote_after_its_bracket", "[s]\"\r\n", L"s", L"Held"}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace Vorpex::Platform
