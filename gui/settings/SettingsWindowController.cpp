/*
 * Opens the settings window and feeds its QML context. Show creates the view model and passes it
 * to Build with a callback that sets the context properties; while a view model exists, a further
 * Show does nothing.
 */
#include "gui/settings/SettingsWindowController.h"

#include <QQmlContext>

#include "gui/editor/TabbedWindowContext.h"
#include "gui/settings/SettingsWindowViewModel.h"

namespace VorpexGUI {

namespace {

constexpr char kWindowSource[] = "qrc:/QML/SettingsEditorWindow.qml";

// The context property prefix of each shown tab, in tab order.
constexpr const char* const kTabPrefixes[] = {"input", "output", "processing"};

// The combo lists: the name and the tab whose first combo-box row gives it.
constexpr TabComboList kComboLists[] = {
    {"inputUnitsTypes", 0},
    {"outputFormatTypes", 1},
};

}  // namespace

void SetSettingsContextProperties(QQmlContext& context, SettingsWindowViewModel& model) {
  SetTabbedWindowContextProperties(context, model, model.SaveLoad(), model.TabNames(), model.Tabs(), kTabPrefixes,
                                   kComboLists);
}

SettingsWindowController::SettingsWindowController(QQmlEngine& engine, QSettingsEx* settings)
    : QmlWindowController(engine, QUrl(QString::fromLatin1(kWindowSource))), m_Settings(settings) {}

SettingsWindowController::~SettingsWindowController() = default;

SettingsWindowViewModel* SettingsWindowController::ViewModel() const {
  // The cast is unchecked and relies on Show building the window with this type. A null pointer
  // stays null, which Show tests for.
  return static_cast<SettingsWindowViewModel*>(BaseViewModel());
}

void SettingsWindowController::Show() {
  if (ViewModel() != nullptr) return;
  auto model = std::make_unique<SettingsWindowViewModel>(m_Settings);
  // Taken before the move empties `model`; the object itself keeps its address, so the callback
  // can use it.
  SettingsWindowViewModel& built = *model;
  Build(std::move(model), [&built](QQmlContext& context) { SetSettingsContextProperties(context, built); });
}

}  // namespace VorpexGUI
