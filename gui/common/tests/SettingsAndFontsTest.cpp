#include <gtest/gtest.h>

#include <QFont>
#include <cstdio>
#include <ostream>
#include <string>
#include <QFontInfo>
#include <QSettings>

#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "platform/Registry.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::RegistryHive;
using Vorpex::Platform::RegistryKey;
using Vorpex::Platform::RegistryResult;

const wchar_t kGuiKey[] = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176\\GUI";

TEST(ProgramIdentity, VersionTextsAndSettingsGroups) {
  EXPECT_EQ(MakeVersionString(), "7.3.0.176");
  EXPECT_EQ(VersionGroup(), "Vorpex 7.3.0.176");
  EXPECT_EQ(GuiSettingsPrefix(), "Vorpex 7.3.0.176/GUI");
  EXPECT_EQ(VersionRegistryKey(), L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176");
  EXPECT_EQ(std::wstring(kInstallationFolderValue), L"Installation Folder");
}

// The front end's settings and the generator's registry key are one store.
TEST(QSettingsEx, ReadsAndWritesUnderItsPrefixInTheGeneratorsStore) {
  testing::ScopedSettingsFolder folder;
  {
    auto key = RegistryKey::Create(RegistryHive::CurrentUser, kGuiKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->WriteString(L"ParametersFilePath", L"/data/a.vorpex_par"), RegistryResult::Ok);
  }
  QSettingsEx settings(GuiSettingsPrefix());
  EXPECT_EQ(settings.Value("ParametersFilePath").toString(), "/data/a.vorpex_par");
  EXPECT_EQ(settings.Value("SettingsFilePath", "none").toString(), "none");

  ASSERT_TRUE(settings.SetValue("SettingsFilePath", "/data/p.vorpex_gui_par"));
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, kGuiKey);
  ASSERT_TRUE(key);
  std::wstring text;
  EXPECT_EQ(key->ReadString(L"SettingsFilePath", text), RegistryResult::Ok);
  EXPECT_EQ(text, L"/data/p.vorpex_gui_par");

  ASSERT_TRUE(settings.Remove("ParametersFilePath"));
  EXPECT_EQ(key->ReadString(L"ParametersFilePath", text), RegistryResult::NotFound);
  EXPECT_EQ(settings.Value("SettingsFilePath").toString(), "/data/p.vorpex_gui_par");
}

// Settings that earlier versions stored through QSettings read as before,
// and the file keeps QSettings' format and keys: Qt reads what the front
// end writes.
TEST(QSettingsEx, SharesTheFileFormatAndKeysWithQSettings) {
  testing::ScopedSettingsFolder folder;
  const QString earlierPath = QString::fromUtf8("/data/caf\xc3\xa9, \"x\".vorpex_par");
  const QString laterPath = QString::fromUtf8("@/data/\xe4\xb8\xad; p.vorpex_gui_par");
  {
    QSettings earlier;
    earlier.setValue("Vorpex 7.3.0.176/GUI/ParametersFilePath", earlierPath);
    earlier.setValue("Vorpex 7.3.0.176/GUI/EditorDefaultX", QStringLiteral("-12"));
    earlier.sync();
    ASSERT_EQ(earlier.status(), QSettings::NoError);
  }
  QSettingsEx settings(GuiSettingsPrefix());
  EXPECT_EQ(settings.Value("ParametersFilePath").toString(), earlierPath);
  EXPECT_EQ(settings.Value("EditorDefaultX").toInt(), -12);

  ASSERT_TRUE(settings.SetValue("SettingsFilePath", laterPath));
  ASSERT_TRUE(settings.SetValue("EditorDefaultX", QStringLiteral("640")));
  const QSettings later(QString::fromStdString(folder.SettingsFile().string()), QSettings::IniFormat);
  EXPECT_EQ(later.value("Vorpex 7.3.0.176/GUI/SettingsFilePath").toString(), laterPath);
  EXPECT_EQ(later.value("Vorpex 7.3.0.176/GUI/EditorDefaultX").toString(), "640");
  EXPECT_EQ(later.value("Vorpex 7.3.0.176/GUI/ParametersFilePath").toString(), earlierPath);
}

// A value that cannot be stored is told on the standard error with the
// file and the system's reason, once for each, however often it is stored.
struct UnwrittenRow {
  const char* Label;
  bool Remove;  // else a value is set
};
void PrintTo(const UnwrittenRow& row, std::ostream* os) { *os << row.Label; }

class QSettingsExUnwritten : public ::testing::TestWithParam<UnwrittenRow> {};

TEST_P(QSettingsExUnwritten, ToldOnceWithTheFileAndWhy) {
  testing::ScopedSettingsFolder folder;
  // A file where the settings file's folder should be.
  {
    std::FILE* file = std::fopen((folder.Root() / "Veltrane").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // Without windows no box: one would fail the row.
  testing::ScriptedUserDialogs noBoxes;
  QSettingsEx settings(GuiSettingsPrefix());
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 2; ++k)
    EXPECT_FALSE(GetParam().Remove ? settings.Remove("SettingsFilePath")
                                   : settings.SetValue("SettingsFilePath", "/data/p.vorpex_gui_par"));
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "VorpexGUI: Couldn't write " + folder.SettingsFile().string() + ": Not a directory\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, QSettingsExUnwritten,
                         ::testing::Values(UnwrittenRow{"SetValue", false}, UnwrittenRow{"Remove", true}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Where the program shows windows the same failure is told in a warning box
// too, once for each file and reason, and the standard error keeps its
// line; elsewhere no box.
struct UnwrittenBoxRow {
  const char* Label;
  bool Remove;  // else a value is set
  QSettingsEx::UnwrittenTold Told;
  size_t Boxes;
};
void PrintTo(const UnwrittenBoxRow& row, std::ostream* os) { *os << row.Label; }

class QSettingsExUnwrittenInABox : public ::testing::TestWithParam<UnwrittenBoxRow> {};

TEST_P(QSettingsExUnwrittenInABox, OneWarningBoxWhereWindowsShow) {
  const UnwrittenBoxRow& row = GetParam();
  testing::ScopedSettingsFolder folder;
  {
    std::FILE* file = std::fopen((folder.Root() / "Veltrane").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // A box not scripted fails the row.
  testing::ScriptedUserDialogs dialogs;
  for (size_t k = 0; k < row.Boxes; ++k) dialogs.Expect(DialogKind::Warning);
  QSettingsEx settings(GuiSettingsPrefix(), row.Told);
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 3; ++k)
    EXPECT_FALSE(row.Remove ? settings.Remove("SettingsFilePath")
                            : settings.SetValue("SettingsFilePath", "/data/p.vorpex_gui_par"));
  const std::string told = ::testing::internal::GetCapturedStderr();
  const std::string line = "Couldn't write " + folder.SettingsFile().string() + ": Not a directory";
  EXPECT_EQ(told, "VorpexGUI: " + line + "\n");
  ASSERT_EQ(dialogs.Calls().size(), row.Boxes);
  for (const testing::DialogCall& call : dialogs.Calls()) {
    EXPECT_EQ(call.Title, "VorpexGUI");
    EXPECT_EQ(call.Text.toStdString(), "Settings not stored: the next start will not remember them.\n\t" + line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QSettingsExUnwrittenInABox,
    ::testing::Values(UnwrittenBoxRow{"SetValue_with_windows", false, QSettingsEx::UnwrittenTold::AlsoInABox, 1},
                      UnwrittenBoxRow{"Remove_with_windows", true, QSettingsEx::UnwrittenTold::AlsoInABox, 1},
                      UnwrittenBoxRow{"SetValue_without", false, QSettingsEx::UnwrittenTold::OnStandardError, 0}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(Fonts, WindowsFontNamesResolveToDejaVuSans) {
  testing::TestApplication();
  InstallFontSubstitutions();  // a second call changes nothing
  for (const char* family : {"MS Shell Dlg 2", "Segoe UI"}) {
    const QStringList substitutes = QFont::substitutes(family);
    ASSERT_EQ(substitutes.size(), 1) << family;
    EXPECT_EQ(substitutes.front().compare("DejaVu Sans", Qt::CaseInsensitive), 0) << family;
    EXPECT_EQ(QFontInfo(QFont(family, 12)).family(), "DejaVu Sans") << family;
  }
}

}  // namespace
}  // namespace VorpexGUI
