// The front end's settings and the generator's registry writer share one
// file. A value that either writes and reports written survives what the
// other program, or a second front end, writes at the same moment. Each row
// holds a front end at the end of its first read of the file (a preloaded
// hold, tests/preload/HeldRead.cpp) while the other writer writes, so the
// interleaving happens on every run.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/HeldRead.h"
#include "platform/Registry.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::RegistryHive;
using Vorpex::Platform::RegistryKey;
using Vorpex::Platform::RegistryResult;

const wchar_t kVersionKey[] = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176";
const wchar_t kGuiKey[] = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176\\GUI";

// One write of tests/programs/SettingsWriter.cpp.
struct Write {
  const char* mode;  // "front-end": the front end's settings; "registry": the generator's writer
  const char* name;
  const char* value;
};

const wchar_t* KeyOf(const Write& write) { return std::string(write.mode) == "registry" ? kVersionKey : kGuiKey; }

struct HeldRow {
  const char* label;
  Write other;  // made while the front end is held
};

void PrintTo(const HeldRow& row, std::ostream* out) { *out << row.label; }

// The stored text of a value; "(none)" when there is none.
std::wstring Stored(const wchar_t* keyPath, const std::string& name) {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, keyPath);
  std::wstring text;
  if (!key || key->ReadString(std::wstring(name.begin(), name.end()), text) != RegistryResult::Ok) return L"(none)";
  return text;
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

class FrontEndHeldAtItsRead : public ::testing::TestWithParam<HeldRow> {};

TEST_P(FrontEndHeldAtItsRead, KeepsWhatTheOtherWriterWroteMeanwhile) {
  const HeldRow& row = GetParam();
  testing::ScopedSettingsFolder folder;
  {
    // What both programs stored before.
    const auto version = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->WriteDword(L"Build Info", 41), RegistryResult::Ok);
    ASSERT_EQ(version->WriteDword(L"EnableTelemetry", 1), RegistryResult::Ok);
    const auto gui = RegistryKey::Create(RegistryHive::CurrentUser, kGuiKey);
    ASSERT_TRUE(gui);
    ASSERT_EQ(gui->WriteString(L"EditorDefaultY", L"480"), RegistryResult::Ok);
  }
  const std::filesystem::path file = std::filesystem::canonical(folder.SettingsFile());
  const auto environment = testing::SettingsEnvironment(folder.Root().parent_path(), folder.Root());

  const Write mine{"front-end", "EditorDefaultX", "640"};
  const testing::InterleavedEnds ends = testing::RunOtherDuringHeldRead(
      {VORPEX_SETTINGS_WRITER, mine.mode, mine.name, mine.value},
      {VORPEX_SETTINGS_WRITER, row.other.mode, row.other.name, row.other.value}, environment, file);
  ASSERT_TRUE(ends.interleaved);
  EXPECT_EQ(ends.other.exitCode, 0) << ends.other.err;
  EXPECT_EQ(ends.held.exitCode, 0) << ends.held.err;

  EXPECT_EQ(Stored(KeyOf(row.other), row.other.name), Wide(row.other.value)) << "the other writer's value was undone";
  EXPECT_EQ(Stored(kGuiKey, mine.name), Wide(mine.value)) << "the front end's own value was lost";
  EXPECT_EQ(Stored(kVersionKey, "Build Info"), L"41");
  EXPECT_EQ(Stored(kGuiKey, "EditorDefaultY"), L"480");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FrontEndHeldAtItsRead,
    ::testing::Values(HeldRow{"generator_switches_telemetry_off", {"registry", "EnableTelemetry", "0"}},
                      HeldRow{"second_front_end_stores_a_window_place", {"front-end", "SettingsDefaultX", "320"}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VorpexGUI
