/*
 * Ties the live parameter set to the editor's tabs, its save/load models and its window. The
 * constructor fills the set first and then hands the same pointer to the row creators and the
 * save/load model, so rows and files work on one object. When the save/load view model signals a
 * change, the tabs reread their rows. Free functions compute window positions from plain
 * rectangles, and the methods feed them the real screens. When the window has closed, the outcome
 * goes to the editor log.
 */
#include "gui/editor/EditorWindowViewModel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"
#include "gui/editor/EditorParamsCreators.h"
#include "gui/editor/SaveLoadModels.h"

namespace VorpexGUI {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("EditorWindowViewModel", text); }

constexpr WindowStateKeys kWindowKeys = {kEditorDefaultXKey, kEditorDefaultYKey, kEditorSelectedTabKey,
                                         kEditorIsFullScreenKey};

// The primary screen goes first because EditorWindowPosition falls back to the front of the list.
// Without any screen the list is empty.
QList<QRect> ScreenGeometries() {
  QList<QRect> screens;
  if (QGuiApplication::primaryScreen() != nullptr) screens << QGuiApplication::primaryScreen()->geometry();
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) screens << screen->geometry();
  return screens;
}

}  // namespace

// Example: with screens 1920 wide at x 0 and x 1920, a window at (2000, 50) leaving the normal
// layout goes to (1950, 30). At (-500, -500) no screen holds it, so it goes to (30, 30) on the
// first screen.
QPoint EditorWindowPosition(QPoint current, bool fullScreen, const QList<QRect>& screens) {
  const int offset = fullScreen ? 100 : 30;
  // This return also keeps front() below from running on an empty list.
  if (screens.size() < 2) return QPoint(offset, offset);
  QRect chosen = screens.front();
  for (const QRect& screen : screens) {
    if (screen.contains(current)) {
      chosen = screen;
      break;
    }
  }
  return chosen.topLeft() + QPoint(offset, offset);
}

QPoint KeepWithin(QPoint position, QSize size, const QRect& area) {
  // Example: an area 1920 wide at x 0 and a window 800 wide give 1920 - 30 - 800 = 1090, so x 1500
  // becomes 1090 and x 200 stays. A window 1900 wide gives -10, which the outer max raises to 0.
  // Width is added to x because QRect::right() is one pixel less.
  const int right = area.x() + area.width() - kWindowFrameRoom - size.width();
  const int bottom = area.y() + area.height() - kWindowFrameRoom - size.height();
  return QPoint(std::max(std::min(position.x(), right), area.x()), std::max(std::min(position.y(), bottom), area.y()));
}

EditorWindowViewModel::EditorWindowViewModel(const EditorLaunchOptions& options)
    : WindowViewModelBase(options.Settings, kWindowKeys, Tr("Edit Parameter File")),
      m_Parameters(std::make_unique<Vorpex::VyrVorpexParameters>()),
      m_LogInfo(options.LogInfo),
      m_LogPath(options.LogPath) {
  // The defaults must be in place before any row is made, since the creators read locks and ranges
  // from this set.
  m_Parameters->SetDefaults(options.TechnologyMask);
  m_Parameters->Version = Vorpex::CurrentParameterFileVersion;
  m_Creators = std::make_unique<EditorParamsCreators>(m_Parameters.get(), options.TechnologyMask,
                                                      options.Metric != 0, options.EditingDefaults != 0);
  m_SaveLoadModel = std::make_unique<EditorSaveLoadModel>(
      ParameterFileType(options.Settings, options.EditingDefaults != 0), m_Parameters.get(), options.TechnologyMask);
  m_SaveLoadViewModel = std::make_unique<SaveLoadViewModel>(m_SaveLoadModel.get(), options.SaveAsDisabled == 0,
                                                            /*resetVisible=*/true, /*aboutVisible=*/true);
  // The rows take the defaults as their reset targets.
  for (const EditorTab& tab : EditorTabs()) {
    m_Tabs.push_back(
        std::make_unique<CategoryViewModel>(Tr(tab.Label), m_Creators->Creator(tab.Create)));
  }
  // A load changes the set without going through the rows, so this signal is what makes them show
  // the new values.
  connect(m_SaveLoadViewModel.get(), &SaveLoadViewModel::OnParametersChangedEvent, this,
          &EditorWindowViewModel::OnParametersChanged);
}

// Members go in reverse order: the tabs' rows before the creators and the
// live set they refer to.
EditorWindowViewModel::~EditorWindowViewModel() = default;

// The window controller compares this with the profile's units and builds the window anew when
// they differ.
bool EditorWindowViewModel::Metric() const { return m_Creators->Metric(); }

QStringList EditorWindowViewModel::TabNames() const {
  QStringList names;
  for (const auto& tab : m_Tabs) names << tab->Label();
  return names;
}

void EditorWindowViewModel::OnParametersChanged() {
  for (const auto& tab : m_Tabs) tab->RefreshRows();
}

// The set must change before the rows reread it, or they would show the old values.
void EditorWindowViewModel::ResetAll() {
  m_SaveLoadModel->SetDefaults();
  OnParametersChanged();
}

// X and Y are asked for separately, and each call picks the screen again. Both need the same
// current position, or they may refer to different screens.
int EditorWindowViewModel::GetWindowX(int currentX, int currentY, bool mode) const {
  return EditorWindowPosition(QPoint(currentX, currentY), mode, ScreenGeometries()).x();
}

int EditorWindowViewModel::GetWindowY(int currentX, int currentY, bool mode) const {
  return EditorWindowPosition(QPoint(currentX, currentY), mode, ScreenGeometries()).y();
}

QPoint EditorWindowViewModel::KeepOnScreen(int x, int y, int width, int height) const {
  const QPoint position(x, y);
  QScreen* screen = QGuiApplication::screenAt(position);
  // No screen holds a point outside the desktop, so the primary one stands in; with no screen at
  // all the position comes back unchanged.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return position;
  return KeepWithin(position, QSize(width, height), screen->availableGeometry());
}

bool EditorWindowViewModel::OpenFile(const QString& path) {
  if (!m_SaveLoadViewModel->OpenPath(path)) {
    // The loader's reason, when it has one, on a line of its own.
    QString text = Tr("Failed to load file");
    if (!m_SaveLoadModel->LoadError().isEmpty()) text += QLatin1Char('\n') + m_SaveLoadModel->LoadError();
    UserDialogs().Critical(QString::fromLatin1(kProgramName) + QStringLiteral(" Parameters Editor"), text);
    return false;
  }
  ShowWindow();
  return true;
}

bool EditorWindowViewModel::ConfirmClose() { return m_SaveLoadViewModel->CloseClicked(); }

void EditorWindowViewModel::OnWindowClosed() {
  // Without a path or a record nothing is attempted, and EditorLogWritten keeps its initial true.
  if (m_LogPath.isEmpty() || m_LogInfo == nullptr) return;
  // Native separators: the path as this session loaded or saved it.
  m_LogInfo->ParameterFilePath = m_SaveLoadModel->CurrentPath();
  ParameterEditorLoggerInfoFile log(*m_LogInfo, m_LogSleep);
  // Save can make several attempts and, unless a sleep function was set, waits on this thread
  // between them, so closing may take some seconds.
  m_LogWritten = log.Save(m_LogPath.toStdWString());
  // The error can be 0 after a failure too, for example when a text cannot be held in XML, so
  // m_LogWritten is what tells success from failure.
  m_LogError = m_LogWritten ? 0 : log.LastError();
}

}  // namespace VorpexGUI
