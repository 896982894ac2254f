#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/WindowViewModelBase.h"
#include "gui/editor/RowViewModels.h"

namespace VorpexGUI {

class QSettingsEx;
class SaveLoadViewModel;
class SettingsParamsCreators;
class SettingsSaveLoadModel;

// Settings keys of the settings editor's window (under the QSettingsEx
// prefix) and their values when missing.
inline constexpr char kSettingsDefaultXKey[] = "SettingsDefaultX";
inline constexpr char kSettingsDefaultYKey[] = "SettingsDefaultY";
inline constexpr char kSettingsSelectedTabKey[] = "SettingsSelectedTab";
inline constexpr char kSettingsIsFullScreenKey[] = "SettingsIsFullScreen";
inline constexpr int kSettingsDefaultPosition = kDefaultWindowPosition;

// The settings editor's window view model ("rootModel" of
// SettingsEditorWindow.qml): the live GUI settings profile with its tabs of
// rows, the save/load models, the remembered window state (keys
// "SettingsDefaultX", ...; IsFullScreen: the single-column layout was the
// last one) and the close sequence. The title is "Settings". GUI thread
// only.
class SettingsWindowViewModel : public WindowViewModelBase {
  Q_OBJECT

 public:
  // A live profile of defaults with its four tabs ("Input", "Output",
  // "Processing" and the empty "Debug"); reads the remembered window state.
  // `settings` (not owned) may be null: nothing is remembered.
  explicit SettingsWindowViewModel(QSettingsEx* settings);
  ~SettingsWindowViewModel() override;

  // Opens `path` (a profile, a folder, "" for a new profile) and shows the
  // window. A file that cannot be read shows "Failed to load file" (titled
  // "VorpexGUI Settings Profile") with the loader's reason on the next line
  // and gives false; the window stays hidden.
  bool OpenFile(const QString& path);

  // The whole profile back to its defaults; the rows follow.
  Q_INVOKABLE void ResetAll();

  SaveLoadViewModel* SaveLoad() const { return m_SaveLoadViewModel.get(); }
  SettingsSaveLoadModel& Model() const { return *m_SaveLoadModel; }
  const GuiSettingsRecord& Profile() const { return *m_Profile; }
  // The four tabs, "Debug" last.
  const std::vector<std::unique_ptr<CategoryViewModel>>& Tabs() const { return m_Tabs; }
  // The labels of the tabs a view shows: "Input", "Output", "Processing".
  QStringList TabNames() const;

 public slots:
  // Rereads every row (after a load, a save or a reset of the whole profile).
  void OnParametersChanged();

 protected:
  // The close sequence (CloseAccepted) asks through CloseClicked (save
  // dialog or question); its close notifier makes the main window reread
  // its "Settings Profile" row.
  bool ConfirmClose() override;

 private:
  std::unique_ptr<GuiSettingsRecord> m_Profile;
  std::unique_ptr<SettingsParamsCreators> m_Creators;
  std::unique_ptr<SettingsSaveLoadModel> m_SaveLoadModel;
  std::unique_ptr<SaveLoadViewModel> m_SaveLoadViewModel;
  std::vector<std::unique_ptr<CategoryViewModel>> m_Tabs;
};

}  // namespace VorpexGUI
