#pragma once

#include <QFont>

// Start-up steps every process with front-end windows takes (the program,
// the tests and the screenshot tool).
namespace VorpexGUI {

// The window fonts "MS Shell Dlg 2" and "Segoe UI", which the windows name
// but Linux lacks, map to "DejaVu Sans". Call once the application exists
// and before any window is made; later calls change nothing.
void InstallFontSubstitutions();

// The system's fixed-width font; a monospace family where the platform
// names none of fixed width (the offscreen platform).
QFont FixedWidthFont();

// Registers the resource tree (qrc:/QML, qrc:/javascript, qrc:/Icons,
// qrc:/Images) compiled into this library. Idempotent.
void InitialiseGuiResources();

}  // namespace VorpexGUI
