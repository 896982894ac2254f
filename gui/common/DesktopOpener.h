#pragma once

#include <QString>
#include <functional>

namespace VorpexGUI {

// Opens a file or a URL with the desktop's program for it through the
// desktop's opener, xdg-open (looked for on PATH), and returns at once:
// xdg-open may wait until the program it started ends. It runs in a session
// of its own with stdin from /dev/null and no descriptor above 2, and it is
// neither waited for nor ended when the front end exits.
//
// `done` runs once, on the GUI thread, when the opener's answer is known:
// with an empty text when it reported success, else with what went wrong
// (xdg-open missing, no program for the kind of file, its exit status). It
// does not run when the application ends first. Needs a QCoreApplication.
void OpenWithDesktop(const QString& target, std::function<void(const QString& failure)> done);

}  // namespace VorpexGUI
