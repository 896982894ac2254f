#include "gui/editor/EditorWindowController.h"

namespace VorpexGUI {

EditorWindowController::EditorWindowController(QQmlEngine& engine, const EditorLaunchOptions& options)
    : m_Engine(engine), m_Options(options) {}

EditorWindowController::~EditorWindowController() = default;

void EditorWindowController::Show() {}

}  // namespace VorpexGUI
