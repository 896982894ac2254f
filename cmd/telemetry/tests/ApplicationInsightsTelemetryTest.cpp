/*
 * Checks how a telemetry event becomes one line of text and when that line reaches the disk. The
 * formatter is tested alone on literal rows. The module tests first point the user data folder
 * into a temporary folder, then drive one module through initialisation and tracking. Both expect
 * events to be refused while initialisation has not succeeded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cmd/telemetry/ApplicationInsightsTelemetry.h"
#include "platform/UserDataFolder.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/Regex.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

namespace fs = std::filesystem;

TEST(TelemetryLine, EscapesSeparatorsAndControlCharacters) {
  const struct {
    const wchar_t* Value;
    const char* Text;
  } rows[] = {{L"plain", "plain"},
              {L"two words", "two%20words"},
              {L"a=b%c", "a%3Db%25c"},
              {L"line\r\nnext\ttab", "line%0D%0Anext%09tab"},
              {L"45\u00B0", "45\xC2\xB0"},
              {L"", ""}};
  // Space, "=", "%" and control characters become "%" and two hex digits, so "a=b%c" gives
  // "a%3Db%25c"; the degree sign stays as its two UTF-8 bytes.
  for (const auto& row : rows) {
    EXPECT_EQ(FormatTelemetryEvent(L"Event", {{L"Key", row.Value}}), std::string("Event Key=") + row.Text);
  }
  EXPECT_EQ(FormatTelemetryEvent(L"Switch", {}), "Switch");
  // Keys are escaped like values, and the pairs keep their given order.
  EXPECT_EQ(FormatTelemetryEvent(L"E", {{L"a b", L"1"}, {L"c", L"2"}}), "E a%20b=1 c=2");
}

TEST(TelemetryModule, RecordsOnlyOnceInitialisedIntoAPrivateFile) {
  Platform::testing::TempFolder folder;
  Platform::ScopedUserDataFolder data(folder.Path() / "data");
  ApplicationInsightsTelemetry module;
  EXPECT_FALSE(module.TrackEvent(L"Early", {}));
  // A refused event must not create the folder either.
  EXPECT_FALSE(fs::exists(folder.Path() / "data"));

  ASSERT_TRUE(module.InitializeTelemetry(L"Vorpex 7.3.0.176"));
  EXPECT_EQ(module.File(), folder.Path() / "data" / "Veltrane" / "telemetry.log");
  EXPECT_TRUE(module.TrackEvent(L"First", {{L"Format", L".slc"}}));
  EXPECT_TRUE(module.TrackEvent(L"Second", {}));
  const std::string text = ReadFileBytes(module.File());
  // The whole text must match, so a line for "Early" would fail here.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d First Format=\\.slc\n"
                                                "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d Second\n")))
      << text;
  struct stat status {};
  ASSERT_EQ(stat(module.File().c_str(), &status), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(TelemetryModule, AnUnusableDataFolderLeavesItInert) {
  Platform::testing::TempFolder folder;
  // A plain file as the parent makes creating the data folder fail, whatever the user's
  // permissions.
  const fs::path blocker = folder.Path() / "blocker";
  FILE* file = fopen(blocker.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  Platform::ScopedUserDataFolder data(blocker / "data");
  ApplicationInsightsTelemetry module;
  EXPECT_FALSE(module.InitializeTelemetry(L"Vorpex 7.3.0.176"));
  EXPECT_FALSE(module.TrackEvent(L"Dropped", {}));
}

}  // namespace
}  // namespace Vorpex
