#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/editor/EditorWindowController.h"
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
inline constexpr int kSettingsDefaultPosition = 200;

// The settings editor's window view model ("rootModel" of
// SettingsEditorWindow.qml): the live GUI settings profile with its tabs of
// rows, the save/load models, the remembered window state and the close
// sequence. GUI thread only.
class SettingsWindowViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString WindowTitle READ WindowTitle CONSTANT)
  Q_PROPERTY(bool WindowVisible READ WindowVisible NOTIFY VisibleChangedEvent)
  Q_PROPERTY(bool CloseAccepted READ CloseAccepted CONSTANT)
  Q_PROPERTY(int WindowX READ WindowX CONSTANT)
  Q_PROPERTY(int WindowY READ WindowY CONSTANT)
  Q_PROPERTY(int SelectedTab READ SelectedTab CONSTANT)
  Q_PROPERTY(bool IsFullScreen READ IsFullScreen CONSTANT)

 public:
  // A live profile of defaults with its four tabs ("Input", "Output",
  // "Processing" and the empty "Debug"); reads the remembered window state.
  // `settings` (not owned) may be null: nothing is remembered.
  explicit SettingsWindowViewModel(QSettingsEx* settings);
  ~SettingsWindowViewModel() override;

  // Not owned; may be null.
  void SetCloseNotifier(ICloseNotifier* notifier) { m_CloseNotifier = notifier; }

  // "Settings".
  QString WindowTitle() const;
  bool WindowVisible() const { return m_WindowVisible; }
  int WindowX() const { return m_WindowX; }
  int WindowY() const { return m_WindowY; }
  int SelectedTab() const { return m_SelectedTab; }
  // The single-column layout was the last one.
  bool IsFullScreen() const { return m_IsFullScreen; }

  // The close sequence: CloseClicked (save dialog or question); when a
  // chosen save failed, false and the window stays open. Otherwise the
  // window-visible flag is cleared, the close notifier told (the main window
  // rereads its "Settings Profile" row) and true.
  bool CloseAccepted();

  // Opens `path` (a profile, a folder, "" for a new profile) and shows the
  // window. A file that cannot be read shows "Failed to load file" (titled
  // "VorpexGUI Settings Profile") and gives false; the window stays hidden.
  bool OpenFile(const QString& path);

  // The whole profile back to its defaults; the rows follow.
  Q_INVOKABLE void ResetAll();
  // Remembers the window state as decimal texts ("0"/"1" for the flag).
  Q_INVOKABLE void StoreWindowSettings(int x, int y, int tab, bool fullScreen);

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

 signals:
  void VisibleChangedEvent();

 private:
  QSettingsEx* m_Settings;
  std::unique_ptr<GuiSettingsRecord> m_Profile;
  bool m_WindowVisible = false;
  ICloseNotifier* m_CloseNotifier = nullptr;
  std::unique_ptr<SettingsParamsCreators> m_Creators;
  std::unique_ptr<SettingsSaveLoadModel> m_SaveLoadModel;
  std::unique_ptr<SaveLoadViewModel> m_SaveLoadViewModel;
  std::vector<std::unique_ptr<CategoryViewModel>> m_Tabs;
  int m_WindowX = kSettingsDefaultPosition;
  int m_WindowY = kSettingsDefaultPosition;
  int m_SelectedTab = 0;
  bool m_IsFullScreen = false;
};

}  // namespace VorpexGUI
