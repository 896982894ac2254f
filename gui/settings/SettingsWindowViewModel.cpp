#include "gui/settings/SettingsWindowViewModel.h"

#include <QCoreApplication>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/settings/SettingsParamsCreators.h"
#include "gui/settings/SettingsSaveLoadModel.h"

namespace VorpexGUI {

namespace {

// The tabs the views show; the last tab ("Debug") is left out.
constexpr size_t kShownTabs = 3;

QString Tr(const char* text) { return QCoreApplication::translate("SettingsWindowViewModel", text); }

QString ProfileBoxTitle() { return QString::fromLatin1(kProgramName) + QStringLiteral(" Settings Profile"); }

int IntSetting(QSettingsEx* settings, const char* key, int missing) {
  if (settings == nullptr) return missing;
  bool ok = false;
  const int value = settings->Value(QString::fromLatin1(key)).toInt(&ok);
  return ok ? value : missing;
}

}  // namespace

SettingsWindowViewModel::SettingsWindowViewModel(QSettingsEx* settings)
    : m_Settings(settings), m_Profile(std::make_unique<GuiSettingsRecord>()) {
  m_Creators = std::make_unique<SettingsParamsCreators>(m_Profile.get());
  m_SaveLoadModel = std::make_unique<SettingsSaveLoadModel>(SettingsFileType(m_Settings), m_Profile.get());
  m_SaveLoadViewModel = std::make_unique<SaveLoadViewModel>(m_SaveLoadModel.get(), /*saveAsEnabled=*/true,
                                                            /*resetVisible=*/true, /*aboutVisible=*/false);
  m_SaveLoadViewModel->SetLoadFailureTitle(ProfileBoxTitle());
  // The rows take the profile's defaults as their reset targets.
  for (const SettingsTab& tab : SettingsTabs())
    m_Tabs.push_back(std::make_unique<CategoryViewModel>(Tr(tab.Label), m_Creators->Creator(tab.Create)));
  connect(m_SaveLoadViewModel.get(), &SaveLoadViewModel::OnParametersChangedEvent, this,
          &SettingsWindowViewModel::OnParametersChanged);

  m_WindowX = IntSetting(m_Settings, kSettingsDefaultXKey, kSettingsDefaultPosition);
  m_WindowY = IntSetting(m_Settings, kSettingsDefaultYKey, kSettingsDefaultPosition);
  m_SelectedTab = IntSetting(m_Settings, kSettingsSelectedTabKey, 0);
  m_IsFullScreen = IntSetting(m_Settings, kSettingsIsFullScreenKey, 0) != 0;
}

// Members go in reverse order: the tabs' rows before the creators and the
// profile they refer to.
SettingsWindowViewModel::~SettingsWindowViewModel() = default;

QString SettingsWindowViewModel::WindowTitle() const { return Tr("Settings"); }

QStringList SettingsWindowViewModel::TabNames() const {
  QStringList names;
  for (size_t i = 0; i < m_Tabs.size() && i < kShownTabs; ++i) names << m_Tabs[i]->Label();
  return names;
}

void SettingsWindowViewModel::OnParametersChanged() {
  for (const auto& tab : m_Tabs) tab->RefreshRows();
}

void SettingsWindowViewModel::ResetAll() {
  m_SaveLoadModel->SetDefaults();
  OnParametersChanged();
}

void SettingsWindowViewModel::StoreWindowSettings(int x, int y, int tab, bool fullScreen) {
  if (m_Settings == nullptr) return;
  const auto store = [this](const char* key, const QString& text) {
    m_Settings->setValue(m_Settings->Key(QString::fromLatin1(key)), text);
  };
  store(kSettingsDefaultXKey, QString::number(x));
  store(kSettingsDefaultYKey, QString::number(y));
  store(kSettingsSelectedTabKey, QString::number(tab));
  store(kSettingsIsFullScreenKey, fullScreen ? QStringLiteral("1") : QStringLiteral("0"));
}

bool SettingsWindowViewModel::OpenFile(const QString& path) {
  if (!m_SaveLoadViewModel->OpenPath(path)) {
    UserDialogs().Critical(ProfileBoxTitle(), Tr("Failed to load file"));
    return false;
  }
  m_WindowVisible = true;
  emit VisibleChangedEvent();
  return true;
}

bool SettingsWindowViewModel::CloseAccepted() {
  if (!m_SaveLoadViewModel->CloseClicked()) return false;
  // No signal: the window hides itself as it closes.
  m_WindowVisible = false;
  if (m_CloseNotifier != nullptr) m_CloseNotifier->OnClose();
  return true;
}

}  // namespace VorpexGUI
