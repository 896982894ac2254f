#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "gui/common/WindowViewModelBase.h"
#include "gui/editor/EditorLog.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/RowViewModels.h"
#include "parameters/Parameters.h"

namespace VorpexGUI {

class EditorParamsCreators;
class EditorSaveLoadModel;
class QSettingsEx;
class SaveLoadViewModel;

// Settings keys of the editor window (under the QSettingsEx prefix) and
// their values when missing.
inline constexpr char kEditorDefaultXKey[] = "EditorDefaultX";
inline constexpr char kEditorDefaultYKey[] = "EditorDefaultY";
inline constexpr char kEditorSelectedTabKey[] = "EditorSelectedTab";
inline constexpr char kEditorIsFullScreenKey[] = "EditorIsFullScreen";
inline constexpr int kEditorDefaultPosition = kDefaultWindowPosition;

// Where the window goes when its layout changes, in desktop pixels: 100
// pixels in from the top-left corner after the full-screen layout
// (`fullScreen`), else 30. With two or more screens (`screens`, the primary
// first) the corner is that of the screen holding `current`, or of the
// primary screen when none holds it; with fewer the desktop's origin.
QPoint EditorWindowPosition(QPoint current, bool fullScreen, const QList<QRect>& screens);

// Room kept between a window and the right and bottom edges of the screen's
// free area, for the frame a window manager adds (a title bar, borders).
inline constexpr int kWindowFrameRoom = 30;

// `position` moved up and left only as far as a window of `size` needs to
// end kWindowFrameRoom pixels inside `area` (a screen's free area, without
// panels) at the right and at the bottom; never above or left of the area's
// top left corner, where a window larger than the area stands.
QPoint KeepWithin(QPoint position, QSize size, const QRect& area);

// The parameter editor's window view model ("rootModel" of
// ParameterEditorWindow.qml): the live parameter set with its eight tabs of
// rows, the save/load models, the remembered window state (keys
// "EditorDefaultX", ...) and the close sequence with the editor log. The
// title is "Edit Parameter File". GUI thread only.
class EditorWindowViewModel : public WindowViewModelBase {
  Q_OBJECT

 public:
  // Builds the live set with the defaults of the options' mask (version
  // 16), the rows in the options' units and the save/load models; reads the
  // remembered window state. Options.Settings may be null (nothing is
  // remembered); Options.LogInfo must outlive the object when set.
  explicit EditorWindowViewModel(const EditorLaunchOptions& options);
  ~EditorWindowViewModel() override;

  // Replaces the waits between attempts to write the editor log (tests).
  void SetEditorLogSleep(ParameterEditorLoggerInfoFile::SleepFunction sleep) { m_LogSleep = std::move(sleep); }

  // Opens `path` (a parameter file, a folder, "" for a new file) and shows
  // the window. A file that cannot be read shows "Failed to load file" (with
  // the loader's reason on a second line when there is one) and gives false;
  // the window then stays hidden.
  bool OpenFile(const QString& path);

  // The whole set back to its defaults; the rows follow.
  Q_INVOKABLE void ResetAll();
  // EditorWindowPosition with the application's screens.
  Q_INVOKABLE int GetWindowX(int currentX, int currentY, bool mode) const;
  Q_INVOKABLE int GetWindowY(int currentX, int currentY, bool mode) const;
  // KeepWithin the free area of the screen that holds (x, y), else of the
  // primary screen: where a window of width x height placed at (x, y) goes.
  Q_INVOKABLE QPoint KeepOnScreen(int x, int y, int width, int height) const;

  bool Metric() const;
  SaveLoadViewModel* SaveLoad() const { return m_SaveLoadViewModel.get(); }
  EditorSaveLoadModel& Model() const { return *m_SaveLoadModel; }
  const Vorpex::VyrVorpexParameters& Parameters() const { return *m_Parameters; }
  // The eight tabs in display order.
  const std::vector<std::unique_ptr<CategoryViewModel>>& Tabs() const { return m_Tabs; }
  // Their labels, as the tab sheet list shows them.
  QStringList TabNames() const;
  // False when the last attempt to write the editor log failed.
  bool EditorLogWritten() const { return m_LogWritten; }
  // Why it failed, as an errno; 0 when it did not, or cannot be told.
  int EditorLogError() const { return m_LogError; }

 public slots:
  // Rereads every row (after a load, a save or a reset of the whole set).
  void OnParametersChanged();

 protected:
  // The close sequence (CloseAccepted) asks through CloseClicked (save
  // dialog or question).
  bool ConfirmClose() override;
  // Writes the editor log when a log path is set (its ParameterFilePath is
  // the file current in this session, empty when none was loaded or saved).
  void OnWindowClosed() override;

 private:
  std::unique_ptr<Vorpex::VyrVorpexParameters> m_Parameters;
  ParameterEditorLogInfo* m_LogInfo;
  QString m_LogPath;
  std::unique_ptr<EditorParamsCreators> m_Creators;
  std::unique_ptr<EditorSaveLoadModel> m_SaveLoadModel;
  std::unique_ptr<SaveLoadViewModel> m_SaveLoadViewModel;
  std::vector<std::unique_ptr<CategoryViewModel>> m_Tabs;
  bool m_LogWritten = true;
  int m_LogError = 0;
  ParameterEditorLoggerInfoFile::SleepFunction m_LogSleep;
};

}  // namespace VorpexGUI
