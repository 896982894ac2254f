#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QSettings>

#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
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
  EXPECT_EQ(InstallationFolderKey(), "Vorpex 7.3.0.176/Installation Folder");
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
  EXPECT_EQ(settings.Key("EditorDefaultX"), "Vorpex 7.3.0.176/GUI/EditorDefaultX");

  settings.setValue(settings.Key("SettingsFilePath"), "/data/p.vorpex_gui_par");
  settings.sync();
  ASSERT_EQ(settings.status(), QSettings::NoError);
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, kGuiKey);
  ASSERT_TRUE(key);
  std::wstring text;
  EXPECT_EQ(key->ReadString(L"SettingsFilePath", text), RegistryResult::Ok);
  EXPECT_EQ(text, L"/data/p.vorpex_gui_par");
}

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
