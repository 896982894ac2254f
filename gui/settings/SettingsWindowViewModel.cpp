#include "gui/settings/SettingsWindowViewModel.h"

#include <QCoreApplication>

#include "gui/common/ProgramIdentity.h"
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

constexpr WindowStateKeys kWindowKeys = {kSettingsDefaultXKey, kSettingsDefaultYKey, kSettingsSelectedTabKey,
                                         kSettingsIsFullScreenKey};

}  // namespace

SettingsWindowViewModel::SettingsWindowViewModel(QSettingsEx* settings)
    : WindowViewModelBase(settings, kWindowKeys, Tr("Settings")), m_Profile(std::make_unique<GuiSettingsRecord>()) {
  m_Creators = std::make_unique<SettingsParamsCreators>(m_Profile.get());
  m_SaveLoadModel = std::make_unique<SettingsSaveLoadModel>(SettingsFileType(settings), m_Profile.get());
  m_SaveLoadViewModel = std::make_unique<SaveLoadViewModel>(m_SaveLoadModel.get(), /*saveAsEnabled=*/true,
                                                            /*resetVisible=*/true, /*aboutVisible=*/false);
  m_SaveLoadViewModel->SetLoadFailureTitle(ProfileBoxTitle());
  // The rows take the profile's defaults as their reset targets.
  for (const SettingsTab& tab : SettingsTabs())
    m_Tabs.push_back(std::make_unique<CategoryViewModel>(Tr(tab.Label), m_Creators->Creator(tab.Create)));
  connect(m_SaveLoadViewModel.get(), &SaveLoadViewModel::OnParametersChangedEvent, this,
          &SettingsWindowViewModel::OnParametersChanged);
}

// Members go in reverse order: the tabs' rows before the creators and the
// profile they refer to.
SettingsWindowViewModel::~SettingsWindowViewModel() = default;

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

bool SettingsWindowViewModel::OpenFile(const QString& path) {
  if (!m_SaveLoadViewModel->OpenPath(path)) {
    // The loader's reason, naming the file, on a line of its own.
    QString text = Tr("Failed to load file");
    if (!m_SaveLoadModel->LoadError().isEmpty()) text += QLatin1Char('\n') + m_SaveLoadModel->LoadError();
    UserDialogs().Critical(ProfileBoxTitle(), text);
    return false;
  }
  ShowWindow();
  return true;
}

bool SettingsWindowViewModel::ConfirmClose() { return m_SaveLoadViewModel->CloseClicked(); }

}  // namespace VorpexGUI
